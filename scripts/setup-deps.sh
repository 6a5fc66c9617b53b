#!/bin/sh
# Installs, with apt-get, the Debian 12 packages that building, running and
# testing need and that are not installed yet.
set -e
PACKAGES="
build-essential cmake ninja-build pkg-config iproute2
qtbase5-dev qtbase5-dev-tools qtmultimedia5-dev qtconnectivity5-dev
qt5-image-formats-plugins libqt5multimedia5-plugins
liblog4cxx-dev qtkeychain-qt5-dev
xvfb xauth x11-utils xdotool imagemagick
dbus dbus-x11 gnome-keyring
libimage-exiftool-perl exiv2
desktop-file-utils appstream file
clang libclang-rt-14-dev
fonts-dejavu-core
"
missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
if [ -z "$missing" ]; then
    exit 0
fi
echo "Installing:$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
