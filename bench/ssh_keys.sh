#!/usr/bin/env bash
# SSH keys page benchmark, run by hand (never by the tests): in headless
# Chromium over the page tests' stub transport with 1,000 SSH keys, the
# sidebar click to the painted list, and a search keystroke to the painted
# rows beside the API Keys page with as many keys.
#
#   bench/ssh_keys.sh [repeats]     (default 20; builds the harness only;
#                                    ZQ_BENCH_KEYS to change the number of keys)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$root/web/dist/index.html" ] || { echo "no web/dist: build the front end first" >&2; exit 1; }
cd "$root/web" && exec node "$root/bench/ssh_keys_stub.mjs" "${1:-20}"
