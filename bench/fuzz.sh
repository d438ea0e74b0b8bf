#!/usr/bin/env bash
# Builds the fuzz build (clang, libFuzzer, address and undefined-behaviour sanitizers) and runs
# every fuzz target from its seed corpus with a fixed seed, printing the executions done.
# Usage: bench/fuzz.sh [runs]   (default 1000000; CI passes a short count)
# New inputs go to $FUZZ_BUILD/corpus/<target>/, never into the repository; an input that
# breaks an invariant is saved as $FUZZ_BUILD/findings/<target>/crash-*, and the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1000000}
build=${FUZZ_BUILD:-build-fuzz}
jobs=${JOBS:-$(nproc)}
targets=(numbers record_row csv_reader)

tools/deps.sh fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DTRANZYST_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}" >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi

status=0
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$work" "$findings"
  log="$build/fuzz_$target.log"
  echo "fuzz_$target: $runs runs, seed 1"
  # Inputs stay short: a record and a few more reals, or a line of 126 characters.
  if "$build/fuzz/fuzz_$target" -runs="$runs" -seed=1 -max_len=160 \
      -artifact_prefix="$findings/" -print_final_stats=1 \
      "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
  fi
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "fuzz_$target: $result, ${executions:-?} executions (log: $log)"
  if [ "$result" = FAILED ]; then
    grep -E "invariant broken|ERROR: |runtime error|SUMMARY" "$log" | head -5 || true
    ls "$findings"
  fi
done
exit $status
