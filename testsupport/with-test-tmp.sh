#!/bin/sh
# with-test-tmp.sh RECORD COMMAND...
# Runs COMMAND with TMPDIR pointing at a fresh folder of its own, removed when
# COMMAND ends (kept with KX_KEEP_TEST_HOME). The folder's name is written to
# RECORD, a file in the build tree: a folder left by a run that was killed
# together with this script (a CTest time-out kills the whole process tree)
# is removed when the test starts next.
set -u
RECORD=$1
shift
BASE=${TMPDIR:-/tmp}
if [ -f "$RECORD" ]; then
    left=$(head -n 1 "$RECORD")
    case $left in
    "$BASE"/kx-tmp-[A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9]) rm -rf "$left" ;;
    esac
fi
mkdir -p "$(dirname "$RECORD")"
DIR=$(mktemp -d "$BASE/kx-tmp-XXXXXX") || exit 1
# Open to other users only to pass through, like the folders around it: a
# test may run a child as another user on a file of its own in there.
chmod 711 "$DIR"
echo "$DIR" >"$RECORD"
remove() {
    if [ -z "${KX_KEEP_TEST_HOME:-}" ]; then
        rm -rf "$DIR"
        rm -f "$RECORD"
    fi
}
trap remove EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
TMPDIR="$DIR" "$@"
