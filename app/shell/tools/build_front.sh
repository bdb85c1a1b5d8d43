#!/usr/bin/env bash
# Build step: produces the front end's files in <out> for the asset table.
#
#   build_front.sh <web folder> <out folder>
#
# Builds web/ into <out> (never into web/dist, which the front end's own page
# tests rebuild). A front end that cannot be built here (no packages
# installed, or a broken build) fails the step: the application must never
# embed an older web/dist or a stand-in page in place of the current one.
# <out> is replaced only by a complete build.
set -uo pipefail
web="$1"
out="$2"
rm -rf "$out.tmp"
trap 'rm -rf "$out.tmp"' EXIT

if [ ! -d "$web/node_modules" ] || ! command -v npm >/dev/null; then
  echo "error: the front end's packages are not installed (run scripts/setup)" >&2
  exit 1
fi
mkdir -p "$out.tmp"
if ! (cd "$web" && npm run --silent build -- --outDir "$out.tmp" --emptyOutDir --logLevel warn); then
  echo "error: the front end did not build" >&2
  exit 1
fi
if [ ! -f "$out.tmp/index.html" ]; then
  echo "error: the front end's build wrote no index.html" >&2
  exit 1
fi
rm -rf "$out"
mv "$out.tmp" "$out"
