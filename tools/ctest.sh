#!/usr/bin/env bash
# Runs ctest quietly as one step of the build: one line for the run, then the count line
# ("215 passed, 0 failed", with ", N skipped" when a test was skipped) alone on the last line.
# The whole output of ctest is kept in LOG and shown when a test fails; the status is
# ctest's (not 0 when any test failed, was not run, or none was found).
# Usage: tools/ctest.sh BUILD_DIR LOG TITLE [CTEST_ARGUMENTS...]
set -uo pipefail
build=$1 log=$2 title=$3
shift 3
"$(dirname "$0")/step.sh" "$log" "$title" \
  ctest --test-dir "$build" --output-on-failure --no-tests=error "$@"
status=$?
# One result line per test: "  3/214 Test   #3: NAME ....   Passed    0.02 sec"; a skip
# reads "***Skipped", everything else that is not "Passed" is a failure (Failed, Timeout,
# Exception, Not Run).
awk '
  /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
    if ($0 ~ /\*\*\*Skipped/) skipped++
    else if ($0 ~ / Passed +[0-9.]+ sec$/) passed++
    else failed++
  }
  END {
    line = (passed + 0) " passed, " (failed + 0) " failed"
    if (skipped) line = line ", " skipped " skipped"
    print line
  }' "$log"
exit "$status"
