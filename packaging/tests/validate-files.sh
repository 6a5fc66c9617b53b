#!/bin/sh
# The desktop files as written in the sources pass the desktop's validators,
# and every size of the icon is there at its size.
#   validate-files.sh <source dir>
set -eu
SRC=$1
APP_ID=org.kxm9viewer.KXM9Viewer
desktop-file-validate "$SRC/packaging/$APP_ID.desktop"
appstreamcli validate --no-net "$SRC/packaging/$APP_ID.metainfo.xml"
for size in 16 22 24 32 48 64 128 256 512; do
    icon=$SRC/resources/Icons/hicolor/${size}x${size}/apps/$APP_ID.png
    test "$(identify -format '%wx%h' "$icon")" = "${size}x${size}"
done
grep -q '<svg ' "$SRC/resources/Icons/hicolor/scalable/apps/$APP_ID.svg"
# The manual page has no mark-up faults, where groff is there to tell.
if command -v groff > /dev/null; then
    warnings=$(groff -man -ww -z "$SRC/packaging/KXM9Viewer.1" 2>&1)
    test -z "$warnings" || { echo "$warnings"; exit 1; }
fi
