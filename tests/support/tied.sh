# Sourced by the test wrappers: what they start ends with them, also when
# they are killed outright. CTest kills a test that overruns its timeout
# with SIGKILL, which runs no trap; so every program is started with a
# parent-death signal (setpriv --pdeathsig: the kernel kills it when this
# shell goes) and remembered, and tied_end (for the wrapper's EXIT trap)
# stops those still running when the wrapper ends normally. INT, TERM and
# HUP end the wrapper at once, which runs its EXIT trap.
#
#   tied_bg <command> [args...]   starts it in the background; its pid in $tied_pid
#   tied_run <command> [args...]  runs it to its end (standard input kept); its status
#   tied_bus                      a private session bus for what follows
#                                 (exports DBUS_SESSION_BUS_ADDRESS)
#   tied_end                      stops everything started here
#
# A program that daemonizes (forks and leaves) escapes the tie: start
# daemons in the foreground (dbus-daemon --nofork) or tie them to a bus
# they leave with (gnome-keyring-daemon ends when its session bus goes).
# Some do not leave in time, or at all (the accessibility bus the bus
# starts on demand), so tied_end also stops every process that still
# carries this wrapper's mark in its environment, which whatever is
# started here inherits.

tied_pids=()
tied_pid=""
ZQ_TIED_MARK="$$-$RANDOM$RANDOM"
export ZQ_TIED_MARK

tied_bg() {
  # A simple command run with &: forked from this shell itself, never from
  # a subshell that would outlive it.
  setpriv --pdeathsig KILL -- "$@" &
  tied_pid=$!
  tied_pids+=("$tied_pid")
}

tied_run() {
  # In the background with our standard input, waited for: a signal to the
  # wrapper is handled at once instead of after the command.
  setpriv --pdeathsig KILL -- "$@" <&0 &
  local pid=$!
  tied_pids+=("$pid")
  local status=0
  wait "$pid" || status=$?
  return "$status"
}

tied_bus() {
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  # Not through tied_bg: a redirection of a function call is the shell's
  # own, and opening the pipe would wait here for a reader.
  setpriv --pdeathsig KILL -- dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$fifo" &
  tied_pids+=("$!")
  local address=""
  read -r -t 30 address <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$address" ]; then
    echo "the session bus did not start" >&2
    return 1
  fi
  unset DBUS_SESSION_BUS_PID DBUS_SESSION_BUS_WINDOWID DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE
  export DBUS_SESSION_BUS_ADDRESS="$address"
}

tied_end() {
  local pid
  for pid in "${tied_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  tied_pids=()
  # The sweep runs without the mark, so it does not find itself.
  env -u ZQ_TIED_MARK python3 "$(dirname "${BASH_SOURCE[0]}")/sweep_marked.py" "ZQ_TIED_MARK=$ZQ_TIED_MARK" "$$" || true
}

trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
