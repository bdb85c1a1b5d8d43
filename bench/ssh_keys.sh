#!/usr/bin/env bash
# SSH keys page benchmark, run by hand (never by the tests):
#   1. the real application driven through WebKitWebDriver on a private
#      desktop with an unlocked keyring (ssh_keys.py), over a vault that
#      torvanel-cmd filled with 300 generated SSH keys and as many API keys
#      before the start: sidebar click to the painted list, and a search
#      keystroke to the painted rows beside the API Keys page;
#   2. the same measures in headless Chromium over the page tests' stub
#      transport with 1,000 SSH keys (ssh_keys_stub.mjs).
# Ends with a table of the figures against their targets.
#
#   bench/ssh_keys.sh [repeats]     (default 20; builds the harness only;
#                                    ZQ_BUILD_DIR as in scripts/run, with
#                                    torvanel-cmd beside torvanel;
#                                    ZQ_BENCH_KEYS to change the number of keys
#                                    of both halves)
set -euo pipefail
. "$(dirname "$0")/page_bench.sh"
cmd="${ZQ_BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build}/app/torvanel-cmd"
[ -x "$cmd" ] || { echo "no $cmd: build torvanel-cmd first" >&2; exit 1; }
page_bench ssh_keys "${1:-20}"
