#!/usr/bin/python3
"""tranzyst-csv against its targets: export and import of 1,000,000 records.

  csv_bench.py BUILD_DIR        prints the measurements as JSON and the rows as a table

report.py calls measure() and add_rows(). A seeded catalogue from tranzyst_bench_tool (the
generator of the other benchmarks) is exported to CSV and the CSV imported back into a new
catalogue, each run a process of its own under /usr/bin/time -v in a temporary directory:
elapsed time and peak resident memory, the median of 3 runs. A second catalogue has every
real random to the last bit (13 significant digits each, the slowest to write). Memory is
judged by its growth from 100,000 to 1,000,000 records: at most the 59 bytes of a record per
record (import keeps the records until every row is checked; export reads them at once), plus
4 bytes of slack; the CSV text itself must not count.
"""

import json
import os
import random
import re
import statistics
import struct
import subprocess
import sys
import tempfile

from bench_table import Table

SIZES = [100000, 1000000]
RUNS = 3
RECORD_BYTES = 59
MEMORY_SLACK = 4  # bytes per record on top of the record itself
TARGETS = {"export": 2.0, "import": 3.0}  # seconds for 1,000,000 records


def timed(command, stdin=None, stdout=None):
    """Elapsed seconds and peak resident kB of one run; None when it failed."""
    r = subprocess.run(["/usr/bin/time", "-v"] + command, stdin=stdin, stdout=stdout,
                       stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.stderr.write(r.stderr)
        return None
    clock = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", r.stderr)
    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    hours, minutes, seconds = clock.groups()
    return (int(hours or 0) * 3600 + int(minutes) * 60 + float(seconds), int(peak.group(1)))


def random_reals_catalogue(path, n, seed=13):
    """Every real with a random 39-bit fraction, so that each needs about 13 digits."""
    rng = random.Random(seed)
    letters = bytes(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[i % 36] for i in range(256))

    def text(capacity):
        length = rng.randint(1, capacity)
        return bytes([length]) + rng.randbytes(length).translate(letters) + bytes(capacity - length)

    def real():
        return bytes([rng.randint(100, 160)]) + rng.randbytes(5)

    with open(path, "wb") as f:
        for _ in range(n):
            f.write(text(10) + text(3) + struct.pack("<H", rng.randint(0, 65535)) + real() + real()
                    + real() + text(5) + real() + text(10) + bytes([rng.randint(0, 1)]))


def median_run(command, stdin_path=None, stdout_path=None):
    runs = []
    for _ in range(RUNS):
        with open(stdin_path or os.devnull, "rb") as fin, open(stdout_path or os.devnull, "wb") as fout:
            r = timed(command, stdin=fin, stdout=fout)
        if r is None:
            return None
        runs.append(r)
    return {"seconds": statistics.median(t for t, _ in runs), "peak_kb": statistics.median(m for _, m in runs)}


def measure(build):
    tool = os.path.join(build, "tranzyst-csv")
    generator = os.path.join(build, "bench", "tranzyst_bench_tool")
    results = {}
    with tempfile.TemporaryDirectory(prefix="tranzyst-csv-bench-") as work:
        kinds = [("generated", None)] + [("random-reals", random_reals_catalogue)]
        for kind, make in kinds:
            for n in SIZES if kind == "generated" else SIZES[-1:]:
                dat = os.path.join(work, f"{kind}-{n}.dat")
                csv = os.path.join(work, f"{kind}-{n}.csv")
                back = os.path.join(work, f"{kind}-{n}-back.dat")
                if make:
                    make(dat, n)
                elif subprocess.run([generator, "write", dat, str(n), "0.1", "7"]).returncode != 0:
                    continue
                results[f"csv/export/{kind}/{n}"] = median_run([tool, "export", dat], stdout_path=csv)
                results[f"csv/import/{kind}/{n}"] = median_run([tool, "import", "--force", csv, back])
                # The round trip must hold, or the figures mean nothing.
                again = subprocess.run([tool, "export", back], capture_output=True).stdout
                with open(csv, "rb") as f:
                    results[f"csv/roundtrip/{kind}/{n}"] = again == f.read()
    return results


def add_rows(t, measured):
    """Adds the rows to report.py's Table t: the times of 1,000,000 records (with peak memory),
    then the memory growth from 100,000 to 1,000,000 records."""
    big = SIZES[-1]
    for op in ("export", "import"):
        for kind, label in (("generated", ""), ("random-reals", ", every real 13 digits")):
            r = measured.get(f"csv/{op}/{kind}/{big}")
            same = measured.get(f"csv/roundtrip/{kind}/{big}")
            text = f"{r['seconds']:.2f} s, peak {r['peak_kb'] / 1024:.1f} MB" if r else "failed"
            if r and not same:
                text += " (round trip differs)"
            t.add(f"tranzyst-csv {op}{label}", f"{big:,}", r and r["seconds"], None, None, "—",
                  f"< {TARGETS[op]:.0f} s", r is not None and same is True and r["seconds"] < TARGETS[op],
                  ours_text=text)
        small, large = measured.get(f"csv/{op}/generated/{SIZES[0]}"), measured.get(f"csv/{op}/generated/{big}")
        growth = (large["peak_kb"] - small["peak_kb"]) * 1024 / (big - SIZES[0]) if small and large else None
        t.add(f"Memory: tranzyst-csv {op} (peak growth)", f"{SIZES[0]:,} → {big:,}", None, None, None, "—",
              f"≤ {RECORD_BYTES} B/record (the record) + {MEMORY_SLACK}",
              growth is not None and growth <= RECORD_BYTES + MEMORY_SLACK,
              ours_text="failed" if growth is None else
              f"{growth:.1f} B/record ({small['peak_kb']:,} → {large['peak_kb']:,} kB peak RSS)")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    measured = measure(build)
    print(json.dumps(measured, indent=1))
    t = Table()
    add_rows(t, measured)
    print(t.text())
    return 0 if all(t.verdicts) else 1


if __name__ == "__main__":
    sys.exit(main())
