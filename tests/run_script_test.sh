#!/usr/bin/env bash
# The test command, run by a user who is neither root nor may use sudo, with a package missing:
# it names the package and the command that installs it, and stops before building anything.
# Usage: run_script_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
if [ "$(id -u)" != 0 ]; then
    echo "needs root, to run the command as another user"
    exit 77
fi
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir "$tree/tests"
sed 's/^packages="/packages="qvface-no-such-package /' "$source_dir/tests/run.sh" >"$tree/tests/run.sh"
chmod -R a+rX "$tree"

set +e
err=$(setpriv --reuid=nobody --regid=nogroup --clear-groups sh "$tree/tests/run.sh" </dev/null 2>&1 >/dev/null)
status=$?
set -e
[ "$status" != 0 ] || { echo "exit status 0"; exit 1; }
grep -q "qvface-no-such-package" <<<"$err" || { printf 'no package named:\n%s\n' "$err"; exit 1; }
grep -q "apt-get install" <<<"$err" || { printf 'no install command:\n%s\n' "$err"; exit 1; }
[ ! -e "$tree/build" ] || { echo "a build was started"; exit 1; }
echo "missing packages named: ok"
