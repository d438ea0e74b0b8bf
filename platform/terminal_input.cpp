// The terminal host's input: turns what the terminal sends (bytes through the decoder of
// input_decoder.h, resizes) into the held-buttons mouse state, the pointer's cell and the
// queue of keys of platform/host.h. The page is the mouse's whole world: nothing outside it is
// pressed or scrolled. Waiting blocks in ppoll, so an idle program uses no CPU. A mouse report
// that comes while the program is not watching the mouse only moves the state on: the click it
// may complete is never reported. Ctrl-C arms the break; a terminal that hangs up ends the
// process as SIGHUP does; typed bytes that are no character sound the bell. Ctrl-Z suspends
// (terminal_session.cpp); pasted text is taken as it stands.
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "platform/cp852.h"
#include "platform/host.h"
#include "platform/input_decoder.h"
#include "platform/terminal.h"

namespace platform {
namespace terminal {
namespace {

// How long an unfinished escape sequence may wait for its next byte: long enough for a
// sequence split by a slow link, short enough for a lone Esc.
constexpr std::int64_t kSequenceWait = 100;

enum class MouseKind { kPress, kRelease, kMotion, kWheel };
struct MouseEvent {
  MouseKind kind;
  bool left;   // press or release of the left button
  bool right;  // press or release of the right button
  int x;       // cell, 0-based; at kColumns or kRows and beyond it is outside the page
  int y;
  int wheel;   // kWheel: -1 up, 1 down
  // Read while the program was watching the mouse. A report that came while it was busy
  // elsewhere (typing an answer, sorting) only moves the mouse state on, as a mouse driver's
  // state would have moved: the click it may complete is never handed to a waiting place.
  bool live;
};

// A typed character stays Unicode until it is taken, so that Caps Lock counts as it is then.
struct Key {
  int code;        // the key, when it is not a character
  wint_t unicode;  // the character typed, 0 for other keys
  bool pasted;     // came in a bracketed paste: taken as it stands
};

struct Input {
  std::deque<MouseEvent> mouse_queue;
  std::deque<Key> keys;
  // The state the program reads, moved on one report at a time in the order they came.
  bool left = false;
  bool right = false;
  int pointer_x = 0;
  int pointer_y = 0;
  bool pointer_shown = false;
  bool held_reported = false;  // the last read returned the buttons held where they are
  // Where the mouse is now, for drawing the pointer: it follows every report as it comes.
  bool mouse_known = false;  // no report yet: the terminal does not say where the mouse is
  int mouse_x = 0;
  int mouse_y = 0;
  bool caps_lock = false;

  InputDecoder decoder;
  std::int64_t last_byte_at = 0;  // when the decoder last got a byte

  // The program watches the mouse while it is in, or has just been in, one of the waiting
  // places that poll it (the main loop, the category choice, the pages, a message).
  std::int64_t last_mouse_watch = 0;  // monotonic milliseconds
  bool watching_mouse = false;
};
Input g_input;

bool OnPage(int x, int y) { return x >= 0 && x < kColumns && y >= 0 && y < kRows; }

std::int64_t NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void OnResizeKey() {
  OnResize();
  if (TooSmall()) g_input.mouse_queue.clear();
}

void QueueKey(int key, bool pasted = false) { g_input.keys.push_back(Key{key, 0, pasted}); }

int KeyFromUnicode(wint_t wc, bool pasted) {
  if (g_input.caps_lock && !pasted && std::iswalpha(wc)) {
    wint_t swapped = std::iswupper(wc) ? std::towlower(wc) : std::towupper(wc);
    if (UnicodeToCp852(static_cast<char32_t>(swapped)) >= 0) wc = swapped;
  }
  int byte = UnicodeToCp852(static_cast<char32_t>(wc));
  return byte < 0 ? kKeyNoChar : byte;
}

// How long after its last look the program still counts as watching the mouse.
constexpr std::int64_t kWatchGap = 100;

bool MouseWatched() {
  return g_input.watching_mouse || NowMilliseconds() - g_input.last_mouse_watch <= kWatchGap;
}

// Inside MouseRead and WaitForInput: reports read then are live, except what was already
// waiting when the program comes back after a pause.
class WatchingMouse {
 public:
  WatchingMouse() {
    if (NowMilliseconds() - g_input.last_mouse_watch > kWatchGap) PumpStale();
    g_input.watching_mouse = true;
  }
  ~WatchingMouse() {
    g_input.watching_mouse = false;
    g_input.last_mouse_watch = NowMilliseconds();
  }
  WatchingMouse(const WatchingMouse&) = delete;
  WatchingMouse& operator=(const WatchingMouse&) = delete;

 private:
  static void PumpStale();
};

// The page is the mouse's whole world: a press or a wheel notch outside it is only a move,
// and a release outside it ends a press at a position that is no cell (so no click).
void QueueMouse(const MouseReport& report) {
  if (TooSmall() || !g_flags.mouse_on) return;
  const int x = report.column - 1;
  const int y = report.row - 1;
  g_input.mouse_known = true;
  g_input.mouse_x = x;
  g_input.mouse_y = y;
  MouseEvent m{MouseKind::kMotion, false, false, x, y, 0, MouseWatched()};
  const bool on_page = OnPage(x, y);
  switch (report.kind) {
    case MouseReport::Kind::kPress:
      // The middle button alone holds nothing; its press still says where the pointer is.
      if (on_page && report.button != 1) {
        m.kind = MouseKind::kPress;
        m.left = report.button == 0;
        m.right = report.button == 2;
      }
      break;
    case MouseReport::Kind::kRelease:
      if (report.button == 1) break;
      // X10 releases do not name the button: they end every press.
      m.kind = MouseKind::kRelease;
      m.left = report.button != 2;
      m.right = report.button != 0;
      break;
    case MouseReport::Kind::kWheelUp:
    case MouseReport::Kind::kWheelDown:
      if (on_page) {
        m.kind = MouseKind::kWheel;
        m.wheel = report.kind == MouseReport::Kind::kWheelUp ? -1 : 1;
      }
      break;
    case MouseReport::Kind::kMotion:
      break;
  }
  g_input.mouse_queue.push_back(m);
}

void OnEvent(const InputEvent& event) {
  switch (event.kind) {
    case InputEvent::Kind::kCharacter:
      g_input.keys.push_back(Key{0, static_cast<wint_t>(event.character), event.pasted});
      return;
    case InputEvent::Kind::kKey:
      if (event.pasted && event.key != kKeyEnter && event.key < 32) {
        return;  // pasted text is text: its controls are no keys
      }
      if (event.key == 3) {
        g_flags.break_armed = 1;
      } else if (event.key == 26) {
        Suspend();
      } else {
        QueueKey(event.key, event.pasted);
      }
      return;
    case InputEvent::Kind::kMouse:
      QueueMouse(event.mouse);
      return;
    case InputEvent::Kind::kUndecodable:
      // Typed letters that the locale cannot read: the user hears that they were not taken.
      beep();
      return;
  }
}

// Mouse events that ncurses reads itself, from a mouse server beside the terminal (GPM on the
// Linux console) rather than as bytes. One KEY_MOUSE may stand for several events, which
// getmouse() hands out newest first.
void OnCursesMouse(std::vector<InputEvent>& events) {
  std::vector<MEVENT> group;
  MEVENT event;
  while (getmouse(&event) == OK) group.push_back(event);
  for (auto it = group.rbegin(); it != group.rend(); ++it) {
    InputEvent e;
    e.kind = InputEvent::Kind::kMouse;
    MouseReport& m = e.mouse;
    m.column = it->x + 1;
    m.row = it->y + 1;
    const mmask_t state = it->bstate;
    if (state & (BUTTON1_PRESSED | BUTTON2_PRESSED | BUTTON3_PRESSED)) {
      m.kind = MouseReport::Kind::kPress;
      m.button = state & BUTTON1_PRESSED ? 0 : state & BUTTON3_PRESSED ? 2 : 1;
    } else if (state & (BUTTON1_RELEASED | BUTTON2_RELEASED | BUTTON3_RELEASED)) {
      m.kind = MouseReport::Kind::kRelease;
      m.button = state & BUTTON1_RELEASED ? 0 : state & BUTTON3_RELEASED ? 2 : 1;
    } else if (state & BUTTON4_PRESSED) {
      m.kind = MouseReport::Kind::kWheelUp;
    } else if (state & BUTTON5_PRESSED) {
      m.kind = MouseReport::Kind::kWheelDown;
    }
    events.push_back(e);
  }
}

// Reads everything the terminal has sent so far, without waiting. The bytes go to the
// decoder; ncurses' own key decoding is off (keypad), so no sequence is lost to it.
void PumpInput() {
  if (g_flags.suspend) Suspend();
  if (!g_flags.taken) return;
  HostCall call;
  std::string bytes;
  std::vector<InputEvent> events;
  const std::int64_t now = NowMilliseconds();
  bool fed = false;
  auto feed = [&] {
    if (bytes.empty()) return;
    g_input.decoder.Feed(bytes, events);
    bytes.clear();
    g_input.last_byte_at = now;
    fed = true;
  };
  for (;;) {
    int key = wgetch(stdscr);
    if (key == ERR) break;
    if (key == KEY_RESIZE) {
      // What came before the resize is judged by the size it was made in (a click in a
      // window too small is none, whatever the window's size afterwards).
      feed();
      for (const InputEvent& event : events) OnEvent(event);
      events.clear();
      OnResizeKey();
    } else if (key == KEY_MOUSE) {
      feed();  // what was typed before it comes first
      OnCursesMouse(events);
    } else if (key >= 0 && key < 256) {
      bytes.push_back(static_cast<char>(key));
    }
  }
  feed();
  if (!fed && g_input.decoder.Holding() && now - g_input.last_byte_at >= kSequenceWait) {
    g_input.decoder.Flush(events);
  }
  for (const InputEvent& event : events) OnEvent(event);
}

// Blocks without using the CPU until terminal input may be there, a signal came, or the
// terminal went away; while the decoder holds an unfinished sequence, at most until its wait
// is over. The ending signals are blocked from the flag check to ppoll, so one arriving in
// between cannot be missed.
void BlockForInput() {
  HostCall call;
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGINT, SIGTSTP}) sigaddset(&blocked, s);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  pollfd input{STDIN_FILENO, POLLIN, 0};
  timespec wait{};
  timespec* timeout = nullptr;
  if (g_input.decoder.Holding()) {
    std::int64_t left = std::max<std::int64_t>(0, g_input.last_byte_at + kSequenceWait - NowMilliseconds());
    wait.tv_sec = static_cast<time_t>(left / 1000);
    wait.tv_nsec = static_cast<long>(left % 1000 * 1000000);
    timeout = &wait;
  }
  int ready = 0;
  if (g_flags.exit_signal == 0) ready = ppoll(&input, 1, timeout, &previous);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (g_flags.exit_signal != 0) ExitOnSignal(g_flags.exit_signal);
  if (g_flags.suspend) {
    Suspend();
    return;
  }
  if (ready > 0) {
    int waiting = 0;
    bool gone = (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    // Readable with no byte in it: the terminal has hung up.
    if (!gone && ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting == 0) gone = true;
    if (gone) ExitOnSignal(SIGHUP);
  }
}

void WatchingMouse::PumpStale() { PumpInput(); }

// Applies the oldest report to the state the program reads; returns its wheel notch.
// Folding stale reports, nothing is reported in between.
int ApplyMouseEvent(bool folding = false) {
  MouseEvent& event = g_input.mouse_queue.front();
  bool moved = event.x != g_input.pointer_x || event.y != g_input.pointer_y;
  g_input.pointer_x = event.x;
  g_input.pointer_y = event.y;
  if (event.kind == MouseKind::kRelease && !folding && (g_input.left || g_input.right) &&
      (moved || !g_input.held_reported)) {
    // A release is first a read of the buttons still held at its cell (also when they were
    // pressed while the program was busy), so that the reader sees the release cell as the
    // last cell under a held button.
    return 0;
  }
  int wheel = 0;
  if (event.kind == MouseKind::kPress) {
    g_input.left = g_input.left || event.left;
    g_input.right = g_input.right || event.right;
  } else if (event.kind == MouseKind::kRelease) {
    if (event.left) g_input.left = false;
    if (event.right) g_input.right = false;
  } else if (event.kind == MouseKind::kWheel) {
    wheel = event.wheel;
  }
  g_input.mouse_queue.pop_front();
  return wheel;
}

bool Wakes(int code, std::span<const int> wake_keys) {
  return std::find(wake_keys.begin(), wake_keys.end(), code) != wake_keys.end();
}

}  // namespace

void InitInput() {
  Charset charset;
  charset.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (!charset.utf8) {
    for (int b = 0; b < 256; ++b) {
      wint_t wc = std::btowc(b);
      charset.byte_to_unicode[b] = wc == WEOF ? kNoCharacter : static_cast<char32_t>(wc);
    }
  }
  g_input.decoder = InputDecoder(charset);
}

bool AskForMouse() {
  constexpr mmask_t kWanted = BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON2_PRESSED |
                              BUTTON2_RELEASED | BUTTON3_PRESSED | BUTTON3_RELEASED |
                              BUTTON4_PRESSED | BUTTON5_PRESSED | REPORT_MOUSE_POSITION;
  mousemask(kWanted, nullptr);
  const bool present = has_mouse();
  if (!present) mousemask(0, nullptr);
  return present;
}

bool PointerCell(int& x, int& y) {
  if (!g_input.pointer_shown || !g_input.mouse_known || !OnPage(g_input.mouse_x, g_input.mouse_y)) return false;
  x = g_input.mouse_x;
  y = g_input.mouse_y;
  return true;
}

}  // namespace terminal

using namespace terminal;

bool MouseReset() {
  g_input.mouse_queue.clear();
  g_input.left = g_input.right = false;
  g_input.pointer_shown = false;
  if (!g_flags.taken) return false;
  HostCall call;
  const bool present = AskForMouse();
  g_flags.mouse_on = present ? 1 : 0;
  return present;
}

bool MousePointerCell(int& column, int& row) {
  int x = 0, y = 0;
  if (!PointerCell(x, y)) return false;
  column = x + 1;
  row = y + 1;
  return true;
}

void MouseShowPointer() { g_input.pointer_shown = true; }
void MouseHidePointer() { g_input.pointer_shown = false; }

namespace {
// Brings the held-buttons state past the reports that came while the mouse was not watched.
void FoldStaleMouseEvents() {
  while (!g_input.mouse_queue.empty() && !g_input.mouse_queue.front().live) ApplyMouseEvent(true);
}

Key Take(std::deque<Key>::iterator it) {
  Key key = *it;
  g_input.keys.erase(it);
  return key;
}

int KeyCode(const Key& key) {
  return key.unicode != 0 ? KeyFromUnicode(key.unicode, key.pasted) : key.code;
}
}  // namespace

MouseState MouseRead() {
  int wheel = 0;
  if (g_flags.mouse_on) {
    HostCall call;
    WatchingMouse watching;
    FoldStaleMouseEvents();
    if (g_input.mouse_queue.empty()) PumpInput();
    // Blocking is only for a drag: with a button held the next event is the one that counts.
    while (g_input.mouse_queue.empty() && (g_input.left || g_input.right)) {
      Present();
      BlockForInput();
      PumpInput();
    }
    // A press and a move that arrive with the release are applied one per read; the reports
    // left unread stay live for the reads that follow at once.
    if (!g_input.mouse_queue.empty()) wheel = ApplyMouseEvent();
  }
  MouseState state;
  state.wheel = wheel;
  state.left = g_input.left;
  state.right = g_input.right;
  g_input.held_reported = g_input.left || g_input.right;
  state.x = g_input.pointer_x * 8;
  state.y = g_input.pointer_y * 8;
  return state;
}

void WaitForInput(bool keys_too, std::span<const int> wake_keys) {
  HostCall call;
  WatchingMouse watching;
  Present();
  for (;;) {
    PumpInput();
    FoldStaleMouseEvents();
    if (!TooSmall()) {
      if (!g_input.mouse_queue.empty()) return;
      if (keys_too && !g_input.keys.empty()) return;
      for (const Key& key : g_input.keys) {
        if (Wakes(KeyCode(key), wake_keys)) return;
      }
    }
    Present();
    BlockForInput();
  }
}

bool KeyPending() {
  HostCall call;
  PumpInput();
  return !TooSmall() && !g_input.keys.empty();
}

int TakeKeyAmong(std::span<const int> keys) {
  HostCall call;
  PumpInput();
  if (TooSmall()) return 0;
  for (auto it = g_input.keys.begin(); it != g_input.keys.end(); ++it) {
    if (Wakes(KeyCode(*it), keys)) return KeyCode(Take(it));
  }
  return 0;
}

int TakeKey() {
  HostCall call;
  for (;;) {
    PumpInput();
    if (!TooSmall() && !g_input.keys.empty()) {
      return KeyCode(Take(g_input.keys.begin()));
    }
    // A reader blocked for a key gets to act on the break.
    if (g_flags.break_armed) return 0;
    Present();
    BlockForInput();
  }
}

void SetCapsLock(bool on) { g_input.caps_lock = on; }

void SetBracketedPaste(bool on) {
  if (!g_flags.taken || (g_flags.paste_on != 0) == on) return;
  HostCall call;
  WriteOut(on ? kPasteOn : kPasteOff);
  g_flags.paste_on = on ? 1 : 0;
}

std::int64_t ClockMilliseconds() { return NowMilliseconds(); }

bool BreakArmed() {
  // Ctrl-C is a byte in the input, not a signal: look at what was typed while busy.
  if (!g_flags.break_armed) PumpInput();
  return g_flags.break_armed != 0;
}

void ClearBreak() { g_flags.break_armed = 0; }

void DropPendingKeys() {
  PumpInput();
  g_input.keys.clear();
}

}  // namespace platform
