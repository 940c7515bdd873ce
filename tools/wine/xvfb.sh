# Sourced: starts Xvfb on a free display when there is no display, and exports DISPLAY.
# Sets TAVIK_XVFB_PID when it started one.
if [ -z "${DISPLAY:-}" ]; then
    for n in $(seq 91 140); do
        if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
            Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
            TAVIK_XVFB_PID=$!
            export DISPLAY=":$n"
            for _ in $(seq 1 50); do
                [ -e "/tmp/.X11-unix/X$n" ] && break
                sleep 0.1
            done
            break
        fi
    done
fi
