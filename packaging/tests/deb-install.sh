#!/bin/sh
# Builds the Debian package from a built tree (cpack), unpacks it into a
# folder of its own outside the trees, and starts the program from there
# on the X server this test runs under, with the source and build trees
# hidden where the system allows a mount namespace. The program must show its
# main window (its forms and icons are compiled in), set the window icon and
# the window class the menu entry names, and find everything else without the
# trees. The unpacked folder is removed at the end.
# The package is made from <build dir>, or, where a release tree is named,
# from that tree, configured and built here first as a user builds the
# release (Release, KX_HARDEN). The installed program must carry Debian's
# hardening (hardening-check); control flow protection is left aside, as
# Debian 12 does not build with it.
#   deb-install.sh <source dir> <build dir> <work dir> [<release tree> <generator>]
set -eu
SRC=$(cd "$1" && pwd)
BUILD=$(cd "$2" && pwd)
WORK=$3
RELEASE=${4:-}
GENERATOR=${5:-Ninja}
APP_ID=org.kxm9viewer.KXM9Viewer

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$WORK"
mkdir -p "$WORK"
ROOT=$(mktemp -d /tmp/kxm9-package.XXXXXX)
PID=""
cleanup() {
    if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
    rm -rf "$ROOT"
}
trap cleanup EXIT INT TERM

command -v hardening-check > /dev/null || fail "hardening-check is not installed (Debian package devscripts)"
PACKAGED=$BUILD
if [ -n "$RELEASE" ]; then
    started=$(date +%s)
    # The compilers run without the tests' preloaded libraries.
    ( unset LD_PRELOAD
      cmake -S "$SRC" -B "$RELEASE" -G "$GENERATOR" -DCMAKE_BUILD_TYPE=Release -DKX_HARDEN=ON \
          -DKX_SANITIZE=OFF -DKX_TSAN=OFF -DKX_BUILD_FUZZ=OFF -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF \
          "-DKX_SKIP_DIRS=sim;testsupport;e2e;bench;fuzz" &&
      cmake --build "$RELEASE" -j "$(nproc)" ) > "$WORK/release-build.log" 2>&1 ||
        { tail -n 40 "$WORK/release-build.log"; fail "the release tree $RELEASE did not build"; }
    grep -- '-- Hardening' "$WORK/release-build.log" || true
    echo "release tree $RELEASE built in $(( $(date +%s) - started )) s"
    PACKAGED=$(cd "$RELEASE" && pwd)
fi

# The package, as a user of the build folder makes it.
(cd "$WORK" && cpack -G DEB --config "$PACKAGED/CPackConfig.cmake" -B "$WORK" > cpack.log 2>&1) ||
    { cat "$WORK/cpack.log"; fail "cpack failed"; }
DEB=$(ls "$WORK"/kxm9viewer_*_*.deb 2>/dev/null | head -n 1)
[ -f "$DEB" ] || fail "no package in $WORK"
dpkg-deb --info "$DEB" > "$WORK/info.txt"
grep -q '^ Package: kxm9viewer$' "$WORK/info.txt" || fail "package name"
grep -q '^ Depends:.*libqt5widgets5' "$WORK/info.txt" || fail "no shared library dependencies: $(cat "$WORK/info.txt")"
grep -q '^ Depends:.*libqt5multimedia5-plugins' "$WORK/info.txt" || fail "the sound player's plugins are no dependency"
grep -q '^ Depends:.*libyuv0' "$WORK/info.txt" || fail "libyuv, the live picture's scaler, is no dependency"

dpkg -x "$DEB" "$ROOT/pkg"
P=$ROOT/pkg/usr
# The installed program carries the hardening: PIE, stack protector, fortified
# libc calls, read-only relocations, immediate binding.
HARDENING_OUT=$WORK/hardening-check.txt
hardening-check --nocfprotection "$P/bin/KXM9Viewer" > "$HARDENING_OUT" 2>&1 ||
    { cat "$HARDENING_OUT"; fail "the installed program lacks a protection"; }
cat "$HARDENING_OUT"
for f in bin/KXM9Viewer share/applications/$APP_ID.desktop share/metainfo/$APP_ID.metainfo.xml \
         share/man/man1/KXM9Viewer.1.gz share/icons/hicolor/scalable/apps/$APP_ID.svg \
         share/doc/kxm9viewer/copyright share/doc/kxm9viewer/changelog.gz share/doc/kxm9viewer/README.md; do
    [ -f "$P/$f" ] || fail "not installed: $f"
done
# The manual page points to the README the package installs.
zcat "$P/share/man/man1/KXM9Viewer.1.gz" | grep -q '/usr/share/doc/kxm9viewer/README.md' ||
    fail "the manual page does not point to the installed README"
# The changelog's latest entry is this version.
VERSION=$(dpkg-deb --field "$DEB" Version)
zcat "$P/share/doc/kxm9viewer/changelog.gz" | head -n 1 | grep -qF "kxm9viewer ($VERSION) " ||
    fail "the changelog does not start with version $VERSION"

# Debian's own check of the package: no lintian error.
LINTIAN_OUT=$WORK/lintian.txt
lintian --fail-on error "$DEB" > "$LINTIAN_OUT" 2>&1 ||
    { cat "$LINTIAN_OUT"; fail "lintian reports errors"; }
cat "$LINTIAN_OUT"
for size in 16 22 24 32 48 64 128 256 512; do
    icon=$P/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png
    [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "icon $icon is not ${size}x${size}"
done
desktop-file-validate "$P/share/applications/$APP_ID.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$P/share/metainfo/$APP_ID.metainfo.xml" || fail "appstreamcli validate"
grep -q "^Icon=$APP_ID$" "$P/share/applications/$APP_ID.desktop" || fail "the menu entry names another icon"
WMCLASS=$(sed -n 's/^StartupWMClass=//p' "$P/share/applications/$APP_ID.desktop")
[ -n "$WMCLASS" ] || fail "no StartupWMClass"
# Nothing in the program points into the trees: no path to a file of the
# source tree or of the build tree. A tree's bare name is not enough, since a
# short one ("/w") turns up by chance in any large binary. The names of the
# compiled sources themselves are left aside: the sanitizers keep them for
# their reports, and nothing is read from them.
TREE_PATHS=$ROOT/tree-paths.txt
: > "$TREE_PATHS"
for top in "$SRC"/*/ "$BUILD"/*/; do
    [ -d "$top" ] && printf '%s\n' "${top%/}/" >> "$TREE_PATHS"
done
FOUND=$(strings -a -n 4 "$P/bin/KXM9Viewer" | grep -F -f "$TREE_PATHS" |
    grep -v -E '\.(c|cc|cpp|h|hpp)(:[0-9]+)*$' | head -n 3 || true)
[ -z "$FOUND" ] || fail "the installed program names the source or build tree: $FOUND"

# A home, runtime folder, display key and sanitizer files of its own, outside the trees.
mkdir -p "$ROOT/home" "$ROOT/tmp" "$ROOT/run"
chmod 700 "$ROOT/run"
if [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ]; then
    cp "$XAUTHORITY" "$ROOT/xauth"
    XAUTHORITY=$ROOT/xauth
    export XAUTHORITY
fi
cp "$SRC/testsupport/lsan.supp" "$ROOT/lsan.supp"
cp "$SRC/testsupport/tsan/tsan.supp" "$ROOT/tsan.supp"
LSAN_OPTIONS=$(echo "${LSAN_OPTIONS:-}" | sed "s|suppressions=[^:]*|suppressions=$ROOT/lsan.supp|")
TSAN_OPTIONS=$(echo "${TSAN_OPTIONS:-}" | sed "s|suppressions=[^:]*|suppressions=$ROOT/tsan.supp|")
export LSAN_OPTIONS TSAN_OPTIONS
unset KX_SOURCE_DIR KX_BINARY_DIR LD_PRELOAD
export HOME="$ROOT/home" TMPDIR="$ROOT/tmp" XDG_RUNTIME_DIR="$ROOT/run" QT_QPA_PLATFORM=xcb
export KX_WIDGET_REPORT="$ROOT/widgets.txt"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME

cd "$ROOT"
HIDE=""
if unshare -m sh -c "mount -t tmpfs none '$ROOT/tmp'" 2>/dev/null; then
    # The build tree first: it may lie inside the source tree.
    HIDE="mount -t tmpfs -o ro none '$BUILD' && mount -t tmpfs -o ro none '$SRC' &&"
    echo "source and build trees hidden from the program"
else
    echo "no mount namespace here: the trees stay visible, the program's own contents were checked instead"
fi
unshare_run() {
    if [ -n "$HIDE" ]; then
        unshare -m sh -c "$HIDE exec '$P/bin/KXM9Viewer'"
    else
        "$P/bin/KXM9Viewer"
    fi
}
unshare_run > "$ROOT/program.out" 2>&1 &
PID=$!

# The main window with its tab bar, drawn from the compiled-in forms.
i=0
until grep -q '/btnExit ' "$KX_WIDGET_REPORT" 2>/dev/null; do
    kill -0 "$PID" 2>/dev/null || { cat "$ROOT/program.out"; fail "the installed program ended"; }
    i=$((i + 1)); [ $i -lt 1800 ] || fail "no main window after 3 minutes"
    sleep 0.1
done
WIN=$(xdotool search --onlyvisible --class "^$WMCLASS\$" | head -n 1)
[ -n "$WIN" ] || { xprop -root _NET_CLIENT_LIST; fail "no visible window of class $WMCLASS (the menu entry's StartupWMClass)"; }
xprop -id "$WIN" WM_CLASS | grep -q "\"$WMCLASS\"\$" || fail "window class: $(xprop -id "$WIN" WM_CLASS)"
ICON=$(xprop -id "$WIN" -notype -f _NET_WM_ICON 32c ' $0 $1' _NET_WM_ICON)
echo "$ICON" | grep -Eq '^_NET_WM_ICON [1-9][0-9]* [1-9][0-9]*$' || fail "no window icon: $ICON"

# The exit button's icon is drawn: its area holds both the bar and the icon.
set -- $(grep '/btnExit ' "$KX_WIDGET_REPORT" | head -n 1)
import -window root "$ROOT/shot.png"
RANGE=$(convert "$ROOT/shot.png" -crop "${4}x${5}+${2}+${3}" -colorspace Gray -format '%[fx:maxima-minima]' info:)
awk "BEGIN { exit !($RANGE > 0.4) }" || fail "the exit tab shows no icon (grey range $RANGE)"

kill -TERM "$PID"
wait "$PID" 2>/dev/null || true
PID=""
grep -q 'KX-M9 Viewer Startup!!' "$HOME/.local/share/KXM9Viewer/Log/KXM9Viewer.log" || fail "no log in the home folder"
echo "installed package ran: window class $WMCLASS, window icon set"
