#!/usr/bin/env bash
# Developer loop: incremental build, then CTest with the given arguments (e.g. -R Zip), with
# Xvfb and the Wine prefix prepared in the same shell (their processes end with it).
set -eu
cd "$(dirname "$0")/.."
[ -f build/CMakeCache.txt ] || cmake --preset mingw >/dev/null
cmake --build --preset mingw
. tools/wine/xvfb.sh
cleanup() {
    . tools/wine/env.sh "$PWD/build/wineprefix"
    wineserver -k >/dev/null 2>&1 || true
    [ -n "${TAVIK_XVFB_PID:-}" ] && kill "$TAVIK_XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
tools/wine/prepare.sh build
ctest --preset mingw "$@"
