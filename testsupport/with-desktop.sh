#!/bin/sh
# with-desktop.sh DISPLAY SIZE WM COMMAND...
#   Runs COMMAND on an X server whose screen can change size while it runs:
#   Xorg with the dummy video driver (Xvfb's screen keeps its start size),
#   on the first free display from DISPLAY on, at SIZE (WIDTHxHEIGHT), under
#   the window manager WM (openbox, xfwm4 or none), which is started here and
#   stopped with the server after COMMAND. xfwm4 prevents focus stealing, as
#   its users may set it: it reads that from an xfconf daemon on a session
#   bus of its own, which COMMAND does not see. COMMAND finds this script in
#   KX_WITH_DESKTOP.
# with-desktop.sh --resize SIZE
#   Changes the screen of $DISPLAY to SIZE, as a monitor swap or a turn to
#   portrait does.
set -u
SCRIPT=$(readlink -f "$0")

resize() {
    name="kx$1"
    width=${1%x*}
    height=${1#*x}
    if ! xrandr | grep -q "^   $name "; then
        xrandr --newmode "$name" 10 "$width" $((width + 1)) $((width + 2)) $((width + 3)) \
            "$height" $((height + 1)) $((height + 2)) $((height + 3)) 2>/dev/null || true
        xrandr --addmode DUMMY0 "$name" || return 1
    fi
    xrandr --output DUMMY0 --mode "$name" --pos 0x0 || return 1
}

if [ "${1:-}" = "--resize" ]; then
    resize "$2"
    exit $?
fi

number=$1
SIZE=$2
WM=$3
shift 3

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kx-desktop-XXXXXX") || exit 1
mkdir "$WORK/confdir"
cat >"$WORK/xorg.conf" <<'EOF'
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 65536
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 2048 2048
    EndSubSection
EndSection
EOF

SERVER=""
MANAGER=""
MANAGER_BUS=""
stop() {
    [ -n "$MANAGER" ] && kill "$MANAGER" 2>/dev/null && wait "$MANAGER" 2>/dev/null
    [ -n "$MANAGER_BUS" ] && kill "$MANAGER_BUS" 2>/dev/null
    [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null && wait "$SERVER" 2>/dev/null
    rm -rf "$WORK"
}
trap stop EXIT
trap 'exit 143' TERM INT HUP

# The first display whose lock another server does not hold; a server that
# loses the race for it gives up, and the next one is tried.
while :; do
    if [ ! -e "/tmp/.X$number-lock" ] && [ ! -e "/tmp/.X11-unix/X$number" ]; then
        Xorg ":$number" -noreset -nolisten tcp -config "$WORK/xorg.conf" -configdir "$WORK/confdir" \
            -logfile "$WORK/Xorg.log" >"$WORK/server.out" 2>&1 &
        SERVER=$!
        until DISPLAY=":$number" xdpyinfo >/dev/null 2>&1; do
            if ! kill -0 "$SERVER" 2>/dev/null; then
                break
            fi
            sleep 0.1
        done
        if kill -0 "$SERVER" 2>/dev/null; then
            break
        fi
        wait "$SERVER" 2>/dev/null
        SERVER=""
        if ! grep -q "already active\|Server is already" "$WORK/server.out" "$WORK/Xorg.log" 2>/dev/null; then
            echo "with-desktop.sh: Xorg with the dummy driver did not start on :$number" >&2
            cat "$WORK/server.out" >&2
            exit 1
        fi
    fi
    number=$((number + 1))
done
export DISPLAY=":$number"
export KX_WITH_DESKTOP="$SCRIPT"
resize "$SIZE" || { echo "with-desktop.sh: the screen could not be set to $SIZE" >&2; exit 1; }

case $WM in
openbox) openbox --sm-disable >"$WORK/wm.out" 2>&1 & MANAGER=$! ;;
xfwm4)
    channels="$WORK/config/xfce4/xfconf/xfce-perchannel-xml"
    mkdir -p "$channels"
    printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' '<channel name="xfwm4" version="1.0">' \
        '  <property name="general" type="empty">' \
        '    <property name="prevent_focus_stealing" type="bool" value="true"/>' '  </property>' '</channel>' \
        >"$channels/xfwm4.xml"
    # The daemon, started by the bus, finds the settings through the bus's
    # environment, and ends with the bus.
    bus=$(XDG_CONFIG_HOME="$WORK/config" dbus-daemon --session --fork --print-address=1 --print-pid=1) ||
        { echo "with-desktop.sh: no session bus for xfwm4" >&2; exit 1; }
    address=$(echo "$bus" | sed -n 1p)
    MANAGER_BUS=$(echo "$bus" | sed -n 2p)
    stealing=$(DBUS_SESSION_BUS_ADDRESS="$address" xfconf-query -c xfwm4 -p /general/prevent_focus_stealing 2>&1)
    [ "$stealing" = "true" ] ||
        { echo "with-desktop.sh: xfwm4 would not prevent focus stealing: $stealing" >&2; exit 1; }
    DBUS_SESSION_BUS_ADDRESS="$address" xfwm4 --compositor=off --sm-client-disable >"$WORK/wm.out" 2>&1 &
    MANAGER=$!
    ;;
none) ;;
*) echo "with-desktop.sh: unknown window manager $WM" >&2; exit 1 ;;
esac
# A window manager announces itself on the root window once it manages.
if [ -n "$MANAGER" ]; then
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
        if ! kill -0 "$MANAGER" 2>/dev/null; then
            echo "with-desktop.sh: $WM ended at its start" >&2
            cat "$WORK/wm.out" >&2
            exit 1
        fi
        sleep 0.1
    done
fi
"$@"
