#!/usr/bin/env bash
# Start-up benchmark of the desktop application, run by hand (never by the
# tests): cold start to the main window's first paint and the application
# process's resident memory at idle with the main window shown and hidden,
# over several runs on a private Xvfb display with openbox and a session bus.
#
#   bench/startup.sh [runs]        (default 5; builds nothing: run scripts/run
#                                   or a build first; ZQ_BUILD_DIR as there)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZQ_BUILD_DIR:-$root/build}"
bin="$build/app/torvanel"
[ -x "$bin" ] || { echo "no $bin: build the application first" >&2; exit 1; }
exec "$root/app/shell/tests/with_desktop.sh" python3 "$root/bench/startup.py" "$bin" "${1:-5}"
