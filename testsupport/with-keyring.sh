#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked
# gnome-keyring providing the Secret Service.
set -e
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
    echo "dbus-run-session or gnome-keyring-daemon missing" >&2
    exit 1
fi
export KX_KEYRING_HOME="$(mktemp -d)"
exec dbus-run-session -- sh -c '
    export HOME="$KX_KEYRING_HOME"
    export XDG_DATA_HOME="$HOME/.local/share"
    mkdir -p "$XDG_DATA_HOME"
    eval "$(printf "kx-test-keyring" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" >/dev/null
    export KX_SECRET_STORE_EXPECTED=1
    "$@"
    rc=$?
    rm -rf "$KX_KEYRING_HOME"
    exit $rc
' kx-keyring "$@"
