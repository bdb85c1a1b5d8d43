#!/usr/bin/env bash
# The torvanel executable on the desktop that with_desktop.sh provides (own
# X display, window manager, session bus and HOME):
#  - a vault file that is no database ends the start with the fixed message
#    and a failure status, before any window shows;
#  - `--automation` without a loopback inspector address ends the start with
#    a failure status and its message, before any window shows;
#  - a loopback option (--server, --update-endpoint, ...) without
#    `--automation` ends the start with status 2 and its message;
#  - a start with a vault shows no window (the application waits hidden);
#  - a first start with no vault shows the main window at its size and writes
#    the first-run settings, the autostart entry and the log file; without
#    the switch an inspector address in the environment opens no server;
#  - closing the main window only hides it; the process keeps running;
#  - a second launch shows the running copy's main window and ends at once.
# Every wait polls with a generous limit; nothing assumes the machine's speed.
set -euo pipefail
bin="$1"
driver="$2"  # torvanel-cmd, to make a vault
out=$(mktemp)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -f "$out"' EXIT
fail() { echo "FAIL: $*" >&2; echo "--- application output:" >&2; cat "$out" >&2; exit 1; }

# wait_for <seconds> <command...>: true once the command succeeds.
wait_for() {
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq "$limit"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
visible_main() { xdotool search --onlyvisible --name '^Torvanel$' 2>/dev/null | head -n1 || true; }
main_shown() { [ -n "$(visible_main)" ]; }
main_hidden() { [ -z "$(visible_main)" ]; }
has_geometry() { xdotool getwindowgeometry "$1" | grep -q "Geometry: $2"; }
wm_lists() { wmctrl -l | grep -q "Torvanel"; }

id=dev.torvanel.torvanel
data="$HOME/.local/share/$id"
config="$HOME/.config/$id/settings.json"

# --- a vault file that cannot be opened -----------------------------------
mkdir -p "$data"
printf 'not a database, just text that is long enough to be read as a header\n%.0s' $(seq 20) >"$data/vault.db"
status=0
timeout 60 "$bin" >"$out" 2>&1 || status=$?
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "a broken vault file: status $status"
grep -q "无法打开本地保险库 $data/vault.db：" "$out" || fail "a broken vault file: no fixed message"
main_hidden || fail "a window showed although the start failed"
grep -q "无法打开本地保险库 $data/vault.db：" "$HOME/.local/state/$id/logs/torvanel.log" ||
  fail "the failure is not in the log file"
rm -rf "$data" "$HOME/.config/$id" "$HOME/.config/autostart" "$HOME/.local/state/$id"
echo "broken vault: status $status"

# --- --automation needs a loopback inspector server -------------------------
for address in "" "0.0.0.0:4444" "192.0.2.7:4444" "127.0.0.1" "localhost:0"; do
  status=0
  if [ -z "$address" ]; then
    (unset WEBKIT_INSPECTOR_SERVER; timeout 60 "$bin" --automation) >"$out" 2>&1 || status=$?
  else
    WEBKIT_INSPECTOR_SERVER="$address" timeout 60 "$bin" --automation >"$out" 2>&1 || status=$?
  fi
  [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "--automation with '$address': status $status"
  grep -q "WEBKIT_INSPECTOR_SERVER 指向本机回环地址" "$out" || fail "--automation with '$address': no message"
  main_hidden || fail "--automation with '$address': a window showed"
done
rm -rf "$data" "$HOME/.config/$id" "$HOME/.config/autostart" "$HOME/.local/state/$id"
echo "automation: refused without a loopback inspector address"

# --- the loopback options need --automation ----------------------------------
for option in --server --sync-root-ca --update-endpoint --update-pubkey --quota-base --hosting-endpoint; do
  status=0
  timeout 60 "$bin" "$option" http://127.0.0.1:9 >"$out" 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "$option without --automation: status $status"
  grep -q -- "只能与 --automation 一起使用" "$out" || fail "$option without --automation: no message"
  main_hidden || fail "$option without --automation: a window showed"
done
[ ! -e "$data" ] || fail "a refused start created the data folder"
echo "loopback options: refused without --automation"

# --- a start with a vault: no window ----------------------------------------
mkdir -p "$data"
echo '{"cmd": "create_vault", "args": {"password": "pw", "withRecoveryCode": false}}' |
  "$driver" --data "$data" --config "$HOME/.config/$id" --cheap-kdf | grep -q '^{"ok"' || fail "cannot make a vault"
# Tied to this script: it ends with it even when the script is killed.
setpriv --pdeathsig KILL -- "$bin" >"$out" 2>&1 &
pid=$!
# The windows' pages start web processes once the set-up hook built the
# windows; the hook decides about the main window in the same turn, so a
# shown window would follow at once. Give it a few seconds anyway.
pages_loading() { pgrep -P "$pid" -f WebKitWebProcess; }
wait_for 60 pages_loading || fail "a start with a vault: the windows were not built"
! wait_for 3 main_shown || fail "a start with a vault showed the main window"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
rm -rf "$data" "$HOME/.config/$id"
echo "vault: no window"

# --- first start, no vault -------------------------------------------------
# An inspector address left in the environment: without --automation no
# server may listen there.
inspector_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
WEBKIT_INSPECTOR_SERVER="127.0.0.1:$inspector_port" setpriv --pdeathsig KILL -- "$bin" >"$out" 2>&1 &
pid=$!

wait_for 60 main_shown || fail "the main window did not appear"
wid=$(visible_main)
echo "main window $wid"
listening() { bash -c ": </dev/tcp/127.0.0.1/$inspector_port" 2>/dev/null; }
! listening || fail "an inspector server listens without --automation"

wait_for 20 has_geometry "$wid" 1180x760 || fail "main window geometry: $(xdotool getwindowgeometry "$wid")"
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
grep -q "minimum size: 960 by 600" <<<"$hints" || fail "main window hints: $hints"
wait_for 20 wm_lists || fail "the window manager does not list the main window: $(wmctrl -l)"

# The panel exists too, hidden: two windows named Torvanel, one visible.
[ "$(xdotool search --name '^Torvanel$' | wc -l)" -ge 2 ] || fail "the panel window is missing"

grep -q '"autostart_initialized": *true' "$config" || fail "first-run settings: $(cat "$config" 2>&1)"
grep -q "^Exec=\"$bin\"" "$HOME/.config/autostart/$id.desktop" || fail "autostart entry"
[ -f "$HOME/.local/state/$id/logs/torvanel.log" ] || fail "no log file"
[ ! -e "$data/vault.db" ] || fail "a vault file was created"

# Closing hides; the application stays.
wmctrl -i -c "$wid"
wait_for 20 main_hidden || fail "closing did not hide the main window"
kill -0 "$pid" || fail "the application ended when its window closed"

# A second launch: shows the first copy's window and ends.
start=$(date +%s%N)
timeout 60 "$bin" >/dev/null 2>&1 || fail "the second launch failed or did not end"
echo "second launch ended after $(( ($(date +%s%N) - start) / 1000000 )) ms"
wait_for 20 main_shown || fail "the second launch did not show the main window"
[ "$(visible_main)" = "$wid" ] || fail "the second launch showed another window than the running copy's"
kill -0 "$pid" || fail "the first copy is gone"
# Copies of this test's own (its HOME): other tests start the same binary.
copies() {
  local n=0 p
  for p in $(pgrep -f "^$bin\$" || true); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "HOME=$HOME" && n=$((n + 1))
  done
  echo "$n"
}
[ "$(copies)" = "1" ] || fail "more than one copy runs"

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo "PASS"
