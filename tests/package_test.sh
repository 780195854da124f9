#!/usr/bin/env bash
# The Debian package: built with CPack, its control data and contents, installed with dpkg,
# qvface run from it, and removed leaving nothing behind. Runs as root. Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
(cd "$build" && rm -f qvface_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/qvface_*.deb)
# Whole outputs first: grep -q leaving a pipe early would fail the pipeline.
info=$(dpkg-deb --info "$deb")
grep -q '^ Package: qvface$' <<<"$info"
grep -q '^ Depends: .*libc6' <<<"$info"
grep -q '^ Depends: .*libfluidsynth' <<<"$info"
grep -q '^ Depends: .*libadplug' <<<"$info"
grep -q '^ Recommends: fluid-soundfont-gm | timgm6mb-soundfont$' <<<"$info"
listing=$(dpkg-deb --contents "$deb")
contents=$(awk '{print $6}' <<<"$listing" | grep -v '/$' | sort)
want=$(printf '%s\n' ./usr/bin/quavril ./usr/bin/qvface ./usr/share/doc/qvface/changelog.gz \
    ./usr/share/doc/qvface/copyright ./usr/share/man/man1/quavril.1.gz ./usr/share/man/man1/qvface.1.gz)
[ "$contents" = "$want" ] || { printf 'package holds:\n%s\n' "$contents"; exit 1; }

# lintian: no error and no warning. Its informational tags (hardening hints, a .comment
# section) are not failures and are not shown.
findings=$(lintian --tag-display-limit 0 --fail-on error,warning "$deb" 2>&1) || {
    printf 'lintian:\n%s\n' "$findings"
    exit 1
}

dpkg -i "$deb" >/dev/null
dir=$(mktemp -d)
set +e
out=$(cd "$dir" && qvface; status=$?; echo "[$status]")
set -e
rmdir "$dir"
# The message ends its line, and the status is 1.
[ "$out" = "$(printf 'Error reading QVFACE.INI file!\n[1]')" ] || { echo "qvface said: $out"; exit 1; }
dpkg -r qvface >/dev/null
for f in /usr/bin/qvface /usr/bin/quavril /usr/share/man/man1/qvface.1.gz /usr/share/man/man1/quavril.1.gz \
    /usr/share/doc/qvface; do
    [ ! -e "$f" ] || { echo "left behind: $f"; exit 1; }
done
dpkg -s qvface >/dev/null 2>&1 && { echo "still known to dpkg"; exit 1; }
echo "package: ok"
