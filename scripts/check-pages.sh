#!/bin/sh
# Runs every command of the README and docs/developing.md in a fresh clone.
set -eu

usage() {
    cat <<'EOF'
Usage: scripts/check-pages.sh [page ...]

Runs every command in a fenced ```sh block of the pages (default: README.md
and docs/developing.md, in that order), block by block in the order a reader
meets them, in a fresh clone of the current commit (HEAD; changes not
committed are not checked), headless (DISPLAY unset). Each block runs as one
bash script with -e from the clone's top folder. Fails, naming page and line,
on any block that does not work; the others still run.

The line before a block may mark it:
  <!-- not run: reason -->     left out (needs a unit, root, an install into
                               the system or a desktop)
  <!-- runs until stopped -->  a server: must still run 10 s after its start,
                               then gets SIGTERM
An indented code block outside a list fails the check: it would be missed.

Not part of the test command: it builds every tree the pages name anew and
runs the whole suite (an hour or more on a shared machine).

Environment:
  KX_PAGES_DIR     work folder (default: a new one under /tmp); the clone is
                   its src/, each block's output in its logs/
  KX_PAGES_KEEP    1: keep the clone at the end (default: removed)
  KX_PAGES_CCACHE  0: build without ccache (default: ccache where installed)
  KX_JOBS          parallel build jobs of the scripts and of cmake --build
                   (default: all cores)
EOF
}

for arg in "$@"; do
    case $arg in
    -h | --help)
        usage
        exit 0
        ;;
    -*)
        echo "check-pages: unknown option $arg (--help lists what it takes)" >&2
        exit 2
        ;;
    esac
done

ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -eq 0 ]; then
    set -- README.md docs/developing.md
fi
for page in "$@"; do
    if [ ! -f "$ROOT/$page" ]; then
        echo "check-pages: no page $page under $ROOT" >&2
        exit 2
    fi
done

WORK=${KX_PAGES_DIR:-$(mktemp -d /tmp/kx-pages.XXXXXX)}
mkdir -p "$WORK"
SRC="$WORK/src"
LOGS="$WORK/logs"
BLOCKS="$WORK/blocks"
rm -rf "$SRC" "$LOGS" "$BLOCKS"
mkdir -p "$LOGS" "$BLOCKS"

COMMIT=$(git -C "$ROOT" rev-parse HEAD)
if [ -n "$(git -C "$ROOT" status --porcelain -- "$@" scripts)" ]; then
    echo "check-pages: the pages or scripts have changes not committed; checking $COMMIT as committed"
fi
git clone --quiet --no-checkout "$ROOT" "$SRC"
git -C "$SRC" checkout --quiet --detach "$COMMIT"

# Each block becomes blocks/NNN.sh, with blocks/NNN.where (page:line) and
# blocks/NNN.mode (run, skip <reason>, server).
n=0
for page in "$@"; do
    n=$(awk -v page="$page" -v dir="$BLOCKS" -v n="$n" '
        function flush() {
            close(file)
            printf "%s:%d\n", page, start > (dir "/" id ".where"); close(dir "/" id ".where")
            printf "%s\n", mode > (dir "/" id ".mode"); close(dir "/" id ".mode")
        }
        inblock && /^[ \t]*```/ { flush(); inblock = 0; prev = ""; next }
        inblock { print > file; next }
        /^[ \t]*```/ {
            info = $0
            sub(/^[ \t]*```[ \t]*/, "", info)
            if (info != "sh" && info != "shell" && info != "bash") {
                # Not commands: an example of a file or an output.
                skipping = 1
                while ((getline line) > 0 && line !~ /^[ \t]*```/) { }
                skipping = 0
                prev = ""
                next
            }
            n++
            id = sprintf("%03d", n)
            file = dir "/" id ".sh"
            printf "" > file
            start = FNR
            mode = "run"
            if (prev ~ /^<!-- *not run:/) {
                reason = prev
                sub(/^<!-- *not run: */, "", reason)
                sub(/ *-->.*$/, "", reason)
                mode = "skip " reason
            } else if (prev ~ /^<!-- *runs until stopped *-->/) {
                mode = "server"
            }
            inblock = 1
            next
        }
        # An indented code block (four spaces after a blank line) outside a
        # list item would be left out unseen.
        /^    [^ ]/ && prevraw == "" && top !~ /^([-*+]|[0-9]+\.) / && top !~ /^\|/ {
            printf "%s:%d: indented code block: use a fenced ```sh block\n", page, FNR > "/dev/stderr"
            bad = 1
        }
        {
            prevraw = $0
            if ($0 !~ /^[ \t]*$/) {
                prev = $0
                if ($0 !~ /^[ \t]/) {
                    top = $0
                }
            }
        }
        END {
            if (inblock) {
                printf "%s:%d: block not closed\n", page, start > "/dev/stderr"
                bad = 1
            }
            print n
            exit bad
        }
    ' "$SRC/$page") || {
        echo "check-pages: $page cannot be read as it stands (see above)" >&2
        exit 1
    }
done

unset DISPLAY WAYLAND_DISPLAY
if [ -n "${KX_JOBS:-}" ]; then
    export KX_JOBS
    export CMAKE_BUILD_PARALLEL_LEVEL="$KX_JOBS"
fi
if [ "${KX_PAGES_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null 2>&1; then
    # Paths below the clone are hashed as relative ones, so that a later
    # clone in another folder finds them.
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    export CCACHE_BASEDIR="$SRC" CCACHE_NOHASHDIR=1
fi

STARTED=$(date +%s)
failed=0
ran=0
for script in "$BLOCKS"/*.sh; do
    [ -e "$script" ] || continue
    id=$(basename "$script" .sh)
    where=$(cat "$BLOCKS/$id.where")
    mode=$(cat "$BLOCKS/$id.mode")
    log="$LOGS/$id.log"
    case $mode in
    skip*)
        echo "$where: not run (${mode#skip })"
        continue
        ;;
    esac
    echo "$where: running: $(head -n 1 "$script")$( [ "$(wc -l <"$script")" -gt 1 ] && echo " ...")"
    began=$(date +%s)
    ran=$((ran + 1))
    status=0
    if [ "$mode" = server ]; then
        (cd "$SRC" && exec setsid bash -e "$script") >"$log" 2>&1 </dev/null &
        pid=$!
        waited=0
        while [ $waited -lt 10 ] && kill -0 "$pid" 2>/dev/null; do
            sleep 1
            waited=$((waited + 1))
        done
        if kill -0 "$pid" 2>/dev/null; then
            kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        else
            wait "$pid" && status=0 || status=$?
            echo "(ended by itself within 10 s, exit code $status)" >>"$log"
            [ "$status" = 0 ] && status=1
        fi
    else
        (cd "$SRC" && bash -e "$script") >"$log" 2>&1 </dev/null || status=$?
    fi
    took=$(($(date +%s) - began))
    if [ "$status" = 0 ]; then
        echo "$where: ok in $took s"
    else
        failed=$((failed + 1))
        echo "$where: FAILED (exit code $status) in $took s; the end of $log:"
        tail -n 30 "$log" | sed 's/^/    /'
    fi
done

echo "check-pages: $ran blocks run, $failed failed, in $(($(date +%s) - STARTED)) s; output in $LOGS"
if [ "${KX_PAGES_KEEP:-0}" = 1 ]; then
    echo "check-pages: the clone stays in $SRC"
else
    rm -rf "$SRC"
fi
[ "$failed" = 0 ]
