#!/bin/sh
# Installs what is missing, builds, and runs the screen tour: the program
# against the simulated unit on a private X server, driven through every
# screen; one PNG per state and contact-sheet.png in the output folder
# (default build-tour/screen-tour, or the first argument).
set -e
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
