#!/usr/bin/python3
"""What the terminal host guarantees, seen through the real program in a real terminal (tmux):
the first page appears, clicks arrive in both mouse protocols and count at the release cell,
Polish letters typed as UTF-8 arrive, a too-small window shows its message and the page comes
back after it, and every way out leaves the terminal usable with the right exit code.

Run: /usr/bin/python3 tests/e2e/test_terminal_host.py [path/to/tranzyst]
(without the path: TRANZYST_BIN, else build/tranzyst)
"""

import os
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxterm  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = tmuxterm.program_from_command_line(os.path.join(ROOT, "build", "tranzyst"))
TERMS = ("xterm-256color", "tmux-256color")  # SGR and X10 mouse reports


@unittest.skipUnless(os.access(BINARY, os.X_OK), f"no program at {BINARY}")
class TerminalHostTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="tranzyst-e2e-")
        self.terminals = []

    def tearDown(self):
        for t in self.terminals:
            t.close()
        self.directory.cleanup()

    def start(self, term):
        t = tmuxterm.Terminal(BINARY, term=term, cwd=self.directory.name)
        self.terminals.append(t)
        return t

    def assert_restored(self, t, want_code):
        self.assertEqual(t.wait_exit(), want_code)
        flags = t.stty_flags()
        for flag in ("echo", "icanon", "isig", "icrnl", "opost"):
            self.assertIn(flag, flags, t.stty())
        self.assertEqual(t.flags(), {"mouse_standard_flag": 0, "mouse_button_flag": 0,
                                     "mouse_all_flag": 0, "mouse_sgr_flag": 0,
                                     "alternate_on": 0})

    def wait_for_title_page(self, t, timeout=5.0):
        # The title page is coloured blocks without text: wait for coloured backgrounds.
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(c.bg not in (None, 0) for row in t.cells() for c in row):
                return
            time.sleep(0.05)
        self.fail("no title page:\n" + "\n".join(t.text()))

    def open_table(self, term):
        t = self.start(term)
        self.wait_for_title_page(t)
        self.assertEqual(t.flags()["alternate_on"], 1)
        t.send(" ")
        t.wait_for("INFORMACJE O PROGRAMIE")
        t.click(tmuxterm.PROTOCOL_OF_TERM[term], 40, 12)
        t.wait_for("WYSZUKAJ")
        t.wait_for("STRONA INFORMACYJNA")
        return t

    def test_click_counts_at_release_cell_in_both_protocols(self):
        for term in TERMS:
            with self.subTest(term=term):
                t = self.open_table(term)
                protocol = tmuxterm.PROTOCOL_OF_TERM[term]
                # Pressed on the symbol column's title, released on "KONIEC": the end command.
                t.press(protocol, tmuxterm.LEFT, 5, 2)
                t.release(protocol, tmuxterm.LEFT, 60, 1)
                t.wait_for("WYSZUKAJ", gone=True)
                self.wait_for_title_page(t)
                t.send(" ")
                self.assert_restored(t, 0)

    def test_drag_ends_where_the_button_comes_up(self):
        for term in TERMS:
            with self.subTest(term=term):
                t = self.open_table(term)
                protocol = tmuxterm.PROTOCOL_OF_TERM[term]
                t.press(protocol, tmuxterm.LEFT, 10, 10)
                for column in (20, 40, 60):
                    t.drag(protocol, tmuxterm.LEFT, column, 1)
                t.release(protocol, tmuxterm.LEFT, 60, 1)
                self.wait_for_title_page(t)
                t.send(" ")
                self.assert_restored(t, 0)

    def test_polish_letters_arrive_in_caps(self):
        for term in TERMS:
            with self.subTest(term=term):
                t = self.open_table(term)
                t.click(tmuxterm.PROTOCOL_OF_TERM[term], 40, 1)  # "DOPISZ": a prompt opens
                t.wait_for("symbol:")
                # Caps Lock is on while the program runs, so letters arrive as capitals.
                t.send("zażółć")
                t.wait_for("ZAŻÓŁĆ")
                os.kill(t.program_pid(), signal.SIGTERM)
                self.assert_restored(t, 128 + signal.SIGTERM)

    def test_too_small_window_and_back(self):
        t = self.open_table("xterm-256color")
        t.resize(70, 20)
        t.wait_for("Powiększ okno terminala do 80 × 25 znaków")
        t.wait_for("WYSZUKAJ", gone=True)
        t.resize(80, 25)
        t.wait_for("WYSZUKAJ")
        rows = t.wait_for("STRONA INFORMACYJNA")
        self.assertFalse(any("Powiększ" in r for r in rows), "\n".join(rows))
        os.kill(t.program_pid(), signal.SIGHUP)
        self.assert_restored(t, 128 + signal.SIGHUP)

    def test_ending_signals_restore_the_terminal(self):
        for term in TERMS:
            for signo in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
                with self.subTest(term=term, signal=signo):
                    t = self.open_table(term)
                    os.kill(t.program_pid(), signo)
                    self.assert_restored(t, 128 + signo)


if __name__ == "__main__":
    unittest.main()
