#!/usr/bin/env bash
# Repositories page benchmark, run by hand (never by the tests):
#   1. the real application driven through WebKitWebDriver on a private
#      desktop with an unlocked keyring (repos.py), over a vault into which
#      torvanel-cmd added 200 repositories and cloned them from a local bare
#      repository before the start: sidebar click to the painted list, the
#      refresh on opening to every chip updated (beside repo_refresh alone
#      through torvanel-cmd), a search keystroke to the painted rows, and the
#      frames during a pull of all;
#   2. the same measures in headless Chromium over the page tests' stub
#      transport with as many repositories (repos_stub.mjs).
# Ends with a table of the figures against their targets and the machine's
# load averages.
#
#   bench/repos.sh [repeats]     (default 20; builds the harness only;
#                                 ZQ_BUILD_DIR as in scripts/run, with
#                                 torvanel-cmd beside torvanel;
#                                 ZQ_BENCH_REPOS to change the number of
#                                 repositories of both halves, ZQ_BENCH_PULLS
#                                 the pulls of all, default 3)
set -euo pipefail
. "$(dirname "$0")/page_bench.sh"
cmd="${ZQ_BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build}/app/torvanel-cmd"
[ -x "$cmd" ] || { echo "no $cmd: build torvanel-cmd first" >&2; exit 1; }
command -v git >/dev/null 2>&1 || { echo "git is not installed" >&2; exit 1; }
page_bench repos "${1:-20}"
