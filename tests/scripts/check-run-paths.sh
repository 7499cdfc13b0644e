#!/bin/sh
# check-run-paths.sh SCRIPT BUILD_DIR TOOL SIMULATOR
# Fails when SCRIPT does not start TOOL and SIMULATOR at their places in a
# build tree (named build-release/ there).
set -eu
script=$1 build=$2
shift 2
status=0
for program in "$@"; do
  relative=${program#"$build"/}
  if ! grep -q "\"build-release/$relative\"" "$script"; then
    echo "$script does not name build-release/$relative" >&2
    status=1
  fi
done
exit $status
