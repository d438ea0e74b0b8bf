#!/usr/bin/python3
"""The real program against the crash-safe floor, as a user meets it: a catalogue of 4,000,000
records sorted by SYMBOL and searched for a symbol that half of the records hold ("BC"), each
in the program running in a tmux pane, driven by its mouse and keys, timed from the click (or
the Enter of the answer) until the work is done on screen: the progress row blank again, the
journal gone and the table shown. In the same run, interleaved round by round in a shuffled
order, the tight and crash-safe floors of the same change (bench/harness.h) on a copy of the
same catalogue, timed inside tranzyst_bench_tool. Every run starts from a fresh copy flushed
to the disk. The file the program leaves must be the one the operation leaves when run by the
tool: the check fails otherwise.

  bars_check.py PROGRAM BENCH_TOOL [--records N] [--rounds R] [--json]

Prints a table (minimum of the rounds, the slowest round above it in brackets); --json prints
the measurements instead. Needs tmux. Exit code 1 when a run failed or a result differed.
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
import tmuxterm  # noqa: E402

DATA, JOURNAL = "tranzyst.dat", "tranzyst.dat-journal"
UNDO_OFFER = "U ─ cofnij"  # the end of the line a change leaves in row 24
SYMBOL_TITLE = (5, 2)       # the SYMBOL column's title
SEARCH = (13, 1)            # "WYSZUKAJ"
KONIEC = (67, 1)
# The two operations: the tool's name of each, and the floors' kind of work.
OPERATIONS = {"sort SYMBOL": ("sort-Symbol", "sort-Symbol"), "search 50 %": ("search-50pct", "scan")}


def fresh_copy(master, directory):
    """The master copied into an empty directory as the catalogue, flushed to the disk."""
    if os.path.exists(directory):
        shutil.rmtree(directory)
    os.makedirs(directory)
    path = os.path.join(directory, DATA)
    shutil.copyfile(master, path)
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
    return path


def first_symbols(path, count=3):
    """The symbols of the first records of a catalogue, as the table shows them."""
    with open(path, "rb") as f:
        data = f.read(59 * count)
    return [data[k * 59 + 1:k * 59 + 1 + min(data[k * 59], 10)].decode("cp852").strip() for k in range(count)]


class Program:
    """The program on a catalogue in a tmux pane of 80 x 25, at its table."""

    def __init__(self, program, directory):
        self.directory = directory
        self.t = tmuxterm.Terminal(program, term="xterm-256color", cwd=directory)
        # The title page is blocks without text, the information page follows a key, the
        # table another.
        deadline = time.monotonic() + 60
        while True:
            screen = "\n".join(self.t.text())
            if "SORTOWANIE WG ZAZNACZENIA" in screen:
                break
            if time.monotonic() > deadline:
                raise RuntimeError("no table:\n" + screen)
            if "INFORMACJE O PROGRAMIE" in screen:
                self.t.send(" ")
                self.t.wait_for("INFORMACJE O PROGRAMIE", gone=True, timeout=30)
                continue
            if any(c.bg not in (None, 0) for row in self.t.cells() for c in row):
                self.t.send(" ")
                self.t.wait_for("INFORMACJE O PROGRAMIE", timeout=30)
                continue
            time.sleep(0.05)

    def rows(self):
        return self.t.text()

    def wait_done(self, started, expected, limit=300.0):
        """Seconds from `started` to the first look that finds the work done: the first rows
        of the table are the expected records, row 24 holds no progress (blank, or the line
        that offers the undo of the change) and no journal lies beside the file."""
        while time.monotonic() - started < limit:
            now = time.monotonic()
            rows = self.rows()
            settled = rows[23].strip() == "" or UNDO_OFFER in rows[23]
            if [r[:11].strip() for r in rows[2:2 + len(expected)]] == expected and settled \
                    and not os.path.exists(os.path.join(self.directory, JOURNAL)):
                return now - started
            time.sleep(0.005)
        raise RuntimeError("the work did not end:\n" + "\n".join(self.rows()))

    def close(self):
        self.t.click("sgr", *KONIEC)
        try:
            self.t.wait_exit(timeout=10)
        except AssertionError:
            pass
        self.t.close()


def run_program(program, operation, directory, expected):
    p = Program(program, directory)
    try:
        if operation == "sort SYMBOL":
            started = time.monotonic()
            p.t.click("sgr", *SYMBOL_TITLE)
        else:
            p.t.click("sgr", *SEARCH)
            p.t.wait_for("WYBIERZ KATEGORIĘ", timeout=10)
            p.t.click("sgr", *SYMBOL_TITLE)
            deadline = time.monotonic() + 10
            while not any("szukany symbol:" in r for r in p.rows()[11:13]):
                if time.monotonic() > deadline:
                    raise RuntimeError("no prompt:\n" + "\n".join(p.rows()))
                time.sleep(0.02)
            p.t.send("bc")  # Caps Lock is on in the program: small letters arrive as capitals
            time.sleep(0.2)  # the answer shown before its Enter starts the clock
            started = time.monotonic()
            p.t.send("\r")
        seconds = p.wait_done(started, expected)
    finally:
        p.close()
    return seconds


def run_floor(tool, operation, side, master, after, directory):
    path = fresh_copy(master, directory)
    kind = OPERATIONS[operation][1]
    r = subprocess.run([tool, "floor", path, master, after, kind, side], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"floor {operation} {side}: {r.stderr}")
    return float(r.stdout)


def fmt(times):
    low, high = min(times), max(times)
    return f"{low:.3f} s (+{(high / low - 1) * 100:.0f} %)"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("tool")
    parser.add_argument("--records", type=int, default=4_000_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    program, tool = os.path.abspath(args.program), os.path.abspath(args.tool)
    if shutil.which("tmux") is None:
        sys.exit("bars_check.py needs tmux")
    root = tempfile.mkdtemp(prefix="tranzyst-bars-")
    ok = True
    try:
        master = os.path.join(root, "master.dat")
        subprocess.run([tool, "write", master, str(args.records), "0.3", "7"], check=True)
        # What each operation leaves, made by the tool: the floors' change, and the program's
        # file must be the same.
        results = {}
        for operation, (name, _) in OPERATIONS.items():
            path = fresh_copy(master, os.path.join(root, "result-" + name))
            subprocess.run([tool, "run", path, name], check=True, capture_output=True)
            results[operation] = path
        times = {(op, side): [] for op in OPERATIONS for side in ("program", "safe", "tight")}
        load_before = os.getloadavg()
        for round_number in range(args.rounds):
            items = list(times)
            random.Random(round_number).shuffle(items)
            for operation, side in items:
                work = os.path.join(root, "work")
                if side == "program":
                    fresh_copy(master, work)
                    seconds = run_program(program, operation, work, first_symbols(results[operation]))
                    with open(os.path.join(work, DATA), "rb") as f, open(results[operation], "rb") as g:
                        if f.read() != g.read():
                            print(f"{operation}: the program left another file than the operation run by the tool",
                                  file=sys.stderr)
                            ok = False
                else:
                    seconds = run_floor(tool, operation, side, master, results[operation], work)
                times[(operation, side)].append(seconds)
            print(f"round {round_number + 1} of {args.rounds} done, load {os.getloadavg()[0]:.2f}", file=sys.stderr)
        load_after = os.getloadavg()
    finally:
        shutil.rmtree(root, True)
    if args.json:
        print(json.dumps({"records": args.records, "load_before": load_before, "load_after": load_after,
                          "times": {f"{op}/{side}": t for (op, side), t in times.items()}}))
    else:
        print(f"| operation, {args.records:,} records | program in tmux | crash-safe floor | tight floor | "
              "program/crash-safe | program/tight |")
        print("|---|---|---|---|---|---|")
        for op in OPERATIONS:
            p, s, t = times[(op, "program")], times[(op, "safe")], times[(op, "tight")]
            print(f"| {op} | {fmt(p)} | {fmt(s)} | {fmt(t)} | {min(p) / min(s):.2f}× | {min(p) / min(t):.2f}× |")
        print(f"\nMinimum of {args.rounds} interleaved rounds, (+x %) the slowest above it; load average "
              f"{load_before[0]:.2f} before, {load_after[0]:.2f} after. The program's file matched the "
              f"operation's: {'yes' if ok else 'no'}.")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
