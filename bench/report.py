#!/usr/bin/python3
"""Runs every benchmark of make bench and prints one table of the results.

  report.py BUILD_DIR

Runs BUILD_DIR/bench/tranzyst_bench (Google Benchmark, JSON kept in BUILD_DIR/bench.json), the
memory driver once per size and operation, and bench/terminal_check.py on BUILD_DIR/tranzyst;
then prints the table (also written to BUILD_DIR/bench-table.md). Every figure comes from this
run. The plain sort and the plain moves of marked records read about n^2/2 records, so they are
measured on small catalogues and scaled to the target's size by n^2; those cells say so.
Exit code 1 when ours and the plain algorithms disagree, else 0: a target not met is a result
to read in the table, not a failure of the run.
"""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
COLUMNS = ["Symbol", "Type", "Voltage", "Current", "Power", "Frequency", "Package", "Price", "Company"]
MEMORY_SIZES = [1000, 100000, 1000000]
MEMORY_OPS = ["sort-Symbol", "sort-Price", "search-50pct", "sortbymark", "delete", "draw"]


def run_benchmarks(build):
    out = os.path.join(build, "bench.json")
    subprocess.run([os.path.join(build, "bench", "tranzyst_bench"), "--benchmark_out=" + out,
                    "--benchmark_out_format=json"], check=False, stdout=sys.stderr)
    with open(out) as f:
        data = json.load(f)
    results = {}
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"]).split("/iterations:")[0].split("/min_time:")[0]
        if b.get("error_occurred"):
            results[name] = None
            continue
        kind = b.get("aggregate_name")
        if kind not in (None, "median"):
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        seconds = (b["cpu_time"] if name.startswith("draw/") else b["real_time"]) * scale
        results[name] = seconds
    return results, data["context"].get("plain_agrees", "?")


def run_memory(build):
    tool = os.path.join(build, "bench", "tranzyst_bench_tool")
    rows = {}
    for n in MEMORY_SIZES:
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


def fmt_time(seconds):
    if seconds is None:
        return "—"
    if seconds >= 1:
        return f"{seconds:.2f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.1f} ms"
    return f"{seconds * 1e6:.1f} µs"


def ratio(a, b):
    return "—" if a is None or b is None or b == 0 else f"{a / b:.1f}×"


def plain_scaled(results, prefix, target_n, sizes=(5000, 2000)):
    """The plain figure at target_n from the largest size measured, scaled by n^2."""
    for n in sizes:
        t = results.get(f"{prefix}/{n}")
        if t is not None:
            return t * (target_n / n) ** 2, n
    return None, None


def build_table(results, agree, memory, terminal):
    rows = []
    verdicts = []

    def add(op, records, ours, plain, sqlite, ratio_plain, ratio_sqlite, target, met):
        verdicts.append(met)
        rows.append([op, records, ours, plain, sqlite, ratio_plain, ratio_sqlite, target,
                     "met" if met else "**NOT MET**"])

    for col in COLUMNS:
        ours = results.get(f"sort/ours/{col}/100000")
        sql = results.get(f"sort/sqlite/{col}/100000")
        plain, n = plain_scaled(results, f"sort/plain/{col}", 100000)
        add(f"SortByColumn {col}", "100,000", fmt_time(ours),
            f"≈ {fmt_time(plain)} (extrapolated ×n² from {n:,})" if plain else "—", fmt_time(sql),
            ratio(plain, ours), ratio(sql, ours), "≤ SQLite", ours is not None and sql is not None and ours <= sql)
    for what, label in (("search", "SearchByCategory"), ("sortbymark", "SortByMark")):
        for share, pct in (("1pct", "1 %"), ("50pct", "50 %")):
            ours = results.get(f"{what}/ours/{share}/1000000")
            sql = results.get(f"{what}/sqlite/{share}/1000000")
            plain, n = plain_scaled(results, f"{what}/plain/{share}", 1000000)
            add(f"{label}, {pct} marked", "1,000,000", fmt_time(ours),
                f"≈ {fmt_time(plain)} (extrapolated ×n² from {n:,})" if plain else "—", fmt_time(sql),
                ratio(plain, ours), ratio(sql, ours), "< 1 s", ours is not None and ours < 1.0)
    ours = results.get("delete/ours/1000000")
    plain = results.get("delete/plain/1000000")
    sql = results.get("delete/sqlite/1000000")
    add("DeleteRecord(0)", "1,000,000", fmt_time(ours), fmt_time(plain), fmt_time(sql), ratio(plain, ours),
        ratio(sql, ours), "< 0.5 s", ours is not None and ours < 0.5)
    for top in (0, 500000, 999990):
        ours = results.get(f"draw/ours/top{top}/1000000")
        plain = results.get(f"draw/plain/top{top}/1000000")
        add(f"DrawTable, TopIndex {top:,} (CPU)", "1,000,000", fmt_time(ours), fmt_time(plain), "—",
            ratio(plain, ours), "—", "< 50 µs CPU", ours is not None and ours < 50e-6)
    if terminal:
        t = terminal
        add("Redraw after one ▼ click (bytes sent)", "30",
            f"{t['scroll_bytes']:,} B ({t['scroll_changed_cells']:,} cells change)",
            f"full repaint {t['full_repaint_bytes']:,} B", "—", "—", "—",
            "only changed cells (≤ ½ of a full repaint)", t["scroll_bytes"] * 2 <= t["full_repaint_bytes"])
        add("Waiting for a click, 10 s idle (CPU)", "30",
            f"{t['idle_sched_ms']:.2f} ms ({t['idle_cpu_ms']:.0f} ms in ticks)", "—", "—", "—", "—", "< 10 ms",
            t["idle_sched_ms"] < 10.0 and t["idle_cpu_ms"] < 10.0)
    else:
        add("terminal checks", "—", "failed", "—", "—", "—", "—", "—", False)
    for op in MEMORY_OPS:
        small, big, mid = memory.get((1000, op)), memory.get((1000000, op)), memory.get((100000, op))
        if not small or not big:
            add(f"Memory: {op}", "1,000 → 1,000,000", "failed", "—", "—", "—", "—", "≤ 8 B/record", False)
            continue
        span = big["records"] - small["records"]
        anon = (big["anon_peak_kb"] - small["anon_peak_kb"]) * 1024 / span
        hwm = (big["vmhwm_kb"] - small["vmhwm_kb"]) * 1024 / span
        slope = ""
        if mid:
            slope = f"; {(big['anon_peak_kb'] - mid['anon_peak_kb']) * 1024 / (big['records'] - mid['records']):.2f} B/record from 100,000"
        add(f"Memory: {op} (peak growth)", "1,000 → 1,000,000",
            f"anonymous {anon:.2f} B/record{slope}; VmHWM {hwm:.1f} B/record "
            f"({small['anon_peak_kb']:,} → {big['anon_peak_kb']:,} kB anon, {small['vmhwm_kb']:,} → {big['vmhwm_kb']:,} kB VmHWM)",
            "—", "—", "—", "—", "≤ 8 B/record (anonymous)", anon <= 8.0)
    header = ["operation", "records", "ours", "plain (one record call at a time)", "SQLite", "plain/ours",
              "SQLite/ours", "target", "verdict"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    notes = [f"Plain algorithms and ours left byte-identical files on the check catalogues: {agree}."]
    measured = sorted(k for k in results if "/plain/" in k and results[k] is not None and not k.startswith(("draw", "delete")))
    notes.append("Plain runs measured: " + ", ".join(f"{k.replace('/plain', '')} {fmt_time(results[k])}" for k in measured) + ".")
    return "\n".join(lines) + "\n\n" + "\n".join(notes) + "\n", all(verdicts)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    results, agree = run_benchmarks(build)
    memory = run_memory(build)
    terminal = run_terminal(build)
    table, all_met = build_table(results, agree, memory, terminal)
    with open(os.path.join(build, "bench-table.md"), "w") as f:
        f.write(table)
    print(table)
    print("every target met" if all_met else "some targets NOT MET (see the table)")
    return 0 if agree == "yes" else 1


if __name__ == "__main__":
    sys.exit(main())
