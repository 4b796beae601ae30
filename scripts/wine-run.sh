#!/usr/bin/env bash
# ctest's way into wine for the Windows test programs: wine-run.sh WINE PROGRAM ARGUMENTS...
# On a loaded machine wine now and then fails to start a program at all: it exits at once having
# printed nothing. Such a start is tried once more. A program that ran is never run again, whatever
# its exit code: its output says what happened.
set -u
wine=$1
shift
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$wine" "$@" >"$out" 2>"$err"
status=$?
if [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  echo "wine-run.sh: wine started nothing (exit $status); starting it once more" >&2
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
fi
cat "$out"
cat "$err" >&2
exit "$status"
