#!/usr/bin/env bash
# tied_end stops a daemon that left its parent (it carries the wrapper's
# mark) and nothing that does not carry the mark.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tied.sh"
tmp=$(mktemp -d)
unmarked=""
trap 'kill "$unmarked" 2>/dev/null || true; rm -rf "$tmp"' EXIT

tied_run bash -c 'setsid sleep 600 </dev/null >/dev/null 2>&1 & echo $! >"$1"' daemonize "$tmp/pid"
daemon=$(cat "$tmp/pid")
env -u ZQ_TIED_MARK sleep 600 &
unmarked=$!
kill -0 "$daemon" || { echo "the daemon did not start" >&2; exit 1; }

tied_end
for _ in $(seq 100); do kill -0 "$daemon" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$daemon" 2>/dev/null; then
  echo "the daemon outlived tied_end" >&2
  exit 1
fi
kill -0 "$unmarked" || { echo "tied_end stopped an unmarked process" >&2; exit 1; }
echo ok
