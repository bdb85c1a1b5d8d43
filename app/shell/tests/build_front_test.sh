#!/usr/bin/env bash
# The front-end build step fails whenever the front end does not build, and
# then leaves no files behind for the asset table: no older web/dist, no
# stand-in page, and not the output of its own last good build.
#
#   build_front_test.sh <build_front.sh>
set -euo pipefail
step="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A front end whose build script is given; web/dist holds an old build.
make_web() {
  local web="$tmp/web-$1"
  mkdir -p "$web/node_modules" "$web/dist"
  echo old >"$web/dist/index.html"
  printf '{"name": "w", "private": true, "scripts": {"build": %s}}\n' "$2" >"$web/package.json"
  echo "$web"
}
# npm appends: --outDir <dir> --emptyOutDir --logLevel warn
good=$(make_web good '"sh -c '"'"'mkdir -p \"$2\" && echo new > \"$2/index.html\"'"'"' build"')
broken=$(make_web broken '"exit 3"')
empty=$(make_web empty '"true"')
bare=$(make_web bare '"true"')
rm -rf "$bare/node_modules"

out="$tmp/front"
"$step" "$good" "$out" || fail "a good build failed"
[ "$(cat "$out/index.html")" = new ] || fail "a good build did not land in the output"

for case in broken empty bare; do
  web="$tmp/web-$case"
  rm -rf "$out"
  "$step" "$good" "$out" >/dev/null
  if "$step" "$web" "$out" 2>"$tmp/err"; then fail "$case: the step succeeded"; fi
  grep -q "^error: " "$tmp/err" || fail "$case: no error message: $(cat "$tmp/err")"
  # The last good output may stay on disk, but the failed step replaced
  # nothing with web/dist or a placeholder and left no half-written copy.
  [ "$(cat "$out/index.html")" = new ] || fail "$case: the output was replaced"
  [ ! -e "$out.tmp" ] || fail "$case: a partial output was left"
  echo "$case: fails"
done
echo PASS
