#!/usr/bin/env bash
# The real application ends from its menu-bar menu: on the desktop that
# with_desktop.sh provides, a StatusNotifier watcher of ours sees the icon
# register, reads it, and chooses "退出"; the process then ends with
# status 0. Every wait has a bound; the application runs under a time limit.
#
#   quit_test.sh <torvanel> <torvanel-cmd> <sni_watcher.py>
set -euo pipefail
bin="$1" driver="$2" watcher="$3"
tmp=$(mktemp -d)
pid="" wpid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$wpid" ] && kill "$wpid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- application output:" >&2; cat "$tmp/app.out" >&2 2>/dev/null || true; exit 1; }
wait_for() {
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq "$limit"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# Both background programs end with this script even when it is killed
# (the kernel signals them when it goes; timeout passes SIGTERM on).
setpriv --pdeathsig KILL -- /usr/bin/python3 "$watcher" watch "$tmp/items" >"$tmp/watcher.out" &
wpid=$!
wait_for 15 grep -q READY "$tmp/watcher.out" || fail "the watcher did not start"

# A vault, so that the start shows no window.
id=dev.torvanel.torvanel
data="$HOME/.local/share/$id"
mkdir -p "$data"
echo '{"cmd": "create_vault", "args": {"password": "pw", "withRecoveryCode": false}}' |
  timeout 60 "$driver" --data "$data" --config "$HOME/.config/$id" --cheap-kdf | grep -q '^{"ok"' ||
  fail "cannot make a vault"

setpriv --pdeathsig TERM -- timeout 120 "$bin" >"$tmp/app.out" 2>&1 &
pid=$!
wait_for 60 test -s "$tmp/items" || fail "the icon never registered"
read -r sender path <"$tmp/items"
# The title is "Torvanel" until the first refresh.
titled() { timeout 10 /usr/bin/python3 "$watcher" show "$sender" "$path" | grep -q '"title": "Torvanel'; }
wait_for 30 titled || fail "the icon's menu cannot be read"

timeout 15 /usr/bin/python3 "$watcher" click "$sender" "$path" "退出" >/dev/null || fail "cannot choose 退出"
ended() { ! kill -0 "$pid" 2>/dev/null; }
wait_for 60 ended || fail "the application did not end after 退出"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status"
echo "quit from the menu: status 0"
