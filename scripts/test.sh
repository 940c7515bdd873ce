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
    bash tools/wine/workers.sh stop build
    . tools/wine/env.sh "$PWD/build/wineprefix"
    wineserver -k >/dev/null 2>&1 || true
    [ -n "${TAVIK_XVFB_PID:-}" ] && kill "$TAVIK_XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
start=$(date +%s)
tools/wine/prepare.sh build
# One worker a core (TAVIK_TEST_WORKERS to choose), each with a Wine prefix of its own.
workers=${TAVIK_TEST_WORKERS:-$(nproc)}
bash tools/wine/workers.sh start build "$workers"
workers=$(grep -o '"id"' build/wineprefix.workers/resources.json | wc -l)
echo "test workers ready after $(( $(date +%s) - start )) s"
start=$(date +%s)
set +e
ctest --preset mingw-workers -j "$workers"
rc=$?
set -e
echo "tests took $(( $(date +%s) - start )) s with $workers workers on $(nproc) cores"
exit $rc
