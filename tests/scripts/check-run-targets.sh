#!/bin/sh
# check-run-targets.sh SCRIPT TARGET...
# Fails when SCRIPT's build line (cmake --build ... --target ...) leaves out a
# TARGET: a program the README offers after scripts/run must be there after it.
set -eu
script=$1
shift
line=$(grep -E 'cmake --build .*--target' "$script" || true)
if [ -z "$line" ]; then
  echo "$script has no 'cmake --build ... --target' line" >&2
  exit 1
fi
status=0
for target in "$@"; do
  case " $line " in
    *" $target "*) ;;
    *) echo "$script does not build $target: $line" >&2; status=1 ;;
  esac
done
exit $status
