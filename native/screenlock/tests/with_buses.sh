#!/usr/bin/env bash
# Runs a command with two private D-Bus buses: one standing in for the system
# bus, with python3-dbusmock's logind template on it in place of
# systemd-logind, and one for the session. Their addresses go to the command
# as DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS, together with
# ZQ_TEST_SCREENLOCK_BUSES=1 (the bus tests skip themselves without it).
# Exit 77 (skipped) when the tools are missing. Everything started here is
# ended by its pid on the way out.
set -euo pipefail
# Debian's interpreter, where python3-dbusmock is installed: a python3 found
# earlier on PATH (a virtualenv, pyenv) may not have it.
py=/usr/bin/python3
. "$(dirname "$0")/../../../tests/support/require.sh"
require_tools dbus-daemon gdbus "$py"
require_python_module "$py" dbusmock python3-dbusmock

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# A bus with the session configuration (anyone may own any name, as the
# stand-in logind must). Prints its address on the first line, its pid on
# the second.
new_bus() { dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1; }

out=$(new_bus)
system_bus=$(sed -n 1p <<<"$out")
pids+=("$(sed -n 2p <<<"$out")")
out=$(new_bus)
session_bus=$(sed -n 1p <<<"$out")
pids+=("$(sed -n 2p <<<"$out")")

DBUS_SYSTEM_BUS_ADDRESS="$system_bus" "$py" -m dbusmock --system --template logind >/dev/null 2>&1 &
pids+=("$!")
if ! gdbus wait --address "$system_bus" --timeout 30 org.freedesktop.login1; then
  echo "the stand-in logind did not come up" >&2
  exit 1
fi

export DBUS_SYSTEM_BUS_ADDRESS="$system_bus" DBUS_SESSION_BUS_ADDRESS="$session_bus"
export ZQ_TEST_SCREENLOCK_BUSES=1
unset XDG_SESSION_ID DISPLAY WAYLAND_DISPLAY
status=0
"$@" || status=$?
exit "$status"
