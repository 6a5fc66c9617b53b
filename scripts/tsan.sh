#!/bin/sh
# scripts/tsan.sh [--all] [ctest arguments, e.g. -R imaging]
# Builds with ThreadSanitizer (KX_TSAN) and runs, with the Qt shim preloaded
# (testsupport/tsan/), the tests labelled "threads" (cmake/KxThreadTests.cmake):
# only those and the shim are built. A test with a report fails.
# --all builds and runs every test, then names the tests that started a
# thread through Qt from the program's or the test's code without the label.
set -e
usage() {
    cat <<'EOF'
Usage: scripts/tsan.sh [--all] [ctest arguments, e.g. -R imaging]

Installs the Debian 12 packages that are missing (scripts/setup-deps.sh:
apt-get, as root or through sudo), builds with ThreadSanitizer in
KX_TSAN_BUILD_DIR the tests labelled "threads" (cmake/KxThreadTests.cmake)
and the Qt shim they run with, and runs them with the ctest arguments given.
A test with a report fails. --all builds and runs every test, then names
each that started a thread through Qt from the program's or its own code
but has no label.

Environment:
  KX_TSAN_BUILD_DIR  build folder (default: build-tsan)
  KX_JOBS            parallel build jobs; tests run two a job
                     (default: all cores)
  KX_DEPS_CHECKED    set: the package set-up is left out (scripts/test.sh
                     sets it, having run it)

More: docs/developing.md, "ThreadSanitizer".
EOF
}
. "$(dirname "$0")/lib/only-help.sh"
kx_help_if_asked "$@"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KX_TSAN_BUILD_DIR:-$ROOT/build-tsan}
JOBS=${KX_JOBS:-$(nproc)}
ALL=""
if [ "${1:-}" = "--all" ]; then
    ALL=1
    shift
fi

if [ -z "${KX_DEPS_CHECKED:-}" ]; then
    "$ROOT/scripts/setup-deps.sh"
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TSAN=ON -DKX_BUILD_BENCH=OFF
if [ -z "$ALL" ]; then
    cmake --build "$BUILD" -j "$JOBS" --target kx_thread_tests
    # Two tests a core, as in scripts/test.sh.
    exec ctest --test-dir "$BUILD" --output-on-failure -j "$((JOBS * 2))" -L threads "$@"
fi

cmake --build "$BUILD" -j "$JOBS"
SEEN="$BUILD/tsan-threads"
rm -rf "$SEEN"
mkdir -p "$SEEN"
status=0
KX_TSAN_THREADS_DIR="$SEEN" ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" "$@" || status=$?
labelled=$(ctest --test-dir "$BUILD" -N -L threads | sed -n 's/^ *Test *#[0-9]*: *//p')
all=$(ctest --test-dir "$BUILD" -N | sed -n 's/^ *Test *#[0-9]*: *//p')
for program in $(ls "$SEEN"); do
    if echo "$all" | grep -qx "$program" && ! echo "$labelled" | grep -qx "$program"; then
        echo "tsan.sh: $program starts threads but has no \"threads\" label (cmake/KxThreadTests.cmake)"
    fi
done
exit $status
