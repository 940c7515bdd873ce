#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test under Wine (with Xvfb when there is no display).
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh
start=$(date +%s)
bash scripts/build.sh "$@"
echo "build took $(( $(date +%s) - start )) s"

. tools/wine/xvfb.sh
cleanup() {
    . tools/wine/env.sh "$PWD/build/wineprefix"
    wineserver -k >/dev/null 2>&1 || true
    [ -n "${TAVIK_XVFB_PID:-}" ] && kill "$TAVIK_XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
tools/wine/prepare.sh build
start=$(date +%s)
set +e
ctest --preset mingw
rc=$?
set -e
echo "tests took $(( $(date +%s) - start )) s"
exit $rc
