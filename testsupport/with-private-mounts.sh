#!/bin/sh
# with-private-mounts.sh COMMAND...
# Runs COMMAND in a mount namespace of its own where the system allows one
# (as root), so that what it mounts goes away with it, even when it is
# killed; elsewhere runs COMMAND as it is (a test that needs to mount then
# skips).
if unshare -m --propagation private true 2>/dev/null; then
    exec unshare -m --propagation private "$@"
fi
exec "$@"
