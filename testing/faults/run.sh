#!/usr/bin/env bash
# The fault campaign: the real launcher (build/bin/TavikDesk.exe) and the demo engine under
# power cuts, every state file in every bad shape, a misbehaving engine and a misbehaving
# profile, each case on fresh profiles in the build's own Wine prefix. Prints one line per case
# and a summary table with the command that reproduces each case.
#
# usage: testing/faults/run.sh [--seed S] [--times N] [--bin DIR] [case-pattern...]
#   case-pattern: a case name or a shell pattern, e.g. power-cuts, 'file:support.pwd:*', 'engine:*'
#   --seed S      the power cuts' random seed (printed when not given) and the random file bytes
#   --times N     how many power cuts (100)
#   --bin DIR     the programs of another build (a saved copy of build/bin); nothing is built
# Exit code: 0 when every case held, 1 otherwise.
set -u
cd "$(dirname "$0")/../.."
build=build

# What each state file in each bad shape must end in. Columns:
#   start     window: the window appears within 15 s | exit1: the launcher ends with code 1 and
#             last-error.txt, without a window (a password that cannot be provided)
#   password  same: the stored password stays | new: a new one replaces the unusable one
#   entries   kept: the engine's own entries in that TOML file survive | -
#   server    yes: an engine server runs while the obstacle (folder, long hold) stands | -
#   final     repaired: once the obstacle is gone, a complete state (tree equal to the archive,
#             valid stamp, TOML files that parse with the locked values, the password agreed
#             everywhere, one server, nothing left behind) | left: as repaired, but
#             TavikDesk_local.toml is the engine's once it exists and stays exactly as it was
# Shapes: empty; random (300 random bytes); 100mb (100 MiB random bytes); folder (a folder in
# its place until the case removes it); held (held without sharing by another program for 4 s,
# from before the start); held-long (the same for 20 s); held-on-off (held 700 ms, free 100 ms,
# again and again for 8 s, as a scanner that keeps looking); utf16-bom and utf8-bom (the file's
# text in UTF-16LE with a BOM, in UTF-8 with a BOM).
expected_outcomes() {
    cat <<'EOF'
# file                 shape        start   password entries server final
support.pwd            empty        window  new      -       -      repaired
support.pwd            random       window  new      -       -      repaired
support.pwd            100mb        window  new      -       -      repaired
support.pwd            folder       exit1   new      -       -      repaired
support.pwd            held         window  same     -       -      repaired
support.pwd            held-long    exit1   same     -       -      repaired
support.pwd            held-on-off  window  same     -       -      repaired
password.stamp         empty        window  same     -       -      repaired
password.stamp         random       window  same     -       -      repaired
password.stamp         100mb        window  same     -       -      repaired
password.stamp         folder       window  same     -       yes    repaired
password.stamp         held         window  same     -       -      repaired
password.stamp         held-long    window  same     -       yes    repaired
password.stamp         held-on-off  window  same     -       -      repaired
server.pid             empty        window  same     -       -      repaired
server.pid             random       window  same     -       -      repaired
server.pid             100mb        window  same     -       -      repaired
server.pid             folder       window  same     -       yes    repaired
server.pid             held         window  same     -       -      repaired
server.pid             held-long    window  same     -       yes    repaired
server.pid             held-on-off  window  same     -       -      repaired
support.id             empty        window  same     -       -      repaired
support.id             random       window  same     -       -      repaired
support.id             100mb        window  same     -       -      repaired
support.id             folder       window  same     -       yes    repaired
support.id             held         window  same     -       -      repaired
support.id             held-long    window  same     -       yes    repaired
support.id             held-on-off  window  same     -       -      repaired
app.stamp              empty        window  same     -       -      repaired
app.stamp              random       window  same     -       -      repaired
app.stamp              100mb        window  same     -       -      repaired
app.stamp              folder       window  same     -       yes    repaired
app.stamp              held         window  same     -       -      repaired
app.stamp              held-long    window  same     -       yes    repaired
app.stamp              held-on-off  window  same     -       -      repaired
theme.txt              empty        window  same     -       -      repaired
theme.txt              random       window  same     -       -      repaired
theme.txt              100mb        window  same     -       -      repaired
theme.txt              folder       window  same     -       yes    repaired
theme.txt              held         window  same     -       -      repaired
theme.txt              held-long    window  same     -       yes    repaired
theme.txt              held-on-off  window  same     -       -      repaired
TavikDesk.toml         empty        window  same     -       -      repaired
TavikDesk.toml         random       window  same     -       -      repaired
TavikDesk.toml         100mb        window  same     -       -      repaired
TavikDesk.toml         folder       window  same     -       -      repaired
TavikDesk.toml         held         window  same     kept    -      repaired
TavikDesk.toml         held-long    window  same     kept    -      repaired
TavikDesk.toml         held-on-off  window  same     kept    -      repaired
TavikDesk.toml         utf16-bom    window  same     kept    -      repaired
TavikDesk.toml         utf8-bom     window  same     kept    -      repaired
TavikDesk2.toml        empty        window  same     -       -      repaired
TavikDesk2.toml        random       window  same     -       -      repaired
TavikDesk2.toml        100mb        window  same     -       -      repaired
TavikDesk2.toml        folder       window  same     -       -      repaired
TavikDesk2.toml        held         window  same     kept    -      repaired
TavikDesk2.toml        held-long    window  same     kept    -      repaired
TavikDesk2.toml        held-on-off  window  same     kept    -      repaired
TavikDesk2.toml        utf16-bom    window  same     kept    -      repaired
TavikDesk2.toml        utf8-bom     window  same     kept    -      repaired
TavikDesk_local.toml   empty        window  same     -       -      left
TavikDesk_local.toml   random       window  same     -       -      left
TavikDesk_local.toml   100mb        window  same     -       -      left
TavikDesk_local.toml   folder       window  same     -       yes    repaired
TavikDesk_local.toml   held         window  same     -       -      left
TavikDesk_local.toml   held-long    window  same     -       yes    left
TavikDesk_local.toml   held-on-off  window  same     -       -      left
TavikDesk_local.toml   utf16-bom    window  same     -       -      left
TavikDesk_local.toml   utf8-bom     window  same     -       -      left
EOF
}

engine_cases="get-id-hang version-hang get-id-flood version-flood exit-with-answer exit-with-error exit-silent
              server-exits powershell-hangs"
profile_cases="path-spaces path-persian path-apostrophe path-typographic readonly-app older-engine-holds-file"

seed=
times=100
bin_dir=
patterns=()
while [ $# -gt 0 ]; do
    case "$1" in
        --seed) seed=$2; shift 2 ;;
        --times) times=$2; shift 2 ;;
        --bin) bin_dir=$(cd "$2" && pwd) || exit 2; shift 2 ;;
        -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
        *) patterns+=("$1"); shift ;;
    esac
done
[ -n "$seed" ] || seed=$(( $(date +%s) % 1000000007 ))

# Every case: "name|driver arguments".
all_cases=("power-cuts|power-cuts --times $times --seed $seed"
           "password-cuts|password-cuts --times $times --seed $seed")
while read -r file shape start password entries server final; do
    case "$file" in ''|'#'*) continue ;; esac
    all_cases+=("file:$file:$shape|file $file $shape $start $password $entries $server $final --seed $seed")
done < <(expected_outcomes)
for c in $engine_cases; do all_cases+=("engine:$c|engine $c"); done
for c in $profile_cases; do all_cases+=("profile:$c|profile $c"); done

selected=()
for entry in "${all_cases[@]}"; do
    name=${entry%%|*}
    if [ ${#patterns[@]} -eq 0 ]; then
        selected+=("$entry")
        continue
    fi
    for pat in "${patterns[@]}"; do
        # shellcheck disable=SC2053
        if [[ $name == $pat ]]; then selected+=("$entry"); break; fi
    done
done
if [ ${#selected[@]} -eq 0 ]; then
    echo "no case matches: ${patterns[*]}" >&2
    exit 2
fi

if [ -z "$bin_dir" ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        bash scripts/build.sh >/dev/null || exit 2
    fi
    cmake --build "$build" --target TavikDesk fault_campaign file_holder toml_check fake_powershell \
        tavik_demo_archive >/dev/null || { echo "build failed" >&2; exit 2; }
    bin_dir="$PWD/$build/bin"
fi

. tools/wine/xvfb.sh
. tools/wine/env.sh "$PWD/$build/wineprefix"
out=$(mktemp -d /tmp/tavik-faults.XXXXXX)
cleanup() {
    # The read-only case makes files immutable under Wine; none may outlive the run.
    chattr -R -i "$WINEPREFIX/drive_c/users" 2>/dev/null
    wineserver -k >/dev/null 2>&1 || true
    [ -n "${TAVIK_XVFB_PID:-}" ] && kill "$TAVIK_XVFB_PID" 2>/dev/null || true
    rm -rf "$out"
}
trap cleanup EXIT
tools/wine/prepare.sh "$build"
bin=$bin_dir
# A fresh work folder: the warm profile is made again for this run.
wine "$bin/fault_campaign.exe" reset </dev/null >/dev/null 2>&1

echo "fault campaign: ${#selected[@]} cases, seed $seed, $(nproc) cores, $(uname -sr), $(wine --version)"
start=$(date +%s)
results=()
n=0
for entry in "${selected[@]}"; do
    name=${entry%%|*}
    read -r -a driver_args <<<"${entry#*|}"
    echo "== $name"
    n=$((n + 1))
    log="$out/case-$n.log"
    : >"$log"
    # Into a file, not a pipe: a Wine process started meanwhile (the desktop's explorer, a child
    # the launcher left) keeps the output it inherited open, and a pipe would never end.
    limit=900
    case "$name" in power-cuts|password-cuts) limit=$((60 * times + 600)) ;; esac
    timeout $limit wine "$bin/fault_campaign.exe" "${driver_args[@]}" </dev/null >"$log" 2>&1 &
    driver=$!
    tail -n +1 --pid=$driver -f "$log" | tr -d '\r'
    wait $driver
    rc=$?
    verdict=$(tr -d '\r' <"$log" | grep -a '^case ' | tail -1)
    if [ -z "$verdict" ]; then
        what="the driver ended with code $rc and no verdict"
        [ "$rc" -eq 124 ] && what="the driver did not finish within $limit s"
        verdict="case $name : FAILED — $what"
        echo "$verdict"
        # What it started may still run (a launcher would make every later start a second
        # instance): the prefix starts afresh.
        wineserver -k >/dev/null 2>&1 || true
        tools/wine/prepare.sh "$build" >/dev/null
    fi
    case "$verdict" in
        *": held") results+=("held|$name") ;;
        *) results+=("FAILED|$name") ;;
    esac
done

echo
echo "Summary ($(( $(date +%s) - start )) s, seed $seed)"
printf '%-44s %-7s %s\n' "case" "result" "reproduce"
held=0
for r in "${results[@]}"; do
    result=${r%%|*}
    name=${r#*|}
    repro="testing/faults/run.sh '$name'"
    [ "$name" = power-cuts ] && repro="testing/faults/run.sh --seed $seed --times $times power-cuts"
    case "$name" in file:*) repro="testing/faults/run.sh --seed $seed '$name'" ;; esac
    printf '%-44s %-7s %s\n' "$name" "$result" "$repro"
    [ "$result" = held ] && held=$((held + 1))
done
echo "$held of ${#results[@]} cases held"
[ "$held" -eq "${#results[@]}" ]
