#!/usr/bin/env bash
# Start-up benchmarks under Wine, in the build's own prefix: the launcher beside a minimal
# one-window program and beside a reference that builds the launcher's own window tree and nothing
# else, on warm profiles (ratios, their spread, the breakdown, idle memory), then first
# starts on clean profiles with the stand-in PowerShell answering at once and after 2 s, five of
# each, alternating (window, deployment, badge, ID).
# usage: testing/bench_startup/run.sh [--warm | --first] [--series N] [--busy N] [--bare] [--raw] [--enum-poll]
#            [--no-reference] [--trace-dlls] [--memory-pieces] [--launcher name=launcher.exe]... [--traced name=traced.exe]... [build dir [launcher.exe]]
#   --warm / --first   run only that half
#   --series N         series of five rounds (default 3)
#   --busy N           N busy loops run beside the warm half (a loaded machine); pin the whole
#                      run with taskset to load a few cores only (see docs/window.md)
#   --bare             time the earlier yardstick too (visible from CreateWindow, never paints)
#   --raw              print every mark of each traced run
#   --enum-poll        look for the window as the earlier benchmark did (EnumWindows every ms)
#   --no-reference     without the reference tree (it needs a traced launcher)
#   --memory-pieces    the reference's idle memory again with each piece of the launcher's work
#                      taken on after its first paint (COM, DLLs, the DPAPI round trip, a thread)
#   --trace-dlls       after the rounds, one more run each of the traced launcher, the reference
#                      and the minimal window under WINEDEBUG=+loaddll: the DLLs each loaded and
#                      when (ms after the process's first traced line), among its marks. Tracing
#                      slows Wine down: the order counts, the times only roughly.
#   --launcher, --traced   Linux paths; default: the build's TavikDesk.exe and its traced copy.
#                      The first-start half uses the first launcher; the reference is the
#                      first traced launcher's tree, checked against the first launcher's.
set -eu
cd "$(dirname "$0")/../.."
which=both series=3 busy=0 bare=0 raw=0 enum=0 reference=1 trace=0 pieces=0
launchers=() traced=()
while [ $# -gt 0 ]; do
    case "$1" in
        --warm) which=warm ;;
        --first) which=first ;;
        --series) series=$2; shift ;;
        --busy) busy=$2; shift ;;
        --bare) bare=1 ;;
        --raw) raw=1 ;;
        --enum-poll) enum=1 ;;
        --no-reference) reference=0 ;;
        --trace-dlls) trace=1 ;;
        --memory-pieces) pieces=1 ;;
        --launcher) launchers+=("$2"); shift ;;
        --traced) traced+=("$2"); shift ;;
        *) break ;;
    esac
    shift
done
build=${1:-build}
# The earlier form: [build dir] [launcher.exe].
[ -n "${2:-}" ] && launchers+=("launcher=$2")
if [ ${#launchers[@]} -eq 0 ]; then
    launchers=("launcher=$build/bin/TavikDesk.exe")
    [ ${#traced[@]} -eq 0 ] && traced=("traced=$build/bin/bench_traced_launcher.exe")
fi
cmake --build "$build" --target TavikDesk bench_traced_launcher fake_powershell bench_startup bench_first_start \
    bench_minimal_window bench_bare_window bench_reference_tree >/dev/null
. tools/wine/xvfb.sh
. tools/wine/env.sh "$PWD/$build/wineprefix"
work=$(mktemp -d /tmp/tavik-bench.XXXXXX)
busyPids=()
cleanup() {
    for p in "${busyPids[@]}"; do kill "$p" 2>/dev/null || true; done
    wineserver -k >/dev/null 2>&1 || true
    [ -n "${TAVIK_XVFB_PID:-}" ] && kill "$TAVIK_XVFB_PID" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
tools/wine/prepare.sh "$build"
# name=linux path -> name=windows path
winArg() {
    local name=${1%%=*} path=${1#*=}
    case "$path" in /*) ;; *) path=$PWD/$path ;; esac
    printf '%s=%s' "$name" "$(winepath -w "$path")"
}
bin=$(winepath -w "$PWD/$build/bin")
if [ "$which" != first ]; then
    args=()
    for l in "${launchers[@]}"; do args+=("$(winArg "$l")"); done
    for t in "${traced[@]}"; do args+=(--traced "$(winArg "$t")"); done
    [ "$bare" = 1 ] && args+=(--also "bare=$bin\\bench_bare_window.exe")
    if [ "$reference" = 1 ] && [ ${#traced[@]} -gt 0 ]; then
        args+=(--reference "tree=$bin\\bench_reference_tree.exe")
        # The launcher's fonts as they are built into it, registered from their files.
        for f in engine/Vazirmatn-Regular.ttf engine/Vazirmatn-Bold.ttf; do
            args+=(--font "$(winepath -w "$PWD/$f")")
        done
    fi
    [ "$raw" = 1 ] && args+=(--raw)
    [ "$enum" = 1 ] && args+=(--enum-poll)
    [ "$trace" = 1 ] && args+=(--trace-dlls)
    [ "$pieces" = 1 ] && args+=(--memory-pieces)
    for _ in $(seq 1 "$busy"); do
        (while :; do :; done) &
        busyPids+=($!)
    done
    echo "== warm profiles: start to window ($(nproc) cores, ${busy} busy loops, load $(cut -d' ' -f1-3 /proc/loadavg))"
    wine "$build/bin/bench_startup.exe" "$(winepath -w "$work")\\warm" "$bin\\bench_minimal_window.exe" \
        "${args[@]}" --series "$series" </dev/null 2>"$work/stderr.txt" || { cat "$work/stderr.txt" >&2; exit 1; }
    # The reference's description of the last run, for a look.
    cp "$work/warm/tree.txt" "$build/bench_tree.txt" 2>/dev/null || true
    if [ "$trace" = 1 ]; then
        echo "== DLLs loaded and marks, ms after each traced process's first line (WINEDEBUG=+loaddll)"
        # "<sec>.<ms>:<pid>:<tid>:trace:loaddll:...Loaded L\"path\" at ...: builtin|native" and
        # "...:warn:debugstr:OutputDebugStringA \"bench mark: step\"", after "bench trace of <name>".
        awk '
            /^bench trace of / { name = $4; first = ""; want = ""; print "  " name ":"; next }
            name == "" { next }
            /:loaddll:/ || /bench mark: / {
                split($1, f, ":"); t = f[1] * 1000
                if (want == "") want = f[2]
                if (f[2] != want) next
                if (first == "") first = t
                if ($0 ~ /bench mark: /) { sub(/.*bench mark: /, ""); sub(/"[^"]*$/, ""); what = "mark  " $0 }
                else if ($0 ~ /Loaded L"/) { p = $0; sub(/.*Loaded L"/, "", p); sub(/".*/, "", p); n = split(p, parts, /\\/); kind = ($0 ~ /: builtin/) ? "" : " (native)"; what = "dll   " parts[n] kind }
                else next
                printf "    %6.0f  %s\n", t - first, what
            }' "$work/stderr.txt"
    fi
    for p in "${busyPids[@]}"; do kill "$p" 2>/dev/null || true; done
    busyPids=()
    echo "== load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
if [ "$which" != warm ]; then
    first=${launchers[0]#*=}
    case "$first" in /*) ;; *) first=$PWD/$first ;; esac
    echo "== first starts on clean profiles"
    wine "$build/bin/bench_first_start.exe" "$(winepath -w "$first")" "$(winepath -w "$work")" </dev/null
fi
