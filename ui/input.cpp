/*
 * Keeps one emulated console, made of a window, a cursor and an attribute, and draws it straight
 * into the screen page, next to thin mouse and keyboard wrappers over the platform layer. Console
 * output ends in PutConsoleChar, which moves the cursor, wraps and scrolls; the writers place the
 * visible cursor once, after the whole text. Line input reads keys, echoes them through the same
 * path, and the number readers parse the first word of the resulting line. The mouse calls do
 * nothing until InitMouse has found a mouse.
 */
#include "ui/input.h"

#include <algorithm>

#include "platform/host.h"
#include "ui/numbers.h"

namespace ui {

bool MousePresent = false;
bool PointerShown = false;
Click SharedClick;

namespace {

// Window edges are inclusive and, like the cursor, count from 1 in page cells.
struct Console {
  int left = 1, top = 1, right = 80, bottom = 25;
  int column = 1, row = 1;
  std::uint8_t attribute = 7;
};
Console g_console;

// Each cell is two bytes, the character and then its attribute. No range is checked here, so
// callers must pass a cell of the page.
std::uint8_t* Cell(int column, int row) {
  return &platform::Page[platform::CellOffset(column, row)];
}

void PlaceCursor() { platform::SetCursorCell(g_console.column, g_console.row); }

// Rows are copied from the top down, so each source row is read before it is overwritten. The
// freed bottom row takes the current attribute, not that of the old text.
void ScrollWindow(int left, int top, int right, int bottom) {
  for (int row = top; row < bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      Cell(column, row)[0] = Cell(column, row + 1)[0];
      Cell(column, row)[1] = Cell(column, row + 1)[1];
    }
  }
  for (int column = left; column <= right; ++column) {
    Cell(column, bottom)[0] = ' ';
    Cell(column, bottom)[1] = g_console.attribute;
  }
}

// Down one row inside the given window, scrolling it at its bottom.
void LineFeed(int left, int top, int right, int bottom) {
  if (g_console.row < bottom) {
    ++g_console.row;
  } else {
    ScrollWindow(left, top, right, bottom);
  }
}

// The bounds are parameters so that the window and the whole screen share one routine. The wrap
// comes at once after the right column is filled: a character in the bottom right cell scrolls
// immediately.
void PutConsoleChar(std::uint8_t c, int left, int top, int right, int bottom) {
  switch (c) {
    case 7:
      platform::Bell();
      return;
    case 13:
      g_console.column = left;
      return;
    case 10:
      LineFeed(left, top, right, bottom);
      return;
    default:
      break;
  }
  std::uint8_t* cell = Cell(g_console.column, g_console.row);
  cell[0] = c;
  cell[1] = g_console.attribute;
  if (g_console.column < right) {
    ++g_console.column;
  } else {
    g_console.column = left;
    LineFeed(left, top, right, bottom);
  }
}

void WriteInWindow(Text text) {
  // Reading as unsigned char keeps codes from 128 up in the range 128-255.
  for (unsigned char c : text) {
    PutConsoleChar(c, g_console.left, g_console.top, g_console.right, g_console.bottom);
  }
  PlaceCursor();
}

// The break key acts at the console's next operation: keys dropped, "^C" and a line end
// written, the process ended with 255.
void CheckBreak() {
  // The break is cleared before writing, and WriteInWindow is used because ConsoleWrite would come
  // back here.
  if (!platform::BreakArmed()) return;
  platform::DropPendingKeys();
  platform::ClearBreak();
  WriteInWindow("^C\r\n");
  platform::EndProcess(255, true);
}

}  // namespace

void InitMouse() {
  MousePresent = platform::MouseReset();
  PointerShown = false;
}

void ShowPointer() {
  // The flag lets only a change of state reach the platform, so repeated calls do not add up.
  if (MousePresent && !PointerShown) {
    platform::MouseShowPointer();
    PointerShown = true;
  }
}

void HidePointer() {
  if (MousePresent && PointerShown) {
    platform::MouseHidePointer();
    PointerShown = false;
  }
}

MouseLook PollMouse(std::uint8_t& button, std::uint8_t& column, std::uint8_t& row) {
  if (!MousePresent) return {};
  const platform::MouseState state = platform::MouseRead();
  // With no button held the outputs keep their old values, which GetClick relies on; the wheel is
  // still reported.
  if (!state.left && !state.right) return {false, state.wheel};
  // Left wins when both are held.
  button = state.left ? 1 : 2;
  // A position outside the page stays outside: 255 is no column or row of it.
  column = static_cast<std::uint8_t>(std::min(state.x / 8 + 1, 255));
  // A cell is 8 units high: y = 199 gives 199 / 8 + 1 = 25, the last row. The cap keeps a large
  // value from wrapping round in a byte to a valid row.
  row = static_cast<std::uint8_t>(std::min(state.y / 8 + 1, 255));
  return {true, state.wheel};
}

// Polls into a copy until the button is let go, so the caller's click changes only on success.
MouseLook GetClick(Click& click) {
  Click seen = click;
  bool held = false;
  MouseLook look;
  while ((look = PollMouse(seen.button, seen.column, seen.row))) held = true;
  // A button let go outside the page ends its press without a click.
  if (!held || seen.column > platform::kColumns || seen.row > platform::kRows) return {false, look.wheel};
  click = seen;
  return {true, look.wheel};
}

bool PointerCell(int& column, int& row) {
  return MousePresent && PointerShown && platform::MousePointerCell(column, row);
}

void AwaitInput(bool keys_too, std::span<const int> wake_keys) {
  platform::WaitForInput(keys_too, wake_keys);
}

void CursorOn() { platform::SetCursorShape(6, 7); }
void CursorOff() { platform::SetCursorShape(0x20, 0); }

bool KeyWaiting() { return platform::KeyPending(); }
int TakeKey() { return platform::TakeKey(); }
int TakeKeyAmong(std::span<const int> keys) { return platform::TakeKeyAmong(keys); }

void FlushKeys() {
  CheckBreak();
  while (KeyWaiting()) {
    TakeKey();
    CheckBreak();
  }
}

void CapsLockOn() { platform::SetCapsLock(true); }
void CapsLockOff() { platform::SetCapsLock(false); }

void ConsoleSetWindow(int left, int top, int right, int bottom) {
  g_console.left = left;
  g_console.top = top;
  g_console.right = right;
  g_console.bottom = bottom;
  g_console.column = left;
  g_console.row = top;
  PlaceCursor();
}

void ConsoleSetForeground(int colour) {
  // Keeps the background in bits 4-6 and clears bit 7: 0x17 with colour 14 becomes 0x1E.
  g_console.attribute = static_cast<std::uint8_t>((g_console.attribute & 0x70) | (colour & 0x0F));
}

void ConsoleSetBackground(int colour) {
  // Replaces bits 4-6 only: 0x07 with colour 1 becomes 0x17.
  g_console.attribute =
      static_cast<std::uint8_t>((g_console.attribute & 0x8F) | ((colour & 0x07) << 4));
}

void ConsoleClear() {
  for (int row = g_console.top; row <= g_console.bottom; ++row) {
    for (int column = g_console.left; column <= g_console.right; ++column) {
      Cell(column, row)[0] = ' ';
      Cell(column, row)[1] = g_console.attribute;
    }
  }
  g_console.column = g_console.left;
  g_console.row = g_console.top;
  PlaceCursor();
}

void ConsoleWrite(Text text) {
  CheckBreak();
  WriteInWindow(text);
}

// Moves the same cursor as the window's writes, so it may end outside the window.
void ScreenWriteAtCursor(Text text) {
  for (unsigned char c : text) PutConsoleChar(c, 1, 1, platform::kColumns, platform::kRows);
  PlaceCursor();
}

namespace {
// Pasted text is marked by the terminal while a line is read, so that it comes as it stands.
class PasteMarked {
 public:
  PasteMarked() { platform::SetBracketedPaste(true); }
  ~PasteMarked() { platform::SetBracketedPaste(false); }
  PasteMarked(const PasteMarked&) = delete;
  PasteMarked& operator=(const PasteMarked&) = delete;
};
}  // namespace

std::string ConsoleReadLine() {
  PasteMarked paste_marked;
  std::string line;
  for (;;) {
    CheckBreak();
    int key = TakeKey();
    // Checked again because a break may arrive during TakeKey; the key is then not used.
    CheckBreak();
    if (key == platform::kKeyEnter) {
      WriteInWindow("\r\n");
      return line;
    }
    if (key == platform::kKeyBackspace) {
      if (line.empty()) continue;
      line.pop_back();
      // Back one cell, across the wrap when the line went on in the row below.
      if (g_console.column > g_console.left) {
        --g_console.column;
      } else if (g_console.row > g_console.top) {
        --g_console.row;
        // A character typed in the right column had already moved the cursor to the next row, so
        // its cell is the last one of the row above.
        g_console.column = g_console.right;
      } else {
        continue;  // the character scrolled out of the window
      }
      std::uint8_t* cell = Cell(g_console.column, g_console.row);
      cell[0] = ' ';
      cell[1] = g_console.attribute;
      PlaceCursor();
      continue;
    }
    if (key < 32 || key > 255) continue;  // controls and keys without a character
    // Tested before the echo, so screen and line stay in step: a 127th character is neither stored
    // nor shown.
    if (line.size() >= kLineMax) continue;
    line.push_back(static_cast<char>(key));
    WriteInWindow(std::string_view(&line.back(), 1));
  }
}

std::string ReadLineText(int max_length) {
  std::string line = ConsoleReadLine();
  // The cut comes after Enter, so the echo may show more than is returned. The test keeps resize
  // from padding a short line.
  if (line.size() > static_cast<std::size_t>(max_length)) line.resize(static_cast<std::size_t>(max_length));
  return line;
}

std::string ReadLineNotBlank() {
  for (;;) {
    std::string line = ConsoleReadLine();
    // One character of the first word is enough to tell a blank line.
    if (!FirstWord(line, 1).empty()) return line;
  }
}

namespace {
// Lines until one holds something other than blanks; its first word.
std::string ReadWord(std::size_t max_length) {
  // The word is copied into its own string before the temporary line is destroyed.
  return std::string(FirstWord(ReadLineNotBlank(), max_length));
}
}  // namespace

IntegerAnswer ReadLineInteger() {
  IntegerAnswer answer;
  auto value = ParseIntegerWord(ReadWord(kIntegerWordMax));
  if (value) {
    answer.value = *value;
  } else {
    // The value stays 0 when the word does not parse.
    answer.error = kMalformedNumber;
  }
  return answer;
}

RealAnswer ReadLineReal() {
  ParsedReal parsed = ParseRealWord(ReadWord(kRealWordMax));
  return RealAnswer{parsed.value, parsed.error};
}

}  // namespace ui
