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
wine "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
rm -f "$out"
exit $rc
