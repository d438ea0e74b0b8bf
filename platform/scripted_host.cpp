// The scripted host: everything of the host in memory, driven by a test's script.
// The process ends as the terminal host's does, at the moment of the end: what the test reads
// (the page, the cursor, the exit code, the notes) is taken there, before the exception that
// leaves the program's frames, and nothing those frames do on the way out reaches it.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/host.h"
#include "platform/scripted.h"

namespace platform {

std::uint8_t Page[kPageBytes];

namespace {

// What the terminal host makes of a report, with the same rules: a press or a wheel notch
// outside the page is only a move, a release elsewhere is first a move there.
enum class MouseKind { kPress, kRelease, kMotion, kWheel };
struct MouseEvent {
  MouseKind kind;
  int button;  // 1 left, 2 right, 3 middle; kWheel: -1 up, 1 down
  int column;  // 1-based, also outside the page
  int row;
  bool live = true;  // false: made while the program was not watching the mouse
  bool while_busy = false;  // handed over when the busy program shows the page
};
struct KeyEvent {
  int key;
};
struct BreakEvent {};
// Keys that come in one go, as a terminal hands over a paste.
struct PasteEvent {
  std::vector<int> keys;
};
using Step = std::variant<MouseEvent, KeyEvent, BreakEvent, PasteEvent>;

// Thrown to leave the program's frames once the end is taken; carries nothing.
struct Ended {};

struct State {
  std::deque<Step> script;
  std::deque<MouseEvent> mouse_queue;
  std::deque<int> key_queue;
  bool mouse_present = true;
  bool pointer_shown = false;
  // Where the mouse was last reported (1-based), as the pointer shows it: events handed over
  // but not yet read count.
  bool mouse_known = false;
  int mouse_column = 0;
  int mouse_row = 0;
  MouseState mouse;
  bool held_reported = false;  // the last read returned the buttons held where they are
  bool caps_lock = false;
  bool bracketed_paste = false;
  int keys_taken_in_paste_mode = 0;
  bool break_armed = false;
  int bell_count = 0;
  bool cursor_visible = true;
  int cursor_column = 1;
  int cursor_row = 1;
  bool last_page_shown = false;
  std::int64_t clock = 0;
  std::int64_t clock_step = 0;
  std::int64_t last_reading = 0;
  std::vector<script::ShownPage> pages_shown;
  std::string exit_notes;
  // The end: taken when the program ends the process or blocks with the script used up; from
  // then on, while its frames unwind, the host shows, sounds and records nothing.
  bool ended = false;
  int end_code = 0;
  std::uint8_t end_page[kPageBytes] = {};
};
State g;

// Takes the end, the page as it is now included, and leaves the program's frames. A second
// end while they unwind would be an end the terminal host never makes: the first one exits.
[[noreturn]] void End(int code) {
  if (g.ended) {
    std::fputs("scripted host: the process ended again, or waited for input, while its frames "
               "unwound from the end; a destructor must do neither\n", stderr);
    std::abort();
  }
  g.ended = true;
  g.end_code = code;
  std::memcpy(g.end_page, Page, kPageBytes);
  throw Ended{};
}

void FillBlankPage() {
  for (int i = 0; i < kPageBytes; i += 2) {
    Page[i] = ' ';
    Page[i + 1] = 7;
  }
}

int SwapCase(int key) {
  if (key >= 'a' && key <= 'z') return key - 'a' + 'A';
  if (key >= 'A' && key <= 'Z') return key - 'A' + 'a';
  return key;
}

// Hands the next script step to the program, as the user acting now, while the program
// watches the mouse or not (waiting for a key). Throws when none is left.
void DeliverOne(bool watching_mouse = true) {
  if (g.script.empty()) End(script::kScriptEnded);
  Step step = g.script.front();
  g.script.pop_front();
  if (auto* m = std::get_if<MouseEvent>(&step)) {
    m->live = watching_mouse;
    if (g.mouse_present) {
      g.mouse_queue.push_back(*m);
      g.mouse_known = true;
      g.mouse_column = m->column;
      g.mouse_row = m->row;
    }
  } else if (auto* k = std::get_if<KeyEvent>(&step)) {
    g.key_queue.push_back(g.caps_lock ? SwapCase(k->key) : k->key);
  } else if (auto* p = std::get_if<PasteEvent>(&step)) {
    g.key_queue.insert(g.key_queue.end(), p->keys.begin(), p->keys.end());
  } else {
    g.break_armed = true;
  }
}

void PushMouse(MouseKind kind, int button, int column, int row, bool while_busy = false) {
  g.script.push_back(MouseEvent{kind, button, column, row, true, while_busy});
}

}  // namespace

void HostStart() {}

std::uint8_t StartAttribute() { return 7; }

bool MouseReset() {
  g.pointer_shown = false;
  g.mouse = MouseState{};
  return g.mouse_present;
}
void MouseShowPointer() {
  if (!g.ended) g.pointer_shown = true;
}
void MouseHidePointer() {
  if (!g.ended) g.pointer_shown = false;
}

bool MousePointerCell(int& column, int& row) {
  const bool on_page =
      g.mouse_column >= 1 && g.mouse_column <= kColumns && g.mouse_row >= 1 && g.mouse_row <= kRows;
  if (!g.pointer_shown || !g.mouse_known || !on_page) return false;
  column = g.mouse_column;
  row = g.mouse_row;
  return true;
}

namespace {

bool OnPage(int column, int row) {
  return column >= 1 && column <= kColumns && row >= 1 && row <= kRows;
}

// Applies the oldest event; returns its wheel notch. Folding stale events, nothing is
// reported in between.
int ApplyMouseEvent(bool folding = false) {
  MouseEvent e = g.mouse_queue.front();
  const int x = (e.column - 1) * 8;
  const int y = (e.row - 1) * 8;
  const bool moved = x != g.mouse.x || y != g.mouse.y;
  g.mouse.x = x;
  g.mouse.y = y;
  const bool on_page = OnPage(e.column, e.row);
  int wheel = 0;
  switch (e.kind) {
    case MouseKind::kPress:
      if (on_page && e.button == 1) g.mouse.left = true;
      if (on_page && e.button == 2) g.mouse.right = true;
      break;
    case MouseKind::kRelease:
      // A release is first a read of the buttons still held at its cell.
      if (!folding && (g.mouse.left || g.mouse.right) && (moved || !g.held_reported)) return 0;
      if (e.button == 1) g.mouse.left = false;
      if (e.button == 2) g.mouse.right = false;
      break;
    case MouseKind::kWheel:
      if (on_page) wheel = e.button;
      break;
    case MouseKind::kMotion:
      break;
  }
  g.mouse_queue.pop_front();
  return wheel;
}

// Mouse reports made while the program waited for a key only move the state on, as the
// terminal host treats them: the click they complete is never reported.
void FoldStaleMouseEvents() {
  while (!g.mouse_queue.empty() && !g.mouse_queue.front().live) ApplyMouseEvent(true);
}

}  // namespace

MouseState MouseRead() {
  FoldStaleMouseEvents();
  if (g.mouse_queue.empty() && (g.mouse.left || g.mouse.right)) {
    while (g.mouse_queue.empty()) DeliverOne();
  }
  MouseState state = g.mouse;
  if (!g.mouse_queue.empty()) {
    state.wheel = ApplyMouseEvent();
    state.left = g.mouse.left;
    state.right = g.mouse.right;
    state.x = g.mouse.x;
    state.y = g.mouse.y;
  }
  g.held_reported = state.left || state.right;
  return state;
}

namespace {
bool AmongKeys(int key, std::span<const int> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}
bool WakingKeyPending(bool keys_too, std::span<const int> wake_keys) {
  if (keys_too) return !g.key_queue.empty();
  return std::any_of(g.key_queue.begin(), g.key_queue.end(),
                     [&](int key) { return AmongKeys(key, wake_keys); });
}
}  // namespace

void WaitForInput(bool keys_too, std::span<const int> wake_keys) {
  FoldStaleMouseEvents();
  while (g.mouse_queue.empty() && !WakingKeyPending(keys_too, wake_keys)) {
    DeliverOne();
    FoldStaleMouseEvents();
  }
}


std::int64_t ClockMilliseconds() {
  g.last_reading = g.clock;
  g.clock += g.clock_step;
  return g.last_reading;
}

void ShowPage() {
  if (g.ended) return;
  g.pages_shown.push_back({std::string(reinterpret_cast<const char*>(Page), kPageBytes), g.last_reading});
  // The user's clicks while the program is busy: made now, while it does not watch the mouse.
  while (!g.script.empty()) {
    auto* m = std::get_if<MouseEvent>(&g.script.front());
    if (m == nullptr || !m->while_busy) break;
    DeliverOne(false);
  }
}

bool KeyPending() { return !g.key_queue.empty(); }

int TakeKeyAmong(std::span<const int> keys) {
  auto it = std::find_if(g.key_queue.begin(), g.key_queue.end(),
                         [&](int key) { return AmongKeys(key, keys); });
  if (it == g.key_queue.end()) return 0;
  int key = *it;
  g.key_queue.erase(it);
  return key;
}

int TakeKey() {
  while (g.key_queue.empty() && !g.break_armed) DeliverOne(false);
  if (g.key_queue.empty()) return 0;
  if (g.bracketed_paste) ++g.keys_taken_in_paste_mode;
  int key = g.key_queue.front();
  g.key_queue.pop_front();
  return key;
}

void SetCapsLock(bool on) { g.caps_lock = on; }
void SetBracketedPaste(bool on) { g.bracketed_paste = on; }
bool BreakArmed() { return g.break_armed; }
void ClearBreak() { g.break_armed = false; }
void DropPendingKeys() { g.key_queue.clear(); }

void SetCursorShape(int start_line, int) {
  if (!g.ended) g.cursor_visible = (start_line & 0x20) == 0;
}
void SetCursorCell(int column, int row) {
  if (g.ended) return;
  g.cursor_column = column;
  g.cursor_row = row;
}
void Bell() {
  if (!g.ended) ++g.bell_count;
}

void AddExitNote(const char* line) {
  if (g.ended) return;
  g.exit_notes += line;
  g.exit_notes += '\n';
}

void EndProcess(int code, bool show_last_page) {
  if (!g.ended) g.last_page_shown = show_last_page;
  End(code);
}

namespace script {

void Reset() {
  g = State{};
  FillBlankPage();
}
void SetMousePresent(bool present) { g.mouse_present = present; }

void Press(int button, int column, int row) { PushMouse(MouseKind::kPress, button, column, row); }
void Move(int column, int row) { PushMouse(MouseKind::kMotion, 0, column, row); }
void Release(int button, int column, int row) { PushMouse(MouseKind::kRelease, button, column, row); }
void Click(int button, int column, int row) {
  Press(button, column, row);
  Release(button, column, row);
}
void Wheel(int notches, int column, int row) {
  for (int i = 0; i < (notches < 0 ? -notches : notches); ++i) {
    PushMouse(MouseKind::kWheel, notches < 0 ? -1 : 1, column, row);
  }
}
void Keys(std::string_view cp852) {
  for (unsigned char c : cp852) g.script.push_back(KeyEvent{c});
}
void Key(int key) { g.script.push_back(KeyEvent{key}); }
void Type(std::string_view cp852) {
  Keys(cp852);
  Key(kKeyEnter);
}
void ClickWhileBusy(int button, int column, int row) {
  PushMouse(MouseKind::kPress, button, column, row, true);
  PushMouse(MouseKind::kRelease, button, column, row, true);
}
void SetClockStep(std::int64_t milliseconds) { g.clock_step = milliseconds; }
const std::vector<ShownPage>& PagesShown() { return g.pages_shown; }
std::string RowText(const std::string& page, int row) {
  std::string text;
  for (int c = 1; c <= kColumns; ++c) text.push_back(page[static_cast<std::size_t>(CellOffset(c, row))]);
  return text;
}
void BreakKey() { g.script.push_back(BreakEvent{}); }
void Paste(std::string_view cp852) {
  PasteEvent paste;
  for (std::size_t i = 0; i < cp852.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(cp852[i]);
    if (c == '\n' && i > 0 && cp852[i - 1] == '\r') continue;  // CR LF: one line end
    const bool line_end = c == '\r' || c == '\n';
    if (!line_end && c < 32) continue;
    paste.keys.push_back(line_end ? kKeyEnter : c);
  }
  g.script.push_back(paste);
}
bool BracketedPaste() { return g.bracketed_paste; }
int KeysTakenInPasteMode() { return g.keys_taken_in_paste_mode; }
void KeysAhead(std::string_view cp852) {
  for (unsigned char c : cp852) g.key_queue.push_back(c);
}

int Run(const std::function<void()>& body) {
  g.last_page_shown = false;
  g.ended = false;
  try {
    body();
  } catch (const Ended&) {
    // What the frames wrote on their way out never reached the terminal.
    std::memcpy(Page, g.end_page, kPageBytes);
    g.ended = false;
    return g.end_code;
  }
  return kReturned;
}
bool LastPageShown() { return g.last_page_shown; }
const std::string& ExitNotes() { return g.exit_notes; }

std::uint8_t CharAt(int column, int row) { return Page[CellOffset(column, row)]; }
std::uint8_t AttrAt(int column, int row) { return Page[CellOffset(column, row) + 1]; }
std::string RowText(int row) { return RowText(row, 1, kColumns); }
std::string RowText(int row, int first_column, int last_column) {
  std::string text;
  for (int c = first_column; c <= last_column; ++c) text.push_back(static_cast<char>(CharAt(c, row)));
  return text;
}
int BellCount() { return g.bell_count; }
bool CursorVisible() { return g.cursor_visible; }
int CursorColumn() { return g.cursor_column; }
int CursorRow() { return g.cursor_row; }
bool PointerShown() { return g.pointer_shown; }
bool CapsLock() { return g.caps_lock; }
bool KeysPending() { return !g.key_queue.empty(); }
std::vector<int> PendingKeys() { return {g.key_queue.begin(), g.key_queue.end()}; }
std::size_t StepsLeft() { return g.script.size(); }

}  // namespace script
}  // namespace platform
