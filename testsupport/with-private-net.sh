#!/bin/sh
# with-private-net.sh COMMAND...
# Runs COMMAND in a network namespace of its own, with only the loopback
# device and that one up, where the system allows one (as root): the ports a
# test binds then meet no other test's and nothing else on the machine.
# Elsewhere, or with KX_PRIVATE_NET=0, runs COMMAND as it is: each test keeps
# to loopback addresses and ports of its own (see the CMake files' comments).
IP=$(command -v ip || echo /usr/sbin/ip)
if [ "${KX_PRIVATE_NET:-1}" != 0 ] && unshare -n "$IP" link set lo up 2>/dev/null; then
    exec unshare -n sh -c '
        if ! "$0" link set lo up; then
            echo "with-private-net: the loopback device of the new namespace stays down" >&2
            exit 1
        fi
        exec "$@"' "$IP" "$@"
fi
exec "$@"
