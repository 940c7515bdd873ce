#!/usr/bin/env bash
# The soak: the real launcher (build/bin/TavikDesk.exe) for [minutes] (30) on a warm profile
# with its window shown, in the build's own Wine prefix. The engine server is killed every 5
# minutes and the rendezvous listener (a Windows-side stand-in on 127.0.0.1:21116) goes off and
# on every 3 minutes. Prints the launcher's handles, GDI and USER objects, threads, private
# memory and the number of engine servers once a minute, and a summary at the end.
# usage: testing/soak/run.sh [minutes]
set -u
cd "$(dirname "$0")/../.."
build=build
minutes=${1:-30}
if [ ! -f "$build/CMakeCache.txt" ]; then
    bash scripts/build.sh >/dev/null || exit 2
fi
cmake --build "$build" --target TavikDesk soak_monitor fake_powershell tavik_demo_archive >/dev/null ||
    { echo "build failed" >&2; exit 2; }
. tools/wine/xvfb.sh
. tools/wine/env.sh "$PWD/$build/wineprefix"
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    [ -n "${TAVIK_XVFB_PID:-}" ] && kill "$TAVIK_XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
tools/wine/prepare.sh "$build"
echo "soak: $minutes minutes on $(nproc) cores, $(uname -sr), $(wine --version), $(date -u '+%Y-%m-%d %H:%M UTC')"
wine "$build/bin/soak_monitor.exe" "$minutes" </dev/null 2>&1 | tr -d '\r'
exit "${PIPESTATUS[0]}"
