#!/bin/sh
# test-tmp-cleanup.sh WITH_TEST_TMP WORK
# The test's temporary folder goes away when the test ends, whatever its exit
# status; a folder left by a run killed with the wrapper goes away when the
# test starts next; a record naming anything else removes nothing.
set -u
WRAP=$1
WORK=$2
rm -rf "$WORK"
mkdir -p "$WORK/tmp"
export TMPDIR="$WORK/tmp"
RECORD="$WORK/records/a-test"
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

# Ends on its own with a failure: the status passes through, the folder goes.
"$WRAP" "$RECORD" sh -c 'echo "$TMPDIR" >"$0"; mkdir "$TMPDIR/home"; exit 3' "$WORK/seen"
rc=$?
seen=$(cat "$WORK/seen")
echo "ended: exit $rc, folder $seen"
[ $rc -eq 3 ] || fail "exit status $rc instead of 3"
case $seen in
"$WORK"/tmp/?*) ;;
*) fail "TMPDIR was $seen, not a folder in $WORK/tmp" ;;
esac
[ ! -e "$seen" ] || fail "the folder of a test that ended is left: $seen"

# Killed together with the wrapper, as a time-out does it: the folder stays
# until the next start of the same test.
"$WRAP" "$RECORD" sh -c 'echo "$TMPDIR" >"$0"; touch "$TMPDIR/file"; kill -KILL $PPID $$' "$WORK/seen"
seen=$(cat "$WORK/seen")
echo "killed: folder $seen"
[ -e "$seen/file" ] || fail "the killed run had no folder of its own"
"$WRAP" "$RECORD" true
rc=$?
[ $rc -eq 0 ] || fail "exit status $rc instead of 0"
[ ! -e "$seen" ] || fail "the folder of a killed run is left after the next start: $seen"
[ -z "$(ls -A "$WORK/tmp")" ] || fail "left in $WORK/tmp: $(ls -A "$WORK/tmp")"

# A record that names a folder the wrapper did not make.
mkdir -p "$WORK/other"
echo "$WORK/other" >"$RECORD"
"$WRAP" "$RECORD" true
[ -d "$WORK/other" ] || fail "a folder named in the record but not made by the wrapper was removed"
# A name of the wrapper's length that leads out of the folder.
mkdir -p "$WORK/tmp/kx-tmp-a" "$WORK/tmp/k"
echo "$WORK/tmp/kx-tmp-a/../k" >"$RECORD"
"$WRAP" "$RECORD" true
[ -d "$WORK/tmp/k" ] || fail "a record leading out of the wrapper's folder removed $WORK/tmp/k"
exit $status
