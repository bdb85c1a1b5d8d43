#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a fresh gnome-keyring
# whose login collection is unlocked, in a throw-away HOME so the user's own
# keyring is never touched. Exit 77 (skipped) when the tools are missing.
# With --display first, the session also gets an X display (Xvfb), so the
# keyring can open its unlock prompt there, as on a desktop.
set -euo pipefail
display=0
if [ "${1:-}" = "--display" ]; then
  display=1
  shift
fi
. "$(dirname "$0")/../../../tests/support/require.sh"
require_tools dbus-run-session gnome-keyring-daemon secret-tool
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
       XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
export ZQ_TEST_KEYRING=1 NO_AT_BRIDGE=1
launch=()
if [ "$display" = 1 ]; then
  require_tools xvfb-run
  export ZQ_TEST_KEYRING_DISPLAY=1
  launch=(xvfb-run -a)
fi
exec "${launch[@]}" dbus-run-session -- bash -c '
  printf "%s" "keyring-test-$$" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' keyring-session "$@"
