#!/bin/sh
# Builds everything and runs every test, after installing what the tests need where it is
# missing: as root with apt-get, otherwise through sudo. Usage: tests/run.sh
set -eu
cd "$(dirname "$0")/.."

# Debian packages: the build, the terminal emulator library and test framework, the manual
# page and package checks, a MIDI synthesizer with its instruments, an ABC to MIDI converter, and
# the OPL emulator of the FM synthesizer.
packages="cmake g++ make pkg-config googletest libgtest-dev libgmock-dev libvterm-dev libbenchmark-dev man-db groff-base dpkg-dev file lintian timidity freepats abcmidi ncurses-term acl attr screen libfluidsynth-dev fluidsynth timgm6mb-soundfont libcap2-bin libadplug-dev"

missing=""
for pkg in $packages; do
    # Installed, or installed with its triggers still to run (another run's dpkg may be at it).
    case "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)" in
    *"ok installed"* | *"ok triggers-pending"* | *"ok triggers-awaited"*) ;;
    *) missing="$missing $pkg" ;;
    esac
done

if [ -n "$missing" ]; then
    install="apt-get update -q && apt-get install -y -q --no-install-recommends$missing"
    # Another run at once may hold the package system's lock: wait for it rather than fail.
    lock="-o DPkg::Lock::Timeout=600"
    if [ "$(id -u)" = 0 ]; then
        as_root=""
    elif command -v sudo >/dev/null 2>&1 && { [ -t 0 ] || sudo -n true 2>/dev/null; }; then
        as_root="sudo"
    else
        echo "tests/run.sh: the tests need these Debian packages, which are not installed:$missing" >&2
        echo "Install them as root, then run tests/run.sh again:" >&2
        echo "    $install" >&2
        exit 1
    fi
    echo "Installing:$missing"
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $as_root apt-get $lock update -q
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $as_root apt-get $lock install -y -q --no-install-recommends $missing
fi

cmake -S . -B build -DQVFACE_TESTS=ON
cmake --build build -j4
ctest --test-dir build -j4 --output-on-failure
