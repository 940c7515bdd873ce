#!/usr/bin/env bash
# Screenshot of the support window under Wine and Xvfb: starts the launcher with a fresh
# profile (the demo engine answers its ID), waits for the ID to show, captures the screen
# with ImageMagick's import and crops it to the window.
# usage: tools/screenshot/run.sh [output.png] [build dir]
set -eu
cd "$(dirname "$0")/../.."
out=${1:-docs/screenshot.png}
build=${2:-build}
cmake --build "$build" --target TavikDesk >/dev/null
. tools/wine/xvfb.sh
. tools/wine/env.sh "$PWD/$build/wineprefix"
profile=$(mktemp -d /tmp/tavik-shot.XXXXXX)
mkdir -p "$profile/Local" "$profile/Roaming"
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    [ -n "${TAVIK_XVFB_PID:-}" ] && kill "$TAVIK_XVFB_PID" 2>/dev/null || true
    rm -rf "$profile"
}
trap cleanup EXIT
tools/wine/prepare.sh "$build"
wprof=$(winepath -w "$profile")
exe=$(winepath -w "$PWD/$build/bin/TavikDesk.exe")
wine cmd /c "set LOCALAPPDATA=$wprof\\Local&& set APPDATA=$wprof\\Roaming&& set USERPROFILE=$wprof&& $exe" \
    </dev/null >/dev/null 2>&1 &
# The ID is cached once the engine has answered; one more round paints it.
for _ in $(seq 1 120); do
    [ -f "$profile/Local/TavikDesk/support.id" ] && break
    sleep 0.5
done
sleep "${SHOT_SETTLE:-4}"
full=$(mktemp /tmp/tavik-shot.XXXXXX.png)
import -window root "$full"
# The window's geometry from the X server, found by its title.
geom=$(xwininfo -root -tree | grep -F '"پشتیبانی تاویک"' | grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' | sort -t x -k1,1nr | head -1)
mkdir -p "$(dirname "$out")"
if [ -n "$geom" ]; then
    convert "$full" -crop "$geom" +repage "$out"
else
    convert "$full" -trim +repage "$out"
fi
rm -f "$full"
echo "wrote $out ($geom)"
