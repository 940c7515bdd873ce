#!/usr/bin/env bash
# Start-up benchmarks under Wine, in the build's own prefix: the launcher beside a minimal
# one-window program on a warm profile (ratio and idle memory), then first starts on clean
# profiles with the stand-in PowerShell answering at once and after 2 s, five of each, alternating
# (window, deployment, badge, ID).
# usage: testing/bench_startup/run.sh [--warm | --first] [build dir] [launcher.exe]
#   --warm / --first run only that half; launcher.exe (a Linux path) defaults to the build's.
set -eu
cd "$(dirname "$0")/../.."
which=both
case "${1:-}" in
    --warm) which=warm; shift ;;
    --first) which=first; shift ;;
esac
build=${1:-build}
launcher=${2:-$build/bin/TavikDesk.exe}
cmake --build "$build" --target TavikDesk fake_powershell bench_startup bench_first_start bench_minimal_window >/dev/null
. tools/wine/xvfb.sh
. tools/wine/env.sh "$PWD/$build/wineprefix"
profiles=$(mktemp -d /tmp/tavik-bench.XXXXXX)
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    [ -n "${TAVIK_XVFB_PID:-}" ] && kill "$TAVIK_XVFB_PID" 2>/dev/null || true
    rm -rf "$profiles"
}
trap cleanup EXIT
tools/wine/prepare.sh "$build"
case "$launcher" in /*) ;; *) launcher=$PWD/$launcher ;; esac
exe=$(winepath -w "$launcher")
bin=$(winepath -w "$PWD/$build/bin")
if [ "$which" != first ]; then
    echo "== warm profile: start to window"
    wine "$build/bin/bench_startup.exe" "$exe" "$bin\\bench_minimal_window.exe" "$(winepath -w "$profiles")\\warm" </dev/null
fi
if [ "$which" != warm ]; then
    echo "== first starts on clean profiles"
    wine "$build/bin/bench_first_start.exe" "$exe" "$(winepath -w "$profiles")" </dev/null
fi
