#!/bin/bash
# Runs a test program inside a private D-Bus session whose notification
# service is tests/fixtures/notify_host.py; the tests read what it recorded
# from the file named by ZQ_NOTIFY_RECORD.
#   with_notify_host.sh PROGRAM [ARGS...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
host="$here/../../../tests/fixtures/notify_host.py"

if [[ -z "${ZQ_IN_NOTIFY_SESSION:-}" ]]; then
  command -v dbus-run-session >/dev/null || { echo "dbus-run-session missing"; exit 77; }
  /usr/bin/python3 -c 'import gi' 2>/dev/null || { echo "python3-gi missing"; exit 77; }
  exec env ZQ_IN_NOTIFY_SESSION=1 dbus-run-session -- "$0" "$@"
fi

work="$(mktemp -d)"
record="$work/record.jsonl"
: > "$record"
coproc HOST { exec /usr/bin/python3 "$host" "$record"; }
host_pid=$HOST_PID
trap 'kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
if ! read -r -t 20 ready <&"${HOST[0]}" || [[ "$ready" != READY ]]; then
  echo "notify_host did not start"
  exit 1
fi
ZQ_NOTIFY_RECORD="$record" "$@"
