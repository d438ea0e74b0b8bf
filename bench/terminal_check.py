#!/usr/bin/python3
"""The program's terminal costs, measured on the real binary:

  idle   -- CPU time that the program uses while it waits 10 s for a click on the table
            screen, in a tmux pane: utime + stime of /proc/PID/stat (in clock ticks of 10 ms)
            and the scheduler's count in ns (/proc/PID/task/*/schedstat);
  scroll -- the bytes the program writes to its terminal (a pty) for the redraw after one
            click on the down arrow, against the bytes of a whole-page repaint (the one that a
            resize forces) and the number of cells that the scroll really changes.

  startup -- from the start of the process to its title page, plus from the click that leaves
            the information page to the first bytes of the table (the user's waits left out);
            the least of five starts, all five listed.

Usage: terminal_check.py PROGRAM BENCH_TOOL  -- prints one JSON object.
"""

import fcntl
import json
import os
import pty
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
import tmuxterm  # noqa: E402

ESC = "\x1b"


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime (fields 14 and 15)


def cpu_ns(pid):
    """CPU time of all the process's threads in ns, from the scheduler's own count."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def wait_for_table(t):
    deadline = time.monotonic() + 10
    while not any(c.bg not in (None, 0) for row in t.cells() for c in row):
        if time.monotonic() > deadline:
            raise RuntimeError("no title page:\n" + "\n".join(t.text()))
        time.sleep(0.05)
    t.send(" ")
    t.wait_for("INFORMACJE O PROGRAMIE")
    t.click("sgr", 40, 12)
    t.wait_for("STRONA INFORMACYJNA")


def measure_idle(program, directory, seconds=10.0):
    with tmuxterm.Terminal(program, term="xterm-256color", cwd=directory) as t:
        wait_for_table(t)
        pid = t.program_pid()
        time.sleep(0.5)  # let the first presentation settle
        before, before_ns = cpu_ticks(pid), cpu_ns(pid)
        time.sleep(seconds)
        after, after_ns = cpu_ticks(pid), cpu_ns(pid)
        t.click("sgr", 60, 1)  # KONIEC
        try:
            t.wait_exit()
        except AssertionError:
            pass
    return (after - before) * 1000.0 / os.sysconf("SC_CLK_TCK"), (after_ns - before_ns) / 1e6


class Pty:
    """The program on a pty of 80 x 25, everything it writes counted."""

    def __init__(self, program, directory):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            # The size is set before the program starts, so that its first look finds 80 x 25.
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            os.chdir(directory)
            env = {k: v for k, v in os.environ.items() if k not in ("LINES", "COLUMNS", "LC_ALL", "LC_CTYPE")}
            env.update(TERM="xterm-256color", LANG="C.UTF-8")
            try:
                os.execve(program, [program], env)
            finally:
                os._exit(127)

    def resize(self, width, height):
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", height, width, 0, 0))

    def drain(self, quiet=0.5, limit=10.0):
        """The bytes written until the program has been silent for `quiet` seconds."""
        data = b""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], quiet)
            if not ready:
                break
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
        return data

    def send(self, text):
        os.write(self.fd, text.encode())

    def click(self, column, row):
        self.send(f"{ESC}[<0;{column};{row}M{ESC}[<0;{column};{row}m")

    def close(self):
        try:
            self.click(60, 1)  # KONIEC
            self.drain(quiet=0.3, limit=3)
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                pid, _ = os.waitpid(self.pid, os.WNOHANG)
                if pid:
                    return
                time.sleep(0.05)
            os.kill(self.pid, signal.SIGTERM)
            os.waitpid(self.pid, 0)
        finally:
            os.close(self.fd)


def first_byte(fd, limit=10.0):
    """Seconds until the first byte arrives on fd."""
    start = time.monotonic()
    ready, _, _ = select.select([fd], [], [], limit)
    if not ready:
        raise RuntimeError("the program wrote nothing")
    return time.monotonic() - start


def measure_scroll(program, directory):
    started = time.monotonic()
    p = Pty(program, directory)
    try:
        # Start-up: from the start of the process to its title page, plus from the click on
        # the information page to the first table: the program's own work, not the user's.
        ready, _, _ = select.select([p.fd], [], [], 10.0)
        to_title = time.monotonic() - started
        if not ready or not p.drain(quiet=1.0):  # title page
            raise RuntimeError("the program wrote nothing")
        p.send(" ")
        p.drain()  # information page
        p.click(40, 12)
        to_table = first_byte(p.fd)
        first_table = len(p.drain())
        if not first_table:
            raise RuntimeError("no table after the information page")
        p.click(80, 25)  # the down arrow: one record on
        scroll = p.drain()
        p.resize(80, 26)  # a resize repaints the whole page
        repaint = len(p.drain())
        p.resize(80, 25)
        p.drain()
    finally:
        p.close()
    return first_table, len(scroll), repaint, to_title * 1000.0, to_table * 1000.0


def main():
    program, tool = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="tranzyst-term-") as directory:
        catalogue = os.path.join(directory, "tranzyst.dat")
        subprocess.run([tool, "write", catalogue, "30", "0.2", "5"], check=True)
        changed = int(subprocess.run([tool, "scroll-cells", catalogue], check=True,
                                     capture_output=True, text=True).stdout)
        # The start-up is a few milliseconds of process start, linking and reading: the least of
        # five starts, as the race takes the least of its rounds.
        runs = [measure_scroll(program, directory) for _ in range(5)]
        first_table, scroll, repaint, title_ms, table_ms = min(runs, key=lambda r: r[3] + r[4])
        startup_runs = sorted(r[3] + r[4] for r in runs)
        idle_ms, idle_sched_ms = measure_idle(program, directory)
    print(json.dumps({"idle_seconds": 10.0, "idle_cpu_ms": idle_ms,
                      "idle_sched_ms": idle_sched_ms, "clock_tick_ms": 1000.0 / os.sysconf("SC_CLK_TCK"), "scroll_bytes": scroll,
                      "full_repaint_bytes": repaint, "first_table_bytes": first_table,
                      "scroll_changed_cells": changed, "startup_ms": title_ms + table_ms,
                      "startup_title_ms": title_ms, "startup_table_ms": table_ms,
                      "startup_runs_ms": startup_runs}))


if __name__ == "__main__":
    main()
