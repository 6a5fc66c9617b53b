#!/bin/sh
# How much the program's log grows, and so how many hours its files keep
# (KXM9Viewer.log and 10 backups of 1 MB: 11 MB), and the warnings log
# (KXM9Viewer-warnings.log and 3 backups: 4 MB), in runs of the real program
# against the simulated unit, each in a home of its own under Xvfb:
#   idle     logged in, the unit sends no live frames
#   absent   nothing listens at the unit's address: a try every 5 s
#   live     logged in, live picture 1920 x 1080 at 30 frames a second
#   busy     logged in, 640 x 480 at 10 frames a second on a PC that cannot
#            show every frame: the program is held 300 ms of every second
#            (the frames that came meanwhile complete together, and only the
#            newest is shown), and once a minute no frame comes for 3.5 s
# Each run waits for its state (logged in, or six failed tries), then counts
# the logs' bytes for KX_LOG_SECONDS (default 300).
#
#   bench/log/log-volume.sh [build folder]     (default build-test)
#
# KX_LOG_SECONDS    seconds counted per run (default 300)
# KX_LOG_RUNS       runs to make (default "idle absent live")
# KX_VIEWER, KX_SIM the program and the simulated unit (default: in the
#                   build folder)
set -e
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build-test}
VIEWER=${KX_VIEWER:-$BUILD/KXM9Viewer}
SIM=${KX_SIM:-$BUILD/sim/KXM9SimUnit}
SECONDS_COUNTED=${KX_LOG_SECONDS:-300}
RUNS=${KX_LOG_RUNS:-idle absent live busy}
# A loopback address and live port that the tests do not use.
ADDRESS=127.0.0.229
LIVE_PORT=12229
KEPT_BYTES=$((11 * 1024 * 1024))
WARNINGS_KEPT_BYTES=$((4 * 1024 * 1024))
for program in "$VIEWER" "$SIM"; do
    if [ ! -x "$program" ]; then
        echo "No program at $program: build the targets KXM9Viewer and KXM9SimUnit" >&2
        exit 1
    fi
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kx-log-volume.XXXXXX")
SIM_PID=""
APP_PID=""
XVFB_PID=""
HOLD_PID=""
stop() {
    [ -n "$HOLD_PID" ] && kill "$HOLD_PID" 2>/dev/null && wait "$HOLD_PID" 2>/dev/null || true
    HOLD_PID=""
    [ -n "$APP_PID" ] && kill -CONT "$APP_PID" 2>/dev/null || true
    [ -n "$SIM_PID" ] && kill -CONT "$SIM_PID" 2>/dev/null || true
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null && wait "$APP_PID" 2>/dev/null || true
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null || true
    APP_PID=""
    SIM_PID=""
}
cleanup() {
    stop
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp >"$WORK/display" 2>"$WORK/xvfb.log" &
XVFB_PID=$!
while [ ! -s "$WORK/display" ]; do
    kill -0 "$XVFB_PID" 2>/dev/null || { echo "Xvfb could not start: $(cat "$WORK/xvfb.log")" >&2; exit 1; }
    sleep 0.2
done
export DISPLAY=":$(head -n 1 "$WORK/display")"
export QT_QPA_PLATFORM=xcb
export QT_XCB_GL_INTEGRATION=none

# Bytes in the log's files now.
log_bytes() {
    cat "$1"/KXM9Viewer.log* 2>/dev/null | wc -c
}
warnings_bytes() {
    cat "$1"/KXM9Viewer-warnings.log* 2>/dev/null | wc -c
}

# The busy PC: holds the program ($1) 300 ms of every second, and the unit
# ($2) 3.5 s once a minute (by the clock: the holds themselves take time),
# until stopped.
hold_busy() {
    next_stall=$(($(date +%s) + 30))
    while kill -0 "$1" 2>/dev/null; do
        kill -STOP "$1" 2>/dev/null || true
        sleep 0.3
        kill -CONT "$1" 2>/dev/null || true
        sleep 0.7
        if [ "$(date +%s)" -ge "$next_stall" ]; then
            kill -STOP "$2" 2>/dev/null || true
            sleep 3.5
            kill -CONT "$2" 2>/dev/null || true
            next_stall=$((next_stall + 60))
        fi
    done
}

# Waits up to $3 seconds until the log in $1 holds the text $2.
await_line() {
    waited=0
    while ! cat "$1"/KXM9Viewer.log* 2>/dev/null | grep -qF "$2"; do
        if [ "$waited" -ge "$(($3 * 5))" ] || ! kill -0 "$APP_PID" 2>/dev/null; then
            echo "No \"$2\" in the log within $3 s" >&2
            return 1
        fi
        sleep 0.2
        waited=$((waited + 1))
    done
}

printf '%-8s %8s %8s %11s %9s %14s %14s %14s\n' run seconds lines bytes/hour lines/min "hours in 11 MB" \
    "warn bytes/h" "days in 4 MB"
for run in $RUNS; do
    home="$WORK/$run"
    (umask 077 && mkdir -p "$home/.local/share/KXM9Viewer/Setting" "$home/runtime" "$home/sim")
    (umask 077 && cat >"$home/.local/share/KXM9Viewer/Setting/KXM9Viewer.ini") <<INI
[ConnectSetting]
Select_Connect_No=1
Connection1IPAddress=$ADDRESS
Connection1UserID=User1
Connection1Password=bench-pass
INI
    case $run in
    idle) fps=0 width=1920 height=1080 ;;
    live) fps=30 width=1920 height=1080 ;;
    busy) fps=10 width=640 height=480 ;;
    absent) fps="" ;;
    *) echo "Unknown run $run (idle, absent, live or busy)" >&2; exit 1 ;;
    esac
    if [ -n "$fps" ]; then
        : >"$home/sim.log"
        TMPDIR="$home/sim" QT_QPA_PLATFORM=offscreen KXM9_SIM_PASSWORD=bench-pass "$SIM" --address "$ADDRESS" \
            --user User1 --udp-port "$LIVE_PORT" --fps "$fps" --width "$width" --height "$height" \
            >"$home/sim.log" 2>&1 &
        SIM_PID=$!
        while ! grep -qF "KX-M9 simulated unit on $ADDRESS:12103," "$home/sim.log"; do
            kill -0 "$SIM_PID" 2>/dev/null || { echo "The simulated unit did not start: $(cat "$home/sim.log")" >&2; exit 1; }
            sleep 0.2
        done
    fi
    HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/runtime" \
        DBUS_SESSION_BUS_ADDRESS="unix:path=$home/runtime/no-session-bus" "$VIEWER" >"$home/viewer.out" 2>&1 &
    APP_PID=$!
    logdir="$home/.local/share/KXM9Viewer/Log"
    if [ "$run" = absent ]; then
        await_line "$logdir" "Change Status [0]" 120
    else
        await_line "$logdir" "Change Status [5]" 120
    fi
    if [ "$run" = busy ]; then
        hold_busy "$APP_PID" "$SIM_PID" &
        HOLD_PID=$!
    fi
    # The start's own lines are not counted.
    sleep 10
    before=$(log_bytes "$logdir")
    warnings_before=$(warnings_bytes "$logdir")
    lines_before=$(cat "$logdir"/KXM9Viewer.log* | wc -l)
    sleep "$SECONDS_COUNTED"
    after=$(log_bytes "$logdir")
    warnings_after=$(warnings_bytes "$logdir")
    lines_after=$(cat "$logdir"/KXM9Viewer.log* | wc -l)
    kill -0 "$APP_PID" 2>/dev/null || { echo "The program ended during the $run run" >&2; exit 1; }
    stop
    bytes=$((after - before))
    warnings=$((warnings_after - warnings_before))
    lines=$((lines_after - lines_before))
    awk -v run="$run" -v s="$SECONDS_COUNTED" -v b="$bytes" -v w="$warnings" -v l="$lines" -v kept="$KEPT_BYTES" \
        -v wkept="$WARNINGS_KEPT_BYTES" 'BEGIN {
        perhour = b * 3600 / s
        hours = perhour > 0 ? kept / perhour : 0
        wperhour = w * 3600 / s
        wdays = wperhour > 0 ? sprintf("%.1f", wkept / wperhour / 24) : "no warning"
        printf "%-8s %8d %8d %11.0f %9.1f %14.1f %14.0f %14s\n", run, s, l, perhour, l * 60 / s, hours, wperhour, wdays
    }'
    if [ -n "$KX_LOG_KEEP" ]; then
        mkdir -p "$KX_LOG_KEEP/$run" && cp "$logdir"/KXM9Viewer.log* "$KX_LOG_KEEP/$run/"
    fi
done
