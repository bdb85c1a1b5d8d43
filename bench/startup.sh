#!/usr/bin/env bash
# Start-up benchmark of the desktop application, run by hand (never by the
# tests): cold start to the main window's first paint and the application
# process's resident memory at idle with the main window shown and hidden,
# beside the floor (bench/startup_floor.c: a bare GTK 3 window with one
# WebKitGTK view of the same size and background), runs alternating, on a
# private Xvfb display with openbox and a session bus.
#
#   bench/startup.sh [runs]        (default 5 of each; the application must be
#                                   built already: run scripts/run or a build
#                                   first; ZQ_BUILD_DIR as there. The floor is
#                                   built here when missing.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZQ_BUILD_DIR:-$root/build}"
bin="$build/app/torvanel"
floor="$build/bench/startup_floor"
[ -x "$bin" ] || { echo "no $bin: build the application first" >&2; exit 1; }
[ -x "$floor" ] || cmake --build "$build" --target startup_floor
exec "$root/app/shell/tests/with_desktop.sh" python3 "$root/bench/startup.py" "$bin" "$floor" "${1:-5}"
