#!/usr/bin/env bash
# Runs a test program on a screen of its own (screen_env.sh: a private Xvfb of the given size and
# work area, the screens' Wine prefix at the given dpi).
# usage: screen.sh <build dir> <WxH> <dpi> <x,y,w,h of the work area, or -> <program.exe> [args...]
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=screen_env.sh
. "$here/screen_env.sh" "$1" "$2" "$3" "$4" || exit 1
shift 4
# Through a file, as run.sh does: a headless conhost left behind would hold CTest's pipe.
wine "$@" >"$tavik_screen_tmp/out" 2>&1 </dev/null 8>&-
rc=$?
cat "$tavik_screen_tmp/out"
exit $rc
