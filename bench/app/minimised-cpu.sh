#!/bin/sh
# The installed way of running: the program's own executable, full screen
# under Xvfb and openbox, live from the simulated unit at 1920 x 1080 30 fps,
# minimised through its own Minimise tab (a click by xdotool). Prints the
# process's share of a core shown and minimised, and the times a second its
# window's thread was woken, from /proc.
set -e
usage() {
    cat <<'EOF'
Usage: bench/app/minimised-cpu.sh [build folder (build-rel)] [seconds (30)] [busy processes (0)]

Starts KXM9Viewer from the build folder under a private Xvfb (1920 x 1080)
with openbox, against the simulated unit (sim/KXM9SimUnit) on 127.0.0.93
streaming 1920 x 1080 at 30 fps, and measures from /proc/<pid>/stat its
share of a core over the given seconds, shown and then minimised through
its own Minimise tab, and the window thread's wake-ups a second (its
context switches). With busy processes, the minimised measure runs once
more beside that many busy loops. Needs Xvfb, openbox and xdotool.
EOF
}
case "$1" in -h | --help) usage; exit 0 ;; esac
BUILD=$(cd "${1:-build-rel}" && pwd)
SECONDS_TO_RUN=${2:-30}
BUSY=${3:-0}
ADDRESS=127.0.0.93
WORK=$(mktemp -d)
PIDS=""
cleanup() {
    for pid in $PIDS; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

HOME_DIR="$WORK/home"
SETTING_DIR="$HOME_DIR/.local/share/KXM9Viewer/Setting"
(umask 077 && mkdir -p "$SETTING_DIR" "$HOME_DIR/Pictures" "$HOME_DIR/runtime")
(umask 077 && cat >"$SETTING_DIR/KXM9Viewer.ini") <<INI
[ConnectSetting]
Select_Connect_No=1
Connection1IPAddress=$ADDRESS
Connection1UserID=bench
Connection1Password=bench-pass
INI

TMPDIR="$WORK" QT_QPA_PLATFORM=offscreen KXM9_SIM_PASSWORD=bench-pass "$BUILD/sim/KXM9SimUnit" \
    --address "$ADDRESS" --user bench --fps 30 --width 1920 --height 1080 --fragment 32768 \
    >"$WORK/sim.log" 2>&1 &
PIDS="$PIDS $!"
Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp >"$WORK/display" 2>"$WORK/xvfb.log" &
PIDS="$PIDS $!"
while [ ! -s "$WORK/display" ] || ! grep -q "simulated unit on" "$WORK/sim.log"; do sleep 0.2; done
export DISPLAY=":$(head -n 1 "$WORK/display")"
openbox >"$WORK/openbox.log" 2>&1 &
PIDS="$PIDS $!"
sleep 2

export HOME="$HOME_DIR" XDG_DATA_HOME="$HOME_DIR/.local/share" XDG_CONFIG_HOME="$HOME_DIR/.config"
export XDG_RUNTIME_DIR="$HOME_DIR/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$HOME_DIR/runtime/none"
export QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none

# Where the Minimise tab is: from a first start that reports its widgets.
KX_WIDGET_REPORT="$WORK/widgets" "$BUILD/KXM9Viewer" >/dev/null 2>&1 &
FIRST=$!
while ! grep -q "btnMinimum " "$WORK/widgets" 2>/dev/null; do sleep 0.5; done
set -- $(grep "btnMinimum " "$WORK/widgets" | head -n 1)
X=$(($2 + $4 / 2))
Y=$(($3 + $5 / 2))
kill "$FIRST"
wait "$FIRST" 2>/dev/null || true
sleep 2

"$BUILD/KXM9Viewer" >/dev/null 2>&1 &
APP=$!
PIDS="$PIDS $APP"
TICKS=$(getconf CLK_TCK)
cpu() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$APP/stat"; }
wakes() { awk '/ctxt_switches/ { n += $2 } END { print n }' "/proc/$APP/task/$APP/status"; }
measure() {
    c0=$(cpu); w0=$(wakes); t0=$(date +%s.%N)
    sleep "$SECONDS_TO_RUN"
    c1=$(cpu); w1=$(wakes); t1=$(date +%s.%N)
    awk -v c="$((c1 - c0))" -v w="$((w1 - w0))" -v t0="$t0" -v t1="$t1" -v hz="$TICKS" -v what="$1" \
        -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
        printf "%s: %.2f %% of a core, the window thread woken %.1f times a second (load %s)\n",
            what, 100 * c / hz / (t1 - t0), w / (t1 - t0), load }'
}
# Live and drawing: the picture has come by then.
sleep 15
measure "1920x1080 at 30 fps shown"
xdotool mousemove "$X" "$Y" click 1
sleep 5
measure "minimised by its Minimise tab"
if [ "$BUSY" -gt 0 ]; then
    i=0
    while [ "$i" -lt "$BUSY" ]; do
        sh -c 'while :; do :; done' &
        PIDS="$PIDS $!"
        i=$((i + 1))
    done
    sleep 5
    measure "minimised, beside $BUSY busy processes"
fi
