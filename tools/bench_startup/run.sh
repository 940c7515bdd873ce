#!/usr/bin/env bash
# Start-up benchmark under Wine: the launcher beside a minimal one-window program, one run
# each on a warm profile, in the build's own prefix. Prints the ratio and the idle memory.
# usage: tools/bench_startup/run.sh [build dir]
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target TavikDesk bench_startup bench_minimal_window >/dev/null
. tools/wine/xvfb.sh
. tools/wine/env.sh "$PWD/$build/wineprefix"
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    [ -n "${TAVIK_XVFB_PID:-}" ] && kill "$TAVIK_XVFB_PID" 2>/dev/null || true
    rm -rf "$profile"
}
profile=$(mktemp -d /tmp/tavik-bench.XXXXXX)
trap cleanup EXIT
tools/wine/prepare.sh "$build"
bin=$(winepath -w "$PWD/$build/bin")
wine "$build/bin/bench_startup.exe" "$bin\\TavikDesk.exe" "$bin\\bench_minimal_window.exe" "$(winepath -w "$profile")" </dev/null
