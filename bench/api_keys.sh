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
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZQ_BUILD_DIR:-$root/build}"
bin="$build/app/torvanel"
repeats="${1:-20}"
[ -x "$bin" ] || { echo "no $bin: build the application first" >&2; exit 1; }
[ -f "$root/web/dist/index.html" ] || { echo "no web/dist: build the front end first" >&2; exit 1; }
for tool in WebKitWebDriver gnome-keyring-daemon Xvfb openbox node; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed" >&2; exit 1; }
done

out=$(mktemp)
trap 'rm -f "$out"' EXIT

echo "== real application (WebKitGTK through WebKitWebDriver)" >&2
"$root/app/shell/tests/with_desktop.sh" bash -c '
  printf "%s" "bench-keyring-$$" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' bench-session env PYTHONPATH="$root/bench:$root/tests/e2e" /usr/bin/python3 "$root/bench/api_keys.py" "$bin" "$repeats" | tee -a "$out"

echo "== headless Chromium over the stub transport, and the bundle" >&2
(cd "$root/web" && node "$root/bench/api_keys_stub.mjs" "$repeats") | tee -a "$out"

/usr/bin/python3 "$root/bench/main_window_table.py" < "$out"
