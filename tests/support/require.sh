# Sourced by the test wrappers: ends the test as skipped (exit 77, which CTest
# reports as such) when a program or a Python module it needs is missing.

# require_tools <program>...
require_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "skipped: $tool is not installed" >&2
      exit 77
    fi
  done
}

# require_python_module <interpreter> <module> <Debian package>
require_python_module() {
  if ! "$1" -c "import $2" 2>/dev/null; then
    echo "skipped: $3 is not installed" >&2
    exit 77
  fi
}
