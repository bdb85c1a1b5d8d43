#!/usr/bin/env bash
# Runs a command with two private D-Bus buses: one standing in for the system
# bus, with python3-dbusmock's logind template on it in place of
# systemd-logind, and one for the session. Their addresses go to the command
# as DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS, together with
# ZQ_TEST_SCREENLOCK_BUSES=1 (the bus tests skip themselves without it).
# Exit 77 (skipped) when the tools are missing. Everything started here is
# ended by its pid on the way out, and with this script when it is killed
# (tests/support/tied.sh).
set -euo pipefail
# Debian's interpreter, where python3-dbusmock is installed: a python3 found
# earlier on PATH (a virtualenv, pyenv) may not have it.
py=/usr/bin/python3
. "$(dirname "$0")/../../../tests/support/require.sh"
. "$(dirname "$0")/../../../tests/support/tied.sh"
require_tools dbus-daemon gdbus "$py"
require_python_module "$py" dbusmock python3-dbusmock
trap tied_end EXIT

# Two buses with the session configuration (anyone may own any name, as the
# stand-in logind must).
tied_bus
system_bus=$DBUS_SESSION_BUS_ADDRESS
tied_bus
session_bus=$DBUS_SESSION_BUS_ADDRESS

DBUS_SYSTEM_BUS_ADDRESS="$system_bus" tied_bg "$py" -m dbusmock --system --template logind >/dev/null 2>&1
if ! gdbus wait --address "$system_bus" --timeout 30 org.freedesktop.login1; then
  echo "the stand-in logind did not come up" >&2
  exit 1
fi

export DBUS_SYSTEM_BUS_ADDRESS="$system_bus" DBUS_SESSION_BUS_ADDRESS="$session_bus"
export ZQ_TEST_SCREENLOCK_BUSES=1
unset XDG_SESSION_ID DISPLAY WAYLAND_DISPLAY
status=0
tied_run "$@" || status=$?
exit "$status"
