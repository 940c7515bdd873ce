#!/usr/bin/env bash
# Developer loop: incremental build, then CTest with the given arguments (e.g. -R Zip), with
# Xvfb, the Wine prefix and the test workers prepared in the same shell (their processes end
# with it). TAVIK_TEST_WORKERS sets how many tests run side by side (default: the cores).
set -eu
cd "$(dirname "$0")/.."
[ -f build/CMakeCache.txt ] || cmake --preset mingw >/dev/null
cmake --build --preset mingw
. tools/wine/xvfb.sh
cleanup() {
    bash tools/wine/workers.sh stop build
    . tools/wine/env.sh "$PWD/build/wineprefix"
    wineserver -k >/dev/null 2>&1 || true
    [ -n "${TAVIK_XVFB_PID:-}" ] && kill "$TAVIK_XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
tools/wine/prepare.sh build
bash tools/wine/workers.sh start build "${TAVIK_TEST_WORKERS:-$(nproc)}" >/dev/null
workers=$(grep -o '"id"' build/wineprefix.workers/resources.json | wc -l)
ctest --preset mingw-workers -j "$workers" "$@"
