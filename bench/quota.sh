#!/usr/bin/env bash
# AI quota page benchmark with 60 subscriptions of five windows each, run by
# hand (never by the tests):
#   1. the real application driven through WebKitWebDriver on a private
#      desktop with an unlocked keyring, its probes answered by the loopback
#      stand-in (quota.py): sidebar click to the painted cards, and a
#      quota-changed to the repainted cards;
#   2. the same two measures in headless Chromium over the page tests' stub
#      transport (quota_stub.mjs).
# Ends with a table of the figures against their targets.
#
#   bench/quota.sh [repeats]     (default 20; builds nothing; ZQ_BUILD_DIR
#                                 as in scripts/run, ZQ_BENCH_SUBS to change
#                                 the number of subscriptions)
set -euo pipefail
. "$(dirname "$0")/page_bench.sh"
page_bench quota "${1:-20}"
