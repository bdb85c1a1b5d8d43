#!/bin/bash
# Runs a test program inside a private D-Bus session whose notification
# service is tests/fixtures/notify_host.py; the tests read what it recorded
# from the file named by ZQ_NOTIFY_RECORD. The bus, the service and the
# program end with this script, also when it is killed (tests/support/tied.sh).
#   with_notify_host.sh PROGRAM [ARGS...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
host="$here/../../../tests/fixtures/notify_host.py"
. "$here/../../../tests/support/tied.sh"

command -v dbus-daemon >/dev/null || { echo "dbus-daemon missing"; exit 77; }
/usr/bin/python3 -c 'import gi' 2>/dev/null || { echo "python3-gi missing"; exit 77; }

work="$(mktemp -d)"
trap 'tied_end; rm -rf "$work"' EXIT
tied_bus
record="$work/record.jsonl"
: > "$record"
# Forked from this shell, which the tie needs: the coprocess's subshell
# execs it.
coproc HOST { exec setpriv --pdeathsig KILL -- /usr/bin/python3 "$host" "$record"; }
host_pid=$HOST_PID
tied_pids+=("$host_pid")
if ! read -r -t 20 ready <&"${HOST[0]}" || [[ "$ready" != READY ]]; then
  echo "notify_host did not start"
  exit 1
fi
status=0
ZQ_NOTIFY_RECORD="$record" tied_run "$@" || status=$?
exit "$status"
