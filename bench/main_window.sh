#!/usr/bin/env bash
# Main-window benchmark with a large vault, run by hand (never by the tests):
#   1. the real application driven through WebKitWebDriver on a private
#      desktop with an unlocked keyring (main_window.py): a vault made through
#      the onboarding and filled with 10,000 mixed items, then unlock to the
#      painted overview and Ctrl+K keystrokes to the painted rows;
#   2. the same two measures in headless Chromium over the page tests' stub
#      transport answering 10,000 generated items (main_window_stub.mjs);
#   3. raw, gzip and Brotli sizes of every chunk in web/dist/assets.
# Ends with a table of the figures against their targets.
#
#   bench/main_window.sh [repeats]     (default 20; builds nothing: build the
#                                       application first; ZQ_BUILD_DIR as in
#                                       scripts/run, ZQ_BENCH_ITEMS to change
#                                       the vault's size)
set -euo pipefail
. "$(dirname "$0")/page_bench.sh"
page_bench main_window "${1:-20}"
