#!/bin/sh
# Starts the built program ($KX_BUILD_DIR, default build-run) against the
# simulated unit on 127.0.0.1:12103, with a home of its own and no session
# bus: the demo never reads or writes the user's settings or secret store.
# Without a display it runs under a private Xvfb, writes a screenshot and
# stops (see scripts/run.sh).
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KX_BUILD_DIR:-$ROOT/build-run}
SCREENSHOT=${KX_SCREENSHOT:-$BUILD/screenshot.png}
SECONDS_TO_RUN=${KX_RUN_SECONDS:-10}

# Connection 1 points at the simulated unit.
DEMO_HOME="$BUILD/demo-home"
SETTING_DIR="$DEMO_HOME/.local/share/KXM9Viewer/Setting"
mkdir -p "$SETTING_DIR" "$DEMO_HOME/Pictures" "$DEMO_HOME/runtime"
chmod 700 "$DEMO_HOME/runtime"
DEMO_USER=${KX_DEMO_USER:-User1}
DEMO_PASSWORD=${KX_DEMO_PASSWORD:-demo-pass}
if [ ! -f "$SETTING_DIR/KXM9Viewer.ini" ]; then
    cat > "$SETTING_DIR/KXM9Viewer.ini" <<INI
[ConnectSetting]
Select_Connect_No=1
Connection1IPAddress=127.0.0.1
Connection1UserID=$DEMO_USER
Connection1Password=$DEMO_PASSWORD
INI
    chmod 600 "$SETTING_DIR/KXM9Viewer.ini"
fi
export HOME="$DEMO_HOME"
export XDG_DATA_HOME="$DEMO_HOME/.local/share"
export XDG_CONFIG_HOME="$DEMO_HOME/.config"
export XDG_RUNTIME_DIR="$DEMO_HOME/runtime"
# No session bus, also on a desktop: the demo's connection 1 has the names a
# real installation uses, so the user's secret store must stay out of reach.
# The passwords stay in the demo's settings file.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$DEMO_HOME/runtime/no-session-bus"

SIM_PID=""
XVFB_PID=""
APP_PID=""
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -x "$BUILD/sim/KXM9SimUnit" ]; then
    QT_QPA_PLATFORM=offscreen "$BUILD/sim/KXM9SimUnit" --address 127.0.0.1 \
        --user "$DEMO_USER" --password "$DEMO_PASSWORD" &
    SIM_PID=$!
    # Wait until the unit listens.
    for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
        if ss -ltn 2>/dev/null | grep -q '127.0.0.1:12103'; then
            break
        fi
        sleep 0.5
    done
fi

if [ -n "$DISPLAY" ]; then
    "$BUILD/KXM9Viewer"
    exit $?
fi

# Headless: a private X server, a screenshot, then stop.
export QT_QPA_PLATFORM=xcb
# The program draws no OpenGL; started as the tests start it.
export QT_XCB_GL_INTEGRATION=none
# Xvfb writes its display number once it accepts clients; without
# KX_DISPLAY it picks a free one itself.
DISPLAY_FILE="$BUILD/xvfb-display"
rm -f "$DISPLAY_FILE"
Xvfb ${KX_DISPLAY:+"$KX_DISPLAY"} -displayfd 1 -screen 0 1280x800x24 -nolisten tcp \
    >"$DISPLAY_FILE" 2>"$BUILD/xvfb.log" &
XVFB_PID=$!
while [ ! -s "$DISPLAY_FILE" ]; do
    if ! kill -0 "$XVFB_PID" 2>/dev/null; then
        XVFB_PID=""
        echo "Xvfb could not start on display ${KX_DISPLAY:-(any free one)}: is it taken? See $BUILD/xvfb.log" >&2
        exit 1
    fi
    sleep 0.2
done
DISPLAY_NO=":$(head -n 1 "$DISPLAY_FILE")"
export DISPLAY="$DISPLAY_NO"
"$BUILD/KXM9Viewer" &
APP_PID=$!
sleep "$SECONDS_TO_RUN"
if ! kill -0 "$APP_PID" 2>/dev/null; then
    wait "$APP_PID" && status=0 || status=$?
    APP_PID=""
    echo "The program ended early (exit code $status); no screenshot" >&2
    exit 1
fi
import -display "$DISPLAY_NO" -window root "$SCREENSHOT"
echo "Screenshot of display $DISPLAY_NO written to $SCREENSHOT"
kill "$APP_PID" 2>/dev/null || true
wait "$APP_PID" 2>/dev/null || true
APP_PID=""
