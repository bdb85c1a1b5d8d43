#!/usr/bin/env bash
# Preview window benchmark, run by hand (never by the tests):
#   1. the real application driven through WebKitWebDriver on a private
#      desktop with an unlocked keyring (preview.py), over a vault into which
#      torvanel-cmd imported a 300-page PDF of about 20 MB before the start:
#      file_content answer to page 1 drawn, the frames of a scroll to the
#      end with the canvases holding pixels, and the preview window's web
#      process memory at page 1 and after scrolling back;
#      and, unless ZQ_BENCH_WATERMARK=0, a 6000x4000 JPEG's watermarked
#      export and size slider;
#   2. the Chromium half, bench/preview_pdf.mjs on the same document and
#      bench/preview_watermark.mjs (they need the page-test harness: built
#      here when missing).
# Ends with a table of the figures against their targets and the machine's
# load averages.
#
#   bench/preview.sh [repeats]   (default 10; ZQ_BUILD_DIR as in scripts/run,
#                                 with torvanel-cmd beside torvanel)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZQ_BUILD_DIR:-$root/build}"
bin="$build/app/torvanel"
cmd="$build/app/torvanel-cmd"
repeats=${1:-10}
for exe in "$bin" "$cmd"; do
  [ -x "$exe" ] || { echo "no $exe: build the application first" >&2; exit 1; }
done
[ -f "$root/web/dist/index.html" ] || { echo "no web/dist: build the front end first" >&2; exit 1; }
for tool in WebKitWebDriver gnome-keyring-daemon Xvfb openbox node; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed" >&2; exit 1; }
done

out=$(mktemp)
trap "rm -f '$out'" EXIT

echo "== real application (WebKitGTK through WebKitWebDriver)" >&2
"$root/app/shell/tests/with_desktop.sh" bash -c '
  printf "%s" "bench-keyring-$$" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' bench-session env PYTHONPATH="$root/bench:$root/tests/e2e" \
  /usr/bin/python3 "$root/bench/preview.py" "$bin" "$repeats" | tee -a "$out"

echo "== headless Chromium over the stub transport (bench/preview_pdf.mjs)" >&2
cd "$root/web"
[ -f tests/page/.harness-dist/index.html ] || npx vite build -c tests/page/vite.harness.config.ts >&2
loads() { python3 -c 'import os; print(*[round(x, 2) for x in os.getloadavg()], sep=", ")'; }
before=$(loads)
node "$root/bench/preview_pdf.mjs" | tee -a "$out"
[ "${ZQ_BENCH_WATERMARK:-1}" = 0 ] || node "$root/bench/preview_watermark.mjs" | tee -a "$out"
echo "LOAD {\"where\": \"chromium\", \"before\": [$before], \"after\": [$(loads)]}" | tee -a "$out"

/usr/bin/python3 "$root/bench/main_window_table.py" < "$out"
