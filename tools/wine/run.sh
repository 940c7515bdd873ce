#!/usr/bin/env bash
# CTest's emulator: run.sh <wineprefix> <program.exe> [args...]
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=env.sh
. "$here/env.sh" "$1"
shift
exec wine "$@"
