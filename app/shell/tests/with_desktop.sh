#!/usr/bin/env bash
# Runs a command on a private X display (Xvfb, 1920x1080) with the openbox
# window manager and a private D-Bus session, in a temporary HOME so nothing
# of the real user's folders is touched. GLib criticals are fatal in there.
#
#   with_desktop.sh <command> [args...]
set -euo pipefail
tmp=$(mktemp -d)
xvfb_pid="" wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
# Generous limits: a loaded CI machine can be slow to start either.
for _ in $(seq 600); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || { echo "Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/display")"

export HOME="$tmp/home"
mkdir -p "$HOME"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
export NO_AT_BRIDGE=1
# A GLib critical is a programming error of ours (or a misuse of GTK or
# WebKit): every window test ends on the first one instead of passing over it.
export G_DEBUG=fatal-criticals

openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
wm_pid=$!
wm_ready=""
for _ in $(seq 600); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && { wm_ready=1; break; }
  sleep 0.05
done
[ -n "$wm_ready" ] || { echo "openbox did not start" >&2; cat "$tmp/openbox.log" >&2; exit 1; }

dbus-run-session -- "$@"
