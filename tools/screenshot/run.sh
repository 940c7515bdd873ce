#!/usr/bin/env bash
# Screenshot of the support window under Wine and Xvfb: starts the launcher with a fresh
# profile (the demo engine answers its ID), waits for the ID to show, captures the screen
# with ImageMagick's import and crops it to the window. Without a screen it uses the display
# in DISPLAY (or a private 1280x1024 Xvfb) and the build's prefix; with one, a screen of that
# size, dpi and work area of its own (tools/wine/screen_env.sh).
# usage: tools/screenshot/run.sh [output.png] [build dir] [WxH dpi [x,y,w,h of the work area]]
#   e.g. tools/screenshot/run.sh docs/screenshot-1366x768.png build 1366x768 96 0,0,1366,728
set -eu
cd "$(dirname "$0")/../.."
out=${1:-docs/screenshot.png}
build=${2:-build}
size=${3:-}
dpi=${4:-96}
work=${5:--}
cmake --build "$build" --target TavikDesk >/dev/null
profile=$(mktemp -d /tmp/tavik-shot.XXXXXX)
mkdir -p "$profile/Local" "$profile/Roaming"
if [ -n "$size" ]; then
    . tools/wine/screen_env.sh "$build" "$size" "$dpi" "$work"
    cleanup() {
        tavik_screen_cleanup
        rm -rf "$profile"
    }
else
    . tools/wine/xvfb.sh
    . tools/wine/env.sh "$PWD/$build/wineprefix"
    cleanup() {
        wineserver -k >/dev/null 2>&1 || true
        [ -n "${TAVIK_XVFB_PID:-}" ] && kill "$TAVIK_XVFB_PID" 2>/dev/null || true
        rm -rf "$profile"
    }
    trap cleanup EXIT
    tools/wine/prepare.sh "$build"
fi
trap cleanup EXIT
wprof=$(winepath -w "$profile")
exe=$(winepath -w "$PWD/$build/bin/TavikDesk.exe")
wine cmd /c "set LOCALAPPDATA=$wprof\\Local&& set APPDATA=$wprof\\Roaming&& set USERPROFILE=$wprof&& $exe" \
    </dev/null >/dev/null 2>&1 8>&- &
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
