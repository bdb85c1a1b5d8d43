#!/usr/bin/env bash
# Secret files dialog benchmark with 200 tracked files in one repository, run
# by hand (never by the tests):
#   1. the real application driven through WebKitWebDriver on a private
#      desktop with an unlocked keyring (secret_dialog.py): the row menu's
#      "密档（n）" to every row painted;
#   2. the same in headless Chromium over the page tests' stub transport
#      (secret_dialog_stub.mjs).
# Ends with a table of the figures.
#
#   bench/secret_dialog.sh [repeats]     (default 20; builds nothing;
#                                         ZQ_BENCH_FILES to change the count)
set -euo pipefail
. "$(dirname "$0")/page_bench.sh"
page_bench secret_dialog "${1:-20}"
