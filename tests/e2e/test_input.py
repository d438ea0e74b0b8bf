#!/usr/bin/python3
"""Keys and the wheel of the real program in a real terminal (tmux): every escape sequence of
the keys without a character, in the forms xterm and tmux send, puts nothing into a typed line;
on the table screen the wheel and the keys Up, Down, PgUp, PgDn, Home, End and F1 move through
the table (or show the information page); under a locale that is not UTF-8, typed Polish
letters that it cannot read sound the bell and put nothing into the line.

Run: /usr/bin/python3 tests/e2e/test_input.py [path/to/tranzyst]
(without the path: TRANZYST_BIN, else build/tranzyst)
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_program  # noqa: E402  (takes the program's path off the command line)
import tmuxterm  # noqa: E402
from test_program import THIRTY, TERMS, Session, decode_record, records_of  # noqa: E402

ESC = "\x1b"
# Keys without a character as xterm sends them (cursor keys in both modes) and as tmux and
# screen send them (VT220 forms), with the Linux console's F1 and a few with modifiers.
XTERM_KEYS = ["[H", "[F", "OH", "OF", "[2~", "[3~", "OP", "OQ", "OR", "OS", "[15~", "[17~",
              "[18~", "[19~", "[20~", "[21~", "[23~", "[24~", "[A", "[B", "[C", "[D",
              "OA", "OB", "OC", "OD", "[1;5C", "[1;2H", "[5~", "[6~"]
TMUX_KEYS = ["[1~", "[4~", "[2~", "[3~", "[11~", "[12~", "[13~", "[14~", "[[A", "[[E",
             "[5~", "[6~", "[1;5D", "[99~", "[E", "[Z"]


class InputTest(unittest.TestCase):
    def setUp(self):
        if not os.access(test_program.BINARY, os.X_OK):
            self.skipTest(f"no program at {test_program.BINARY}")

    def start(self, term, records, env=None):
        d = self.directory = test_program.ProgramTest.directory(self, records)
        return Session(self, term, d, env=env), d

    def symbol_of_first(self, d):
        records, _ = records_of(d)
        return decode_record(records[0])["symbol"]

    def edit_first_symbol(self, s, pieces):
        """Edits record 0's symbol, sending each piece on its own (so that no sequence is
        split between two writes of the terminal), then Enter."""
        s.click(5, 3)
        s.wait_for("podaj symbol:")
        for piece in pieces:
            s.t.send(piece)
        s.type("\r")
        s.wait_for("podaj symbol:", gone=True)
        return s.wait_table()

    def test_keys_without_a_character_put_nothing_into_a_line(self):
        letters = "abcdefghij"
        for term in TERMS:
            for name, keys in (("xterm", XTERM_KEYS), ("tmux", TMUX_KEYS)):
                with self.subTest(term=term, keys=name):
                    s, d = self.start(term, THIRTY)
                    s.open_table()
                    # Three sequences after each letter; Caps Lock makes the letters capitals.
                    pieces = []
                    for i, letter in enumerate(letters):
                        pieces.append(letter)
                        pieces += [ESC + k for k in keys[3 * i:3 * i + 3]]
                    rows = self.edit_first_symbol(s, pieces)
                    self.assertEqual(rows[2][:11].strip(), "ABCDEFGHIJ")
                    self.assertEqual(self.symbol_of_first(d), "ABCDEFGHIJ")
                    self.assertEqual(rows[3][:3], "T01")  # the table did not move
                    s.end_with_koniec()

    def test_wheel_and_keys_move_through_the_table(self):
        def on_row_3(s, symbol):
            s.wait_row(3, lambda r: r.startswith(symbol), f"{symbol} on row 3")

        for term in TERMS:
            with self.subTest(term=term):
                s, _ = self.start(term, THIRTY)
                s.open_table()
                for _ in range(3):
                    s.t.send(tmuxterm.wheel(s.protocol, 1, 40, 12))
                on_row_3(s, "T03")
                s.t.send(tmuxterm.wheel(s.protocol, -1, 40, 12))
                on_row_3(s, "T02")
                for _ in range(40):  # far past the end: the last record stays on row 3
                    s.t.send(tmuxterm.wheel(s.protocol, 1, 10, 20))
                on_row_3(s, "T29")
                home, end = ("[1~", "[4~") if term.startswith("tmux") else ("[H", "[F")
                steps = ((home, "T00"), ("[6~", "T21"), ("[6~", "T29"), ("[5~", "T08"),
                         (end, "T09"), ("OB", "T10"), ("[B", "T11"), ("[A", "T10"),
                         ("OA", "T09"), (home, "T00"), ("[A", "T00"))
                for key, symbol in steps:
                    s.t.send(ESC + key)
                    on_row_3(s, symbol)
                rows = s.rows()
                self.assertEqual([r[:3] for r in rows[2:23]], [f"T{i:02d}" for i in range(21)])
                s.t.send(ESC + "OP")  # F1
                s.wait_for("INFORMACJE O PROGRAMIE")
                s.type(" ")
                s.wait_table()
                s.end_with_koniec()

    def test_letters_a_locale_cannot_read_sound_the_bell(self):
        for term in TERMS:
            with self.subTest(term=term):
                s, d = self.start(term, THIRTY, env={"LANG": "C"})
                s.open_table()
                s.wait_until(lambda: s.t.bells() >= 1, "the bell of the start")
                time.sleep(0.3)
                before = s.t.bells()
                s.click(5, 3)
                s.wait_for("podaj symbol:")
                s.t.send("za")
                s.wait_for("podaj symbol:ZA")
                s.t.send("ź")
                s.wait_until(lambda: s.t.bells() > before, "a bell for the letter")
                s.t.send("x\r")
                s.wait_for("podaj symbol:", gone=True)
                s.wait_table()
                self.assertEqual(self.symbol_of_first(d), "ZAX")
                s.end_with_koniec()


if __name__ == "__main__":
    unittest.main()
