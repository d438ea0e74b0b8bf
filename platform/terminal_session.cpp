// The terminal host's session: takes the terminal over at start (raw keys, no echo, ncurses
// on the alternate screen) and gives it back in its user's modes on every way out:
// EndProcess, exit(), an ending signal (terminal_signals.cpp), a crash, an uncaught exception.
// A terminal it cannot use ends the process before anything else with one line and code 1.
// The bytes that restore the terminal are prepared at start, so a signal handler can send them.
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/host.h"
#include "platform/locale_text.h"
#include "platform/music.h"
#include "platform/terminal.h"

namespace platform {
namespace terminal {

Flags g_flags;

namespace {

struct Session {
  termios saved_termios;
  bool saved_termios_ok = false;
  char restore_tail[256];  // sgr0, cnorm, rmkx, rmcup of this terminal
  std::size_t restore_tail_length = 0;
  SCREEN* screen = nullptr;
  // Lines for standard error once the terminal is the user's again (AddExitNote); a fixed
  // buffer, so that the signal handlers can write them too.
  char exit_notes[4096];
  std::size_t exit_notes_length = 0;
  volatile sig_atomic_t exit_notes_written = 0;
};
Session g_session;

void AtExitGuard() {
  g_flags.exiting = 1;
  RestoreTerminal();
  WriteExitNotes();
}

void OnTerminate() {
  g_flags.exiting = 1;
  RestoreTerminal();
  WriteExitNotes();
  const std::string text = TextForLocale("tranzyst: nieoczekiwany wyjątek\n");
  WriteAll(STDERR_FILENO, text.data(), text.size());
  std::abort();
}

[[noreturn]] void FailStart(const std::string& reason) {
  std::string line = TextForLocale("tranzyst: potrzebny jest terminal tekstowy: " + reason + "\n");
  WriteAll(STDERR_FILENO, line.data(), line.size());
  std::exit(1);
}

void AppendRestoreTail(const char* capability) {
  const char* text = nullptr;
  if (!Capability(capability, text)) return;
  std::size_t length = std::strlen(text);
  if (g_session.restore_tail_length + length >= sizeof g_session.restore_tail) return;
  std::memcpy(g_session.restore_tail + g_session.restore_tail_length, text, length);
  g_session.restore_tail_length += length;
}

}  // namespace

void WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that is gone: nothing more can be done
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

void WriteOut(const char* text) { WriteAll(STDOUT_FILENO, text, std::strlen(text)); }

void WriteExitNotes() {
  if (g_session.exit_notes_written) return;
  g_session.exit_notes_written = 1;
  WriteAll(STDERR_FILENO, g_session.exit_notes, g_session.exit_notes_length);
}

void EmergencyRestore() {
  if (!g_flags.taken) return;
  g_flags.taken = 0;
  if (g_flags.paste_on) WriteAll(STDOUT_FILENO, kPasteOff, sizeof kPasteOff - 1);
  if (g_flags.motion_on) WriteAll(STDOUT_FILENO, kMotionOff, sizeof kMotionOff - 1);
  if (g_flags.mouse_on) WriteAll(STDOUT_FILENO, kMouseOff, sizeof kMouseOff - 1);
  if (g_flags.cursor_shape_sent) WriteAll(STDOUT_FILENO, kUserCursor, sizeof kUserCursor - 1);
  WriteAll(STDOUT_FILENO, g_session.restore_tail, g_session.restore_tail_length);
  if (g_session.saved_termios_ok) tcsetattr(STDIN_FILENO, TCSANOW, &g_session.saved_termios);
}

namespace {
// The user's modes back, the program's asked of ncurses kept for Suspend to ask again.
void GiveBack() {
  if (g_flags.paste_on) WriteOut(kPasteOff);
  if (g_flags.mouse_on) mousemask(0, nullptr);
  attrset(A_NORMAL);
  curs_set(1);
  endwin();  // sends the terminal's own exit sequence (the tail is for when it cannot run)
  if (g_flags.motion_on) WriteOut(kMotionOff);
  if (g_flags.mouse_on) WriteOut(kMouseOff);
  if (g_flags.cursor_shape_sent) WriteOut(kUserCursor);
  if (g_session.saved_termios_ok) tcsetattr(STDIN_FILENO, TCSANOW, &g_session.saved_termios);
}
}  // namespace

void RestoreTerminal() {
  if (!g_flags.taken) return;
  EnterHost();
  GiveBack();
  g_flags.taken = 0;
  LeaveHost();
}

void Suspend() {
  g_flags.suspend = 0;
  if (!g_flags.taken || g_flags.exiting) return;
  HostCall call;
  def_prog_mode();
  GiveBack();
  g_flags.taken = 0;
  // Stopped here with the default action, as any program is; in a process group without job
  // control (no shell to continue it) the signal is discarded and the program goes on.
  struct sigaction previous {};
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &previous);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &previous, nullptr);
  // Continued: the user's modes may have changed meanwhile, and are the ones to restore.
  g_session.saved_termios_ok = tcgetattr(STDIN_FILENO, &g_session.saved_termios) == 0;
  reset_prog_mode();
  g_flags.taken = 1;
  const bool mouse = g_flags.mouse_on != 0;
  g_flags.mouse_on = 0;
  g_flags.motion_on = 0;
  g_flags.cursor_shape_sent = 0;
  if (mouse) g_flags.mouse_on = AskForMouse() ? 1 : 0;
  if (g_flags.paste_on) WriteOut(kPasteOn);
  clearok(curscr, TRUE);
  OnResize();
  Present();
}

bool Capability(const char* name, const char*& value) {
  char* text = tigetstr(name);
  if (text == nullptr || text == reinterpret_cast<char*>(-1)) return false;
  value = text;
  return true;
}

}  // namespace terminal

using namespace terminal;

void HostStart() {
  std::setlocale(LC_ALL, "");
  InitGlyphs();
  InitInput();
  if (!isatty(STDIN_FILENO)) FailStart("standardowe wejście nie jest terminalem");
  if (!isatty(STDOUT_FILENO)) FailStart("standardowe wyjście nie jest terminalem");
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') FailStart("zmienna TERM nie jest ustawiona");
  g_session.saved_termios_ok = tcgetattr(STDIN_FILENO, &g_session.saved_termios) == 0;

  g_session.screen = newterm(nullptr, stdout, stdin);
  if (g_session.screen == nullptr) FailStart(std::string("nieznany rodzaj terminala TERM=") + term);
  set_term(g_session.screen);
  const char* unused = nullptr;
  if (!Capability("cup", unused)) {
    endwin();
    FailStart(std::string("terminal TERM=") + term + " nie umie ustawiać kursora");
  }
  g_flags.taken = 1;
  EnterHost();
  raw();
  noecho();
  // Keys and mouse reports are decoded by the host itself (input_decoder.h), whole and
  // whatever the terminal definition lists, so ncurses hands over the bytes as they come.
  keypad(stdscr, FALSE);
  nodelay(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  InitScreen();
  AppendRestoreTail("sgr0");
  AppendRestoreTail("cnorm");
  AppendRestoreTail("rmkx");
  AppendRestoreTail("rmcup");
  InstallSignals();
  static bool guards_installed = false;
  if (!guards_installed) {
    std::atexit(AtExitGuard);
    std::set_terminate(OnTerminate);
    guards_installed = true;
  }
  LeaveHost();
}

void AddExitNote(const char* utf8) {
  // Converted now: a signal handler can only write the bytes as they stand.
  const std::string line = TextForLocale(utf8);
  const std::size_t length = line.size();
  if (g_session.exit_notes_length + length + 1 > sizeof g_session.exit_notes) return;
  std::memcpy(g_session.exit_notes + g_session.exit_notes_length, line.data(), length);
  g_session.exit_notes[g_session.exit_notes_length + length] = '\n';
  g_session.exit_notes_length += length + 1;
}

void EndProcess(int code, bool show_last_page) {
  static bool ending = false;
  if (ending) _exit(code);
  ending = true;
  if (g_flags.taken) Present();
  g_flags.exiting = 1;
  RestoreTerminal();
  if (show_last_page) PrintPage();
  WriteExitNotes();
  // The terminal is the user's again; a fade under way ends before the process does.
  EndMusicNow();
  std::exit(code);
}

}  // namespace platform
