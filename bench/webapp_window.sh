#!/usr/bin/env bash
# Web-app window benchmark, run by hand (never by the tests): on a private
# desktop, against the loopback site of the window tests, first a bare
# WebKitGTK program of ours (views of one new context in a plain window),
# then the application's web-app window driven by its commands, in the same
# run. Prints both and the ratios the targets are stated in:
#   first open (command to load finished) within 1.3x of the bare first load;
#   switching to an open web app under 50 ms;
#   PSS (process + web and network processes) per extra web app within 1.2x
#   of one more bare view.
#
#   bench/webapp_window.sh [apps]   (default 4; ZQ_BUILD_DIR as for the others)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZQ_BUILD_DIR:-$root/build}"
bin="$build/bench/webapp_window_driver"
[ -x "$bin" ] || { echo "no $bin: build the benchmarks first (scripts/bench)" >&2; exit 1; }
apps="${1:-4}"
exec "$root/app/shell/tests/with_desktop.sh" bash -c '
  set -euo pipefail
  root="$1" bin="$2" apps="$3"
  out=$(mktemp)
  /usr/bin/python3 "$root/tests/fixtures/webapp_site.py" >"$out" &
  site=$!
  trap "kill $site 2>/dev/null; rm -f $out" EXIT
  for _ in $(seq 100); do grep -q PORT "$out" && break; sleep 0.1; done
  port=$(sed -n "s/^PORT //p" "$out")
  bare=$("$bin" bare "$port" "$apps" 2>/dev/null | tail -n1)
  ours=$("$bin" app "$port" "$apps" 2>/dev/null | tail -n1)
  /usr/bin/python3 - "$bare" "$ours" "$apps" <<PY
import json, sys
b, o, n = json.loads(sys.argv[1]), json.loads(sys.argv[2]), int(sys.argv[3])
print("bare:", sys.argv[1]); print("app: ", sys.argv[2])
per_b = (b["pss_all_kib"] - b["pss_one_kib"]) / (n - 1)
per_o = (o["pss_all_kib"] - o["pss_one_kib"]) / (n - 1)
print("first open %.0f ms vs bare %.0f ms: %.2fx (target <= 1.3x)" % (o["first_load_ms"], b["first_load_ms"], o["first_load_ms"] / b["first_load_ms"]))
print("switch median %.2f ms, max %.2f ms (target < 50 ms)" % (o["switch_median_ms"], o["switch_max_ms"]))
print("PSS per extra web app %.0f KiB vs bare view %.0f KiB: %.2fx (target <= 1.2x)" % (per_o, per_b, per_o / per_b if per_b else float("nan")))
PY
' _ "$root" "$bin" "$apps"
