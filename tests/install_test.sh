#!/usr/bin/env bash
# An install into a temporary root holds exactly the two programs, their compressed manual
# pages, the copyright and the changelog, and each page renders without warnings. Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
got=$(cd "$root" && find . -type f | sort)
want=$(printf '%s\n' ./usr/bin/quavril ./usr/bin/qvface ./usr/share/doc/qvface/changelog.gz \
    ./usr/share/doc/qvface/copyright ./usr/share/man/man1/quavril.1.gz ./usr/share/man/man1/qvface.1.gz)
if [ "$got" != "$want" ]; then
    printf 'installed files:\n%s\nexpected:\n%s\n' "$got" "$want"
    exit 1
fi
for page in qvface quavril; do
    warnings=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        printf 'man %s:\n%s\n' "$page" "$warnings"
        exit 1
    fi
    text=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz")
    grep -q "EXIT STATUS" <<<"$text" || { echo "man $page: no EXIT STATUS"; exit 1; }
done
# The installed programs run.
[ "$("$root/usr/bin/quavril" --version)" = "quavril 1.0" ]
echo "install: ok"
