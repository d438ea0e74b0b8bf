"""A real terminal for end-to-end tests: one program in a private tmux server.

The program runs in an 80 x 25 window (TERM as asked, LANG=C.UTF-8) in a working directory of
the test's choosing; input goes in as raw bytes, exactly as a terminal would send them, and the
pane is read back as text and per-cell colours. After the program ends, its exit code and the
terminal's `stty -a` are kept in files, and the pane stays open to be read.
Every Terminal kills its own tmux server on close, whatever happened.
"""

import itertools
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

_counter = itertools.count()

ESC = "\x1b"
LEFT, MIDDLE, RIGHT = 0, 1, 2


def sgr_press(button, column, row):
    return f"{ESC}[<{button};{column};{row}M"


def sgr_motion(button, column, row):
    return f"{ESC}[<{button + 32};{column};{row}M"


def sgr_release(button, column, row):
    return f"{ESC}[<{button};{column};{row}m"


def x10_press(button, column, row):
    return f"{ESC}[M" + chr(32 + button) + chr(32 + column) + chr(32 + row)


def x10_motion(button, column, row):
    return f"{ESC}[M" + chr(64 + button) + chr(32 + column) + chr(32 + row)


def x10_release(button, column, row):
    return f"{ESC}[M" + chr(32 + 3) + chr(32 + column) + chr(32 + row)


def sgr_wheel(notch, column, row):
    """A wheel notch: -1 up, 1 down."""
    return f"{ESC}[<{64 if notch < 0 else 65};{column};{row}M"


def x10_wheel(notch, column, row):
    return f"{ESC}[M" + chr(32 + (64 if notch < 0 else 65)) + chr(32 + column) + chr(32 + row)


def motion(protocol, column, row):
    """The mouse moved with no button held."""
    if protocol == "sgr":
        return f"{ESC}[<35;{column};{row}M"
    return f"{ESC}[M" + chr(32 + 35) + chr(32 + column) + chr(32 + row)


def wheel(protocol, notch, column, row):
    return (sgr_wheel if protocol == "sgr" else x10_wheel)(notch, column, row)


# Per protocol: press, motion with the button held, release; columns and rows are 1-based.
PROTOCOLS = {
    "sgr": (sgr_press, sgr_motion, sgr_release),
    "x10": (x10_press, x10_motion, x10_release),
}
# Which protocol ncurses expects for a TERM.
PROTOCOL_OF_TERM = {"xterm-256color": "sgr", "tmux-256color": "x10", "screen": "x10"}


def program_from_command_line(default):
    """The program to test: the first command-line argument when it names a file (so a test
    runner can pass the binary it built), then TRANZYST_BIN, then the default. The argument
    is taken out of sys.argv, so that the rest goes to unittest as usual."""
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-") and os.path.isfile(sys.argv[1]):
        return os.path.abspath(sys.argv.pop(1))
    return os.environ.get("TRANZYST_BIN", default)


class Cell:
    """One cell of the pane. `captured` is False for a cell past the end of what tmux reports
    for its line: tmux leaves out the cells that an erase (EL, ECH) cleared at a line's end,
    although it shows them in their background colour, so on a TERM with bce (xterm-256color)
    such a cell's colour cannot be read back. An erased cell inside a line has its background
    but the default foreground."""
    __slots__ = ("char", "fg", "bg", "bold", "blink", "reverse", "captured")

    def __init__(self, char=" ", fg=None, bg=None, bold=False, blink=False, reverse=False,
                 captured=True):
        self.char, self.fg, self.bg = char, fg, bg
        self.bold, self.blink, self.reverse = bold, blink, reverse
        self.captured = captured

    def __repr__(self):
        return (f"Cell({self.char!r}, fg={self.fg}, bg={self.bg}, bold={self.bold}, "
                f"blink={self.blink}, reverse={self.reverse}, captured={self.captured})")


_SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def parse_sgr_line(line, width, state=None):
    """One line of `capture-pane -e` as cells. The sequences mark changes only, so the state
    runs on from cell to cell and from line to line (pass the same state for the next line).
    Colours are 0-255 numbers (0-7 and 8-15 for the basic and bright ones), None for the
    terminal's default."""
    cells = []
    state = state if state is not None else Cell()
    pos = 0
    while pos < len(line):
        match = _SGR.match(line, pos)
        if match:
            _apply_sgr(state, match.group(1))
            pos = match.end()
            continue
        if line[pos] == ESC:  # some other sequence: skip it
            other = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]").match(line, pos)
            pos = other.end() if other else pos + 1
            continue
        cells.append(Cell(line[pos], state.fg, state.bg, state.bold, state.blink, state.reverse))
        pos += 1
    while len(cells) < width:
        cells.append(Cell(captured=False))
    return cells[:width]


def _apply_sgr(state, params):
    codes = [int(p) if p.isdigit() else 0 for p in re.split(r"[;:]", params)] if params else [0]
    i = 0
    while i < len(codes):
        c = codes[i]
        if c == 0:
            state.fg = state.bg = None
            state.bold = state.blink = state.reverse = False
        elif c == 1:
            state.bold = True
        elif c == 22:
            state.bold = False
        elif c in (5, 6):
            state.blink = True
        elif c == 25:
            state.blink = False
        elif c == 7:
            state.reverse = True
        elif c == 27:
            state.reverse = False
        elif 30 <= c <= 37:
            state.fg = c - 30
        elif 90 <= c <= 97:
            state.fg = c - 90 + 8
        elif c == 39:
            state.fg = None
        elif 40 <= c <= 47:
            state.bg = c - 40
        elif 100 <= c <= 107:
            state.bg = c - 100 + 8
        elif c == 49:
            state.bg = None
        elif c in (38, 48) and i + 1 < len(codes):
            if codes[i + 1] == 5 and i + 2 < len(codes):
                value = codes[i + 2]
                i += 2
            elif codes[i + 1] == 2 and i + 4 < len(codes):
                value = tuple(codes[i + 2:i + 5])
                i += 4
            else:
                value = None
            if c == 38:
                state.fg = value
            else:
                state.bg = value
        i += 1


class Terminal:
    """Runs `command` (a shell command line) in a fresh tmux server."""

    def __init__(self, command, term="xterm-256color", cwd=None, width=80, height=25, env=None):
        self.socket = f"tranzyst-e2e-{os.getpid()}-{next(_counter)}"
        self.socket_path = None
        self.width, self.height = width, height
        self.cwd = cwd or os.getcwd()
        self.state_dir = tempfile.mkdtemp(prefix="tmuxterm-")
        self.exit_file = os.path.join(self.state_dir, "exit")
        self.stty_file = os.path.join(self.state_dir, "stty")
        self.bell_file = os.path.join(self.state_dir, "bells")
        settings = {"TERM": term, "LANG": "C.UTF-8"}
        settings.update(env or {})
        assignments = " ".join(f"{k}={shlex.quote(v)}" for k, v in settings.items())
        # LINES and COLUMNS must not be set, or ncurses ignores resizes.
        wrapper = (f"env -u LC_ALL -u LC_CTYPE -u LINES -u COLUMNS {assignments} sh -c "
                   + shlex.quote(f"{command}; code=$?; stty -a > {shlex.quote(self.stty_file)}; "
                                 f"echo $code > {shlex.quote(self.exit_file)}; exec sleep 100000"))
        try:
            self._start(width, height, wrapper)
        except BaseException:
            self._tmux("kill-server", check=False)
            raise

    def _start(self, width, height, wrapper):
        self._tmux("start-server", ";", "set", "-g", "status", "off", ";",
                   "set", "-g", "escape-time", "0", ";",
                   "set-hook", "-g", "alert-bell",
                   f"run-shell 'echo >> {shlex.quote(self.bell_file)}'", ";",
                   "new-session", "-d", "-s", "e2e", "-x", str(width), "-y", str(height),
                   "-c", self.cwd, wrapper)
        self.socket_path = self._tmux("display", "-p", "#{socket_path}").strip()

    # ---- plumbing ----
    def _tmux(self, *args, check=True):
        result = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                                capture_output=True, text=True, timeout=20)
        if check and result.returncode != 0:
            raise RuntimeError(f"tmux {' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def close(self):
        self._tmux("kill-server", check=False)
        if self.socket_path and os.path.exists(self.socket_path):
            os.remove(self.socket_path)
        for name in (self.exit_file, self.stty_file, self.bell_file):
            if os.path.exists(name):
                os.remove(name)
        os.rmdir(self.state_dir)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- input ----
    def send(self, text):
        """Writes the text's UTF-8 bytes straight to the program, as a terminal would."""
        self.send_bytes(text.encode("utf-8"))

    def send_bytes(self, data):
        """Writes the bytes as they are, also when they are no valid UTF-8."""
        for start in range(0, len(data), 200):
            chunk = data[start:start + 200]
            self._tmux("send-keys", "-t", "e2e", "-H", *(f"{b:02x}" for b in chunk))

    def press(self, protocol, button, column, row):
        self.send(PROTOCOLS[protocol][0](button, column, row))

    def drag(self, protocol, button, column, row):
        self.send(PROTOCOLS[protocol][1](button, column, row))

    def release(self, protocol, button, column, row):
        self.send(PROTOCOLS[protocol][2](button, column, row))

    def click(self, protocol, column, row, button=LEFT, release_at=None):
        """A press at (column, row) and a release there or at release_at."""
        self.press(protocol, button, column, row)
        rc, rr = release_at or (column, row)
        self.release(protocol, button, rc, rr)

    def resize(self, width, height):
        self._tmux("resize-window", "-t", "e2e", "-x", str(width), "-y", str(height))
        self.width, self.height = width, height

    # ---- output ----
    def text(self):
        """The pane's rows as text, each padded to the window's width."""
        out = self._tmux("capture-pane", "-p", "-N", "-t", "e2e")
        rows = out.split("\n")[:self.height]
        rows += [""] * (self.height - len(rows))
        return [r.ljust(self.width)[:self.width] for r in rows]

    def cells(self):
        """The pane as rows of Cell, with colours and attributes."""
        out = self._tmux("capture-pane", "-p", "-e", "-N", "-t", "e2e")
        rows = out.split("\n")[:self.height]
        rows += [""] * (self.height - len(rows))
        state = Cell()
        return [parse_sgr_line(r, self.width, state) for r in rows]

    def wait_for(self, needle, timeout=5.0, gone=False):
        """Waits until the text appears on some row (or, with gone, until it is nowhere).
        Returns the rows; raises AssertionError with the screen on timeout."""
        deadline = time.monotonic() + timeout
        while True:
            rows = self.text()
            found = any(needle in r for r in rows)
            if found != gone:
                return rows
            if time.monotonic() > deadline:
                raise AssertionError(f"{'still there' if gone else 'not seen'}: {needle!r}\n"
                                     + "\n".join(rows))
            time.sleep(0.05)

    def flags(self):
        """The mouse modes and the alternate screen the program left requested, as a dict."""
        names = ["mouse_standard_flag", "mouse_button_flag", "mouse_all_flag",
                 "mouse_sgr_flag", "alternate_on"]
        out = self._tmux("display", "-p", "-t", "e2e", " ".join(f"#{{{n}}}" for n in names))
        return dict(zip(names, (int(v or 0) for v in out.split())))

    def cursor_visible(self):
        """Whether the terminal's cursor is shown (the program's request, or the state it left)."""
        return self._tmux("display", "-p", "-t", "e2e", "#{cursor_flag}").strip() == "1"

    def bells(self):
        """How many times the terminal's bell has sounded so far (bells that come close
        together may count once)."""
        if not os.path.exists(self.bell_file):
            return 0
        with open(self.bell_file) as f:
            return len(f.read().splitlines())

    def shell_pid(self):
        return int(self._tmux("display", "-p", "-t", "e2e", "#{pane_pid}").strip())

    def program_pid(self, timeout=5.0):
        """The pid of the program: the one child of the pane's shell."""
        shell = self.shell_pid()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with open(f"/proc/{shell}/task/{shell}/children") as f:
                    children = f.read().split()
            except FileNotFoundError:
                children = []
            if children:
                return int(children[0])
            time.sleep(0.05)
        raise AssertionError("the program did not start")

    def wait_exit(self, timeout=5.0):
        """The program's exit code, once it has ended."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.exit_file):
                with open(self.exit_file) as f:
                    content = f.read().strip()
                if content:
                    return int(content)
            time.sleep(0.05)
        raise AssertionError("the program did not end\n" + "\n".join(self.text()))

    def stty(self):
        """`stty -a` of the terminal right after the program ended (call after wait_exit)."""
        with open(self.stty_file) as f:
            return f.read()

    def stty_flags(self):
        """The set of stty flags, negated ones as '-name'."""
        return set(re.split(r"[\s;]+", self.stty()))
