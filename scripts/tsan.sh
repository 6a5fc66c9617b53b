#!/bin/sh
# Builds the tests with ThreadSanitizer (KX_TSAN) and runs them all with the
# Qt shim preloaded (testsupport/tsan/). Extra arguments go to ctest, e.g.
#   scripts/tsan.sh -R imaging
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KX_TSAN_BUILD_DIR:-$ROOT/build-tsan}
JOBS=${KX_JOBS:-$(nproc)}

"$ROOT/scripts/setup-deps.sh"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TSAN=ON -DKX_BUILD_BENCH=OFF
cmake --build "$BUILD" -j "$JOBS"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" "$@"
