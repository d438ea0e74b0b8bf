// The terminal host's input: turns what the terminal sends (keys, mouse reports, resizes) into
// the held-buttons mouse state and the queue of keys of platform/host.h. Waiting blocks in
// ppoll, so an idle program uses no CPU. A mouse report that comes while the program is not
// watching the mouse only moves the state on: the click it may complete is never reported.
// Ctrl-C arms the break; a terminal that hangs up ends the process as SIGHUP does.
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
#include <vector>

#include "platform/cp852.h"
#include "platform/host.h"
#include "platform/terminal.h"

namespace platform {
namespace terminal {
namespace {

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

bool g_x10 = false;  // X10 releases do not name the button


void OnResizeKey() {
  OnResize();
  if (TooSmall()) g_mouse_queue.clear();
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
  if (TooSmall()) return;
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
      OnResizeKey();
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

}  // namespace

bool PointerCell(int& x, int& y) {
  if (!g_pointer_shown || !g_pointer_known) return false;
  x = g_pointer_x;
  y = g_pointer_y;
  return true;
}

void DropMouseReports() { g_mouse_queue.clear(); }

}  // namespace terminal

using namespace terminal;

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

namespace {
// Brings the held-buttons state past the reports that came while the mouse was not watched.
void FoldStaleMouseEvents() {
  while (!g_mouse_queue.empty() && !g_mouse_queue.front().live) ApplyMouseEvent();
}
}  // namespace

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
    if (!TooSmall()) {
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
  return !TooSmall() && !g_keys.empty();
}

int TakeKey() {
  HostCall call;
  for (;;) {
    PumpInput();
    if (!TooSmall() && !g_keys.empty()) {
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

}  // namespace platform
