#!/bin/sh
# What the progress row costs: the benchmark tool of this tree (A) against the same tree with
# the progress reports compiled out (B: ui::Progress::Report does nothing and reads no clock),
# each operation on flushed copies of one 1,000,000-record catalogue, the two interleaved.
# Prints per operation the median and the fastest wall time of each and their ratio.
# Usage: bench/progress_cost.sh [ROUNDS]   (from the top of the tree; about 2 minutes for 8)
set -eu
rounds=${1:-8}
work=$(mktemp -d /tmp/tranzyst-progress-cost-XXXXXX)
trap 'rm -rf "$work"' EXIT
flags='-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DTRANZYST_BENCH=ON -DBUILD_TESTING=OFF'
git archive HEAD | tar -x -C "$work" --one-top-level=a
git archive HEAD | tar -x -C "$work" --one-top-level=b
sed -i 's/    if (done >= next_) Look(done);/    (void)done;/' "$work/b/ui/progress.h"
sed -i 's/^  started_ = platform::ClockMilliseconds();$//' "$work/b/ui/progress.cpp"
grep -q '(void)done;' "$work/b/ui/progress.h" || { echo "progress.h changed: update this script" >&2; exit 1; }
for v in a b; do
  # shellcheck disable=SC2086
  cmake -S "$work/$v" -B "$work/$v/build" $flags >/dev/null
  cmake --build "$work/$v/build" -j 6 --target tranzyst_bench_tool >/dev/null
done
tool() { echo "$work/$1/build/bench/tranzyst_bench_tool"; }
"$(tool a)" write "$work/master.dat" 1000000 0.3 7
cd "$work"
for op in sort-Symbol sort-Price search-50pct sortbymark delete; do
  for _ in $(seq "$rounds"); do
    for v in a b; do
      printf '%s %s ' "$op" "$v"
      "$(tool $v)" memory 1000000 "$op" "$work/master.dat" | sed 's/.*"seconds": \([0-9.]*\).*/\1/'
    done
  done
done | python3 -c '
import collections, statistics, sys
times = collections.defaultdict(list)
for line in sys.stdin:
    op, v, t = line.split()
    times[op, v].append(float(t))
print("| operation, 1,000,000 records | with progress: median (fastest) | without | ratio of medians |")
print("|---|---|---|---|")
for op in dict.fromkeys(k[0] for k in times):
    a, b = times[op, "a"], times[op, "b"]
    print(f"| {op} | {statistics.median(a):.3f} s ({min(a):.3f}) | {statistics.median(b):.3f} s ({min(b):.3f}) | {statistics.median(a) / statistics.median(b):.3f} |")
'
