#!/bin/sh
# canary-libraries.sh CANARY SUPPRESSIONS WITH_KEYRING WORK
# Adds each library that lies between the event loop and our code to a copy of
# the leak suppressions, and fails unless the canary leak on that library's
# way in then goes unreported: the canaries cover every such library.
set -u
CANARY=$1
SUPPRESSIONS=$2
WITH_KEYRING=$3
WORK=$4
mkdir -p "$WORK"

# library way
CASES="libQt5Widgets widget
libQt5Gui widget
libQt5Core widget
libqoffscreen paint
libQt5Core glib
libglib glib
libglib secret
libgio secret
libsecret secret
libqt5keychain secret"

run() { # way supp-file -> prints "reported" or "silent"
    way=$1
    supp=$2
    out="$WORK/$way.out"
    if [ "$way" = secret ]; then
        LSAN_OPTIONS="suppressions=$supp:print_suppressions=0" "$WITH_KEYRING" "$CANARY" "$way" >"$out" 2>&1
    else
        LSAN_OPTIONS="suppressions=$supp:print_suppressions=0" "$CANARY" "$way" >"$out" 2>&1
    fi
    if grep -q "Direct leak of 424[2-5] byte" "$out"; then
        echo reported
    elif grep -q "canary $way done (0)" "$out"; then
        echo silent
    else
        echo "failed to run"
        cat "$out" >&2
    fi
}

status=0
for way in widget paint glib secret; do
    result=$(run "$way" "$SUPPRESSIONS")
    echo "$way with the suppressions as they are: $result"
    [ "$result" = reported ] || status=1
done

echo "$CASES" | while read -r library way; do
    supp="$WORK/with-$library.supp"
    cp "$SUPPRESSIONS" "$supp"
    echo "leak:$library" >>"$supp"
    result=$(run "$way" "$supp")
    echo "leak:$library added, $way canary: $result"
    [ "$result" = silent ] || exit 1
done || status=1
exit $status
