#!/bin/sh
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test; then builds the fuzz
# targets with clang and runs each over its seed corpus; then, on 8 cores
# or more, builds the tests that start threads with ThreadSanitizer and runs
# them (scripts/tsan.sh, in KX_TSAN_BUILD_DIR).
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KX_BUILD_DIR:-$ROOT/build-test}
FUZZ_BUILD=${KX_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
JOBS=${KX_JOBS:-$(nproc)}

"$ROOT/scripts/setup-deps.sh"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_SANITIZE=ON -DKX_BUILD_BENCH=ON
cmake --build "$BUILD" -j "$JOBS"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$FUZZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKX_BUILD_FUZZ=ON -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF
cmake --build "$FUZZ_BUILD" -j "$JOBS" --target kx_fuzz_targets
ctest --test-dir "$FUZZ_BUILD" --output-on-failure -L fuzz -j "$JOBS"

# The ThreadSanitizer step builds most of the tests a second time: on 8
# cores it adds about two fifths to the command's time, on fewer it would take
# the command past its budget. KX_TSAN_STEP=1 runs it anywhere, 0 nowhere.
TSAN_STEP=${KX_TSAN_STEP:-auto}
if [ "$TSAN_STEP" = auto ]; then
    TSAN_STEP=0
    if [ "$(nproc)" -ge 8 ]; then
        TSAN_STEP=1
    fi
fi
if [ "$TSAN_STEP" = 1 ]; then
    KX_JOBS="$JOBS" KX_DEPS_CHECKED=1 "$ROOT/scripts/tsan.sh"
else
    echo "test.sh: ThreadSanitizer step left out on $(nproc) cores (KX_TSAN_STEP=1 runs it: scripts/tsan.sh)"
fi
