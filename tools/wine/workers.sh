#!/usr/bin/env bash
# Test workers that run side by side: each has a Wine prefix, an Xvfb display and a network
# namespace (only lo) of its own, so that tests in different workers share no wineserver, no
# window station, no 127.0.0.1:21116 and no service manager. Wine's wineserver answers one request
# at a time: more prefixes, not more threads in one, are what scale.
#
#   workers.sh start <build dir> <count>   prepare the workers and write the resource file
#   workers.sh stop <build dir>            end every worker's processes
#
# Worker N lives in <build>/wineprefix.workers/N: its prefix (a copy of the build's prefix, made
# once and kept, as the build's prefix is), and `env`, read by run.sh and in_worker.sh: the display
# and the pid of the process that holds the namespace. CTest hands a test its worker through
# CTEST_RESOURCE_GROUP_0_WINE (the tests ask for one "wine" slot; see tests/CMakeLists.txt), with
# the resource file <build>/wineprefix.workers/resources.json. Namespaces need root (nsenter); as
# another user there is one worker, in the build's own prefix, as before.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cmd=$1
build=$(cd "$2" && pwd)
base=$build/wineprefix
root=$base.workers

stop_worker() {
    local w=$1
    [ -f "$w/env" ] || return 0
    (
        # shellcheck disable=SC1091
        . "$w/env"
        # The prefix's processes first (they talk to the display), then the display and the namespace.
        WINEPREFIX="$w/prefix" wineserver -k </dev/null >/dev/null 2>&1 || true
        [ -n "${TAVIK_WORKER_XVFB:-}" ] && kill "$TAVIK_WORKER_XVFB" 2>/dev/null
        [ -n "${TAVIK_WORKER_NETNS:-}" ] && kill "$TAVIK_WORKER_NETNS" 2>/dev/null
        true
    )
    rm -f "$w/env"
}

if [ "$cmd" = stop ]; then
    for w in "$root"/[0-9]*; do
        [ -d "$w" ] && stop_worker "$w"
    done
    exit 0
fi

count=$3
[ "$cmd" = start ] || { echo "usage: workers.sh start|stop <build dir> [count]" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ] || ! command -v nsenter >/dev/null; then
    count=1
fi
mkdir -p "$root"
for w in "$root"/[0-9]*; do
    [ -d "$w" ] && stop_worker "$w"
done

# The build's prefix is the template: booted and set up by prepare.sh, then copied while its
# server is down (a live server may be writing the registry).
. "$here/env.sh" "$base"
wineserver -k </dev/null >/dev/null 2>&1 || true
wineserver -w </dev/null >/dev/null 2>&1 || true

start_worker() {
    local n=$1 w=$root/$1
    mkdir -p "$w"
    if [ ! -f "$w/prefix/.tavik-copied" ]; then
        rm -rf "$w/prefix"
        cp -a "$base" "$w/prefix"
        touch "$w/prefix/.tavik-copied"
    fi
    # The stand-in PowerShell as this build made it (prepare.sh put it in the template).
    local ps=drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe
    [ -f "$base/$ps" ] && cp -f "$base/$ps" "$w/prefix/$ps"
    local enter=() netns_pid=
    if [ "$(id -u)" -eq 0 ]; then
        # The namespace lives as long as this holder; its stdio on /dev/null so that no caller's
        # pipe stays open through it.
        unshare --net sh -c 'ip link set lo up && exec sleep infinity' </dev/null >/dev/null 2>&1 &
        netns_pid=$!
        # Ready once the holder is sleep: lo is up in its namespace.
        for _ in $(seq 1 100); do
            case "$(readlink "/proc/$netns_pid/exe" 2>/dev/null)" in */sleep) break ;; esac
            sleep 0.05
        done
        case "$(readlink "/proc/$netns_pid/exe" 2>/dev/null)" in
            */sleep) ;;
            *) echo "worker $n: no network namespace" >&2; return 1 ;;
        esac
        enter=(nsenter --net="/proc/$netns_pid/ns/net")
    fi
    # A display number of its own, picked under a machine-wide lock: builds in other folders may be
    # starting workers too, and an Xvfb in another namespace cannot see this one's socket.
    local display xvfb
    exec 8>/tmp/.tavik-displays.lock
    flock 8
    display=200
    while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
    "${enter[@]}" Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 8>&- &
    xvfb=$!
    for _ in $(seq 1 100); do
        [ -e "/tmp/.X11-unix/X$display" ] && break
        sleep 0.05
    done
    exec 8>&-
    [ -e "/tmp/.X11-unix/X$display" ] || { echo "worker $n: Xvfb did not start on :$display" >&2; return 1; }
    cat >"$w/env" <<EOF
export DISPLAY=:$display
TAVIK_WORKER_XVFB=$xvfb
TAVIK_WORKER_NETNS=$netns_pid
EOF
    # The worker's persistent wineserver starts inside its namespace: Wine creates sockets in the
    # server, so the server's namespace is the one the tests' sockets live in.
    (
        . "$here/env.sh" "$w/prefix"
        export DISPLAY=":$display"
        "${enter[@]}" wineserver -p </dev/null >/dev/null 2>&1 || true
        "${enter[@]}" wine cmd /c exit </dev/null >/dev/null 2>&1 || true
    )
}

pids=()
for n in $(seq 0 $((count - 1))); do
    start_worker "$n" &
    pids+=($!)
done
rc=0
for p in "${pids[@]}"; do wait "$p" || rc=1; done
[ $rc -eq 0 ] || { echo "workers.sh: a worker did not start" >&2; exit 1; }
# The build's own prefix serves test discovery and the maker's builds: its persistent server again.
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

{
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"wine": ['
    for n in $(seq 0 $((count - 1))); do
        [ "$n" -gt 0 ] && printf ', '
        printf '{"id": "%s", "slots": 1}' "$n"
    done
    printf ']}]}\n'
} >"$root/resources.json"
echo "$count test workers, each with a Wine prefix, a display and a network namespace of its own"
