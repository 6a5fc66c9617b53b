#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked
# gnome-keyring providing the Secret Service.
set -e
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null ||
    ! command -v gdbus >/dev/null; then
    echo "dbus-run-session, gnome-keyring-daemon or gdbus missing" >&2
    exit 1
fi
export KX_KEYRING_HOME="$(mktemp -d)"
exec dbus-run-session -- sh -c '
    export HOME="$KX_KEYRING_HOME"
    export XDG_DATA_HOME="$HOME/.local/share"
    mkdir -p "$XDG_DATA_HOME"
    eval "$(printf "kx-test-keyring" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" >/dev/null
    # The daemon takes its bus name after it answered: a client that comes
    # first would start a second, locked keyring through bus activation.
    if ! gdbus wait --session --timeout 180 org.freedesktop.secrets; then
        echo "the unlocked keyring did not take org.freedesktop.secrets within 3 minutes" >&2
        exit 1
    fi
    export KX_SECRET_STORE_EXPECTED=1
    "$@"
    rc=$?
    rm -rf "$KX_KEYRING_HOME"
    exit $rc
' kx-keyring "$@"
