#!/bin/sh
# check-doc-pictures.sh [--copy DIR] FILE.md...
# Fails when a picture a page names (![text](file)) is not there: beside the
# page, relative to its folder; with --copy DIR, also in DIR/<the page's
# folder>/, where the build tree puts the guide the window shows. Web
# addresses are not pictures of the project and are left alone.
set -eu
copy=""
if [ "${1:-}" = --copy ]; then
  copy=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: $0 [--copy DIR] FILE.md..." >&2; exit 2; }
status=0
pictures=0
for page in "$@"; do
  [ -f "$page" ] || { echo "$page: no such page" >&2; status=1; continue; }
  dir=$(dirname "$page")
  sub=$(basename "$dir")
  # Every ![...](target) of the text, one target a line (several may share a
  # line); not in fenced blocks or `code`, where it is an example, not a picture.
  targets=$(awk '/^```/ { fenced = !fenced; next } !fenced { gsub(/`[^`]*`/, ""); print }' "$page" |
    grep -o '!\[[^]]*\]([^)]*)' | sed 's/^!\[[^]]*\](\([^) ]*\).*$/\1/' || true)
  for target in $targets; do
    case "$target" in
      http://* | https://*) continue ;;
    esac
    pictures=$((pictures + 1))
    if [ ! -f "$dir/$target" ]; then
      echo "$page names the picture $target, which is not in $dir" >&2
      status=1
    fi
    if [ -n "$copy" ] && [ "$(basename "$page")" != README.md ] && [ ! -f "$copy/$sub/$target" ]; then
      echo "$page names the picture $target, which is not in $copy/$sub (the guide the window shows)" >&2
      status=1
    fi
  done
done
if [ "$pictures" -eq 0 ]; then
  echo "no picture named in $*: nothing was checked" >&2
  status=1
fi
exit $status
