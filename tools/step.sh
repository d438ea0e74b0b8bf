#!/usr/bin/env bash
# One step of the build, quietly: prints its title on one line and keeps the command's output
# in a log; only when the command fails is the log shown (every line but the build's
# progress lines), and its status returned.
# Usage: tools/step.sh LOG TITLE COMMAND [ARGUMENTS...]
set -uo pipefail
log=$1 title=$2
shift 2
mkdir -p "$(dirname "$log")"
echo "$title"
# A make under make announces every directory it enters; the log says nothing with it.
if MAKEFLAGS=--no-print-directory "$@" >"$log" 2>&1; then
  exit 0
else
  status=$?
fi
# The build's progress lines ("[ 42%] Building ...") say nothing about the failure.
grep -v -E '^\[ *[0-9]+%\] ' "$log" >&2
echo "Failed: $title (status $status; the whole output is in $log)" >&2
exit "$status"
