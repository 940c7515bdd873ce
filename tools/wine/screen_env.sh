# Sourced: a screen of its own for the caller. Starts a private Xvfb of the given size, publishes
# a work area on its root window as a desktop's panel does (_NET_WORKAREA, which Wine takes for
# the monitor's work area: the screen less the taskbar on Windows), and prepares the screens'
# own Wine prefix (build/wineprefix-screens) at the given dpi. Exports DISPLAY, WINEPREFIX and
# TAVIK_SCREEN (WxH), TAVIK_SCREEN_DPI and TAVIK_SCREEN_WORK for the programs run on it. It
# traps EXIT with tavik_screen_cleanup (a caller with a trap of its own calls that from it).
# usage: . screen_env.sh <build dir> <WxH> <dpi> <x,y,w,h of the work area, or ->
tavik_screen_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tavik_screen_build=$(cd "$1" && pwd)
# shellcheck source=env.sh
. "$tavik_screen_here/env.sh" "$tavik_screen_build/wineprefix-screens"
mkdir -p "$WINEPREFIX"
# One screen at a time in this prefix: its wineserver belongs to one display. Every program
# started below closes the lock's descriptor (8>&-): a Wine process that outlived its run (a
# headless conhost did, once) would otherwise hold the lock, and the next screen would wait on it
# until CTest's time-out.
exec 8>"$WINEPREFIX.lock"
flock 8

tavik_screen_tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavik-screen.XXXXXX")
tavik_screen_xvfb=
tavik_screen_cleanup() {
    wineserver -k </dev/null >/dev/null 2>&1 8>&- || true
    wineserver -w </dev/null >/dev/null 2>&1 8>&- || true
    [ -n "$tavik_screen_xvfb" ] && kill "$tavik_screen_xvfb" 2>/dev/null
    rm -rf "$tavik_screen_tmp"
}
trap tavik_screen_cleanup EXIT

# Xvfb picks a free display itself and writes its number once it takes clients. -noreset: the
# work area property must outlive the client that set it.
Xvfb -displayfd 9 -screen 0 "${2}x24" -nolisten tcp -noreset 9>"$tavik_screen_tmp/display" >/dev/null 2>&1 8>&- &
tavik_screen_xvfb=$!
tavik_screen_display=
for _ in $(seq 1 100); do
    tavik_screen_display=$(tr -dc 0-9 <"$tavik_screen_tmp/display")
    [ -n "$tavik_screen_display" ] && break
    sleep 0.1
done
[ -n "$tavik_screen_display" ] || { echo "Xvfb did not start for $2"; return 1; }
export DISPLAY=":$tavik_screen_display"
if [ "$4" != "-" ]; then
    xprop -root -format _NET_WORKAREA 32c -set _NET_WORKAREA "$(echo "$4" | sed 's/,/, /g')" ||
        { echo "could not set the work area $4"; return 1; }
fi

tavik_screen_quiet() { "$@" </dev/null >/dev/null 2>&1 8>&- || true; }
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating Wine prefix $WINEPREFIX"
    tavik_screen_quiet wineboot --init
fi
# A server left by an earlier run knows another display; as in prepare.sh, end it before the
# persistent one starts, with our stdio on /dev/null.
tavik_screen_quiet wineserver -k
tavik_screen_quiet wineserver -w
# Wine takes the system dpi from HKCU\Control Panel\Desktop\LogPixels (before the
# HKLM\...\Hardware Profiles\Current\Software\Fonts value). Wine 8 reads it in every process;
# Wine 10's desktop process gives the monitor its dpi when it starts, and `reg` starts it with the
# previous screen's value: end that server, so the next desktop starts at this screen's dpi.
tavik_screen_quiet wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$3" /f
tavik_screen_quiet wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
tavik_screen_quiet wineserver -k
tavik_screen_quiet wineserver -w
tavik_screen_quiet wineserver -p
if [ -f "$tavik_screen_build/bin/fake_powershell.exe" ]; then
    mkdir -p "$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0"
    cp -f "$tavik_screen_build/bin/fake_powershell.exe" \
        "$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"
fi
export TAVIK_SCREEN="$2" TAVIK_SCREEN_DPI="$3" TAVIK_SCREEN_WORK="$4"
