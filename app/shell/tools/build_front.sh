#!/usr/bin/env bash
# Build step: produces the front end's files in <out> for the asset table.
#
#   build_front.sh <web folder> <out folder>
#
# Builds web/ into <out> (never into web/dist, which the front end's own page
# tests rebuild). When the front end cannot be built here (no node_modules
# yet, or a broken build), the last web/dist is used, and without one a small
# placeholder page, so the C++ build never breaks; a warning says which.
set -uo pipefail
web="$1"
out="$2"
rm -rf "$out.tmp"
mkdir -p "$out.tmp"

if [ -d "$web/node_modules" ] && command -v npm >/dev/null &&
   (cd "$web" && npm run --silent build -- --outDir "$out.tmp" --emptyOutDir --logLevel warn); then
  :
elif [ -f "$web/dist/index.html" ]; then
  echo "warning: the front end did not build; embedding the previous web/dist" >&2
  rm -rf "$out.tmp" && cp -r "$web/dist" "$out.tmp"
else
  echo "warning: the front end is not built; embedding a placeholder page" >&2
  cat > "$out.tmp/index.html" <<'HTML'
<!doctype html>
<html lang="zh-CN">
  <head><meta charset="UTF-8" /><title>Torvanel</title></head>
  <body><div id="root">Torvanel：前端尚未构建</div></body>
</html>
HTML
fi
rm -rf "$out"
mv "$out.tmp" "$out"
