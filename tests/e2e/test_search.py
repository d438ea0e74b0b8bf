#!/usr/bin/python3
"""The search's range and narrowing answers and the progress row of long work, in a real
terminal (tmux): a user narrows a catalogue down in three searches and sees exactly the hits on
top in yellow, and a sort of five million records shows its progress in row 24, which is
blank again once the sort is done, and a click made meanwhile is not carried out.

Run: /usr/bin/python3 tests/e2e/test_search.py [path/to/tranzyst]
(without the path: TRANZYST_BIN, else build/tranzyst)
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_program as tp  # noqa: E402  (takes the program's path off the command line)
import tmuxterm  # noqa: E402

LEFT = tp.LEFT
WHITE, YELLOW, BLACK = tp.WHITE, tp.YELLOW, tp.BLACK

# (symbol, type, voltage, current, package, price)
PARTS = [
    ("BC547", "NPN", 45, "0.1", "TO-92", "0.25"),
    ("TIP31C", "NPN", 100, "3", "TO220", "1.2"),
    ("BD139", "NPN", 80, "1.5", "TO126", "0.9"),
    ("TIP32C", "PNP", 100, "3", "TO220", "1.3"),
    ("2N3055", "NPN", 60, "15", "TO-3", "4.5"),
    ("BD140", "PNP", 80, "1.5", "TO126", "0.95"),
    ("TIP41C", "NPN", 100, "6", "TO220", "1.1"),
    ("BC337", "NPN", 45, "0.8", "TO-92", "0.2"),
    ("2N2222", "NPN", 40, "0.8", "TO-18", "0.5"),
    ("MJE340", "NPN", 300, "0.5", "TO126", "0.6"),
]
CATALOGUE = [tp.make_record(symbol=s, type=t, voltage=v, current=c, package=p, price=pr)
             for s, t, v, c, p, pr in PARTS]

# Title cells of the columns searched, on row 2.
VOLTAGE_TITLE, CURRENT_TITLE, PACKAGE_TITLE = 22, 30, 54

RECORD_SIZE, MARK = tp.RECORD_SIZE, tp.MARK


def move_marked_first(records):
    """The sort by mark: the marked records in their order, then the unmarked ones in the
    order the plain record-by-record move leaves them."""
    records = list(records)
    n = len(records)
    i = 0
    while i < n:
        if records[i][MARK] == 0:
            j = i + 1
            while j < n and records[j][MARK] != 1:
                j += 1
            if j == n:
                break
            records[i], records[j] = records[j], records[i]
        i += 1
    return records


def search(records, matches, narrow):
    """The search as a record-by-record pass: the new marks, then the move to the front."""
    marked = [bytes(r[:MARK]) + bytes([1 if (not narrow or r[MARK] == 1) and matches(r) else 0])
              for r in records]
    return move_marked_first(marked)


def voltage(r):
    return int.from_bytes(r[tp.VOLTAGE:tp.VOLTAGE + 2], "little")


def current(r):
    return tp.decode_real6(r[tp.REALS["current"]:tp.REALS["current"] + 6])


def package(r):
    offset, capacity = tp.TEXTS["package"]
    return r[offset + 1:offset + 1 + min(r[offset], capacity)].decode("cp852")


class SearchTest(unittest.TestCase):
    # The fixture's helpers of the program's scenarios, without their tests.
    setUp = tp.ProgramTest.setUp
    directory = tp.ProgramTest.directory
    start = tp.ProgramTest.start
    assert_colour = tp.ProgramTest.assert_colour
    assert_records = tp.ProgramTest.assert_records

    def search(self, s, title_column, prompt, answer):
        s.click(13, 1)  # "WYSZUKAJ"
        s.wait_for("WYBIERZ KATEGORIĘ")
        s.click(title_column, 2)
        s.answer(prompt, answer)
        s.wait_for(prompt, gone=True)
        return s.wait_table()

    def assert_top(self, s, records, what):
        """The table shows the file's records in order, the marked ones in yellow on top."""
        expected = [tp.decode_record(r)["symbol"] for r in records]
        s.wait_until(lambda: [row[:11].strip() for row in s.rows()[2:2 + len(records)]] == expected,
                     f"{what}: the records in the order {expected}")
        cells = s.cells()
        for k, r in enumerate(records):
            colour = YELLOW if r[MARK] == 1 else WHITE
            for column in (1, 14):  # the symbol and the type (blanks at a row's end may
                                    # not be captured)
                self.assert_colour(cells[2 + k][column - 1], colour, BLACK,
                                   f"{what}: row {3 + k}, {expected[k]}")

    def test_a_range_search_narrowed_twice(self):
        for term in tp.TERMS:
            with self.subTest(term=term):
                s, d = self.start(term, CATALOGUE)
                s.open_table()
                records = CATALOGUE
                steps = (
                    (VOLTAGE_TITLE, "szukane napięcie:", ">=60", lambda r: voltage(r) >= 60, False),
                    (CURRENT_TITLE, "szukany prąd:", "& >= 1", lambda r: current(r) >= 1, True),
                    # Caps Lock is on: typed small letters arrive as capitals.
                    (PACKAGE_TITLE, "szukana obudowa:", "&to220", lambda r: "TO220" in package(r), True),
                )
                tops = (["TIP31C", "BD139", "TIP32C", "2N3055", "BD140", "TIP41C", "MJE340"],
                        ["TIP31C", "BD139", "TIP32C", "2N3055", "BD140", "TIP41C"],
                        ["TIP31C", "TIP32C", "TIP41C"])
                for (title, prompt, answer, matches, narrow), top in zip(steps, tops):
                    self.search(s, title, prompt, answer)
                    records = search(records, matches, narrow)
                    self.assertEqual([tp.decode_record(r)["symbol"] for r in records
                                      if r[MARK] == 1], top)
                    self.assert_top(s, records, answer)
                    self.assert_records(d, records)
                # A refused answer is asked again; the next one searches.
                s.click(13, 1)
                s.wait_for("WYBIERZ KATEGORIĘ")
                s.click(VOLTAGE_TITLE, 2)
                s.answer("szukane napięcie:", "100..60")
                s.answer("Błędna liczba! szukane napięcie:", "&100")
                s.wait_for("Błędna liczba!", gone=True)
                records = search(records, lambda r: voltage(r) == 100, True)
                self.assert_top(s, records, "&100")
                s.end_with_koniec()
                self.assert_records(d, records)

    def test_z_under_the_pointer_finds_the_replacements(self):
        for term in tp.TERMS:
            with self.subTest(term=term):
                s, d = self.start(term, CATALOGUE)
                s.open_table()
                # BD139 on row 5: the NPN parts of at least 80 V and 1.5 A, cheapest first.
                r = CATALOGUE[2]
                numbers = (lambda x: voltage(x), current,
                           lambda x: tp.decode_real6(x[tp.REALS["power"]:tp.REALS["power"] + 6]),
                           lambda x: tp.decode_real6(x[tp.REALS["frequency"]:tp.REALS["frequency"] + 6]))
                typ = tp.TEXTS["type"][0]

                def replaces(x):
                    return (x[typ:typ + 1 + min(x[typ], 3)] == r[typ:typ + 1 + min(r[typ], 3)]
                            and all(f(x) >= f(r) for f in numbers))

                price = tp.REALS["price"]
                hits = sorted((x for x in CATALOGUE if replaces(x)),
                              key=lambda x: tp.decode_real6(x[price:price + 6]))
                records = ([bytes(x[:MARK]) + b"\x01" for x in hits] +
                           [bytes(x[:MARK]) + b"\x00" for x in CATALOGUE if not replaces(x)])
                self.assertEqual([tp.decode_record(x)["symbol"] for x in hits],
                                 ["BD139", "TIP41C", "TIP31C"])
                s.t.send(tmuxterm.motion(s.protocol, 30, 5))
                s.wait_until(lambda: tp.reversed_cells(s.cells()) == [(30, 5)], "the pointer on row 5")
                s.type("z")  # arrives as Z (Caps Lock)
                s.wait_row(24, lambda row: row.strip() == "Zamienniki BD139: 3.  U ─ cofnij",
                           "the line in row 24")
                self.assert_top(s, records, "Z")
                self.assert_records(d, records)
                # On row 24: the bell, nothing else, and the line is gone with the key.
                bells = s.t.bells()
                s.t.send(tmuxterm.motion(s.protocol, 30, 24))
                s.type("Z")
                s.wait_until(lambda: s.t.bells() > bells, "the bell")
                s.wait_row(24, lambda row: row.strip() == "", "row 24 blank")
                self.assert_records(d, records)
                s.end_with_koniec()
                self.assert_records(d, records)

    def test_a_long_sort_shows_its_progress_in_row_24(self):
        n = 5_000_000
        d = self.directory()
        # Symbols in descending order, so that the sort moves every record.
        base = bytearray(tp.make_record(symbol="S0000000", type="NPN", voltage=45, current="1",
                                        package="TO-92", price="1", company="ELFA"))
        data = bytearray(base * n)
        for i in range(n):
            at = i * RECORD_SIZE + 2
            data[at:at + 7] = b"%07d" % (n - 1 - i)
        with open(os.path.join(d, tp.DATA), "wb") as f:
            f.write(data)
        del data
        s, _ = self.start("xterm-256color", directory=d)
        s.open_table()
        s.click(5, 2)  # "SYMBOL"
        seen = []
        deadline = time.monotonic() + 240
        while time.monotonic() < deadline:
            cells = s.cells()  # one capture for the text and the colours
            rows = ["".join(c.char for c in row) for row in cells]
            if "Sortowanie" in rows[23]:
                if not seen:
                    s.click(40, 1)  # "DOPISZ" while the sort runs: not carried out afterwards
                seen.append((rows[23], cells[23]))
            # Done: row 24 then tells what was done and that U takes it back.
            if rows[2].startswith("S0000000") and rows[23].strip().startswith("Posortowano wg SYMBOL."):
                break
            time.sleep(0.02)
        else:
            self.fail("the sort did not end\n" + "\n".join(s.rows()))
        self.assertTrue(seen, "no progress seen in row 24")
        for row, cells in seen:
            self.assertTrue(row.startswith(" Sortowanie "), row)
            percent = row[69:73].strip()
            self.assertTrue(percent.endswith("%") and 0 <= int(percent[:-1]) <= 100, row)
            full = int(percent[:-1]) * 40 // 100
            self.assertEqual(row[28:68], "█" * full + "░" * (40 - full), row)
            for column in (2, 29, 72):
                self.assert_colour(cells[column - 1], WHITE, BLACK, f"row 24, column {column}")
        self.assertTrue(s.rows()[23].strip().startswith("Posortowano wg SYMBOL."), s.rows()[23])
        time.sleep(0.5)
        self.assertFalse(any("symbol:" in r for r in s.rows()), "the click made while busy was carried out")
        self.assertEqual([r[:8] for r in s.rows()[2:5]], ["S0000000", "S0000001", "S0000002"])
        s.end_with_koniec()


if __name__ == "__main__":
    unittest.main()
