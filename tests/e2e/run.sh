#!/usr/bin/env bash
# The end-to-end flow on a desktop of its own: with_desktop.sh gives it an
# Xvfb display with openbox, a temporary HOME and a private session bus; in
# that session a fresh gnome-keyring is unlocked before anything asks it for
# a secret, then the flow drives the real application through WebKitWebDriver.
#
#   run.sh [--flow <script>] <torvanel>
# The flow script (beside this file) defaults to vault_flow.py.
# Exit 77 (skipped) when the driver, Selenium or the keyring tools are missing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
desktop="$here/../../app/shell/tests/with_desktop.sh"
# Debian's interpreter: Selenium comes from python3-selenium, which a python3
# found earlier on PATH (a pyenv one, say) would not see.
python=/usr/bin/python3
flow=vault_flow.py
if [ "${1:-}" = --flow ]; then
  flow=$2
  shift 2
fi

. "$here/../support/require.sh"
require_tools WebKitWebDriver gnome-keyring-daemon secret-tool gdbus dbus-daemon Xvfb openbox xclip
require_python_module "$python" selenium python3-selenium

exec "$desktop" bash -c '
  printf "%s" "e2e-keyring-$$" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' e2e-session "$python" "$here/$flow" "$@"
