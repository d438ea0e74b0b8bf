#!/usr/bin/python3
"""The habits of a full-screen program, in a real terminal (tmux): F10 on the table ends as
KONIEC does; Ctrl-Z gives the terminal back and stops the program, and `fg` in the shell takes
it over again with its mouse modes and the page repainted; text pasted into a prompt (tmux's
paste-buffer -p, which marks it only when the program asked for bracketed paste) comes as it
stands, Caps Lock or not, with its line ends answering the prompts; the paste marking is asked
for while a prompt reads and given back after. Also the start-up on a file that is no catalogue
and a write past the file-size limit (SIGXFSZ ignored: error 101, the terminal restored).

Run: /usr/bin/python3 tests/e2e/test_habits.py [path/to/tranzyst]
"""

import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_program as program  # noqa: E402  (takes the program's path out of sys.argv)
import tmuxterm  # noqa: E402

TERM = "xterm-256color"
F10 = "\x1b[21~"
CTRL_Z = "\x1a"
PASTE_ON, PASTE_OFF = b"\x1b[?2004h", b"\x1b[?2004l"
MODES_OFF = {"mouse_standard_flag": 0, "mouse_button_flag": 0, "mouse_all_flag": 0,
             "mouse_sgr_flag": 0, "alternate_on": 0}


def descendants(pid):
    """Every process below pid, nearest first."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop(0)
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                children = [int(c) for c in f.read().split()]
        except FileNotFoundError:
            children = []
        found += children
        todo += children
    return found


def process_state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


class HabitsTest(unittest.TestCase):
    def setUp(self):
        if not os.access(program.BINARY, os.X_OK):
            self.skipTest(f"no program at {program.BINARY}")
        if shutil.which("tmux") is None:
            self.skipTest("no tmux")
        self.dir = tempfile.mkdtemp(prefix="tranzyst-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def read(self):
        with open(os.path.join(self.dir, program.DATA), "rb") as f:
            return f.read()

    def record_output(self, t):
        """From now on, every byte the program sends to the terminal, in a file."""
        path = os.path.join(self.dir, "output.bin")
        t._tmux("pipe-pane", "-O", "-t", "e2e", f"cat >> {shlex.quote(path)}")
        return path

    def test_f10_ends_as_koniec(self):
        for term in program.TERMS:
            with self.subTest(term=term):
                program.write_catalogue(self.dir, program.SMALL_CATALOGUE)
                s = program.Session(self, term, self.dir)
                s.open_table()
                s.type(F10)
                s.wait_for("WYSZUKAJ", gone=True)
                s.wait_title_page()
                s.type(" ")
                s.assert_ended(0)
                self.assertEqual([r.strip() for r in s.rows()], [""] * 25)
                self.assertEqual(self.read(), b"".join(program.SMALL_CATALOGUE))

    def test_ctrl_z_suspends_and_fg_resumes(self):
        program.write_catalogue(self.dir, program.THIRTY)
        # An interactive shell with job control, as a user has; the program started from it.
        t = tmuxterm.Terminal("bash --norc --noprofile -i", term=TERM, cwd=self.dir)
        self.addCleanup(t.close)
        t.send("PS1='$ '\r")
        # Alone on its line: a stopped job would let the rest of a list go on.
        t.send(f"{shlex.quote(program.BINARY)}\r")
        s = program.Session.__new__(program.Session)
        s.test, s.term, s.protocol, s.t = self, TERM, "sgr", t
        s.open_table()
        s.click(80, 25)  # one down: T01 on row 3
        s.wait_row(3, lambda r: r.startswith("T01"), "T01 on row 3")
        tranzyst = [p for p in descendants(t.shell_pid())
                    if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(program.BINARY)]
        self.assertEqual(len(tranzyst), 1)
        # Ctrl-Z, then SIGTSTP sent by another program (as `kill -TSTP` does).
        for stop in (lambda: t.send(CTRL_Z), lambda: os.kill(tranzyst[0], signal.SIGTSTP)):
            stop()
            rows = t.wait_for("Stopped")
            # The terminal as on the way out: the shell's screen, no mouse, the cursor shown.
            self.assertEqual(t.flags(), MODES_OFF)
            self.assertTrue(t.cursor_visible())
            self.assertFalse(any("WYSZUKAJ" in r for r in rows))
            self.assertEqual(process_state(tranzyst[0]), "T")
            t.send("fg\r")
            rows = s.wait_table()
            self.assertTrue(rows[2].startswith("T01"), rows[2])
            # The mouse modes asked again, motion reporting included, on the alternate screen.
            s.wait_until(lambda: t.flags()["mouse_all_flag"] == 1, "motion reporting again")
            flags = t.flags()
            self.assertEqual((flags["mouse_sgr_flag"], flags["alternate_on"]), (1, 1))
            s.wait_until(lambda: not t.cursor_visible(), "the cursor hidden again on the table")
        # The mouse works after the resume.
        s.click(80, 25)
        s.wait_row(3, lambda r: r.startswith("T02"), "T02 on row 3")
        s.click(67, 1)  # KONIEC
        s.wait_title_page()
        s.type(" ")
        t.wait_for("WYSZUKAJ", gone=True)
        t.send("echo KOD=$?\r")
        t.wait_for("KOD=0")
        self.assertEqual(t.flags(), MODES_OFF)

    def test_pasted_text_comes_as_it_stands(self):
        program.write_catalogue(self.dir, [])
        s = program.Session(self, TERM, self.dir)
        output = self.record_output(s.t)
        s.open_table()
        # Pasted, the letters stay as they are; typed, Caps Lock swaps them. A line end ends
        # the answer; what follows it in the same paste is dropped by the next prompt's box,
        # as anything typed ahead is.
        answers = [("symbol:", "paste", "2SC5200\nignored"), ("typ:", "type", "npn"),
                   ("napięcie emiter-kolektor:", "paste", "230\n"), ("prąd kolektora:", "type", "15"),
                   ("moc:", "type", "150"), ("częstotliwość graniczna:", "type", "30"),
                   ("obudowa:", "type", "to-264"), ("cena:", "type", "2.5"),
                   ("firma:", "paste", "Łódź-El\n")]
        s.click(40, 1)  # DOPISZ
        for prompt, how, text in answers:
            s.wait_until(lambda: any(r[21:58].startswith(prompt) for r in s.rows()[11:13]),
                         f"the prompt {prompt!r}")
            if how == "paste":
                self.paste(s.t, text)
            else:
                s.type(text + "\r")
        s.wait_for("firma:", gone=True)
        s.wait_table()
        records, _ = program.records_of(self.dir)
        self.assertEqual(len(records), 1)
        fields = program.decode_record(records[0])
        self.assertEqual((fields["symbol"], fields["type"], fields["voltage"], fields["package"],
                          fields["company"]), ("2SC5200", "NPN", 230, "TO-26", "Łódź-El"))
        s.end_with_koniec()
        with open(output, "rb") as f:
            sent = f.read()
        # Asked for at each of the nine prompts and given back after each, and never before the
        # first prompt (the pages and the table do not read lines).
        self.assertEqual((sent.count(PASTE_ON), sent.count(PASTE_OFF)), (9, 9))
        self.assertLess(sent.index(PASTE_ON), sent.index("symbol:".encode()))
        self.assertGreater(sent.rindex(PASTE_OFF), sent.rindex(PASTE_ON))

    def test_a_write_past_the_file_size_limit_is_error_101_with_the_terminal_restored(self):
        program.write_catalogue(self.dir, program.THIRTY)  # 1,770 bytes, past a 1 KiB limit
        command = f"bash -c {shlex.quote('ulimit -f 1; exec ' + shlex.quote(program.BINARY))}"
        s = program.Session.__new__(program.Session)
        s.test, s.term, s.protocol = self, TERM, "sgr"
        s.t = tmuxterm.Terminal(command, term=TERM, cwd=self.dir)
        self.addCleanup(s.t.close)
        s.open_table()
        s.click(40, 1)  # DOPISZ
        for prompt, text in zip(program.ADD_PROMPTS, ["BC547", "npn", "45", "0.1", "0.5", "300",
                                                       "to-92", "0.25", "elfa"]):
            s.answer(prompt, text)
        s.assert_ended(101)
        rows = [r.rstrip() for r in s.rows()]
        # The line at the cursor, in the box, on the last page printed again after the end.
        self.assertTrue(any("Runtime error 101 at 0004:0004." in r for r in rows), "\n".join(rows))
        records, size = program.records_of(self.dir)
        self.assertEqual(records[:30], program.THIRTY)
        self.assertLessEqual(size, 1770)

    def test_a_csv_given_as_the_catalogue_is_refused_untouched_with_exit_code_1(self):
        with open(os.path.join(program.ROOT, "examples", "tranzystory.csv"), "rb") as f:
            csv = f.read()
        with open(os.path.join(self.dir, "tranzystory.csv"), "wb") as f:
            f.write(csv)
        s = program.Session(self, TERM, self.dir, args=("tranzystory.csv",))
        s.wait_title_page()
        s.type(" ")
        message = "Problem z (o)tworzeniem pliku tranzystory.csv"
        rows = s.wait_for(message[:37])
        self.assertEqual(rows[12][21:58].rstrip(), message[37:])
        s.type(" ")
        s.assert_ended(1)
        text = "".join(r.rstrip() for r in s.rows())  # the line on standard error, wrapped
        self.assertIn("tranzyst: tranzystory.csv: to nie wygląda na katalog tranzystorów: "
                      "długość symbolu 115 w rekordzie 1", text)
        self.assertIn("tranzyst-csv import", text)
        with open(os.path.join(self.dir, "tranzystory.csv"), "rb") as f:
            self.assertEqual(f.read(), csv)
        self.assertEqual(sorted(os.listdir(self.dir)), ["tranzystory.csv"])

    def test_the_reason_on_standard_error_comes_in_the_locales_charset(self):
        locales = os.path.join(self.dir, "locales")
        os.mkdir(locales)
        built = subprocess.run(["localedef", "-i", "pl_PL", "-f", "ISO-8859-2",
                                os.path.join(locales, "pl_PL.ISO-8859-2")], capture_output=True)
        if built.returncode != 0:
            self.skipTest("no ISO-8859-2 locale can be built here")
        work = os.path.join(self.dir, "work")
        os.mkdir(work)
        with open(os.path.join(program.ROOT, "examples", "tranzystory.csv"), "rb") as f:
            csv = f.read()
        with open(os.path.join(work, "tranzystory.csv"), "wb") as f:
            f.write(csv)
        command = f"{shlex.quote(program.BINARY)} tranzystory.csv 2>../stderr.txt"
        s = program.Session.__new__(program.Session)
        s.test, s.term, s.protocol = self, TERM, "sgr"
        s.t = tmuxterm.Terminal(command, term=TERM, cwd=work,
                                env={"LOCPATH": locales, "LC_ALL": "pl_PL.ISO-8859-2"})
        self.addCleanup(s.t.close)
        s.wait_title_page()
        s.type(" ")
        s.wait_for("Problem z (o)tworzeniem pliku")
        s.type(" ")
        self.assertEqual(s.t.wait_exit(), 1)
        with open(os.path.join(self.dir, "stderr.txt"), "rb") as f:
            line = f.read()
        want = ("tranzyst: tranzystory.csv: to nie wygląda na katalog tranzystorów: "
                "długość symbolu 115 w rekordzie 1").encode("iso-8859-2")
        self.assertTrue(line.startswith(want), line)
        self.assertTrue(line.endswith(b"\n") and line.count(b"\n") == 1, line)

    def paste(self, t, text):
        t._tmux("set-buffer", "-b", "habits", text)
        t._tmux("paste-buffer", "-p", "-d", "-b", "habits", "-t", "e2e")


if __name__ == "__main__":
    unittest.main()
