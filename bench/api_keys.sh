#!/usr/bin/env bash
# API Keys page benchmark with 10,000 keys, run by hand (never by the tests):
#   1. the real application driven through WebKitWebDriver on a private
#      desktop with an unlocked keyring (api_keys.py): sidebar click to the
#      painted list, and a search keystroke to the painted rows;
#   2. the same two measures in headless Chromium over the page tests' stub
#      transport (api_keys_stub.mjs);
#   3. raw, gzip and Brotli sizes of every chunk, and which of them hold
#      CodeMirror or markdown-it.
# Ends with a table of the figures against their targets.
#
#   bench/api_keys.sh [repeats]     (default 20; builds nothing; ZQ_BUILD_DIR
#                                    as in scripts/run, ZQ_BENCH_KEYS to change
#                                    the number of keys)
set -euo pipefail
. "$(dirname "$0")/page_bench.sh"
page_bench api_keys "${1:-20}"
