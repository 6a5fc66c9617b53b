#!/bin/sh
# Installs what is missing, builds, and starts the program against the
# simulated unit on 127.0.0.1:12103 (scripts/demo.sh). Without a display it
# runs under Xvfb, writes a screenshot to $KX_SCREENSHOT (default
# build-run/screenshot.png) after $KX_RUN_SECONDS seconds (default 10) and
# stops. KX_BUILD_DIR, KX_JOBS, KX_DISPLAY, KX_DEMO_ADDRESS, KX_DEMO_USER and
# KX_DEMO_PASSWORD are described in docs/developing.md.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KX_BUILD_DIR:-$ROOT/build-run}
JOBS=${KX_JOBS:-$(nproc)}

"$ROOT/scripts/setup-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF
cmake --build "$BUILD" -j "$JOBS" --target KXM9Viewer KXM9SimUnit

KX_BUILD_DIR="$BUILD" exec "$ROOT/scripts/demo.sh"
