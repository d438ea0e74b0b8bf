#!/usr/bin/python3
"""Runs the benchmarks of make bench (or make bench-large) and prints their tables.

  report.py BUILD_DIR [--large]

First BUILD_DIR/bench/tranzyst_bench: the checks before timing (ours and the plain algorithms
leave byte-identical files, SQLite's search matches as many rows as ours), the plain
algorithms on small catalogues and the table screen's CPU (Google Benchmark; JSON kept in
BUILD_DIR/bench.json or bench-large.json). Then BUILD_DIR/bench/tranzyst_bench_rounds: every
file operation of ours, its tight floor, its crash-safe floor and SQLite's statement for the
same work, interleaved round by round in a shuffled order (JSON in BUILD_DIR/rounds.json or
rounds-large.json). Then the memory driver once per size and operation, bench/terminal_check.py
on BUILD_DIR/tranzyst and bench/csv_bench.py on BUILD_DIR/tranzyst-csv. The tables are printed
and written to BUILD_DIR/bench-table.md (or bench-large-table.md). Every figure comes from this run:

  make bench        catalogues of 100,000 and 1,000,000 records, 5 rounds;
  make bench-large  1,000,000 and 10,000,000 records (the growth between them), 5 rounds.

Each time of the race is the minimum of its rounds, with the spread (the slowest round above
it) beside it. The plain algorithms read about n^2/2 records, so they run on small catalogues
and are scaled by n^2 (the delete by n); those cells say "extrapolated".
TRANZYST_BENCH_ROUNDS sets the rounds. Exit code 1 when ours and the plain algorithms
disagree, SQLite's search matches another number of rows than ours or a measurement failed,
else 0: a target not met is a result to read, not a failure.
"""

import json
import math
import os
import subprocess
import sys

import csv_bench
from bench_table import Table, fmt_time, ratio

HERE = os.path.dirname(os.path.abspath(__file__))
COLUMNS = ["Symbol", "Type", "Voltage", "Current", "Power", "Frequency", "Package", "Price", "Company"]
MEMORY_OPS = ["sort-Symbol", "sort-Price", "search-50pct", "sortbymark", "delete", "draw"]
SHARES = (("1pct", "1 %"), ("50pct", "50 %"))


def run_benchmarks(build, sizes, reps, name):
    out = os.path.join(build, name + ".json")
    env = dict(os.environ, TRANZYST_BENCH_SIZES=",".join(map(str, sizes)), TRANZYST_BENCH_REPS=str(reps))
    subprocess.run([os.path.join(build, "bench", "tranzyst_bench"), "--benchmark_out=" + out,
                    "--benchmark_out_format=json"], check=False, stdout=sys.stderr, env=env)
    with open(out) as f:
        data = json.load(f)
    results = {}
    for b in data["benchmarks"]:
        key = b.get("run_name", b["name"]).split("/iterations:")[0].split("/min_time:")[0]
        if b.get("error_occurred"):
            results[key] = None
            continue
        if b.get("aggregate_name") not in (None, "median"):
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        results[key] = (b["cpu_time"] if key.startswith("draw/") else b["real_time"]) * scale
    context = data["context"]
    return results, context.get("plain_agrees", "?"), context.get("sqlite_counts_agree", "?")


def run_memory(build, sizes):
    tool = os.path.join(build, "bench", "tranzyst_bench_tool")
    rows = {}
    for n in sizes:
        for op in MEMORY_OPS:
            r = subprocess.run([tool, "memory", str(n), op], capture_output=True, text=True)
            rows[(n, op)] = json.loads(r.stdout) if r.returncode == 0 else None
    return rows


def run_terminal(build):
    r = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "terminal_check.py"),
                        os.path.join(build, "tranzyst"), os.path.join(build, "bench", "tranzyst_bench_tool")],
                       capture_output=True, text=True)
    if r.returncode != 0:
        sys.stderr.write(r.stderr)
        return None
    return json.loads(r.stdout)


def plain_scaled(results, prefix, target_n, sizes=(5000, 2000), power=2):
    """The plain time at target_n: measured if it ran at that size, else scaled from the largest
    size that ran; the cell says which."""
    measured = results.get(f"{prefix}/{target_n}")
    if measured is not None:
        return measured, fmt_time(measured) + " (measured)"
    for n in sizes:
        t = results.get(f"{prefix}/{n}")
        if t is not None:
            scaled = t * (target_n / n) ** power
            return scaled, f"≈ {fmt_time(scaled)} (extrapolated ×n{'²' if power == 2 else ''} from {n:,})"
    return None, "—"


def within(value, bound):
    return value is not None and bound is not None and value <= bound


# ---- The race against the floors ------------------------------------------------------------
# Every operation of tranzyst_bench_rounds (bench/rounds.cpp, Operations()) in one place: its
# label, the plain algorithm held beside it, and its targets. A target bounds ours against the
# crash-safe floor ("safe"), the tight floor ("tight") or the minimum of another row of the same
# size ("against", "bound": an undo against the change it undoes). Targets hold from 1,000,000
# records on; below, the fixed costs (the flushes above all) weigh more than the records.
SORT_TARGET = {"safe": 1.3, "tight": 2.0}
OPERATIONS = {}
for _col in COLUMNS:
    OPERATIONS[f"sort/{_col}"] = {"label": f"SortByColumn {_col}", "plain": f"sort/plain/{_col}",
                                  "targets": SORT_TARGET}
OPERATIONS["sort/Symbol-ties8"] = {"label": "SortByColumn Symbol, symbols tied on eight characters",
                                   "plain": None, "targets": {"safe": 2.0, "tight": 2.0}}
for _share, _pct in SHARES:
    _bound = 1.15 if _share == "1pct" else 1.4
    OPERATIONS[f"search/{_share}"] = {"label": f"SearchByCategory (symbol), {_pct} match",
                                      "plain": f"search/plain/{_share}", "targets": {"safe": _bound}}
    OPERATIONS[f"sortbymark/{_share}"] = {"label": f"SortByMark, {_pct} marked",
                                          "plain": f"sortbymark/plain/{_share}", "targets": {"safe": _bound}}
OPERATIONS["delete"] = {"label": "DeleteRecord(0)", "plain": "delete/plain", "plain_power": 1,
                        "targets": {"safe": 1.15}}
# A one-record change grows with nothing: its growth is the time itself, not a time per record.
OPERATIONS["toggle"] = {"label": "ToggleMark(n / 2)", "plain": None, "targets": {"safe": 1.2}, "one_record": True}
OPERATIONS["add"] = {"label": "AddRecord (at the end)", "plain": None, "targets": {"safe": 1.2}, "one_record": True}
OPERATIONS["edit"] = {"label": "EditField Symbol (n / 2)", "plain": None, "targets": {"safe": 1.2},
                      "one_record": True}
# The undo of a change, held to the change itself; the replacement search, to its crash-safe floor.
for _op, _label in (("sort/Symbol", "SortByColumn Symbol"), ("search/50pct", "SearchByCategory, 50 % match"),
                    ("delete", "DeleteRecord(0)")):
    OPERATIONS[f"undo/{_op}"] = {"label": f"Undo (U) of {_label}", "plain": None,
                                 "targets": {"against": _op, "bound": 1.2}}
OPERATIONS["replace/1pct"] = {"label": "FindReplacements (Z), 1 % replace", "plain": None, "targets": {"safe": 2.0}}
GROWTH_BOUND = 1.05  # time per record at the larger size over the smaller, from 1,000,000 on


def run_rounds(build, sizes, name):
    out = os.path.join(build, name + ".json")
    env = dict(os.environ, TRANZYST_BENCH_SIZES=",".join(map(str, sizes)))
    r = subprocess.run([os.path.join(build, "bench", "tranzyst_bench_rounds"), out], check=False,
                       stdout=sys.stderr, env=env)
    with open(out) as f:
        data = json.load(f)
    return data, r.returncode == 0


def fmt_spread(times):
    """The minimum of the rounds and how far the slowest lay above it."""
    if not times:
        return "—"
    low, high = min(times), max(times)
    return f"{fmt_time(low)} (+{(high / low - 1) * 100:.0f} %)"


class RaceTable:
    HEADER = ["operation", "records", "ours", "crash-safe floor", "tight floor", "SQLite", "ours/crash-safe",
              "ours/tight", "ours/SQLite", "plain", "target", "verdict"]

    def __init__(self):
        self.rows = []
        self.verdicts = []

    def add(self, cells, met):
        if met is not None:
            self.verdicts.append(met)
        self.rows.append(cells + ["—" if met is None else "MET" if met else "**NOT MET**"])

    def text(self):
        lines = ["| " + " | ".join(self.HEADER) + " |", "|" + "---|" * len(self.HEADER)]
        lines += ["| " + " | ".join(r) + " |" for r in self.rows]
        return "\n".join(lines)


def race_rows(t, rounds, plain_results):
    by_key = {(r["op"], r["n"]): r for r in rounds["rows"]}
    sizes = sorted({r["n"] for r in rounds["rows"]})
    for n in sizes:
        for op, entry in OPERATIONS.items():
            row = by_key.get((op, n))
            if row is None:
                continue
            ours, safe, tight, sql = (min(row[k]) if row[k] else None for k in ("ours", "safe", "tight", "sqlite"))
            plain = "—"
            if entry.get("plain"):
                power = entry.get("plain_power", 2)
                _, plain = plain_scaled(plain_results, entry["plain"], n,
                                        sizes=(1000000,) if power == 1 else (5000, 2000), power=power)
            targets, texts, met = entry["targets"], [], None
            if n >= 1000000:
                met = True
                for side, value in (("safe", safe), ("tight", tight)):
                    if side in targets:
                        texts.append(f"≤ {targets[side]}× {'crash-safe' if side == 'safe' else 'tight'}")
                        met = met and within(ours, value and targets[side] * value)
                if "against" in targets:
                    other = by_key.get((targets["against"], n))
                    reference = min(other["ours"]) if other and other["ours"] else None
                    texts.append(f"≤ {targets['bound']}× {targets['against']}")
                    met = met and within(ours, reference and targets["bound"] * reference)
            t.add([entry["label"], f"{n:,}", fmt_spread(row["ours"]), fmt_spread(row["safe"]), fmt_spread(row["tight"]),
                   fmt_spread(row["sqlite"]), ratio(ours, safe), ratio(ours, tight), ratio(ours, sql), plain,
                   ", ".join(texts) or "—"], met)
    if len(sizes) < 2:
        return
    low, high = sizes[0], sizes[-1]
    for op, entry in OPERATIONS.items():
        a, b = by_key.get((op, low)), by_key.get((op, high))
        if not a or not b or not a["ours"] or not b["ours"]:
            continue
        one = entry.get("one_record", False)
        unit = "" if one else " per record"

        def grown(side):
            """The least time of a side at the larger size over the smaller, per record unless
            the operation changes one record."""
            return (min(b[side]) / min(a[side])) / (1 if one else high / low)

        # The floors' own growth in the same rounds, beside ours: what the machine's I/O does
        # between the two sizes whatever the program does.
        def floor_growth(side):
            return f"{grown(side):.2f}{unit}" if a[side] and b[side] else "—"

        ta, tb = min(a["ours"]), min(b["ours"])
        growth = grown("ours")
        exponent = math.log(tb / ta) / math.log(high / low)
        bounded = low >= 1000000

        t.add([f"Growth of {entry['label']}", f"{low:,} → {high:,}",
               f"{growth:.2f}{unit} (n^{exponent:.2f}: {fmt_time(ta)} → {fmt_time(tb)})", floor_growth("safe"),
               floor_growth("tight"), "—", "—", "—", "—", "—", f"≤ {GROWTH_BOUND}" if bounded else "—"],
              growth <= GROWTH_BOUND if bounded else None)


def draw_rows(t, results):
    for key in sorted(k for k in results if k.startswith("draw/ours/")):
        _, _, top, n = key.split("/")
        ours, plain = results[key], results.get(key.replace("/ours/", "/plain/"))
        t.add(f"DrawTable, TopIndex {int(top[3:]):,} (CPU)", f"{int(n):,}", ours, None, None, fmt_time(plain),
              "< 50 µs CPU", within(ours, 50e-6))


def terminal_rows(t, terminal):
    if not terminal:
        t.add("terminal checks", "—", None, None, None, "—", "—", False, ours_text="failed")
        return
    t.add("Start-up to the first table (process start to title page + information page to table)", "30",
          None, None, None, "—", "≤ about 9 ms, as before", terminal["startup_ms"] <= 12.0,
          ours_text=f"{terminal['startup_ms']:.1f} ms ({terminal['startup_title_ms']:.1f} + "
                    f"{terminal['startup_table_ms']:.1f} ms; least of "
                    + ", ".join(f"{ms:.1f}" for ms in terminal.get("startup_runs_ms", [])) + ")")
    t.add("Redraw after one ▼ click (bytes sent)", "30", None, None, None,
          f"full repaint {terminal['full_repaint_bytes']:,} B", "< 200 B (only changed cells)",
          terminal["scroll_bytes"] < 200,
          ours_text=f"{terminal['scroll_bytes']:,} B ({terminal['scroll_changed_cells']:,} cells change)")
    t.add("Waiting for a click, 10 s idle (CPU)", "30", None, None, None, "—", "0 (< 10 ms)",
          terminal["idle_sched_ms"] < 10.0 and terminal["idle_cpu_ms"] < 10.0,
          ours_text=f"{terminal['idle_sched_ms']:.2f} ms ({terminal['idle_cpu_ms']:.0f} ms in ticks)")


def memory_rows(t, memory, sizes):
    """Peak anonymous memory per record: judged on the slope between the run's two larger sizes,
    where the fixed buffers (a block of records, the journal's block) are already in use; the
    growth from 1,000 records, which includes them, is shown beside it."""
    tiny, mid, big = sizes
    for op in MEMORY_OPS:
        a, m, b = memory.get((tiny, op)), memory.get((mid, op)), memory.get((big, op))
        bound = 16.0 if op.startswith("sort-") else 8.0
        target = f"≤ {bound:.0f} B/record (anonymous)"
        if not a or not m or not b:
            t.add(f"Memory: {op}", f"{mid:,} → {big:,}", None, None, None, "—", target, False, ours_text="failed")
            continue
        slope = (b["anon_peak_kb"] - m["anon_peak_kb"]) * 1024 / (b["records"] - m["records"])
        growth = (b["anon_peak_kb"] - a["anon_peak_kb"]) * 1024 / (b["records"] - a["records"])
        hwm = (b["vmhwm_kb"] - a["vmhwm_kb"]) * 1024 / (b["records"] - a["records"])
        t.add(f"Memory: {op} (peak)", f"{mid:,} → {big:,}", None, None, None, "—", target, slope <= bound,
              ours_text=f"anonymous {slope:.2f} B/record ({growth:.2f} from {tiny:,}: "
                        f"{a['anon_peak_kb']:,} → {m['anon_peak_kb']:,} → {b['anon_peak_kb']:,} kB); "
                        f"VmHWM {hwm:.1f} B/record (the mapped file's pages)")


def csv_rows(t, build):
    """tranzyst-csv export and import of 1,000,000 records, measured by bench/csv_bench.py."""
    csv_bench.add_rows(t, csv_bench.measure(build))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    large = "--large" in sys.argv[2:]
    sizes = [1000000, 10000000] if large else [100000, 1000000]
    if os.environ.get("TRANZYST_REPORT_SIZES"):  # a trial of the report on other sizes
        sizes = [int(x) for x in os.environ["TRANZYST_REPORT_SIZES"].split(",")]
    name = "bench-large" if large else "bench"
    results, agree, counts = run_benchmarks(build, sizes, 1, name)
    rounds, rounds_ok = run_rounds(build, sizes, "rounds-large" if large else "rounds")
    memory = run_memory(build, [1000] + sizes)
    terminal = run_terminal(build)
    race = RaceTable()
    race_rows(race, rounds, results)
    t = Table()
    csv_rows(t, build)
    draw_rows(t, results)
    terminal_rows(t, terminal)
    memory_rows(t, memory, [1000] + sizes)
    load = rounds.get("load_before"), rounds.get("load_after")
    notes = [f"Each time of the race: the minimum of {rounds['rounds']} interleaved rounds, (+x %) the slowest "
             f"round above it. Load average (1, 5, 15 min) before the rounds {load[0]}, after {load[1]}.",
             f"Plain algorithms and ours left byte-identical files on the check catalogues: {agree}.",
             f"SQLite's search matched as many rows as ours on every searched catalogue: {counts}.",
             "Every measurement of the race ran: " + ("yes." if rounds_ok else "no (see the messages above).")]
    measured = sorted(k for k in results if "/plain/" in k and results[k] is not None and not k.startswith("draw"))
    notes.append("Plain runs measured: " + ", ".join(f"{k.replace('/plain', '')} {fmt_time(results[k])}"
                                                      for k in measured) + ".")
    table = race.text() + "\n\n" + t.text() + "\n\n" + "\n".join(notes) + "\n"
    with open(os.path.join(build, name + "-table.md"), "w") as f:
        f.write(table)
    print(table)
    print("every target met" if all(race.verdicts + t.verdicts) else "some targets NOT MET (see the tables)")
    return 0 if agree == "yes" and counts == "yes" and rounds_ok else 1


if __name__ == "__main__":
    sys.exit(main())
