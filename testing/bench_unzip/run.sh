#!/usr/bin/env bash
# Extraction benchmark: our extractZipBytes (under Wine) beside Info-ZIP's `unzip -o -q` on the
# same generated archive, three rounds in alternating order, each into a fresh folder. Prints
# the median times, the ratio ours/unzip and our peak memory, and checks both trees are equal.
# usage: testing/bench_unzip/run.sh [build dir]   (build first: cmake --build --preset mingw)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work="$build/bench_unzip_run"
archive="$work/bench.zip"
bench="$build/bin/bench_unzip.exe"
[ -f "$bench" ] || { echo "missing $bench: build first" >&2; exit 1; }
mkdir -p "$work"
[ -f "$archive" ] || python3 "$here/make_archive.py" "$archive"

# shellcheck source=../wine/env.sh
. "$root/tools/wine/env.sh" "$build/wineprefix"
[ -f "$WINEPREFIX/system.reg" ] || wineboot --init </dev/null >/dev/null 2>&1 || true
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
winpath() { printf 'Z:%s' "${1//\//\\}"; }

now() { date +%s.%N; }
ours=() ; oursProc=() ; theirs=() ; peak=()
runOurs() {
    rm -rf "$work/ours"
    local t0 t1
    t0=$(now)
    wine "$bench" "$(winpath "$archive")" "$(winpath "$work/ours")" | tr -d '\r' >"$work/ours.txt"
    t1=$(now)
    oursProc+=("$(echo "$t1 - $t0" | bc)")
    ours+=("$(awk '/^extract_seconds/ {print $2}' "$work/ours.txt")")
    peak+=("$(awk '/^peak_pagefile_mb/ {print $2}' "$work/ours.txt")")
}
runUnzip() {
    rm -rf "$work/unzip"
    local t0 t1
    t0=$(now)
    unzip -o -q "$archive" -d "$work/unzip"
    t1=$(now)
    theirs+=("$(echo "$t1 - $t0" | bc)")
}
for round in 1 2 3; do
    if [ $((round % 2)) -eq 1 ]; then runOurs; runUnzip; else runUnzip; runOurs; fi
done
diff -r "$work/ours" "$work/unzip" >/dev/null || { echo "trees differ" >&2; exit 1; }

median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
o=$(median "${ours[@]}"); op=$(median "${oursProc[@]}"); u=$(median "${theirs[@]}"); p=$(median "${peak[@]}")
echo "archive: $(stat -c %s "$archive") bytes packed, $(unzip -l "$archive" | tail -1 | awk '{print $1 " bytes in " $2 " files"}')"
echo "rounds (s): ours ${ours[*]} | ours with Wine start ${oursProc[*]} | unzip ${theirs[*]}"
echo "median: ours ${o} s, ours with Wine start ${op} s, unzip ${u} s"
echo "ratio ours/unzip: $(echo "scale=3; $o / $u" | bc) (with Wine start: $(echo "scale=3; $op / $u" | bc))"
echo "our peak private memory: ${p} MB (PeakPagefileUsage; $(awk '/^pagefile_mb_before/ {print $2}' "$work/ours.txt") MB before extracting)"
rm -rf "$work/ours" "$work/unzip"
