#!/usr/bin/env bash
# Runs a command on a private X display (Xvfb, 1920x1080) with the openbox
# window manager and a private D-Bus session, in a temporary HOME so nothing
# of the real user's folders is touched. GLib criticals are fatal in there.
# Everything started here, the command too, ends with this script
# (tests/support/tied.sh), also when CTest kills it at its timeout.
#
#   with_desktop.sh <command> [args...]
set -euo pipefail
. "$(dirname "$0")/../../../tests/support/tied.sh"
tmp=$(mktemp -d)
xvfb_pid="" wm_pid=""
cleanup() {
  tied_end
  rm -rf "$tmp"
}
trap cleanup EXIT

export HOME="$tmp/home"
mkdir -p "$HOME"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
export NO_AT_BRIDGE=1
# A GLib critical is a programming error of ours (or a misuse of GTK or
# WebKit): every window test ends on the first one instead of passing over it.
export G_DEBUG=fatal-criticals

# Starts Xvfb on a free display and openbox on it; false when either does
# not come up in time. A loaded CI machine can be slow to start either, and
# now and then a fresh display is gone before its first client connects, so
# the pair gets three tries.
start_desktop() {
  : >"$tmp/display"
  tied_bg Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log"
  xvfb_pid=$tied_pid
  for _ in $(seq 600); do [ -s "$tmp/display" ] && break; sleep 0.05; done
  if ! [ -s "$tmp/display" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$tmp/display")"
  tied_bg openbox --sm-disable >"$tmp/openbox.log" 2>&1
  wm_pid=$tied_pid
  for _ in $(seq 600); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "openbox did not start on $DISPLAY" >&2
  return 1
}

started=""
for attempt in 1 2 3; do
  if start_desktop; then
    started=1
    break
  fi
  cat "$tmp/xvfb.log" "$tmp/openbox.log" >&2 2>/dev/null || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  wm_pid="" xvfb_pid=""
done
[ -n "$started" ] || { echo "no desktop after $attempt tries" >&2; exit 1; }

# The session bus, as dbus-run-session would start it, but tied like the rest.
tied_bus
status=0
tied_run "$@" || status=$?
exit "$status"
