#!/bin/sh
# Installs, with apt-get, the Debian 12 packages that building, running and
# testing need and that are not installed yet, and brings the libraries that
# decode pictures from outside (libtiff, libjpeg-turbo, Qt's image plugins)
# to the newest release in the archive, security updates included.
set -e
usage() {
    cat <<'EOF'
Usage: scripts/setup-deps.sh

Installs, with apt-get (as root, else through sudo), the Debian 12 packages
that building, running and testing need and that are not installed yet, and
brings the libraries that decode pictures from outside (libtiff6,
libjpeg62-turbo, libqt5gui5, qt5-image-formats-plugins) to the newest release
in the archive, security updates included; package lists older than a day
are refreshed first. Without root or sudo it only says which are behind.
scripts/run.sh, test.sh, tour.sh and tsan.sh run it first.

Environment: none of its own (DEBIAN_FRONTEND is set to noninteractive).
EOF
}
. "$(dirname "$0")/lib/only-help.sh"
kx_only_help setup-deps.sh "$@"
DECODERS="libtiff6 libjpeg62-turbo libqt5gui5 qt5-image-formats-plugins"

PACKAGES="
build-essential cmake ninja-build pkg-config iproute2
qtbase5-dev qtbase5-dev-tools qtmultimedia5-dev qtconnectivity5-dev libqt5x11extras5-dev libjpeg62-turbo-dev
libyuv-dev libpixman-1-dev
qt5-image-formats-plugins libqt5multimedia5-plugins
liblog4cxx-dev qtkeychain-qt5-dev
xvfb xauth x11-utils xdotool imagemagick
xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils openbox xfwm4
dbus dbus-x11 libglib2.0-bin gnome-keyring
libimage-exiftool-perl exiv2
desktop-file-utils appstream file lintian devscripts
clang libclang-rt-14-dev lld
fonts-dejavu-core
faketime tzdata
qt5ct
"
# Benchmarks only: bench_device plays the live frames through GStreamer's
# player beside the program (docs/dependencies.md, "GStreamer's player").
BENCH_PACKAGES="gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good"
missing=""
for p in $PACKAGES $BENCH_PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
updated=""
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    $SUDO apt-get update -qq
    updated=1
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

# The decoders: the package lists are refreshed when older than a day, then
# each installed decoder behind the archive's candidate is upgraded.
if [ -z "$updated" ] && [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -mmin -1440 2>/dev/null | head -n 1)" ]; then
    if [ -n "$SUDO" ] && ! sudo -n true 2>/dev/null; then
        echo "setup-deps: cannot refresh the package lists without root; decoder libraries not checked" >&2
        exit 0
    fi
    $SUDO apt-get update -qq || echo "setup-deps: package lists not refreshed" >&2
fi
behind=""
for p in $DECODERS; do
    installed=$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || true)
    candidate=$(apt-cache policy "$p" 2>/dev/null | sed -n 's/^ *Candidate: *//p')
    if [ -n "$installed" ] && [ -n "$candidate" ] && [ "$candidate" != "(none)" ] && [ "$installed" != "$candidate" ]; then
        behind="$behind $p"
        echo "setup-deps: $p $installed -> $candidate"
    fi
done
if [ -n "$behind" ]; then
    if [ -n "$SUDO" ] && ! sudo -n true 2>/dev/null; then
        echo "setup-deps: decoder libraries behind the archive:$behind (run: sudo apt-get install --only-upgrade$behind)" >&2
        exit 0
    fi
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -qq --only-upgrade --no-install-recommends $behind
fi
