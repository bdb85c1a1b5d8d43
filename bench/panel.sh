#!/usr/bin/env bash
# Quick panel and web-app window benchmark, run by hand (never by the tests):
# the built pages in headless Chromium over the page tests' stub transport
# with 10,000 items (panel_stub.mjs), then the table of figures against their
# targets. The search keystroke is held to 1.2x the search answer's own time.
#
#   bench/panel.sh [repeats]     (default 20; builds nothing; ZQ_BENCH_ITEMS
#                                 to change the number of items)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$root/web/dist/index.html" ] || { echo "no web/dist: build the front end first" >&2; exit 1; }
out=$(mktemp)
trap "rm -f '$out'" EXIT
(cd "$root/web" && node "$root/bench/panel_stub.mjs" "${1:-20}") | tee -a "$out"
/usr/bin/python3 "$root/bench/main_window_table.py" < "$out"
