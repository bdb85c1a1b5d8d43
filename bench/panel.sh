#!/usr/bin/env bash
# Quick panel and web-app window benchmark with 10,000 items, run by hand
# (never by the tests):
#   1. the real application driven through WebKitWebDriver on a private
#      desktop with an unlocked keyring (panel.py);
#   2. the built pages in headless Chromium over the page tests' stub
#      transport (panel_stub.mjs).
# Ends with the table of figures against their targets; the search keystroke
# is held to 1.2x the search answer's own time.
#
#   bench/panel.sh [repeats]     (default 20; builds nothing; ZQ_BUILD_DIR
#                                 as in scripts/run, ZQ_BENCH_ITEMS to change
#                                 the number of items)
set -euo pipefail
. "$(dirname "$0")/page_bench.sh"
page_bench panel "${1:-20}"
