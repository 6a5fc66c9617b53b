#!/bin/sh
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, the fuzz targets over their
# seed corpora among them; then, on 4 cores or more, builds the tests that
# start threads with ThreadSanitizer and runs them (scripts/tsan.sh, in
# KX_TSAN_BUILD_DIR).
set -e
usage() {
    cat <<'EOF'
Usage: scripts/test.sh

Installs the Debian 12 packages that are missing (scripts/setup-deps.sh:
apt-get, as root or through sudo), builds everything with AddressSanitizer
and UndefinedBehaviorSanitizer in KX_BUILD_DIR and runs every test, the fuzz
targets over their seed corpora among them; then, on 4 cores or more, builds
the tests that start threads with ThreadSanitizer and runs them
(scripts/tsan.sh). Says when each step is done. About 3 GB of disk.

Environment:
  KX_BUILD_DIR       build folder (default: build-test)
  KX_TSAN_BUILD_DIR  ThreadSanitizer's build folder (default: build-tsan)
  KX_JOBS            parallel build jobs; tests run two a job
                     (default: all cores)
  KX_TSAN_STEP       1: the ThreadSanitizer step whatever the cores,
                     0: never (default: on 4 cores or more)

More: docs/developing.md, "Tests".
EOF
}
. "$(dirname "$0")/lib/only-help.sh"
kx_only_help test.sh "$@"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KX_BUILD_DIR:-$ROOT/build-test}
JOBS=${KX_JOBS:-$(nproc)}

STARTED=$(date +%s)
step() {
    echo "test.sh: $1 done at $(( $(date +%s) - STARTED )) s"
}

"$ROOT/scripts/setup-deps.sh"
step "set-up"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_SANITIZE=ON -DKX_BUILD_BENCH=ON
cmake --build "$BUILD" -j "$JOBS"
step "build"
# Two tests a core: most of them spend much of their time waiting on events.
ctest --test-dir "$BUILD" --output-on-failure -j "$((JOBS * 2))"
step "tests"

# The ThreadSanitizer step builds most of the tests a second time: on 2
# cores it would take the command past its budget of 15 minutes, so it runs
# on 4 cores or more. KX_TSAN_STEP=1 runs it anywhere (.ci/run does), 0
# nowhere.
TSAN_STEP=${KX_TSAN_STEP:-auto}
if [ "$TSAN_STEP" = auto ]; then
    TSAN_STEP=0
    if [ "$JOBS" -ge 4 ]; then
        TSAN_STEP=1
    fi
fi
if [ "$TSAN_STEP" = 1 ]; then
    KX_JOBS="$JOBS" KX_DEPS_CHECKED=1 "$ROOT/scripts/tsan.sh"
    step "ThreadSanitizer build and tests"
else
    echo "test.sh: ThreadSanitizer step left out on $JOBS cores (KX_TSAN_STEP=1 runs it: scripts/tsan.sh)"
fi
