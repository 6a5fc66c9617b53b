#!/bin/sh
# script-help.sh SCRIPTS WORK
# Every script under SCRIPTS (a copy of it, in WORK) answers --help and -h at
# once: exit code 0, a usage text on stdout naming each KX_ variable the
# script reads, nothing on stderr, no package tool, build tool or X server
# started, and no file made or changed in its folder, the working folder, the
# home folder or the temporary folder.
set -u
case "${1:-}" in
-h | --help)
    echo "Usage: scripts/tests/script-help.sh SCRIPTS WORK"
    sed -n '3,7s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
esac
if [ $# -ne 2 ]; then
    echo "Usage: script-help.sh SCRIPTS WORK" >&2
    exit 2
fi
SCRIPTS=$1
WORK=$2
rm -rf "$WORK"
mkdir -p "$WORK/root" "$WORK/bin" "$WORK/home" "$WORK/cwd" "$WORK/tmp"
cp -a "$SCRIPTS" "$WORK/root/scripts"
# Stand-ins that record their call and fail.
for tool in apt-get apt apt-cache dpkg-query sudo cmake ctest ninja make git Xvfb xvfb-run Xorg \
    dbus-run-session import xdotool setsid mktemp; do
    cat >"$WORK/bin/$tool" <<EOF
#!/bin/sh
echo "$tool \$*" >>"$WORK/calls"
exit 1
EOF
    chmod +x "$WORK/bin/$tool"
done
export PATH="$WORK/bin:$PATH"
export HOME="$WORK/home"
export TMPDIR="$WORK/tmp"
unset DISPLAY KX_BUILD_DIR KX_TSAN_BUILD_DIR KX_PAGES_DIR

snapshot() {
    find "$WORK/root" "$WORK/home" "$WORK/cwd" "$WORK/tmp" -printf '%p %y %s %T@ %m\n' | sort
}

status=0
fail() {
    echo "FAIL: $*"
    status=1
}

found=0
for script in "$WORK/root/scripts"/*.sh "$WORK/root/scripts/tests"/*.sh; do
    [ -e "$script" ] || continue
    found=$((found + 1))
    name=${script#"$WORK/root/"}
    if [ ! -x "$script" ]; then
        fail "$name is not executable"
        continue
    fi
    for option in --help -h; do
        rm -f "$WORK/calls"
        before=$(snapshot)
        # Only a hang meets this: a script that answers takes well under a
        # second, one that goes on fails at its first stand-in.
        (cd "$WORK/cwd" && timeout 600 "$script" "$option" >"$WORK/out" 2>"$WORK/err" </dev/null)
        code=$?
        after=$(snapshot)
        if [ "$code" = 124 ]; then
            fail "$name $option did not end within 10 minutes"
        elif [ "$code" != 0 ]; then
            fail "$name $option: exit code $code; stderr: $(cat "$WORK/err")"
        fi
        if [ -s "$WORK/err" ]; then
            fail "$name $option wrote to stderr: $(cat "$WORK/err")"
        fi
        if [ -s "$WORK/calls" ]; then
            fail "$name $option started: $(tr '\n' ';' <"$WORK/calls")"
        fi
        if [ "$before" != "$after" ]; then
            fail "$name $option changed files: $(printf '%s\n' "$before" >"$WORK/before"
                printf '%s\n' "$after" | diff "$WORK/before" - | tr '\n' ';')"
        fi
        if ! grep -q '^Usage: ' "$WORK/out"; then
            fail "$name $option printed no usage line: $(cat "$WORK/out")"
        fi
        # The scripts a developer runs name every variable of theirs they read.
        case $name in
        scripts/tests/*) ;;
        *)
            for variable in $(grep -o '\${KX_[A-Z0-9_]*' "$script" | sed 's/^\${//' | sort -u); do
                if ! grep -q "$variable" "$WORK/out"; then
                    fail "$name $option does not name $variable, which it reads"
                fi
            done
            ;;
        esac
    done
done
if [ "$found" -lt 2 ]; then
    fail "no scripts found under $SCRIPTS"
fi
[ "$status" = 0 ] && echo "PASS: $found scripts answer --help and -h and do nothing else"
exit $status
