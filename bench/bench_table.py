"""The one table of the benchmarks' figures, and its cells: report.py fills it with every
figure, csv_bench.py with its own rows when it runs alone. Imports no benchmark, so that
neither imports the other.
"""


def fmt_time(seconds):
    if seconds is None:
        return "—"
    if seconds >= 1:
        return f"{seconds:.2f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.1f} ms"
    return f"{seconds * 1e6:.1f} µs"


def ratio(a, b):
    return "—" if a is None or b is None or b == 0 else f"{a / b:.2f}×"


class Table:
    HEADER = ["operation", "records", "ours", "plain", "target", "verdict"]

    def __init__(self):
        self.rows = []
        self.verdicts = []

    def add(self, op, records, ours, floor, sqlite, plain, target, met, ours_text=None, sqlite_text=None):
        """The figures that race no floor. met: True, False, or None for a row without a target;
        floor and sqlite are kept for the callers' sake and always None."""
        del floor, sqlite, sqlite_text
        if met is not None:
            self.verdicts.append(met)
        verdict = "—" if met is None else "MET" if met else "**NOT MET**"
        self.rows.append([op, records, ours_text or fmt_time(ours), plain, target, verdict])

    def text(self):
        lines = ["| " + " | ".join(self.HEADER) + " |", "|" + "---|" * len(self.HEADER)]
        lines += ["| " + " | ".join(r) + " |" for r in self.rows]
        return "\n".join(lines)
