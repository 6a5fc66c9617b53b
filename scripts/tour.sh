#!/bin/sh
# Installs what is missing, builds, and runs the screen tour: the program
# against the simulated unit on a private X server, driven through every
# screen; one PNG per state and contact-sheet.png in the output folder
# (default build-tour/screen-tour, or the first argument).
set -e
usage() {
    cat <<'EOF'
Usage: scripts/tour.sh [folder]

The screen tour. Installs the Debian 12 packages that are missing
(scripts/setup-deps.sh: apt-get, as root or through sudo), builds the
program, the simulated unit and the tour's driver in KX_BUILD_DIR, and
drives the program with real input events through every screen against the
simulated unit, on a private Xvfb of 1280 x 800. Writes one PNG per state,
contact-sheet.png with all of them, and the program's log into the folder
(default: build-tour/screen-tour).

Environment:
  KX_BUILD_DIR  build folder (default: build-tour)
  KX_JOBS       parallel build jobs (default: all cores)
EOF
}
for arg in "$@"; do
    case $arg in
    -h | --help)
        usage
        exit 0
        ;;
    -*)
        echo "tour.sh: unknown option $arg (--help says what it takes)" >&2
        exit 2
        ;;
    esac
done
if [ $# -gt 1 ]; then
    echo "tour.sh: one folder at most (--help says what it takes)" >&2
    exit 2
fi
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KX_BUILD_DIR:-$ROOT/build-tour}
JOBS=${KX_JOBS:-$(nproc)}
OUT=${1:-$BUILD/screen-tour}

"$ROOT/scripts/setup-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF
cmake --build "$BUILD" -j "$JOBS" --target kx_screen_tour
# The program draws no OpenGL; started as the tests start it.
export QT_XCB_GL_INTEGRATION=none
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
    "$BUILD/e2e/kx_screen_tour" "$BUILD/KXM9Viewer" "$BUILD/sim/KXM9SimUnit" "$OUT"
