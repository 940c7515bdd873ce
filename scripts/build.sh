#!/usr/bin/env bash
# Configures and builds TavikDesk.exe, the tools and the tests. Extra arguments go to CMake's
# configure step (a maker's -DRendezvousHost=... and so on). TAVIK_BUILD_JOBS: compile jobs
# (default: the cores).
set -eu
cd "$(dirname "$0")/.."
cmake --preset mingw "$@" >/dev/null
cmake --build --preset mingw --parallel "${TAVIK_BUILD_JOBS:-$(nproc)}"
