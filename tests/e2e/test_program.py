#!/usr/bin/python3
"""The whole program in a real terminal (tmux), driven by the escape sequences a terminal sends:
the pages and the table with their colours, clicks counted at the release cell, scrolling, the
end command and the terminal it leaves, the start without a mouse, a user's journey of adds,
edits, sorts, a search, marks and a delete checked down to the file's bytes, hostile input, and
a data file that cannot be used. Every scenario runs under an SGR-mouse TERM and an X10 one.

Run: /usr/bin/python3 tests/e2e/test_program.py [path/to/tranzyst]
(without the path: TRANZYST_BIN, else build/tranzyst)
"""

import math
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxterm  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = tmuxterm.program_from_command_line(os.path.join(ROOT, "build", "tranzyst"))
TERMS = ("xterm-256color", "tmux-256color")  # SGR and X10 mouse reports
ERASES_IN_BACKGROUND = {"xterm-256color"}  # bce: a cleared cell takes the background colour
LEFT, RIGHT = tmuxterm.LEFT, tmuxterm.RIGHT
DATA = "tranzyst.dat"
JOURNAL = "tranzyst.dat-journal"

# ---- The data file: 59-byte records -------------------------------------------------------

RECORD_SIZE = 59
TEXTS = {"symbol": (0, 10), "type": (11, 3), "package": (35, 5), "company": (47, 10)}
REALS = {"current": 17, "power": 23, "frequency": 29, "price": 41}
VOLTAGE, MARK = 15, 58


def encode_real6(value):
    """The 6-byte real nearest to the value (a decimal string or a Fraction), ties away from
    zero: exponent biased by 129 in byte 0, 39 fraction bits in bytes 1-5, sign in bit 7 of 5."""
    x = Fraction(value)
    if x == 0:
        return bytes(6)
    magnitude = abs(x)
    k = math.floor(math.log2(magnitude))
    while Fraction(2) ** k > magnitude:
        k -= 1
    while Fraction(2) ** (k + 1) <= magnitude:
        k += 1
    fraction = math.floor((magnitude / Fraction(2) ** k - 1) * 2 ** 39 + Fraction(1, 2))
    if fraction == 2 ** 39:
        fraction, k = 0, k + 1
    assert 1 <= k + 129 <= 255, value
    out = bytearray([k + 129]) + bytearray(fraction.to_bytes(5, "little"))
    if x < 0:
        out[5] |= 0x80
    return bytes(out)


def decode_real6(data):
    if data[0] == 0:
        return Fraction(0)
    fraction = int.from_bytes(data[1:6], "little") & (2 ** 39 - 1)
    value = Fraction(2) ** (data[0] - 129) * (1 + Fraction(fraction, 2 ** 39))
    return -value if data[5] & 0x80 else value


def make_record(base=None, **fields):
    """A record as the program stores it: starting from base (the bytes the working record held
    before), each text given sets its length byte and its first characters only, so the rest of
    the field keeps the base's bytes. Texts are given as shown (code page 852 in the file)."""
    record = bytearray(base if base is not None else bytes(RECORD_SIZE))
    for name, value in fields.items():
        if name in TEXTS:
            offset, capacity = TEXTS[name]
            data = value.encode("cp852") if isinstance(value, str) else value
            data = data[:capacity]
            record[offset] = len(data)
            record[offset + 1:offset + 1 + len(data)] = data
        elif name in REALS:
            record[REALS[name]:REALS[name] + 6] = encode_real6(value)
        elif name == "voltage":
            record[VOLTAGE:VOLTAGE + 2] = (value & 0xFFFF).to_bytes(2, "little")
        elif name == "mark":
            record[MARK] = value
        else:
            raise KeyError(name)
    return bytes(record)


def decode_record(record):
    """The fields of a record, for messages that tell which field differs."""
    out = {}
    for name, (offset, capacity) in TEXTS.items():
        length = min(record[offset], capacity)
        out[name] = record[offset + 1:offset + 1 + length].decode("cp852")
        out[name + "_rest"] = record[offset + 1 + length:offset + 1 + capacity].hex()
    out["voltage"] = int.from_bytes(record[VOLTAGE:VOLTAGE + 2], "little")
    for name, offset in REALS.items():
        out[name] = str(decode_real6(record[offset:offset + 6]))
    out["mark"] = record[MARK]
    return out


def records_of(directory):
    with open(os.path.join(directory, DATA), "rb") as f:
        data = f.read()
    return [data[i:i + RECORD_SIZE] for i in range(0, len(data), RECORD_SIZE)], len(data)


def write_catalogue(directory, records):
    with open(os.path.join(directory, DATA), "wb") as f:
        f.write(b"".join(records))


# The small catalogue of the first scenario: Polish letters of both cases, one marked record.
SMALL_CATALOGUE = [
    make_record(symbol="BC547B", type="NPN", voltage=45, current="0.1", power="0.5",
                frequency="300", package="TO-92", price="0.25", company="ABC"),
    make_record(symbol="ĄĆĘŁŃÓŚŹŻ", type="PNP", voltage=60, current="0.6", power="0.625",
                frequency="200", package="SOT23", price="0.08", company="ąćęłńóśźż", mark=1),
    make_record(symbol="BD139", type="NPN", voltage=80, current="1.5", power="12.5",
                frequency="190", package="TO126", price="1.2", company="ŁÓDŹ"),
]

# Thirty records T00 ... T29 for scrolling.
THIRTY = [make_record(symbol=f"T{i:02d}", type="NPN", voltage=i + 1, current="1", power="1",
                      frequency="1", package="X", price="1", company="F") for i in range(30)]

# ---- The screen -----------------------------------------------------------------------------

# PC colour number -> the terminal's colour number (16 colours: PC blue is terminal 4, red 1,
# cyan 6, brown 3; the bright half is 8 further on).
PC_TO_TERMINAL = [0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15]
BLACK, BLUE, GREEN, CYAN, RED, YELLOW, WHITE = 0, 1, 2, 3, 4, 14, 15

TOO_SMALL = "Powiększ okno terminala do 80 × 25 znaków"
NO_MOUSE = "Program wymaga zainstalowania myszy"
UNUSABLE = "Problem z (o)tworzeniem pliku tranzyst.dat"

# The nine questions of an add, in the order they are asked.
ADD_PROMPTS = ("symbol:", "typ:", "napięcie emiter-kolektor:", "prąd kolektora:", "moc:",
               "częstotliwość graniczna:", "obudowa:", "cena:", "firma:")


def reversed_cells(cells):
    """(column, row) of every cell shown in reverse video: where the mouse pointer is."""
    return [(x + 1, y + 1) for y, row in enumerate(cells) for x, c in enumerate(row)
            if c.reverse]


def version():
    out = subprocess.run([BINARY, "--version"], capture_output=True, text=True, timeout=10)
    return out.stdout.split()[1]


class Session:
    """One run of the program in its own tmux server, with the mouse protocol of its TERM."""

    def __init__(self, test, term, directory, width=80, height=25, args=(), env=None):
        self.test = test
        self.term = term
        self.protocol = tmuxterm.PROTOCOL_OF_TERM.get(term, "sgr")
        command = " ".join(shlex.quote(word) for word in (BINARY, *args))
        self.t = tmuxterm.Terminal(command, term=term, cwd=directory, width=width, height=height,
                                   env=env)
        test.addCleanup(self.t.close)

    # -- input
    def click(self, column, row, button=LEFT, release_at=None):
        self.t.click(self.protocol, column, row, button=button, release_at=release_at)

    def type(self, text):
        self.t.send(text)

    # -- waiting
    def wait_until(self, predicate, what, timeout=5.0):
        deadline = time.monotonic() + timeout
        while True:
            if predicate():
                return
            if time.monotonic() > deadline:
                self.test.fail(f"{what} not seen\n" + "\n".join(self.t.text()))
            time.sleep(0.03)

    def wait_for(self, needle, gone=False, timeout=5.0):
        return self.t.wait_for(needle, gone=gone, timeout=timeout)

    def wait_title_page(self):
        # A page of blocks without any text: coloured in every cell (waiting for all of them,
        # since the terminal may show a page half drawn), or in reverse video without colours.
        def shown():
            page = [c for row in self.t.cells()[:25] for c in row[:80]]
            if any(c.char != " " for c in page):
                return False
            if self.term == "vt100":
                return any(c.reverse for c in page)
            captured = [c for c in page if c.captured]
            return (page[-80].captured and all(c.bg is not None for c in captured)
                    and any(c.bg != 0 for c in captured))
        self.wait_until(shown, "the title page")

    def wait_table(self):
        self.wait_for("WYSZUKAJ")
        return self.wait_for("SORTOWANIE WG ZAZNACZENIA")

    def wait_row(self, row, predicate, what):
        self.wait_until(lambda: predicate(self.t.text()[row - 1]), what)

    def open_table(self):
        """Start-up: the title page, a key, the information page, a key, the table."""
        self.wait_title_page()
        self.type(" ")
        self.wait_for("INFORMACJE O PROGRAMIE")
        self.type(" ")
        return self.wait_table()

    def answer(self, prompt, text):
        """Waits for the prompt box to ask, then types the answer and Enter. (The box drops
        what was typed before it opened, so typing ahead would be lost.)"""
        self.wait_until(lambda: any(r[21:58].startswith(prompt) for r in self.t.text()[11:13]),
                        f"the prompt {prompt!r}")
        self.type(text + "\r")

    def add(self, answers):
        self.click(40, 1)  # "DOPISZ"
        for prompt, text in zip(ADD_PROMPTS, answers):
            self.answer(prompt, text)
        self.wait_for(ADD_PROMPTS[-1], gone=True)
        return self.wait_table()

    # -- reading
    def rows(self):
        return self.t.text()

    def cells(self):
        return self.t.cells()

    # -- the end
    def end_with_koniec(self):
        self.click(67, 1)  # "KONIEC"
        self.wait_for("WYSZUKAJ", gone=True)
        self.wait_title_page()
        self.type(" ")
        self.assert_ended(0)
        # The end command leaves what the terminal showed before the program: a blank pane.
        self.test.assertEqual([r.strip() for r in self.rows()], [""] * self.t.height)

    def assert_ended(self, code):
        self.test.assertEqual(self.t.wait_exit(), code)
        flags = self.t.stty_flags()
        for flag in ("echo", "icanon", "isig", "icrnl", "opost"):
            self.test.assertIn(flag, flags, self.t.stty())
        self.test.assertEqual(self.t.flags(), {"mouse_standard_flag": 0, "mouse_button_flag": 0,
                                               "mouse_all_flag": 0, "mouse_sgr_flag": 0,
                                               "alternate_on": 0})
        self.test.assertTrue(self.t.cursor_visible())


class ProgramTest(unittest.TestCase):
    def setUp(self):
        if not os.access(BINARY, os.X_OK):
            self.skipTest(f"no program at {BINARY}")
        if shutil.which("tmux") is None:
            self.skipTest("no tmux")

    def directory(self, records=None):
        """A fresh, empty working directory; with records, a catalogue in it."""
        d = tempfile.mkdtemp(prefix="tranzyst-e2e-")
        self.addCleanup(shutil.rmtree, d, True)
        if records is not None:
            write_catalogue(d, records)
        return d

    def start(self, term, records=None, directory=None, **size):
        d = directory or self.directory(records)
        return Session(self, term, d, **size), d

    def assert_colour(self, cell, fg, bg, where):
        self.assertEqual((cell.fg, cell.bg), (PC_TO_TERMINAL[fg], PC_TO_TERMINAL[bg]),
                         f"{where}: {cell}")

    def assert_background(self, term, cell, bg, where):
        """The background of a blank cell. Where the TERM lets the program clear with the
        background colour, tmux does not report the cleared cells at a line's end."""
        if not cell.captured and term in ERASES_IN_BACKGROUND:
            return
        self.assertEqual(cell.bg, PC_TO_TERMINAL[bg], f"{where}: {cell}")

    def assert_records(self, directory, expected):
        records, size = records_of(directory)
        self.assertEqual(size, RECORD_SIZE * len(expected))
        self.assertEqual([decode_record(r) for r in records],
                         [decode_record(r) for r in expected])
        self.assertEqual(records, expected)
        self.assertFalse(os.path.exists(os.path.join(directory, JOURNAL)))

    # 1. The pages of a start and the table in its colours.
    def test_start_pages_and_table(self):
        credit = f"tranzyst {version()} - katalog tranzystorów bipolarnych"
        # (column, row) -> background colour of the title picture.
        title_cells = {(1, 1): BLACK, (16, 3): BLACK, (5, 6): BLACK, (17, 1): RED,
                       (1, 9): BLUE, (1, 25): RED, (80, 1): RED, (80, 25): BLUE,
                       (33, 12): RED, (6, 6): CYAN, (40, 13): CYAN, (74, 7): CYAN,
                       (76, 7): RED, (73, 20): CYAN}
        for term in TERMS:
            with self.subTest(term=term):
                s, d = self.start(term, SMALL_CATALOGUE)
                s.wait_title_page()
                cells = s.cells()
                for (column, row), colour in title_cells.items():
                    self.assert_background(term, cells[row - 1][column - 1], colour,
                                           f"title page at column {column}, row {row}")
                s.type("x")
                rows = s.wait_for("INFORMACJE O PROGRAMIE")
                self.assertEqual(rows[0].strip(), "INFORMACJE O PROGRAMIE")
                self.assertEqual(rows[24].strip(), credit)
                cells = s.cells()
                start = rows[24].index(credit)
                for column in (start, start + len(credit) - 1):
                    self.assert_colour(cells[24][column], RED, BLACK, "the credit")
                self.assertTrue(rows[18].startswith("jego usunięcie. Możliwe"), rows[18])
                s.type("x")
                rows = s.wait_table()
                # The first record exactly as laid out in its cells; the Polish ones as UTF-8.
                self.assertEqual(rows[2], "BC547B" + " " * 7 + "NPN" + " " * 6 + "45"
                                 + " " * 4 + "0.100" + " " * 3 + "0.500" + " " * 4 + "300"
                                 + " " * 3 + "TO-92" + " " * 6 + "0.25" + " " * 4 + "ABC"
                                 + " " * 7)
                self.assertEqual(rows[3][:11].strip(), "ĄĆĘŁŃÓŚŹŻ")
                self.assertIn("ąćęłńóśźż", rows[3][66:78])
                self.assertIn("ŁÓDŹ", rows[4][66:78])
                self.assertEqual(rows[1][79], "▲")
                self.assertEqual(rows[24][79], "▼")
                self.assertEqual([r.strip() for r in rows[5:24]], [""] * 19)
                cells = s.cells()
                for column in range(10, 18):  # "WYSZUKAJ"
                    self.assert_colour(cells[0][column - 1], CYAN, BLACK, "command row")
                for column in (3, 8, 14, 63):  # "SYMBOL", "TYP", "CENA"
                    self.assert_colour(cells[1][column - 1], GREEN, BLACK, "column title")
                for row, colour in ((3, WHITE), (4, YELLOW), (5, WHITE)):
                    for column in (1, 14, 70):
                        self.assert_colour(cells[row - 1][column - 1], colour, BLACK,
                                           f"record row {row}")
                self.assert_colour(cells[24][4], YELLOW, BLACK, "STRONA INFORMACYJNA")
                for row in (2, 25):
                    self.assert_colour(cells[row - 1][79], WHITE, BLACK, f"arrow on row {row}")
                s.end_with_koniec()
                self.assert_records(d, SMALL_CATALOGUE)

    # 2. A click counts where the button comes up.
    def test_click_is_dispatched_by_the_release_cell(self):
        for term in TERMS:
            for press, release in (((40, 24), (5, 25)),     # nothing -> information page
                                   ((67, 1), (10, 25))):    # "KONIEC" -> information page
                with self.subTest(term=term, press=press, release=release):
                    s, _ = self.start(term, SMALL_CATALOGUE)
                    s.open_table()
                    s.t.press(s.protocol, LEFT, *press)
                    for column in (30, 20):
                        s.t.drag(s.protocol, LEFT, column, 20)
                    s.t.release(s.protocol, LEFT, *release)
                    s.wait_for("INFORMACJE O PROGRAMIE")
                    # The page hides the mouse pointer; the table shows it again, as the cell
                    # under it in reverse video.
                    self.assertEqual(reversed_cells(s.cells()), [])
                    s.click(40, 12)  # a click anywhere closes the page
                    s.wait_table()
                    s.wait_until(lambda: reversed_cells(s.cells()) == [(40, 12)],
                                 "the pointer at column 40, row 12")
                    s.end_with_koniec()

    # 3. Scrolling one record at a time, within the catalogue; a right click on row 1.
    def test_scrolling_and_right_click_on_the_command_row(self):
        for term in TERMS:
            with self.subTest(term=term):
                s, d = self.start(term, THIRTY)
                rows = s.open_table()
                self.assertEqual([r[:3] for r in rows[2:23]], [f"T{i:02d}" for i in range(21)])
                s.click(80, 25)  # ▼
                s.wait_row(3, lambda r: r.startswith("T01"), "record 1 on row 3")
                s.click(78, 25, release_at=(78, 25))  # the arrow's column starts at 78
                s.wait_row(3, lambda r: r.startswith("T02"), "record 2 on row 3")
                for _ in range(35):  # far past the end: the last record stays on row 3
                    s.click(80, 25)
                s.wait_row(3, lambda r: r.startswith("T29"), "the last record on row 3")
                s.click(80, 2)  # ▲
                s.wait_row(3, lambda r: r.startswith("T28"), "record 28 on row 3")
                rows = s.rows()
                self.assertEqual([r[:3] for r in rows[2:4]], ["T28", "T29"])
                self.assertEqual([r.strip() for r in rows[4:24]], [""] * 20)
                for _ in range(35):
                    s.click(79, 2)
                s.wait_row(3, lambda r: r.startswith("T00"), "record 0 on row 3")
                s.click(80, 2)  # already at the top
                s.click(40, 1, button=RIGHT)
                s.wait_for("INFORMACJE O PROGRAMIE")
                s.type(" ")
                rows = s.wait_table()
                self.assertEqual(rows[2][:3], "T00")
                s.end_with_koniec()
                self.assert_records(d, THIRTY)

    # 4 is in every scenario's end; 5. no mouse: the message, a key, nothing created.
    def test_terminal_without_mouse(self):
        s, d = self.start("vt100")
        # The title page comes first (reverse video without colours) and waits for a key; then
        # the message in the box.
        s.wait_title_page()
        s.type(" ")
        rows = s.wait_for(NO_MOUSE)
        self.assertEqual(rows[11][21:21 + len(NO_MOUSE)], NO_MOUSE)
        self.assertEqual((rows[9][19], rows[9][59], rows[14][19], rows[14][59]),
                         ("╔", "╗", "╚", "╝"))
        s.type(" ")
        s.assert_ended(1)
        # The message stays readable on the normal screen after the end.
        self.assertTrue(any(NO_MOUSE in r for r in s.rows()), "\n".join(s.rows()))
        self.assertEqual(os.listdir(d), [])

    # 6. A user's journey, checked on the screen and in the file's bytes.
    def test_journey(self):
        # Caps Lock is on: letters typed in lower case arrive as capitals and the other way
        # round; a decimal comma is read as the point.
        first = ("bc547", "npn", "45", "0.1", "0.5", "300", "to-92", "0.25", "łódź-el")
        second = ("bd135", "pnp", "80", "1.5", "12.5", "50", "to-126", "0.8", "Elfa")
        a = make_record(symbol="BC547", type="NPN", voltage=45, current="0.1", power="0.5",
                        frequency="300", package="TO-92", price="0.25", company="ŁÓDŹ-EL")
        # The second add starts from the record last drawn, the first one: its company keeps
        # that record's characters past the new length.
        b = make_record(a, symbol="BD135", type="PNP", voltage=80, current="1.5", power="12.5",
                        frequency="50", package="TO-126", price="0.8", company="eLFA")
        for term in TERMS:
            with self.subTest(term=term):
                s, d = self.start(term)
                s.open_table()
                self.assertEqual(os.path.getsize(os.path.join(d, DATA)), 0)
                s.click(40, 1)
                rows = s.wait_for("symbol:")
                self.assertEqual(rows[11][21:28], "symbol:")
                self.assertEqual((rows[9][19], rows[14][59]), ("╔", "╝"))
                for prompt, text in zip(ADD_PROMPTS, first):
                    s.answer(prompt, text)
                s.wait_row(3, lambda r: r.startswith("BC547"), "the first record")
                self.assert_records(d, [a])
                s.add(second)
                s.wait_row(4, lambda r: r.startswith("BD135"), "the second record")
                rows = s.rows()
                self.assertIn("ŁÓDŹ-EL", rows[2][66:78])
                self.assertIn("eLFA", rows[3][66:78])
                self.assertIn("TO-12", rows[3][50:57])
                self.assert_records(d, [a, b])

                s.click(60, 4)  # the second record's price
                s.answer("podaj cenę:", "0,05")
                s.wait_row(4, lambda r: r[57:66].strip() == "0.05", "the edited price")
                b_edited = make_record(b, price="0.05")
                self.assert_records(d, [a, b_edited])

                s.click(62, 2)  # sort by "CENA"
                s.wait_row(3, lambda r: r.startswith("BD135"), "the cheaper record first")
                self.assert_records(d, [b_edited, a])

                s.click(13, 1)  # "WYSZUKAJ"
                rows = s.wait_for("WYBIERZ KATEGORIĘ")
                self.assertEqual([r.strip() for r in rows[2:24]], [""] * 22)
                s.click(72, 2)  # the title "FIRMA"
                s.answer("szukana firma:", "ódź")
                s.wait_row(3, lambda r: r.startswith("BC547"), "the hit on top")
                s.wait_table()
                cells = s.cells()
                self.assert_colour(cells[2][0], YELLOW, BLACK, "the hit")
                self.assert_colour(cells[3][0], WHITE, BLACK, "the other record")
                self.assert_records(d, [make_record(a, mark=1), b_edited])

                s.click(79, 4)  # mark the second record
                s.wait_until(lambda: s.cells()[3][0].fg == PC_TO_TERMINAL[YELLOW],
                             "the second record marked")
                s.click(78, 3)  # unmark the first
                s.wait_until(lambda: s.cells()[2][0].fg == PC_TO_TERMINAL[WHITE],
                             "the first record unmarked")
                self.assert_records(d, [a, make_record(b_edited, mark=1)])

                s.click(40, 25)  # "SORTOWANIE WG ZAZNACZENIA"
                s.wait_row(3, lambda r: r.startswith("BD135"), "the marked record on top")
                self.assert_records(d, [make_record(b_edited, mark=1), a])

                s.click(30, 4, button=RIGHT)  # delete the first record
                s.wait_row(4, lambda r: r.strip() == "", "the deleted row gone")
                s.end_with_koniec()
                self.assert_records(d, [make_record(b_edited, mark=1)])


    # 7. Hostile input: the program goes on, shows the right page and ends normally.
    # Input that is no click, on the table screen: (bytes, it ends in an unfinished sequence,
    # the next click may be lost). An unfinished sequence is dropped after a short wait, so
    # the click after it counts.
    HOSTILE_ON_TABLE = (
        (b"\x1b", True, False),
        (b"\x1b[", True, False),
        (b"\x1b[<", True, False),
        (b"\x1b[<0;5", True, False),
        (b"\x1b[<0;5;", True, False),
        (b"\x1b[M", True, False),
        (b"\x1b[M !", True, False),
        (b"\x1b[<99999999999;99999999999;99999999999M", False, False),
        (b"\x1b[<0;10m", False, False),                     # a release with a missing field
        (b"\x1b[<0;10;10m", False, False),                  # a release without a press
        (b"\x1b[<1;10;10M\x1b[<1;10;10m", False, False),    # the middle button: no click
        (b"\x1b[<65;10;10M\x1b[<64;10;10M", False, False),  # the wheel: down, then up
        (b"\x1b[<35;50;12M", False, False),                 # motion without a button
        (b"\x1b[12;34;56;78;90;12;34;56;78;90;12;34z", False, False),
        (b"\x1b[?1;2c\x1b[>0;276;0c", False, False),        # device attribute answers
        (b"\x1b]0;title\x07\x1bPq#0\x1b\\", False, False),    # OSC and DCS strings
        (b"\x1bOQ\x1b[15~\x1b[1;5D\x1b[200~", False, False),  # function keys, bracketed paste
        (b"\x00\x00\x00", False, False),
        (b"\xff\xfe\xc3\x28\xed\xa0\x80\xc0\xaf\xf8\x88\x80\x80\x80", False, False),
        (b"\xc5", True, False),                             # a character cut short
        (b"\x1a\x1c\x7f\x08\r\n\t", False, False),         # Ctrl-Z, Ctrl-\\, Backspace, Enter
    )

    def test_hostile_input_on_the_table(self):
        for term in TERMS:
            with self.subTest(term=term):
                s, d = self.start(term, THIRTY)
                table = s.open_table()
                for data, unfinished, may_lose_click in self.HOSTILE_ON_TABLE:
                    s.t.send_bytes(data)
                    if unfinished:
                        time.sleep(0.15)  # past the escape delay, as a pause in typing
                    # A right click on row 24 shows the information page.
                    attempts = 2 if may_lose_click else 1
                    for attempt in range(attempts):
                        s.click(40, 24, button=RIGHT)
                        try:
                            s.wait_for("INFORMACJE O PROGRAMIE",
                                       timeout=0.5 if attempt < attempts - 1 else 5.0)
                            break
                        except AssertionError:
                            if attempt == attempts - 1:
                                self.fail(f"no information page after {data!r}\n"
                                          + "\n".join(s.rows()))
                    s.type(" ")
                    s.wait_table()
                    self.assertEqual(s.rows(), table, f"after {data!r}")
                s.end_with_koniec()
                self.assert_records(d, THIRTY)

    # The page is the mouse's whole world: in a terminal of 120 x 40, presses and releases
    # outside the 80 x 25 page change nothing, and the pointer is not drawn while the mouse is
    # out there.
    def test_clicks_and_releases_outside_the_page_change_nothing(self):
        for term in TERMS:
            with self.subTest(term=term):
                s, d = self.start(term, THIRTY, width=120, height=40)
                table = s.open_table()
                s.click(110, 10, button=RIGHT)      # once deleted a record at the edge
                s.click(40, 35)                     # once sorted by mark
                s.click(95, 28)                     # once scrolled down
                s.click(80, 25, release_at=(95, 28))  # pressed on ▼, released outside
                s.t.press(s.protocol, LEFT, 100, 2)   # pressed outside, released on ▲
                s.t.drag(s.protocol, LEFT, 80, 2)
                s.t.release(s.protocol, LEFT, 80, 2)
                s.t.send(tmuxterm.wheel(s.protocol, 1, 100, 10))
                s.click(40, 24, button=RIGHT)       # then a click on the page still counts
                s.wait_for("INFORMACJE O PROGRAMIE")
                s.type(" ")
                rows = s.wait_table()
                self.assertEqual(rows[:25], table[:25])
                self.assertEqual([r[80:].strip() for r in rows], [""] * 40)
                self.assertEqual([r.strip() for r in rows[25:]], [""] * 15)
                s.end_with_koniec()
                self.assert_records(d, THIRTY)

    def test_pointer_follows_the_mouse_and_hides_outside_the_page(self):
        for term in TERMS:
            with self.subTest(term=term):
                s, _ = self.start(term, THIRTY, width=120, height=40)
                s.open_table()
                for cell in ((10, 5), (11, 5), (40, 12), (80, 25), (1, 1)):
                    s.t.send(tmuxterm.motion(s.protocol, *cell))
                    s.wait_until(lambda: reversed_cells(s.cells()) == [cell],
                                 f"the pointer at {cell}")
                s.t.send(tmuxterm.motion(s.protocol, 100, 30))
                s.wait_until(lambda: reversed_cells(s.cells()) == [], "no pointer")
                s.t.send(tmuxterm.motion(s.protocol, 30, 20))
                s.wait_until(lambda: reversed_cells(s.cells()) == [(30, 20)], "the pointer back")
                s.end_with_koniec()

    @staticmethod
    def console_rows(stream):
        """Rows 12 and 13 of the console window (37 cells) after writing the stream."""
        lines = [stream[i:i + 37] for i in range(0, len(stream), 37)]
        if len(stream) % 37 == 0:
            lines.append("")
        lines = [""] * 2 + lines
        return [line.ljust(37) for line in lines[-2:]]

    def finish_add(self, s):
        """The eight answers after the symbol; back on the table."""
        rest = ("npn", "1", "2", "3", "4", "x", "5", "f")
        for prompt, text in zip(ADD_PROMPTS[1:], rest):
            s.answer(prompt, text)
        s.wait_for(ADD_PROMPTS[-1], gone=True)
        return s.wait_table()

    def assert_symbol_stored(self, directory, symbol):
        records, _ = records_of(directory)
        self.assertEqual(len(records), 1)
        self.assertEqual(decode_record(records[0])["symbol"], symbol)
        self.assertEqual(records[0][0], len(symbol.encode("cp852")))

    def test_long_paste_into_a_prompt(self):
        paste = "q1w2e3r4t5" + "y" * 10230  # 10 KB; Caps Lock makes it capitals
        line = paste.upper()[:126]          # what the typed line can hold
        for term in TERMS:
            with self.subTest(term=term):
                s, d = self.start(term)
                before = s.open_table()
                s.click(40, 1)
                s.wait_for("symbol:")
                s.type(paste)
                want = self.console_rows("symbol:" + line)
                s.wait_until(lambda: [r[21:58] for r in s.rows()[11:13]] == want,
                             "the first 126 characters echoed")
                rows = s.rows()
                # The echo stays inside the box; the box and the table around it stay.
                self.assertEqual([r[19:60] for r in rows[9:15]],
                                 ["╔" + "═" * 39 + "╗", "║" + " " * 39 + "║",
                                  "║ " + want[0] + " ║", "║ " + want[1] + " ║",
                                  "║" + " " * 39 + "║", "╚" + "═" * 39 + "╝"])
                self.assertEqual(rows[:9] + rows[15:], before[:9] + before[15:])
                s.type("\r")
                rows = self.finish_add(s)
                self.assertEqual(rows[2][:11].strip(), "Q1W2E3R4T5")
                self.assert_symbol_stored(d, "Q1W2E3R4T5")
                s.end_with_koniec()

    def test_resize_in_the_middle_of_a_prompt(self):
        for term in TERMS:
            with self.subTest(term=term):
                s, d = self.start(term)
                s.open_table()
                s.click(40, 1)
                s.wait_for("symbol:")
                s.type("ab")
                s.wait_for("symbol:AB")
                s.t.resize(70, 20)
                s.wait_for(TOO_SMALL)
                s.type("c")  # kept for when the window is large enough again
                s.t.resize(80, 25)
                rows = s.wait_for("symbol:ABC")
                self.assertEqual([r[19:60] for r in rows[9:15]],
                                 ["╔" + "═" * 39 + "╗", "║" + " " * 39 + "║",
                                  "║ " + "symbol:ABC".ljust(37) + " ║", "║ " + " " * 37 + " ║",
                                  "║" + " " * 39 + "║", "╚" + "═" * 39 + "╝"])
                self.assertTrue(rows[0].strip().startswith("WYSZUKAJ"), rows[0])
                self.assertFalse(any("Powiększ" in r for r in rows), "\n".join(rows))
                s.type("\r")
                self.finish_add(s)
                self.assert_symbol_stored(d, "ABC")
                s.end_with_koniec()

    def test_nul_bytes_and_invalid_utf8_in_a_prompt(self):
        # Every byte that is no character is dropped on its own; what follows it still counts.
        typed = (b"a\x00b"              # NUL
                 b"\xffcd"              # a byte that never starts a character
                 b"\xc3e"               # a sequence cut short by a plain letter
                 b"\xed\xa0\x80f"       # a surrogate
                 b"\xc0\xafg"           # an overlong form
                 b"\xff\xc5\x82")       # then a Polish letter, ł
        for term in TERMS:
            with self.subTest(term=term):
                s, d = self.start(term)
                s.open_table()
                s.click(40, 1)
                s.wait_for("symbol:")
                s.t.send_bytes(typed)
                s.wait_for("symbol:ABCDEFGŁ")
                s.type("\r")
                rows = self.finish_add(s)
                self.assertEqual(rows[2][:11].strip(), "ABCDEFGŁ")
                self.assert_symbol_stored(d, "ABCDEFGŁ")
                s.end_with_koniec()

    # 8. A data file that cannot be used: the message in the box, exit code 1.
    def assert_unusable_message(self, s):
        rows = s.wait_for(UNUSABLE[:37])
        self.assertEqual(rows[11][21:58], UNUSABLE[:37])
        self.assertEqual(rows[12][21:58].rstrip(), UNUSABLE[37:])

    def test_data_file_that_is_a_directory(self):
        for term in TERMS:
            for ending in ("key", "click"):
                with self.subTest(term=term, ending=ending):
                    d = self.directory()
                    os.mkdir(os.path.join(d, DATA))
                    s, _ = self.start(term, directory=d)
                    s.wait_title_page()
                    s.type(" ")
                    self.assert_unusable_message(s)
                    if ending == "key":
                        s.type(" ")
                    else:
                        s.click(40, 20)
                    s.assert_ended(1)
                    self.assertTrue(any(UNUSABLE[:37] in r for r in s.rows()))
                    self.assertEqual(os.listdir(d), [DATA])
                    self.assertEqual(os.listdir(os.path.join(d, DATA)), [])

    def test_second_program_in_the_same_directory(self):
        for term in TERMS:
            with self.subTest(term=term):
                first, d = self.start(term, SMALL_CATALOGUE)
                first.open_table()
                second = Session(self, term, d)
                second.wait_title_page()
                second.type(" ")
                self.assert_unusable_message(second)
                second.type(" ")
                second.assert_ended(1)
                self.assert_records(d, SMALL_CATALOGUE)
                # The first one goes on undisturbed.
                first.click(80, 25)
                first.wait_row(3, lambda r: r.startswith("ĄĆĘŁŃÓŚŹŻ"), "record 1 on row 3")
                first.end_with_koniec()
                self.assert_records(d, SMALL_CATALOGUE)


if __name__ == "__main__":
    unittest.main()
