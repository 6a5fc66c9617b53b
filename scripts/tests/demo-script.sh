#!/bin/sh
# demo-script.sh DEMO_SH WORK SIM
# scripts/demo.sh with the simulated unit SIM on an address of the test's own
# and a stand-in for the program, which records whether a session bus answers
# it:
# - on a desktop (DISPLAY set), inside a session bus of the test's own that
#   stands for the user's, the demo reaches no bus;
# - headless, on a free display it writes its screenshot, exits 0 and leaves
#   none of the simulated unit's storage behind;
# - headless, on a display that is taken it fails clearly, with no screenshot;
# - when another program holds the unit's port, it fails clearly and never
#   starts the program.
set -u
case "${1:-}" in
-h | --help)
    echo "Usage: scripts/tests/demo-script.sh DEMO_SH WORK SIM"
    sed -n '3,12s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
esac
DEMO=$1
WORK=$2
SIM=$3
rm -rf "$WORK"
mkdir -p "$WORK/build/sim" "$WORK/tmp"
ln -s "$SIM" "$WORK/build/sim/KXM9SimUnit"
export KX_DEMO_ADDRESS=127.0.0.248
export TMPDIR="$WORK/tmp"
# A password of its own, looked for on every process's command line while
# the stand-in runs.
export KX_DEMO_PASSWORD=probe-pass-4711
cat >"$WORK/build/KXM9Viewer" <<'PROGRAM'
#!/bin/sh
# The pattern does not match its own command line.
ps -eo args= | grep -e 'probe-pass-471[1]' >"$KX_PROBE.args" || true
stat -c %a "$XDG_DATA_HOME/KXM9Viewer/Setting/KXM9Viewer.ini" >"$KX_PROBE.mode"
if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListNames >/dev/null 2>&1; then
    echo "bus reached" >"$KX_PROBE"
else
    echo "no bus" >"$KX_PROBE"
fi
[ -n "${KX_PROBE_STAY:-}" ] && exec sleep 60
exit 0
PROGRAM
chmod +x "$WORK/build/KXM9Viewer"
export KX_BUILD_DIR="$WORK/build"
export KX_PROBE="$WORK/probe"
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

# On a desktop, with the user's session bus.
export WORK DEMO
dbus-run-session -- sh -c '
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.ListNames >/dev/null 2>&1 || { echo "no bus for the test itself"; exit 2; }
    DISPLAY=:0 "$DEMO" >"$WORK/desktop.out" 2>&1
'
case $? in
0) ;;
2) fail "dbus-run-session gave no bus" ;;
*) fail "the demo failed on a desktop: $(cat "$WORK/desktop.out")" ;;
esac
probe=$(cat "$KX_PROBE" 2>/dev/null)
echo "desktop: $probe"
[ "$probe" = "no bus" ] || fail "on a desktop the demo reached the session bus ($probe)"

# Headless on a free display.
rm -f "$KX_PROBE"
unset DISPLAY
KX_PROBE_STAY=1 KX_RUN_SECONDS=1 KX_SCREENSHOT="$WORK/free.png" "$DEMO" >"$WORK/free.out" 2>&1
rc=$?
echo "headless, free display: exit $rc, $(tail -n 1 "$WORK/free.out")"
[ $rc -eq 0 ] || fail "headless run failed: $(cat "$WORK/free.out")"
[ -s "$WORK/free.png" ] || fail "no screenshot on a free display"
[ "$(cat "$KX_PROBE" 2>/dev/null)" = "no bus" ] || fail "headless, the demo reached a session bus"
[ ! -e "$WORK/build/demo-sim" ] || fail "the simulated unit's folder was left behind"
[ -z "$(ls -A "$WORK/tmp")" ] || fail "left in the temporary folder: $(ls -A "$WORK/tmp")"
[ -e "$KX_PROBE.args" ] && [ ! -s "$KX_PROBE.args" ] ||
    fail "the demo's password is on a command line: $(cat "$KX_PROBE.args" 2>/dev/null)"
[ "$(cat "$KX_PROBE.mode" 2>/dev/null)" = 600 ] ||
    fail "the demo's settings file is not 0600: $(cat "$KX_PROBE.mode" 2>/dev/null)"

# Headless on a display that another X server holds.
Xvfb -displayfd 1 -screen 0 640x480x24 -nolisten tcp -nolisten unix >"$WORK/other-display" 2>/dev/null &
other=$!
while [ ! -s "$WORK/other-display" ] && kill -0 $other 2>/dev/null; do
    sleep 0.2
done
number=$(head -n 1 "$WORK/other-display" 2>/dev/null)
case $number in
'' | *[!0-9]*)
    # Without a display held by another server the case proves nothing.
    kill $other 2>/dev/null
    fail "the other X server could not be started: [$number]"
    exit $status
    ;;
esac
taken=":$number"
KX_PROBE_STAY=1 KX_DISPLAY="$taken" KX_RUN_SECONDS=1 KX_SCREENSHOT="$WORK/taken.png" "$DEMO" \
    >"$WORK/taken.out" 2>&1
rc=$?
kill $other
echo "headless, display $taken taken: exit $rc, $(tail -n 1 "$WORK/taken.out")"
[ $rc -ne 0 ] || fail "a taken display was reported as success"
[ ! -e "$WORK/taken.png" ] || fail "a screenshot of another X server was written"
grep -q "Xvfb could not start on display $taken" "$WORK/taken.out" || fail "no clear message for a taken display"

# Headless, with another program on the unit's port: here a second simulated
# unit, which any check of the port alone takes for the demo's own.
rm -f "$KX_PROBE"
mkdir -p "$WORK/holder"
QT_QPA_PLATFORM=offscreen "$SIM" --address "$KX_DEMO_ADDRESS" --images "$WORK/holder" \
    --user holder --password holder >"$WORK/holder.out" 2>&1 &
holder=$!
until grep -q "simulated unit on $KX_DEMO_ADDRESS:12103" "$WORK/holder.out"; do
    if ! kill -0 $holder 2>/dev/null; then
        fail "the program holding the port could not start: $(cat "$WORK/holder.out")"
        exit $status
    fi
    sleep 0.2
done
KX_PROBE_STAY=1 KX_RUN_SECONDS=1 KX_SCREENSHOT="$WORK/port.png" "$DEMO" >"$WORK/port.out" 2>&1
rc=$?
kill $holder
wait $holder
echo "headless, port taken: exit $rc, $(grep -m 1 "could not start" "$WORK/port.out")"
[ $rc -ne 0 ] || fail "a taken port was reported as success"
[ ! -e "$KX_PROBE" ] || fail "the program was started with the port held by another program"
[ ! -e "$WORK/port.png" ] || fail "a screenshot was written with the port held by another program"
grep -q "The simulated unit could not start on $KX_DEMO_ADDRESS:12103" "$WORK/port.out" ||
    fail "no clear message for a taken port: $(cat "$WORK/port.out")"
grep -q "already in use" "$WORK/port.out" || fail "the simulated unit's reason is not shown"
! grep -q "client connected" "$WORK/holder.out" || fail "the program holding the port was reached"
exit $status
