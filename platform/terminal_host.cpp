// The terminal host: the program's side of platform/host.h, over ncursesw.
// Presents the page at the terminal's top-left corner, turns terminal input into mouse state
// and keys, and gives the terminal back in its user's modes on every way out: EndProcess,
// exit(), SIGTERM/SIGHUP/SIGQUIT (128 + signal), a crash signal, an uncaught exception.
// A terminal it cannot use ends the process before anything else with one line and code 1.
#include <curses.h>

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "platform/cp852.h"
#include "platform/host.h"
#include "platform/music.h"

namespace platform {

std::uint8_t Page[kPageBytes];

namespace {

constexpr int kCells = kColumns * kRows;
constexpr std::uint8_t kStartAttribute = 7;

// What each byte looks like where the locale cannot show the real character.
constexpr char kAsciiStandIn[257] =
    " oo******oo*****><|!PS-|^v><L-^v !\"#$%&'()*+,-./0123456789:;<=>?"
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~^"
    "CueaauccleOoiZACELlooLlSsOUTtLxcaiouAaZzEe-zCs<>###|+AAES+|++Zz+"
    "++++-+Aa+++++-+*dDDEdNIIe++##TU#OsONnnSsRUrUyYt'-\",^^S/,o\".uRr# ";

// PC colour number -> curses colour number.
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

const char kTooSmall[] = "Powiększ okno terminala do 80 × 25 znaków";
const char kDragOn[] = "\033[?1002h";
const char kDragOff[] = "\033[?1002l";
const char kUnderlineCursor[] = "\033[4 q";
const char kUserCursor[] = "\033[0 q";
const char kMouseOff[] = "\033[?1006l\033[?1000l";

enum class ColourMode { kNone, kEight, kSixteen };

enum class MouseKind { kPress, kRelease, kMotion };
struct MouseEvent {
  MouseKind kind;
  bool left;   // press or release of the left button
  bool right;  // press or release of the right button
  int x;       // cell, 0-based, already clamped to the page
  int y;
  // Read while the program was watching the mouse. A report that came while it was busy
  // elsewhere (typing an answer, sorting) only moves the mouse state on, as a mouse driver's
  // state would have moved: the click it may complete is never handed to a waiting place.
  bool live;
};

// ---- State read by the signal handlers: plain flags and fixed buffers only ----------------
volatile sig_atomic_t g_taken = 0;         // the terminal is in our modes
volatile sig_atomic_t g_exiting = 0;       // a way out is under way; signals no longer matter
volatile sig_atomic_t g_in_host = 0;       // inside ncurses: a handler must not write now
volatile sig_atomic_t g_exit_signal = 0;   // an ending signal came while inside ncurses
volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_mouse_on = 0;
volatile sig_atomic_t g_drag_on = 0;
volatile sig_atomic_t g_cursor_shape_sent = 0;
pthread_t g_main_thread;
termios g_saved_termios;
bool g_saved_termios_ok = false;
char g_restore_tail[256];  // sgr0, cnorm, rmkx, rmcup of this terminal
std::size_t g_restore_tail_length = 0;
struct sigaction g_ncurses_winch;
struct sigaction g_crash_previous[NSIG];

// ---- Everything else: main thread only ---------------------------------------------------
SCREEN* g_screen = nullptr;
ColourMode g_colour_mode = ColourMode::kNone;
wchar_t g_glyph[256];
char g_stand_in_used[256];  // the glyph is an ASCII stand-in (for printing the last page)
bool g_x10 = false;         // X10 releases do not name the button
bool g_has_underline_shape = false;

std::uint32_t g_front[kCells];  // what the terminal shows, as (byte, attribute, pointer)
bool g_front_valid = false;
bool g_too_small = false;
bool g_small_shown = false;
int g_curs_state = -1;  // curs_set value last given; -1 unknown

bool g_cursor_visible = true;
bool g_cursor_shape_asked = false;
int g_cursor_column = 1;
int g_cursor_row = 1;

std::deque<MouseEvent> g_mouse_queue;
// A typed character stays Unicode until it is taken, so that Caps Lock counts as it is then.
struct Key {
  int code;        // the key, when it is not a character
  wint_t unicode;  // the character typed, 0 for other keys
};
std::deque<Key> g_keys;
bool g_left = false;
bool g_right = false;
int g_pointer_x = 0;
int g_pointer_y = 0;
bool g_pointer_known = false;  // no event yet: the terminal does not say where the mouse is
bool g_pointer_shown = false;
bool g_caps_lock = false;

[[noreturn]] void ExitOnSignal(int signo);

// Only the main thread changes it; a handler on that thread only reads it.
void EnterHost() { g_in_host = g_in_host + 1; }
int LeaveHost() {
  int depth = g_in_host - 1;
  g_in_host = depth;
  return depth;
}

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

// Async-signal-safe: only write() and tcsetattr() on prepared bytes.
void EmergencyRestore() {
  if (!g_taken) return;
  g_taken = 0;
  if (g_drag_on) WriteAll(STDOUT_FILENO, kDragOff, sizeof kDragOff - 1);
  if (g_mouse_on) WriteAll(STDOUT_FILENO, kMouseOff, sizeof kMouseOff - 1);
  if (g_cursor_shape_sent) WriteAll(STDOUT_FILENO, kUserCursor, sizeof kUserCursor - 1);
  WriteAll(STDOUT_FILENO, g_restore_tail, g_restore_tail_length);
  if (g_saved_termios_ok) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
}

// The orderly restore, outside signal handlers.
void RestoreTerminal() {
  if (!g_taken) return;
  EnterHost();
  if (g_mouse_on) mousemask(0, nullptr);
  attrset(A_NORMAL);
  curs_set(1);
  endwin();
  if (g_drag_on) WriteOut(kDragOff);
  if (g_mouse_on) WriteOut(kMouseOff);
  if (g_cursor_shape_sent) WriteOut(kUserCursor);
  WriteAll(STDOUT_FILENO, g_restore_tail, g_restore_tail_length);
  if (g_saved_termios_ok) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  g_taken = 0;
  LeaveHost();
}

bool OnMainThread() { return pthread_equal(pthread_self(), g_main_thread) != 0; }

// SIGTERM, SIGHUP, SIGQUIT. The process must end even when it is busy far from any input
// call, so outside ncurses the handler restores by itself; inside ncurses it leaves a flag
// that the host sees when ncurses returns (a blocked wait returns with EINTR).
void OnEndSignal(int signo) {
  if (g_exiting) return;
  if (g_taken && !OnMainThread()) {
    // Another thread (audio) caught it: the main thread may be blocked waiting for input.
    pthread_kill(g_main_thread, signo);
    return;
  }
  if (g_in_host) {
    g_exit_signal = signo;
    return;
  }
  g_exiting = 1;
  EmergencyRestore();
  _exit(128 + signo);
}

void OnInterrupt(int) { g_break = 1; }

void OnWindowChange(int signo) {
  if (!OnMainThread()) {
    pthread_kill(g_main_thread, signo);
    return;
  }
  // ncurses' own handler turns the signal into KEY_RESIZE.
  if (g_ncurses_winch.sa_handler != SIG_DFL && g_ncurses_winch.sa_handler != SIG_IGN) {
    if (g_ncurses_winch.sa_flags & SA_SIGINFO) {
      g_ncurses_winch.sa_sigaction(signo, nullptr, nullptr);
    } else {
      g_ncurses_winch.sa_handler(signo);
    }
  }
}

// A crash: give the terminal back, then let the fault happen again under the previous
// handler (the default one, or a sanitizer's), which reports it and ends the process.
void OnCrash(int signo) {
  g_exiting = 1;
  EmergencyRestore();
  sigaction(signo, &g_crash_previous[signo], nullptr);
  if (signo == SIGABRT) raise(signo);
}

void AtExitGuard() {
  g_exiting = 1;
  RestoreTerminal();
}

void OnTerminate() {
  g_exiting = 1;
  RestoreTerminal();
  const char text[] = "tranzyst: nieoczekiwany wyjątek\n";
  WriteAll(STDERR_FILENO, text, sizeof text - 1);
  std::abort();
}

// Counts the host's own time inside ncurses; when the outermost call leaves and an ending
// signal came meanwhile, the process ends here.
class HostCall {
 public:
  HostCall() { EnterHost(); }
  ~HostCall() {
    if (LeaveHost() == 0 && g_exit_signal != 0) ExitOnSignal(g_exit_signal);
  }
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;
};

[[noreturn]] void ExitOnSignal(int signo) {
  g_exiting = 1;
  g_in_host = 1;
  RestoreTerminal();
  _exit(128 + signo);
}

[[noreturn]] void FailStart(const std::string& reason) {
  std::string line = "tranzyst: potrzebny jest terminal tekstowy: " + reason + "\n";
  WriteAll(STDERR_FILENO, line.data(), line.size());
  std::exit(1);
}

bool LocaleShows(wchar_t wc) {
  char buffer[MB_LEN_MAX];
  std::mbstate_t state{};
  return std::wcrtomb(buffer, wc, &state) != static_cast<std::size_t>(-1);
}

wchar_t ShownOrStandIn(wchar_t wc, char stand_in, bool& used_stand_in) {
  used_stand_in = !LocaleShows(wc);
  return used_stand_in ? static_cast<wchar_t>(stand_in) : wc;
}

void InitGlyphs() {
  for (int b = 0; b < 256; ++b) {
    bool blank = b == 0 || b == 32 || b == 255;
    wchar_t wc = blank ? L' ' : static_cast<wchar_t>(kCp852ToUnicode[b]);
    bool used = false;
    g_glyph[b] = ShownOrStandIn(wc, kAsciiStandIn[b], used);
    g_stand_in_used[b] = used ? 1 : 0;
  }
}

// The too-small message in the characters this locale can show.
std::wstring TooSmallText() {
  std::wstring text;
  std::mbstate_t state{};
  const char* source = kTooSmall;
  std::size_t left = std::strlen(kTooSmall);
  while (left > 0) {
    wchar_t wc = 0;
    std::size_t n = std::mbrtowc(&wc, source, left, &state);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
      // A locale that cannot decode our UTF-8 text: fall back to its plain spelling.
      return L"Powieksz okno terminala do 80 x 25 znakow";
    }
    bool used = false;
    char stand_in = wc == L'ę' ? 'e' : wc == L'ó' ? 'o' : wc == L'×' ? 'x' : '?';
    text.push_back(ShownOrStandIn(wc, stand_in, used));
    source += n;
    left -= n;
  }
  return text;
}

bool Capability(const char* name, const char*& value) {
  char* text = tigetstr(name);
  if (text == nullptr || text == reinterpret_cast<char*>(-1)) return false;
  value = text;
  return true;
}

void AppendRestoreTail(const char* capability) {
  const char* text = nullptr;
  if (!Capability(capability, text)) return;
  std::size_t length = std::strlen(text);
  if (g_restore_tail_length + length >= sizeof g_restore_tail) return;
  std::memcpy(g_restore_tail + g_restore_tail_length, text, length);
  g_restore_tail_length += length;
}

void InitColours() {
  g_colour_mode = ColourMode::kNone;
  if (!has_colors() || start_color() != OK) return;
  if (COLORS >= 16 && COLOR_PAIRS >= 1 + 8 * 16) {
    g_colour_mode = ColourMode::kSixteen;
    // Otherwise ncurses takes white on black for the terminal's default colours and sends
    // the default ones for it, which are not black on a light terminal.
    assume_default_colors(-1, -1);
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 16; ++fg) {
        auto curses_fg = static_cast<short>(kPcToCurses[fg & 7] + (fg & 8));
        init_pair(static_cast<short>(1 + bg * 16 + fg), curses_fg, kPcToCurses[bg]);
      }
    }
  } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
    // Pair 0 cannot be changed; made white on black, it is one of the 64 needed.
    g_colour_mode = ColourMode::kEight;
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    for (short bg = 0; bg < 8; ++bg) {
      for (short fg = 0; fg < 8; ++fg) {
        auto pair = static_cast<short>(bg * 8 + (fg ^ COLOR_WHITE));
        if (pair != 0) init_pair(pair, fg, bg);
      }
    }
  }
}

void InstallSignals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int s : {SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&action.sa_mask, s);
  action.sa_flags = 0;  // no SA_RESTART: a blocked wait must return with EINTR
  action.sa_handler = OnEndSignal;
  for (int s : {SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &action, nullptr);

  action.sa_handler = OnInterrupt;
  sigaction(SIGINT, &action, nullptr);

  action.sa_handler = OnWindowChange;
  sigaction(SIGWINCH, &action, &g_ncurses_winch);

  struct sigaction crash {};
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_NODEFER;
  crash.sa_handler = OnCrash;
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    sigaction(s, &crash, &g_crash_previous[s]);
  }
}

// ---- Presentation ------------------------------------------------------------------------

std::uint32_t CellKey(int index, bool pointer) {
  return static_cast<std::uint32_t>(Page[index * 2]) |
         static_cast<std::uint32_t>(Page[index * 2 + 1]) << 8 | (pointer ? 1u << 16 : 0u);
}

void DrawCell(int row, int column, std::uint8_t byte, std::uint8_t attribute, bool pointer) {
  int fg = attribute & 15;
  int bg = (attribute >> 4) & 7;
  attr_t attrs = A_NORMAL;
  short pair = 0;
  wchar_t text[2] = {g_glyph[byte], L'\0'};
  switch (g_colour_mode) {
    case ColourMode::kSixteen:
      pair = static_cast<short>(1 + bg * 16 + fg);
      break;
    case ColourMode::kEight:
      pair = static_cast<short>(kPcToCurses[bg] * 8 + (kPcToCurses[fg & 7] ^ COLOR_WHITE));
      if (fg & 8) attrs |= A_BOLD;
      break;
    case ColourMode::kNone:
      // Without colours: a coloured background becomes reverse video, text in its own
      // background colour stays invisible as it was meant to be.
      if (bg != 0) attrs |= A_REVERSE;
      if (fg & 8) attrs |= A_BOLD;
      if ((fg & 7) == bg && !(fg & 8)) text[0] = L' ';
      break;
  }
  if (attribute & 0x80) attrs |= A_BLINK;
  if (pointer) attrs ^= A_REVERSE;
  cchar_t cell;
  setcchar(&cell, text, attrs, pair, nullptr);
  mvwadd_wchnstr(stdscr, row, column, &cell, 1);
}

void DrawTooSmall() {
  werase(stdscr);
  std::wstring text = TooSmallText();
  int width = std::max(COLS, 1);
  std::vector<std::wstring> lines;
  // Word-wrapped so that as much of the message as fits is readable.
  std::wstring line;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(L' ', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring word = text.substr(start, end - start);
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line.push_back(L' ');
    line += word;
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  int top = std::max(0, (LINES - static_cast<int>(lines.size())) / 2);
  for (std::size_t i = 0; i < lines.size() && top + static_cast<int>(i) < LINES; ++i) {
    int length = std::min(static_cast<int>(lines[i].size()), width);
    int left = std::max(0, (width - length) / 2);
    mvwaddnwstr(stdscr, top + static_cast<int>(i), left, lines[i].c_str(), length);
  }
}

void SetCursorVisibility(int wanted) {
  if (g_curs_state == wanted) return;
  curs_set(wanted);
  g_curs_state = wanted;
}

void Present() {
  if (!g_taken) return;
  HostCall call;
  if (g_too_small) {
    if (!g_small_shown) {
      DrawTooSmall();
      g_small_shown = true;
      g_front_valid = false;
    }
    SetCursorVisibility(0);
    wrefresh(stdscr);
    return;
  }
  if (!g_front_valid) {
    werase(stdscr);
    clearok(stdscr, TRUE);
    std::fill(std::begin(g_front), std::end(g_front), 0xFFFFFFFFu);
    g_front_valid = true;
  }
  int pointer = g_pointer_shown && g_pointer_known ? g_pointer_y * kColumns + g_pointer_x : -1;
  for (int i = 0; i < kCells; ++i) {
    std::uint32_t key = CellKey(i, i == pointer);
    if (key == g_front[i]) continue;
    g_front[i] = key;
    DrawCell(i / kColumns, i % kColumns, Page[i * 2], Page[i * 2 + 1], i == pointer);
  }
  if (g_cursor_visible) {
    wmove(stdscr, g_cursor_row - 1, g_cursor_column - 1);
    SetCursorVisibility(1);
  } else {
    SetCursorVisibility(0);
  }
  wrefresh(stdscr);
  // Written after the refresh that sent ncurses' own mouse request, which would cancel it.
  if (g_mouse_on && !g_drag_on) {
    WriteOut(kDragOn);
    g_drag_on = 1;
  }
  if (g_cursor_visible && g_cursor_shape_asked && g_has_underline_shape &&
      !g_cursor_shape_sent) {
    WriteOut(kUnderlineCursor);
    g_cursor_shape_sent = 1;
  }
}

// ---- Input -------------------------------------------------------------------------------

void OnResize() {
  g_too_small = LINES < kRows || COLS < kColumns;
  g_small_shown = false;
  g_front_valid = false;
  if (g_too_small) g_mouse_queue.clear();
}

void QueueKey(int key) { g_keys.push_back(Key{key, 0}); }

int KeyFromUnicode(wint_t wc) {
  if (g_caps_lock && std::iswalpha(wc)) {
    wint_t swapped = std::iswupper(wc) ? std::towlower(wc) : std::towupper(wc);
    if (UnicodeToCp852(static_cast<char32_t>(swapped)) >= 0) wc = swapped;
  }
  int byte = UnicodeToCp852(static_cast<char32_t>(wc));
  return byte < 0 ? kKeyNoChar : byte;
}

void OnCharacter(wint_t wc) {
  switch (wc) {
    case 0:
      return;
    case 3:
      g_break = 1;
      return;
    case 10:
    case 13:
      QueueKey(13);
      return;
    case 8:
    case 127:
      QueueKey(8);
      return;
    default:
      break;
  }
  if (wc < 32) {
    QueueKey(static_cast<int>(wc));
    return;
  }
  if (wc > 0x10FFFF || (wc >= 0xD800 && wc <= 0xDFFF)) return;
  g_keys.push_back(Key{0, wc});
}

// Typed bytes are decoded here one at a time, in the locale's encoding, and not by wget_wch:
// after a byte that cannot start a character, wget_wch goes on swallowing the bytes behind it
// (up to 16, keys and mouse reports alike) and drops them all. Here a byte that can start no
// character is dropped alone, and a character cut short is dropped without the byte that cut it.
std::mbstate_t g_typed_state{};
bool g_typed_partial = false;

void ForgetPartialCharacter() {
  g_typed_state = std::mbstate_t{};
  g_typed_partial = false;
}

void OnTypedByte(int byte) {
  const char c = static_cast<char>(byte);
  for (;;) {
    wchar_t wc = 0;
    std::size_t n = std::mbrtowc(&wc, &c, 1, &g_typed_state);
    if (n == static_cast<std::size_t>(-2)) {
      g_typed_partial = true;
      return;
    }
    if (n != static_cast<std::size_t>(-1)) {
      g_typed_partial = false;
      OnCharacter(static_cast<wint_t>(wc));
      return;
    }
    bool was_partial = g_typed_partial;
    ForgetPartialCharacter();
    if (!was_partial) return;
  }
}

// The program watches the mouse while it is in, or has just been in, one of the waiting
// places that poll it (the main loop, the category choice, the pages, a message).
std::int64_t g_last_mouse_watch = 0;  // monotonic milliseconds
bool g_watching_mouse = false;
constexpr std::int64_t kWatchGap = 100;

std::int64_t NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

bool MouseWatched() {
  return g_watching_mouse || NowMilliseconds() - g_last_mouse_watch <= kWatchGap;
}

// Inside MouseRead and WaitForInput: reports read then are live, except what was already
// waiting when the program comes back after a pause.
class WatchingMouse {
 public:
  WatchingMouse() {
    if (NowMilliseconds() - g_last_mouse_watch > kWatchGap) PumpStale();
    g_watching_mouse = true;
  }
  ~WatchingMouse() {
    g_watching_mouse = false;
    g_last_mouse_watch = NowMilliseconds();
  }
  WatchingMouse(const WatchingMouse&) = delete;
  WatchingMouse& operator=(const WatchingMouse&) = delete;

 private:
  static void PumpStale();
};

void QueueMouse(const MEVENT& event) {
  if (g_too_small) return;
  MouseEvent m{MouseKind::kMotion, false, false, std::clamp(event.x, 0, kColumns - 1),
               std::clamp(event.y, 0, kRows - 1), false};
  mmask_t state = event.bstate;
  constexpr mmask_t kReleases = BUTTON1_RELEASED | BUTTON2_RELEASED | BUTTON3_RELEASED;
  if (state & BUTTON1_PRESSED) {
    m.kind = MouseKind::kPress;
    m.left = true;
  } else if (state & BUTTON3_PRESSED) {
    m.kind = MouseKind::kPress;
    m.right = true;
  } else if (state & BUTTON2_PRESSED) {
    // The middle button alone holds nothing; its press still says where the pointer is.
  } else if (state & kReleases) {
    m.kind = MouseKind::kRelease;
    m.left = g_x10 || (state & BUTTON1_RELEASED) != 0;
    m.right = g_x10 || (state & BUTTON3_RELEASED) != 0;
  } else if (!(state & REPORT_MOUSE_POSITION)) {
    return;
  }
  m.live = MouseWatched();
  g_mouse_queue.push_back(m);
}

void OnMouseKey() {
  // One KEY_MOUSE may stand for several events, which getmouse() hands out newest first.
  std::vector<MEVENT> group;
  MEVENT event;
  while (getmouse(&event) == OK) group.push_back(event);
  for (auto it = group.rbegin(); it != group.rend(); ++it) QueueMouse(*it);
}

void OnKeyCode(wint_t code) {
  switch (code) {
    case KEY_MOUSE:
      OnMouseKey();
      return;
    case KEY_RESIZE:
      OnResize();
      return;
    case KEY_ENTER:
      QueueKey(13);
      return;
    case KEY_BACKSPACE:
      QueueKey(8);
      return;
    default:
      QueueKey(kKeyNoChar);
      return;
  }
}

// Reads everything the terminal has sent so far, without waiting.
void PumpInput() {
  if (!g_taken) return;
  HostCall call;
  for (;;) {
    int key = wgetch(stdscr);
    if (key == ERR) break;
    if (key >= KEY_MIN) {
      ForgetPartialCharacter();
      OnKeyCode(static_cast<wint_t>(key));
    } else {
      OnTypedByte(key);
    }
  }
}

// Blocks without using the CPU until terminal input may be there, a signal came, or the
// terminal went away. The ending signals are blocked from the flag check to ppoll, so one
// arriving in between cannot be missed.
void BlockForInput() {
  HostCall call;
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGINT}) sigaddset(&blocked, s);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  pollfd input{STDIN_FILENO, POLLIN, 0};
  int ready = 0;
  if (g_exit_signal == 0) ready = ppoll(&input, 1, nullptr, &previous);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (g_exit_signal != 0) ExitOnSignal(g_exit_signal);
  if (ready > 0) {
    int waiting = 0;
    bool gone = (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    // Readable with no byte in it: the terminal has hung up.
    if (!gone && ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting == 0) gone = true;
    if (gone) ExitOnSignal(SIGHUP);
  }
}

void WatchingMouse::PumpStale() { PumpInput(); }

void ApplyMouseEvent() {
  MouseEvent& event = g_mouse_queue.front();
  bool moved = !g_pointer_known || event.x != g_pointer_x || event.y != g_pointer_y;
  g_pointer_x = event.x;
  g_pointer_y = event.y;
  g_pointer_known = true;
  if (event.kind == MouseKind::kRelease && moved && (g_left || g_right)) {
    // A release elsewhere is first a move there with the buttons still held, so that the
    // reader sees the release cell as the last cell under a held button.
    return;
  }
  if (event.kind == MouseKind::kPress) {
    g_left = g_left || event.left;
    g_right = g_right || event.right;
  } else if (event.kind == MouseKind::kRelease) {
    if (event.left) g_left = false;
    if (event.right) g_right = false;
  }
  g_mouse_queue.pop_front();
}

void FillBlankPage() {
  for (int i = 0; i < kCells; ++i) {
    Page[i * 2] = 32;
    Page[i * 2 + 1] = kStartAttribute;
  }
}

const bool kPageFilled = (FillBlankPage(), true);

std::string SgrFor(std::uint8_t attribute) {
  int fg = attribute & 15;
  int bg = (attribute >> 4) & 7;
  std::string sgr = "\033[0";
  switch (g_colour_mode) {
    case ColourMode::kSixteen:
      sgr += ";" + std::to_string((fg & 8 ? 90 : 30) + kPcToCurses[fg & 7]);
      sgr += ";" + std::to_string(40 + kPcToCurses[bg]);
      break;
    case ColourMode::kEight:
      if (fg & 8) sgr += ";1";
      sgr += ";" + std::to_string(30 + kPcToCurses[fg & 7]);
      sgr += ";" + std::to_string(40 + kPcToCurses[bg]);
      break;
    case ColourMode::kNone:
      if (fg & 8) sgr += ";1";
      if (bg != 0) sgr += ";7";
      break;
  }
  if (attribute & 0x80) sgr += ";5";
  return sgr + "m";
}

// The page once more, on the normal screen, for reading after the end.
void PrintPage() {
  std::string out;
  for (int row = 0; row < kRows; ++row) {
    int previous = -1;
    for (int column = 0; column < kColumns; ++column) {
      int i = row * kColumns + column;
      std::uint8_t attribute = Page[i * 2 + 1];
      if (attribute != previous) {
        out += SgrFor(attribute);
        previous = attribute;
      }
      char buffer[MB_LEN_MAX];
      std::mbstate_t state{};
      std::size_t n = std::wcrtomb(buffer, g_glyph[Page[i * 2]], &state);
      if (n == static_cast<std::size_t>(-1)) {
        out.push_back('?');
      } else {
        out.append(buffer, n);
      }
    }
    out += "\033[0m\n";
  }
  WriteAll(STDOUT_FILENO, out.data(), out.size());
}

}  // namespace

void HostStart() {
  (void)kPageFilled;
  std::setlocale(LC_ALL, "");
  InitGlyphs();
  if (!isatty(STDIN_FILENO)) FailStart("standardowe wejście nie jest terminalem");
  if (!isatty(STDOUT_FILENO)) FailStart("standardowe wyjście nie jest terminalem");
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') FailStart("zmienna TERM nie jest ustawiona");
  g_saved_termios_ok = tcgetattr(STDIN_FILENO, &g_saved_termios) == 0;
  g_main_thread = pthread_self();

  g_screen = newterm(nullptr, stdout, stdin);
  if (g_screen == nullptr) FailStart(std::string("nieznany rodzaj terminala TERM=") + term);
  set_term(g_screen);
  const char* unused = nullptr;
  if (!Capability("cup", unused)) {
    endwin();
    FailStart(std::string("terminal TERM=") + term + " nie umie ustawiać kursora");
  }
  g_taken = 1;
  EnterHost();
  raw();
  noecho();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  mouseinterval(0);
  // Long enough for an escape sequence split by a slow link, short enough for a lone Esc.
  set_escdelay(100);
  InitColours();
  g_has_underline_shape = Capability("Ss", unused);
  AppendRestoreTail("sgr0");
  AppendRestoreTail("cnorm");
  AppendRestoreTail("rmkx");
  AppendRestoreTail("rmcup");
  g_too_small = LINES < kRows || COLS < kColumns;
  g_front_valid = false;
  InstallSignals();
  static bool guards_installed = false;
  if (!guards_installed) {
    std::atexit(AtExitGuard);
    std::set_terminate(OnTerminate);
    guards_installed = true;
  }
  LeaveHost();
}

std::uint8_t StartAttribute() { return kStartAttribute; }

bool MouseReset() {
  g_mouse_queue.clear();
  g_left = g_right = false;
  g_pointer_shown = false;
  if (!g_taken) return false;
  HostCall call;
  constexpr mmask_t kWanted = BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON2_PRESSED |
                              BUTTON2_RELEASED | BUTTON3_PRESSED | BUTTON3_RELEASED |
                              REPORT_MOUSE_POSITION;
  mousemask(kWanted, nullptr);
  bool present = has_mouse();
  if (!present) mousemask(0, nullptr);
  g_mouse_on = present ? 1 : 0;
  const char* kmous = nullptr;
  g_x10 = !Capability("kmous", kmous) || std::strncmp(kmous, "\033[<", 3) != 0;
  return present;
}

void MouseShowPointer() { g_pointer_shown = true; }
void MouseHidePointer() { g_pointer_shown = false; }

// Brings the held-buttons state past the reports that came while the mouse was not watched.
void FoldStaleMouseEvents() {
  while (!g_mouse_queue.empty() && !g_mouse_queue.front().live) ApplyMouseEvent();
}

MouseState MouseRead() {
  if (g_mouse_on) {
    HostCall call;
    WatchingMouse watching;
    FoldStaleMouseEvents();
    if (g_mouse_queue.empty()) PumpInput();
    // Blocking is only for a drag: with a button held the next event is the one that counts.
    while (g_mouse_queue.empty() && (g_left || g_right)) {
      Present();
      BlockForInput();
      PumpInput();
    }
    if (!g_mouse_queue.empty()) ApplyMouseEvent();
    // A press and a move that arrive with the release are applied one per read; the reports
    // left unread stay live for the reads that follow at once.
  }
  MouseState state;
  state.left = g_left;
  state.right = g_right;
  state.x = g_pointer_x * 8;
  state.y = g_pointer_y * 8;
  return state;
}

void WaitForInput(bool keys_too) {
  HostCall call;
  WatchingMouse watching;
  Present();
  for (;;) {
    PumpInput();
    FoldStaleMouseEvents();
    if (!g_too_small) {
      if (!g_mouse_queue.empty()) return;
      if (keys_too && !g_keys.empty()) return;
    }
    Present();
    BlockForInput();
  }
}

bool KeyPending() {
  HostCall call;
  PumpInput();
  return !g_too_small && !g_keys.empty();
}

int TakeKey() {
  HostCall call;
  for (;;) {
    PumpInput();
    if (!g_too_small && !g_keys.empty()) {
      Key key = g_keys.front();
      g_keys.pop_front();
      return key.unicode != 0 ? KeyFromUnicode(key.unicode) : key.code;
    }
    // A reader blocked for a key gets to act on the break.
    if (g_break) return 0;
    Present();
    BlockForInput();
  }
}

void SetCapsLock(bool on) { g_caps_lock = on; }

std::int64_t ClockMilliseconds() { return NowMilliseconds(); }

// Presenting reads no input, so reports that come meanwhile stay unread until the program
// watches the mouse again, and count as made while it was busy.
void ShowPage() { Present(); }

bool BreakArmed() {
  // Ctrl-C is a byte in the input, not a signal: look at what was typed while busy.
  if (!g_break) PumpInput();
  return g_break != 0;
}

void ClearBreak() { g_break = 0; }

void DropPendingKeys() {
  PumpInput();
  g_keys.clear();
}

void SetCursorShape(int start_line, int end_line) {
  (void)end_line;
  g_cursor_visible = (start_line & 0x20) == 0;
  if (g_cursor_visible) g_cursor_shape_asked = true;
}

void SetCursorCell(int column, int row) {
  g_cursor_column = std::clamp(column, 1, kColumns);
  g_cursor_row = std::clamp(row, 1, kRows);
}

void Bell() {
  if (!g_taken) return;
  HostCall call;
  beep();
}

void EndProcess(int code, bool show_last_page) {
  static bool ending = false;
  if (ending) _exit(code);
  ending = true;
  if (g_taken) Present();
  g_exiting = 1;
  RestoreTerminal();
  if (show_last_page) PrintPage();
  // The terminal is the user's again; a fade under way ends before the process does.
  EndMusicNow();
  std::exit(code);
}

}  // namespace platform
