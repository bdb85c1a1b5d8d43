#!/usr/bin/env bash
# Hosting import and folder scan benchmark, run by hand (never by the tests):
#   1. the real application driven through WebKitWebDriver on a private
#      desktop with an unlocked keyring (repos_import.py): 3,000 hosting rows
#      from the loopback stand-in (30 pages) to the painted list, a filter
#      keystroke, and "导入 {n} 个" beside repo_import alone through
#      torvanel-cmd;
#   2. the same list and filter, and a scan of 500 clones to the painted
#      hits, in headless Chromium over the page tests' stub transport
#      (repos_import_stub.mjs).
# Ends with a table of the figures against their targets.
#
#   bench/repos_import.sh [repeats]   (default 10; ZQ_BUILD_DIR as in scripts/run,
#                                      with torvanel-cmd beside torvanel;
#                                      ZQ_BENCH_ROWS; ZQ_BENCH_HITS for the stub's scan)
set -euo pipefail
. "$(dirname "$0")/page_bench.sh"
cmd="${ZQ_BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build}/app/torvanel-cmd"
[ -x "$cmd" ] || { echo "no $cmd: build torvanel-cmd first" >&2; exit 1; }
export ZQ_BENCH_REPEATS="${1:-10}"
page_bench repos_import "$ZQ_BENCH_REPEATS"
