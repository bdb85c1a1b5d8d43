#!/usr/bin/env bash
# Files page benchmark, run by hand (never by the tests):
#   1. the real application driven through WebKitWebDriver on a private
#      desktop with an unlocked keyring (files.py), over a vault into which
#      torvanel-cmd imported 1,000 small JPEGs and 1,000 PDFs before the
#      start: sidebar click to the first screen of thumbnails painted, the
#      frames of a scroll to the list's end, file_thumb calls against the
#      entries mounted and object URLs held against thumbnails fetched;
#   2. the same measures in headless Chromium over the page tests' stub
#      transport with as many files (files_stub.mjs).
# Ends with a table of the figures against their targets and the machine's
# load averages.
#
#   bench/files.sh [repeats]     (default 20; builds the harness only;
#                                 ZQ_BUILD_DIR as in scripts/run, with
#                                 torvanel-cmd beside torvanel;
#                                 ZQ_BENCH_FILES to change the number of
#                                 JPEGs and of PDFs of both halves)
set -euo pipefail
. "$(dirname "$0")/page_bench.sh"
cmd="${ZQ_BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build}/app/torvanel-cmd"
[ -x "$cmd" ] || { echo "no $cmd: build torvanel-cmd first" >&2; exit 1; }
command -v convert >/dev/null 2>&1 || { echo "convert (imagemagick) is not installed" >&2; exit 1; }
page_bench files "${1:-20}"
