#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a fresh gnome-keyring
# whose login collection is unlocked, in a throw-away HOME so the user's own
# keyring is never touched. Exit 77 (skipped) when the tools are missing.
set -euo pipefail
for tool in dbus-run-session gnome-keyring-daemon secret-tool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed" >&2
    exit 77
  fi
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
       XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
export ZQ_TEST_KEYRING=1
exec dbus-run-session -- bash -c '
  printf "%s" "keyring-test-$$" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' keyring-session "$@"
