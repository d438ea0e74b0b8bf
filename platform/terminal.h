// The terminal host's parts and what they share; included only by platform/terminal_*.cpp.
// terminal_session.cpp takes the terminal over and gives it back on every way out;
// terminal_signals.cpp catches the signals that end or interrupt the program;
// terminal_screen.cpp presents the page; terminal_input.cpp turns terminal input into mouse
// state and keys. Each file keeps its state in one struct; the flags that signal handlers read
// are plain sig_atomic_t, in one struct of their own.
#pragma once

#include <curses.h>
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::terminal {

// ---- What the signal handlers share with the rest (terminal_session.cpp) ----------------
// The flags that signal handlers and the host both read and write: plain sig_atomic_t.
struct Flags {
  volatile sig_atomic_t taken = 0;              // the terminal is in our modes
  volatile sig_atomic_t mouse_on = 0;           // mouse reporting asked of the terminal
  volatile sig_atomic_t motion_on = 0;          // motion reporting asked (written by us, not ncurses)
  volatile sig_atomic_t cursor_shape_sent = 0;  // the underline shape was sent
  volatile sig_atomic_t paste_on = 0;           // bracketed paste asked of the terminal
  volatile sig_atomic_t exiting = 0;            // a way out is under way; signals no longer matter
  volatile sig_atomic_t exit_signal = 0;        // an ending signal came while inside ncurses
  volatile sig_atomic_t break_armed = 0;        // Ctrl-C or SIGINT since the last ClearBreak
  volatile sig_atomic_t suspend = 0;            // SIGTSTP came: suspend at the next input read
};
extern Flags g_flags;

// ---- Session (terminal_session.cpp) ------------------------------------------------------
// Async-signal-safe: only write() and tcsetattr() on bytes prepared at start-up.
void EmergencyRestore();
// The orderly restore, outside signal handlers.
void RestoreTerminal();
// Ctrl-Z or SIGTSTP: the terminal restored as on the way out, the process stopped; once it is
// continued, the terminal taken over again, the mouse, motion, cursor shape and paste modes
// asked again, and the whole page sent. Outside signal handlers, on the main thread.
void Suspend();
void WriteAll(int fd, const char* data, std::size_t length);
void WriteOut(const char* text);
// The lines of AddExitNote to standard error, once; async-signal-safe.
void WriteExitNotes();
// The terminfo string capability, when the terminal has it.
bool Capability(const char* name, const char*& value);

// Motion reports while a button is held (1002) and, where the terminal has it, also without
// (1003: a terminal that lacks it keeps 1002), in the SGR form (1006) that has no limit on
// the column; the decoder reads every form anyway.
inline constexpr char kMotionOn[] = "\033[?1002h\033[?1003h\033[?1006h";
inline constexpr char kMotionOff[] = "\033[?1003l\033[?1002l";
inline constexpr char kUnderlineCursor[] = "\033[4 q";
inline constexpr char kUserCursor[] = "\033[0 q";
inline constexpr char kMouseOff[] = "\033[?1006l\033[?1000l";
inline constexpr char kPasteOn[] = "\033[?2004h";
inline constexpr char kPasteOff[] = "\033[?2004l";

// ---- Signals (terminal_signals.cpp) ------------------------------------------------------
void InstallSignals();
void EnterHost();
int LeaveHost();
// Restores the terminal and ends the process with 128 + the signal.
[[noreturn]] void ExitOnSignal(int signo);

// Counts the host's own time inside ncurses; when the outermost call leaves and an ending
// signal came meanwhile, the process ends here.
class HostCall {
 public:
  HostCall() { EnterHost(); }
  ~HostCall() {
    if (LeaveHost() == 0 && g_flags.exit_signal != 0) ExitOnSignal(g_flags.exit_signal);
  }
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;
};

// ---- Screen (terminal_screen.cpp) --------------------------------------------------------
// Glyphs for the locale; before anything can be printed, also the last page.
void InitGlyphs();
// Colours and capabilities of the terminal just taken over; the whole page is sent next time.
void InitScreen();
// Shows the page (or the too-small message), only the cells that changed.
void Present();
// The terminal's size changed, or it was given back and taken over again: the whole page and
// the cursor's visibility are sent next time.
void OnResize();
bool TooSmall();
// The page once more, on the normal screen, for reading after the end.
void PrintPage();

// ---- Input (terminal_input.cpp) ----------------------------------------------------------
// How typed bytes are read follows the locale (UTF-8 or its one-byte table); after setlocale.
void InitInput();
// The cell the pointer is drawn on, 0-based, or false when it is not drawn.
bool PointerCell(int& x, int& y);
// Asks ncurses for the mouse events the host reads: true when the terminal has a mouse.
bool AskForMouse();

}  // namespace platform::terminal
