#!/usr/bin/env bash
# CTest's emulator: run.sh <wineprefix> <program.exe> [args...]
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=env.sh
. "$here/env.sh" "$1"
shift
# The program's output goes through a file, not straight to CTest's pipe: a headless conhost
# that a CREATE_NO_WINDOW grandchild leaves behind keeps the stdio it inherited, and CTest would
# wait on that pipe until the test's TIMEOUT although the test has ended.
out=$(mktemp "${TMPDIR:-/tmp}/tavik-test.XXXXXX")
for attempt in 1 2; do
    wine "$@" >"$out" 2>&1 </dev/null
    rc=$?
    # A test program always prints before it can fail; a run that failed without a byte of output
    # never reached main (seen once in a full run: wine gave up within 0.3 s). Try it once more,
    # and say so.
    [ $rc -ne 0 ] && [ ! -s "$out" ] && [ $attempt -eq 1 ] || break
    echo "run.sh: wine ended with code $rc and no output before the program ran; starting it again" >&2
done
cat "$out"
rm -f "$out"
exit $rc
