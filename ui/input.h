// Mouse, text cursor, keyboard, the console window and line input.
// Owns MousePresent, PointerShown, the shared Click, the console window, its attribute and its
// cursor. The console is emulated over the screen page: it wraps after the window's right
// column and scrolls the window below its last row. A pending break key ends the process with
// code 255 at the console's next operation, after writing "^C" and a line end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "store/record.h"
#include "ui/screen.h"

namespace ui {

// ---- Mouse -------------------------------------------------------------------------------
extern bool MousePresent;
extern bool PointerShown;

struct Click {
  std::uint8_t button = 0;  // 1 left, 2 right
  std::uint8_t column = 0;  // 1-80
  std::uint8_t row = 0;     // 1-25
};
extern Click SharedClick;

void InitMouse();
void ShowPointer();
void HidePointer();
// What a look at the mouse found: a button held (PollMouse) or a completed click (GetClick),
// and the wheel notch that the look applied (-1 up, 1 down, 0 none). Only the table screen
// scrolls with the notch; every other place ignores it.
struct MouseLook {
  bool found = false;
  int wheel = 0;
  explicit operator bool() const { return found; }
};
// One look at the mouse: found, with the outputs set, while the left or right button is held.
MouseLook PollMouse(std::uint8_t& button, std::uint8_t& column, std::uint8_t& row);
// Found once a held button has been let go on the page: the click holds the last position
// seen held. A button let go outside the page is no click, and the click is left as it was.
// The notch is the one of the last look. Never waits when no button is held.
MouseLook GetClick(Click& click);
// The cell under the mouse pointer while it is shown on the page: false with no mouse, the
// pointer hidden or outside the page. What a key pressed now points at.
bool PointerCell(int& column, int& row);

// Blocks, using no CPU, until GetClick may have something to report (or a key is pending,
// with keys_too, or one of wake_keys). Every waiting place calls it between its polls.
void AwaitInput(bool keys_too, std::span<const int> wake_keys = {});

// ---- Text cursor, keyboard ---------------------------------------------------------------
void CursorOn();
void CursorOff();
bool KeyWaiting();
int TakeKey();
// The first pending key that is one of keys, taken; the others stay pending. 0 when none is.
int TakeKeyAmong(std::span<const int> keys);
void FlushKeys();
void CapsLockOn();
void CapsLockOff();

// ---- Console -----------------------------------------------------------------------------
void ConsoleSetWindow(int left, int top, int right, int bottom);
void ConsoleSetForeground(int colour);
void ConsoleSetBackground(int colour);
void ConsoleClear();
// Writes at the console cursor. Byte 7 sounds the bell, 13 returns to the window's left
// column, 10 goes down a row (scrolling at the bottom); every other byte is a character.
void ConsoleWrite(Text text);
// One echoed line: at most 126 characters, Backspace removes the last, Enter ends it. While it
// reads, pasted text is marked (bracketed paste) and taken as it stands, a line end as Enter.
std::string ConsoleReadLine();
// Writes the text from the console cursor across the whole screen, as the operating system's
// own output would, ignoring the window (for the run-time error line).
void ScreenWriteAtCursor(Text text);

inline constexpr std::size_t kLineMax = 126;

// ---- Line input --------------------------------------------------------------------------
std::string ReadLineText(int max_length);

// A number reader's outcome: the value, or the error of the word typed (106 malformed,
// 205 a real too large for a Real6).
struct IntegerAnswer {
  std::uint16_t value = 0;
  int error = 0;
};
struct RealAnswer {
  store::Real6 value;
  int error = 0;
};
IntegerAnswer ReadLineInteger();
// The first line typed that holds more than blanks, whole: a number reader's line, for answers
// that are read as more than one word.
std::string ReadLineNotBlank();
RealAnswer ReadLineReal();

}  // namespace ui
