#!/bin/sh
# Starts the built program ($KX_BUILD_DIR, default build-run) against the
# simulated unit on $KX_DEMO_ADDRESS (default 127.0.0.1), port 12103, with a
# home of its own and no session bus: the demo never reads or writes the
# user's settings or secret store. The program starts only once the simulated
# unit started here says it listens; when it cannot (the port is taken), the
# demo fails and no log-in goes to whatever holds the port. Without a display
# it runs under a private Xvfb, writes a screenshot and stops (see
# scripts/run.sh).
set -e
usage() {
    cat <<'EOF'
Usage: scripts/demo.sh

Starts the program built in KX_BUILD_DIR against the simulated unit built
there, on KX_DEMO_ADDRESS port 12103, with a home folder of its own
(KX_BUILD_DIR/demo-home) and no session bus: it never reads or writes your
settings or secret store. The program starts only once the simulated unit
says it listens. Without a display it runs under a private Xvfb, writes a
screenshot after KX_RUN_SECONDS seconds and stops. scripts/run.sh builds
first, then starts this.

Environment:
  KX_BUILD_DIR      build folder holding KXM9Viewer and sim/KXM9SimUnit
                    (default: build-run)
  KX_DISPLAY        Xvfb display when there is no DISPLAY, e.g. :97; fails
                    when it is taken (default: a free one)
  KX_DEMO_ADDRESS   loopback address of the simulated unit (default: 127.0.0.1)
  KX_DEMO_USER, KX_DEMO_PASSWORD
                    the simulated unit's log-in, written to the demo's
                    settings when they are first made (default: User1,
                    demo-pass)
  KX_SCREENSHOT     headless screenshot (default: build-run/screenshot.png)
  KX_RUN_SECONDS    headless run time in seconds (default: 10)
EOF
}
. "$(dirname "$0")/lib/only-help.sh"
kx_only_help demo.sh "$@"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KX_BUILD_DIR:-$ROOT/build-run}
SCREENSHOT=${KX_SCREENSHOT:-$BUILD/screenshot.png}
SECONDS_TO_RUN=${KX_RUN_SECONDS:-10}
DEMO_ADDRESS=${KX_DEMO_ADDRESS:-127.0.0.1}
case $DEMO_ADDRESS in
*[!0-9.]* | *..* | *.) DEMO_ADDRESS_OK="" ;;
127.*.*.*) DEMO_ADDRESS_OK=1 ;;
*) DEMO_ADDRESS_OK="" ;;
esac
if [ -z "$DEMO_ADDRESS_OK" ]; then
    echo "KX_DEMO_ADDRESS must be a loopback address (127.x.y.z): $DEMO_ADDRESS" >&2
    exit 1
fi
SIM="$BUILD/sim/KXM9SimUnit"
if [ ! -x "$SIM" ]; then
    echo "No simulated unit at $SIM: build the target KXM9SimUnit" >&2
    exit 1
fi

# Connection 1 points at the simulated unit.
DEMO_HOME="$BUILD/demo-home"
SETTING_DIR="$DEMO_HOME/.local/share/KXM9Viewer/Setting"
# The program trusts settings only where no one else could have written them,
# so the demo's home and settings are its user's alone, whatever the umask.
(umask 077 && mkdir -p "$SETTING_DIR" "$DEMO_HOME/Pictures" "$DEMO_HOME/runtime")
chmod 700 "$DEMO_HOME" "$DEMO_HOME/runtime"
# Folders an earlier demo made under a looser umask.
chmod go-w "$DEMO_HOME/.local" "$DEMO_HOME/.local/share" "$DEMO_HOME/.local/share/KXM9Viewer" "$SETTING_DIR"
DEMO_USER=${KX_DEMO_USER:-User1}
DEMO_PASSWORD=${KX_DEMO_PASSWORD:-demo-pass}
SETTINGS="$SETTING_DIR/KXM9Viewer.ini"
if [ ! -f "$SETTINGS" ]; then
    # Made 0600 from the start: it holds the password.
    (umask 077 && cat > "$SETTINGS") <<INI
[ConnectSetting]
Select_Connect_No=1
Connection1IPAddress=$DEMO_ADDRESS
Connection1UserID=$DEMO_USER
Connection1Password=$DEMO_PASSWORD
INI
fi
# The log-in goes to the address in the settings: it must be the simulated
# unit's.
SET_ADDRESS=$(sed -n 's/^Connection1IPAddress=//p' "$SETTINGS" | head -n 1)
if [ "$SET_ADDRESS" != "$DEMO_ADDRESS" ]; then
    echo "The demo's connection 1 points at $SET_ADDRESS, the simulated unit listens on $DEMO_ADDRESS;" \
        "remove $SETTINGS to start afresh" >&2
    exit 1
fi
export HOME="$DEMO_HOME"
export XDG_DATA_HOME="$DEMO_HOME/.local/share"
export XDG_CONFIG_HOME="$DEMO_HOME/.config"
export XDG_RUNTIME_DIR="$DEMO_HOME/runtime"
# No session bus, also on a desktop: the demo's connection 1 has the names a
# real installation uses, so the user's secret store must stay out of reach.
# The passwords stay in the demo's settings file.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$DEMO_HOME/runtime/no-session-bus"

# The simulated unit's storage and log; removed when the demo ends, and at
# the next start when the demo was killed.
SIM_DIR="$BUILD/demo-sim"
SIM_LOG="$SIM_DIR/sim.log"
SIM_PID=""
XVFB_PID=""
APP_PID=""
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
    rm -rf "$SIM_DIR"
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

rm -rf "$SIM_DIR"
mkdir -p "$SIM_DIR"
# The password goes in the environment, which only this user can read, not
# on the command line, which every local user can.
TMPDIR="$SIM_DIR" QT_QPA_PLATFORM=offscreen KXM9_SIM_PASSWORD="$DEMO_PASSWORD" "$SIM" --address "$DEMO_ADDRESS" \
    --user "$DEMO_USER" >"$SIM_LOG" 2>&1 &
SIM_PID=$!
SIM_READY="KX-M9 simulated unit on $DEMO_ADDRESS:12103,"
# Fails unless the simulated unit started above still runs.
check_sim() {
    if ! kill -0 "$SIM_PID" 2>/dev/null; then
        wait "$SIM_PID" 2>/dev/null && status=0 || status=$?
        SIM_PID=""
        echo "The simulated unit could not start on $DEMO_ADDRESS:12103 (exit code $status):" >&2
        cat "$SIM_LOG" >&2
        exit 1
    fi
}
# Until it says it listens: a listener on the port may be another program.
while ! grep -qF "$SIM_READY" "$SIM_LOG"; do
    check_sim
    sleep 0.2
done
check_sim
grep -F "$SIM_READY" "$SIM_LOG"

if [ -n "$DISPLAY" ]; then
    "$BUILD/KXM9Viewer"
    exit $?
fi

# Headless: a private X server, a screenshot, then stop.
export QT_QPA_PLATFORM=xcb
# The program draws no OpenGL; started as the tests start it.
export QT_XCB_GL_INTEGRATION=none
# Xvfb writes its display number once it accepts clients; without
# KX_DISPLAY it picks a free one itself. Its abstract socket only: in a
# network namespace of its own the number is free whatever runs outside,
# and a socket file would replace that other server's in /tmp/.X11-unix.
DISPLAY_FILE="$BUILD/xvfb-display"
rm -f "$DISPLAY_FILE"
Xvfb ${KX_DISPLAY:+"$KX_DISPLAY"} -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -nolisten unix \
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
check_sim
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
