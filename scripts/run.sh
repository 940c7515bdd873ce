#!/usr/bin/env bash
# Sets up the machine, builds, and starts TavikDesk.exe under Wine (the build's own prefix, with
# the stand-in PowerShell) with the demo engine embedded, beside a stand-in rendezvous listener
# on 127.0.0.1:21116. Stays in the foreground until the launcher ends. Uses the display in
# DISPLAY, or a private Xvfb when there is none. Extra arguments go to CMake's configure step.
# Builds only what the run uses: the launcher (with the demo engine and its archive) and the
# stand-in PowerShell; the tests are left to test.sh.
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh
start=$(date +%s)
cmake --preset mingw "$@" >/dev/null
cmake --build --preset mingw --target TavikDesk fake_powershell
echo "build took $(( $(date +%s) - start )) s"

. tools/wine/xvfb.sh
listener=
cleanup() {
    [ -n "$listener" ] && kill "$listener" 2>/dev/null || true
    if [ -n "${TAVIK_XVFB_PID:-}" ]; then
        # The private display goes away: end the prefix (and the engine server) with it.
        . tools/wine/env.sh "$PWD/build/wineprefix"
        wineserver -k >/dev/null 2>&1 || true
        kill "$TAVIK_XVFB_PID" 2>/dev/null || true
    fi
}
trap cleanup EXIT
python3 testing/rendezvous/standin.py 127.0.0.1 21116 &
listener=$!
tools/wine/prepare.sh build
. tools/wine/env.sh "$PWD/build/wineprefix"
echo "Starting TavikDesk.exe under Wine (DISPLAY=$DISPLAY)"
set +e
wine build/bin/TavikDesk.exe
rc=$?
set -e
echo "TavikDesk.exe ended with code $rc"
if [ -z "${TAVIK_XVFB_PID:-}" ]; then
    echo "The engine server may still run in the prefix; end it with: WINEPREFIX=$WINEPREFIX wineserver -k"
fi
exit $rc
