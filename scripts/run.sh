#!/bin/sh
# Installs what is missing, builds, and starts the program against the
# simulated unit on 127.0.0.1:12103 (scripts/demo.sh). Without a display it
# runs under Xvfb, writes a screenshot to $KX_SCREENSHOT (default
# build-run/screenshot.png) after $KX_RUN_SECONDS seconds (default 10) and
# stops. KX_BUILD_DIR, KX_JOBS, KX_DISPLAY, KX_DEMO_ADDRESS, KX_DEMO_USER and
# KX_DEMO_PASSWORD are described in docs/developing.md.
set -e
usage() {
    cat <<'EOF'
Usage: scripts/run.sh

Installs the Debian 12 packages that are missing (scripts/setup-deps.sh:
apt-get, as root or through sudo), builds the program and the simulated unit
in KX_BUILD_DIR, and starts the program against the simulated unit on
127.0.0.1:12103 (scripts/demo.sh), with a home folder of its own and no
session bus. Without a display it runs under Xvfb, writes a screenshot after
KX_RUN_SECONDS seconds and stops.

Environment:
  KX_BUILD_DIR      build folder, also of the demo's home and screenshot
                    (default: build-run)
  KX_JOBS           parallel build jobs (default: all cores)
  KX_DISPLAY        Xvfb display when there is no DISPLAY, e.g. :97; fails
                    when it is taken (default: a free one)
  KX_DEMO_ADDRESS   loopback address of the simulated unit (default: 127.0.0.1)
  KX_DEMO_USER, KX_DEMO_PASSWORD
                    the simulated unit's log-in (default: User1, demo-pass)
  KX_SCREENSHOT     headless screenshot (default: build-run/screenshot.png)
  KX_RUN_SECONDS    headless run time in seconds (default: 10)

More: docs/developing.md, "Building and running from the sources".
EOF
}
. "$(dirname "$0")/lib/only-help.sh"
kx_only_help run.sh "$@"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KX_BUILD_DIR:-$ROOT/build-run}
JOBS=${KX_JOBS:-$(nproc)}

"$ROOT/scripts/setup-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF
cmake --build "$BUILD" -j "$JOBS" --target KXM9Viewer KXM9SimUnit

KX_BUILD_DIR="$BUILD" exec "$ROOT/scripts/demo.sh"
