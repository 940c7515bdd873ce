#!/usr/bin/env bash
# CTest's emulator: run.sh <wineprefix> <program.exe> [args...]
# A test that CTest gave a worker (workers.sh) runs in that worker's prefix, on its display and in
# its network namespace; anything else (test discovery, a plain ctest) in the prefix given.
set -u
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1
enter=()
if [ -n "${CTEST_RESOURCE_GROUP_0_WINE:-}" ]; then
    id=${CTEST_RESOURCE_GROUP_0_WINE#id:}
    id=${id%%,*}
    worker=$prefix.workers/$id
    [ -f "$worker/env" ] || { echo "run.sh: worker $id is not running ($worker/env)" >&2; exit 1; }
    # shellcheck disable=SC1091
    . "$worker/env"
    prefix=$worker/prefix
    [ -n "${TAVIK_WORKER_NETNS:-}" ] && enter=(nsenter --net="/proc/$TAVIK_WORKER_NETNS/ns/net")
fi
# shellcheck source=env.sh
. "$here/env.sh" "$prefix"
shift
# The program's output goes through a file, not straight to CTest's pipe: a headless conhost
# that a CREATE_NO_WINDOW grandchild leaves behind keeps the stdio it inherited, and CTest would
# wait on that pipe until the test's TIMEOUT although the test has ended.
out=$(mktemp "${TMPDIR:-/tmp}/tavik-test.XXXXXX")
for attempt in 1 2; do
    "${enter[@]}" wine "$@" >"$out" 2>&1 </dev/null
    rc=$?
    # A test program always prints before it can fail; a run that failed without a byte of output
    # never reached main (seen once in a full run: wine gave up within 0.3 s). Try it once more,
    # and say so.
    [ $rc -ne 0 ] && [ ! -s "$out" ] && [ $attempt -eq 1 ] || break
    echo "run.sh: wine ended with code $rc and no output before the program ran; starting it again" >&2
done
cat "$out"
rm -f "$out"
exit $rc
