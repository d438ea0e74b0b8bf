#!/usr/bin/python3
"""The command line of the real program in a real terminal (tmux): `tranzyst FILE` works on
that file (created when missing) and leaves ./tranzyst.dat alone, a file that cannot be used is
named in the message (and the reason given on standard error), and an unknown option or two files give the usage line and exit code 2
without the terminal being touched.

Run: /usr/bin/python3 tests/e2e/test_command_line.py [path/to/tranzyst]
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_program as program  # noqa: E402  (takes the program's path out of sys.argv)

TERM = "xterm-256color"
USAGE = "użycie: tranzyst [PLIK] | --help | --version"


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        if not os.access(program.BINARY, os.X_OK):
            self.skipTest(f"no program at {program.BINARY}")
        if shutil.which("tmux") is None:
            self.skipTest("no tmux")
        self.dir = tempfile.mkdtemp(prefix="tranzyst-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_the_file_named_is_the_catalogue(self):
        program.write_catalogue(self.dir, program.SMALL_CATALOGUE)  # ./tranzyst.dat
        before = self.read("tranzyst.dat")
        os.mkdir(self.path("sub"))
        with open(self.path("sub/other.dat"), "wb") as f:
            f.write(b"".join(program.THIRTY[:3]))
        s = program.Session(self, TERM, self.dir, args=("sub/other.dat",))
        rows = s.open_table()
        self.assertEqual([r[:11].strip() for r in rows[2:6]], ["T00", "T01", "T02", ""])
        s.click(79, 4)  # marks T01
        # The row turns yellow once the program is back waiting: a click made while it is
        # still busy would be dropped.
        yellow = program.PC_TO_TERMINAL[program.YELLOW]
        s.wait_until(lambda: s.cells()[3][0].fg == yellow, "T01 shown marked")
        s.end_with_koniec()
        records = [self.read("sub/other.dat")[i * 59:(i + 1) * 59] for i in range(3)]
        self.assertEqual([r[program.MARK] for r in records], [0, 1, 0])
        self.assertEqual(self.read("tranzyst.dat"), before)
        self.assertEqual(sorted(os.listdir(self.dir)), ["sub", "tranzyst.dat"])
        # The change's undo is kept beside the catalogue it was made on.
        self.assertEqual(sorted(os.listdir(self.path("sub"))), ["other.dat", "other.dat-undo"])

    def test_a_missing_file_is_created_empty_there(self):
        s = program.Session(self, TERM, self.dir, args=("nowy.dat",))
        rows = s.open_table()
        self.assertEqual([r.strip() for r in rows[2:23]], [""] * 21)
        s.end_with_koniec()
        self.assertEqual(os.listdir(self.dir), ["nowy.dat"])
        self.assertEqual(self.read("nowy.dat"), b"")

    def test_a_file_that_cannot_be_used_is_named_in_the_message(self):
        os.mkdir(self.path("katalog.dat"))
        s = program.Session(self, TERM, self.dir, args=("katalog.dat",))
        s.wait_title_page()
        s.type(" ")
        message = "Problem z (o)tworzeniem pliku katalog.dat"
        rows = s.wait_for(message[:37])
        # The box's console window wraps the message at its right edge, as with tranzyst.dat.
        self.assertEqual(rows[11][21:58], message[:37])
        self.assertEqual(rows[12][21:58].rstrip(), message[37:])
        s.type(" ")
        s.assert_ended(1)
        self.assertEqual(os.listdir(self.dir), ["katalog.dat"])
        # Once the terminal is restored, standard error says why, below the last page.
        rows = [r.rstrip() for r in s.rows()]
        reason = "tranzyst: katalog.dat: to nie jest zwykły plik"
        self.assertIn(reason, rows)
        self.assertGreater(rows.index(reason), 12)

    def test_arguments_not_understood_exit_2_with_the_usage_line(self):
        for args, reason in ((("-x",), "nieznana opcja -x"),
                             (("a", "b"), "za dużo argumentów")):
            with self.subTest(args=args):
                s = program.Session(self, TERM, self.dir, args=args)
                s.wait_for(f"tranzyst: {reason}")  # tmux may show it after the exit is known
                s.assert_ended(2)
                rows = [r.rstrip() for r in s.rows()]
                self.assertEqual(rows[0], f"tranzyst: {reason}; {USAGE}")
                self.assertEqual(rows[1:], [""] * (len(rows) - 1))
                self.assertEqual(os.listdir(self.dir), [])


if __name__ == "__main__":
    unittest.main()
