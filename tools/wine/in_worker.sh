#!/usr/bin/env bash
# Runs a command in the network namespace and on the display of the test worker CTest gave the
# test (workers.sh), or as it is when it was given none.
# usage: in_worker.sh <build's wine prefix> <command> [args...]
set -u
base=$1
shift
if [ -n "${CTEST_RESOURCE_GROUP_0_WINE:-}" ]; then
    id=${CTEST_RESOURCE_GROUP_0_WINE#id:}
    id=${id%%,*}
    env_file=$base.workers/$id/env
    [ -f "$env_file" ] || { echo "in_worker.sh: worker $id is not running ($env_file)" >&2; exit 1; }
    # shellcheck disable=SC1090
    . "$env_file"
    if [ -n "${TAVIK_WORKER_NETNS:-}" ]; then
        exec nsenter --net="/proc/$TAVIK_WORKER_NETNS/ns/net" "$@"
    fi
fi
exec "$@"
