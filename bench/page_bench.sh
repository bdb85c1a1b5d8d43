# Sourced by the page benchmarks (main_window.sh, api_keys.sh, quota.sh, panel.sh), run by hand:
#   page_bench <name> [repeats]
# runs bench/<name>.py against the built application on a private desktop
# with an unlocked keyring, then bench/<name>_stub.mjs in headless Chromium
# over the stub transport, and prints the table of figures against targets.
page_bench() {
  local name=$1 repeats=${2:-20}
  local root build bin out
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build="${ZQ_BUILD_DIR:-$root/build}"
  bin="$build/app/torvanel"
  [ -x "$bin" ] || { echo "no $bin: build the application first" >&2; exit 1; }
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
    /usr/bin/python3 "$root/bench/$name.py" "$bin" "$repeats" | tee -a "$out"

  echo "== headless Chromium over the stub transport, and the bundle" >&2
  (cd "$root/web" && node "$root/bench/${name}_stub.mjs" "$repeats") | tee -a "$out"

  /usr/bin/python3 "$root/bench/main_window_table.py" < "$out"
}
