#!/usr/bin/env bash
# Main-window benchmark with a large vault, run by hand (never by the tests):
#   1. the real application driven through WebKitWebDriver on a private
#      desktop with an unlocked keyring (main_window.py): a vault made through
#      the onboarding and filled with 10,000 mixed items, then unlock to the
#      painted overview, Ctrl+K keystrokes and keystrokes in the API-key
#      page's filter to the painted rows, and the same keystrokes on a floor
#      page injected into the same window (main_window_floor.js: the 10,000
#      titles filtered into a plain list of as many rows as the real list
#      shows in view);
#   2. the same measures, without the floor, in headless Chromium over the
#      page tests' stub transport answering 10,000 generated items
#      (main_window_stub.mjs), with medians and 95th percentiles;
#   3. raw, gzip and Brotli sizes of every chunk in web/dist/assets.
# Ends with a table of the figures against their targets; the real
# application's keystrokes are held to 1.5 times their floor.
#
#   bench/main_window.sh [repeats]     (default 20; builds nothing: build the
#                                       application first; ZQ_BUILD_DIR as in
#                                       scripts/run, ZQ_BENCH_ITEMS to change
#                                       the vault's size)
set -euo pipefail
. "$(dirname "$0")/page_bench.sh"
page_bench main_window "${1:-20}"
