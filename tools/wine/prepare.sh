#!/usr/bin/env bash
# Makes the build's Wine prefix ready for tests: boots it once, keeps its wineserver alive,
# turns off the crash dialog and puts our stand-in PowerShell where Windows keeps PowerShell.
# usage: prepare.sh <build dir>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
# shellcheck source=env.sh
. "$here/env.sh" "$build/wineprefix"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating Wine prefix $WINEPREFIX"
    wineboot --init </dev/null >/dev/null 2>&1 || true
fi
# Debian's wrapper starts every server with -p0, and `wineserver -p` does not change a server
# that already runs: end the one wineboot (or an earlier run) left, so the next one persists.
# Without that, a fresh prefix boots again for every test program (8 s each here).
wineserver -k </dev/null >/dev/null 2>&1 || true
wineserver -w </dev/null >/dev/null 2>&1 || true
# Boot the persistent server with our stdio on /dev/null: if CTest started it, the prefix's
# service processes would inherit CTest's pipe and CTest would wait for them forever.
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
# A crashing test must fail, not open the debugger dialog and hang.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1 || true

ps_dir="$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0"
if [ -f "$build/bin/fake_powershell.exe" ]; then
    mkdir -p "$ps_dir"
    cp -f "$build/bin/fake_powershell.exe" "$ps_dir/powershell.exe"
fi
