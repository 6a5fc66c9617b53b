#!/bin/sh
# private-net.sh WITH_PRIVATE_NET
# Where the system allows a network namespace, the wrapper runs its command
# in a new one whose only device, the loopback, is up; without the right to
# make one (every capability dropped), or with KX_PRIVATE_NET=0, it runs the
# command in the caller's. Either way the arguments and the exit code pass
# through unchanged.
set -u
# The caller's own choice does not count here.
unset KX_PRIVATE_NET
WRAP=$1
IP=$(command -v ip || echo /usr/sbin/ip)
OWN=$(readlink /proc/self/ns/net)
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ "$("$WRAP" sh -c 'printf "%s|" "$@"' sh "a b" "" 'c"d')" = 'a b||c"d|' ] || fail "arguments changed"
"$WRAP" sh -c 'exit 7'
[ $? -eq 7 ] || fail "exit code not passed through"

[ "$(KX_PRIVATE_NET=0 "$WRAP" readlink /proc/self/ns/net)" = "$OWN" ] || fail "KX_PRIVATE_NET=0 still made a namespace"
if command -v setpriv >/dev/null; then
    plain=$(setpriv --inh-caps=-all --bounding-set=-all "$WRAP" sh -c 'readlink /proc/self/ns/net; exit 5')
    [ $? -eq 5 ] || fail "without capabilities: exit code not passed through"
    [ "$plain" = "$OWN" ] || fail "without capabilities: not run in the caller's namespace"
fi

if ! unshare -n true 2>/dev/null; then
    echo "No network namespace allowed here: only the plain run checked"
    exit 0
fi
inner=$("$WRAP" sh -c 'readlink /proc/self/ns/net; "$0" -o link show; "$0" -o -4 addr show dev lo' "$IP")
echo "$inner"
[ "$(echo "$inner" | head -n 1)" != "$OWN" ] || fail "not run in a namespace of its own"
[ "$(echo "$inner" | grep -c ': <')" -eq 1 ] || fail "devices other than the loopback"
echo "$inner" | grep -q ': lo: <[^>]*\bUP\b' || fail "loopback down"
echo "$inner" | grep -q 'inet 127.0.0.1/8' || fail "no 127.0.0.1/8 on the loopback"
# Two runs at once get two namespaces. The first is held open while the
# second is read: the kernel may give a freed namespace's number again.
HOLD=$(mktemp -d "${TMPDIR:-/tmp}/kx-netns-XXXXXX") || fail "no temporary folder"
mkfifo "$HOLD/id" "$HOLD/go" || fail "no fifos in $HOLD"
"$WRAP" sh -c 'readlink /proc/self/ns/net >"$0"; read -r _ <"$1"' "$HOLD/id" "$HOLD/go" &
held=$!
first=$(cat "$HOLD/id")
second=$("$WRAP" readlink /proc/self/ns/net)
echo >"$HOLD/go"
wait $held
rm -rf "$HOLD"
echo "namespaces: $first $second"
[ -n "$first" ] && [ "$first" != "$second" ] || fail "namespace shared ($first, $second)"
echo "PASS"
