#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a fresh gnome-keyring
# whose login collection is unlocked, in a throw-away HOME so the user's own
# keyring is never touched. Exit 77 (skipped) when the tools are missing.
# With --display first, the session also gets an X display (Xvfb), so the
# keyring can open its unlock prompt there, as on a desktop.
# Everything started here ends with this script (tests/support/tied.sh),
# also when CTest kills it at its timeout; the keyring daemon leaves with
# its session bus.
set -euo pipefail
display=0
if [ "${1:-}" = "--display" ]; then
  display=1
  shift
fi
. "$(dirname "$0")/../../../tests/support/require.sh"
. "$(dirname "$0")/../../../tests/support/tied.sh"
require_tools dbus-daemon gnome-keyring-daemon secret-tool
home=$(mktemp -d)
trap 'tied_end; rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
       XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
export ZQ_TEST_KEYRING=1 NO_AT_BRIDGE=1
if [ "$display" = 1 ]; then
  require_tools Xvfb
  export ZQ_TEST_KEYRING_DISPLAY=1
  tied_bg Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$home/display" 2>"$home/xvfb.log"
  for _ in $(seq 600); do [ -s "$home/display" ] && break; sleep 0.05; done
  [ -s "$home/display" ] || { echo "Xvfb did not start" >&2; cat "$home/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$home/display")"
fi
tied_bus
status=0
tied_run bash -c '
  printf "%s" "keyring-test-$$" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' keyring-session "$@" || status=$?
exit "$status"
