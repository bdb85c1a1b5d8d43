#!/usr/bin/env bash
# Server administration benchmark with 2,000 users and 500 invites, run by
# hand (never by the tests), in headless Chromium over the page tests' stub
# transport (admin_stub.mjs): the section shown to painted, and an action to
# the section repainted after its three reads. Ends with a table of the
# figures against their targets.
#
#   bench/admin.sh [repeats]     (default 20; builds nothing but the page-test
#                                 harness; ZQ_BENCH_USERS and ZQ_BENCH_INVITES
#                                 change the numbers)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$root/web/dist/index.html" ] || { echo "no web/dist: build the front end first" >&2; exit 1; }
out=$(mktemp)
trap "rm -f '$out'" EXIT
(cd "$root/web" && node "$root/bench/admin_stub.mjs" "${1:-20}") | tee -a "$out"
/usr/bin/python3 "$root/bench/main_window_table.py" < "$out"
