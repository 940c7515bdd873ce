#!/usr/bin/env bash
# Runs a test program on a screen of its own: a private Xvfb of the given size, a work area
# published on its root window as a desktop's panel does (_NET_WORKAREA, which Wine takes for
# the monitor's work area: the screen minus the taskbar on Windows), and the screens' own Wine
# prefix (build/wineprefix-screens) set to the given dpi. The program learns the screen from
# TAVIK_SCREEN (WxH), TAVIK_SCREEN_DPI and TAVIK_SCREEN_WORK.
# usage: screen.sh <build dir> <WxH> <dpi> <x,y,w,h of the work area, or -> <program.exe> [args...]
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
size=$2
dpi=$3
work=$4
shift 4
# shellcheck source=env.sh
. "$here/env.sh" "$build/wineprefix-screens"
mkdir -p "$WINEPREFIX"
# One run at a time in this prefix: its wineserver belongs to one display.
exec 8>"$WINEPREFIX.lock"
flock 8

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavik-screen.XXXXXX")
xvfb=
cleanup() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number once it accepts clients. -noreset: the
# work area property must outlive the client that set it.
Xvfb -displayfd 9 -screen 0 "${size}x24" -nolisten tcp -noreset 9>"$tmp/display" >/dev/null 2>&1 &
xvfb=$!
display=
for _ in $(seq 1 100); do
    display=$(tr -dc 0-9 <"$tmp/display")
    [ -n "$display" ] && break
    sleep 0.1
done
[ -n "$display" ] || { echo "Xvfb did not start for $size"; exit 1; }
export DISPLAY=":$display"
if [ "$work" != "-" ]; then
    xprop -root -format _NET_WORKAREA 32c -set _NET_WORKAREA "$(echo "$work" | sed 's/,/, /g')" ||
        { echo "could not set the work area $work"; exit 1; }
fi

quiet() { "$@" </dev/null >/dev/null 2>&1 || true; }
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating Wine prefix $WINEPREFIX"
    quiet wineboot --init
fi
# A server left by an earlier run knows another display; as in prepare.sh, end it before the
# persistent one starts, with our stdio on /dev/null.
quiet wineserver -k
quiet wineserver -w
quiet wineserver -p
# Wine 8 takes the system dpi from HKCU\Control Panel\Desktop\LogPixels (before the
# HKLM\...\Hardware Profiles\Current\Software\Fonts value), for every process started after.
quiet wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f
quiet wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
ps_dir="$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0"
if [ -f "$build/bin/fake_powershell.exe" ]; then
    mkdir -p "$ps_dir"
    cp -f "$build/bin/fake_powershell.exe" "$ps_dir/powershell.exe"
fi

export TAVIK_SCREEN="$size" TAVIK_SCREEN_DPI="$dpi" TAVIK_SCREEN_WORK="$work"
# Through a file, as run.sh does: a headless conhost left behind would hold CTest's pipe.
wine "$@" >"$tmp/out" 2>&1 </dev/null
rc=$?
cat "$tmp/out"
exit $rc
