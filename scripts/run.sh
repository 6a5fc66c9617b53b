#!/bin/sh
# Installs what is missing, builds, and starts the program against the
# simulated unit on 127.0.0.1:12103. Without a display it runs under Xvfb,
# writes a screenshot to $KX_SCREENSHOT (default build-run/screenshot.png)
# after $KX_RUN_SECONDS seconds (default 10) and stops.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KX_BUILD_DIR:-$ROOT/build-run}
JOBS=${KX_JOBS:-$(nproc)}
SCREENSHOT=${KX_SCREENSHOT:-$BUILD/screenshot.png}
SECONDS_TO_RUN=${KX_RUN_SECONDS:-10}

"$ROOT/scripts/setup-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF
cmake --build "$BUILD" -j "$JOBS" --target KXM9Viewer
if [ -n "$(cmake --build "$BUILD" --target help | grep -w KXM9SimUnit)" ]; then
    cmake --build "$BUILD" -j "$JOBS" --target KXM9SimUnit
fi

# A home of its own, so that the demo does not touch the user's settings:
# connection 1 points at the simulated unit.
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

SIM_PID=""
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
cleanup() {
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

if [ -n "$DISPLAY" ]; then
    "$BUILD/KXM9Viewer"
    exit $?
fi

# Headless: a private X server, a screenshot, then stop. No desktop session
# bus here, so passwords stay in the demo's settings file.
export QT_QPA_PLATFORM=xcb
# The program draws no OpenGL; started as the tests start it.
export QT_XCB_GL_INTEGRATION=none
export DBUS_SESSION_BUS_ADDRESS="unix:path=$DEMO_HOME/runtime/no-session-bus"
DISPLAY_NO=${KX_DISPLAY:-:97}
Xvfb "$DISPLAY_NO" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
export DISPLAY="$DISPLAY_NO"
sleep 1
"$BUILD/KXM9Viewer" &
APP_PID=$!
sleep "$SECONDS_TO_RUN"
import -display "$DISPLAY_NO" -window root "$SCREENSHOT"
echo "Screenshot written to $SCREENSHOT"
kill "$APP_PID" 2>/dev/null || true
wait "$APP_PID" 2>/dev/null || true
kill "$XVFB_PID" 2>/dev/null || true
