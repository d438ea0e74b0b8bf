// The host: the one door between the catalogue and the person at the terminal.
// Owns the 80 x 25 screen page, the mouse and keyboard queues, the text cursor, the bell, the
// clock and the end of the process; the file calls are platform/files.h. Two hosts implement
// this header and are chosen at link time: the terminal host (ncursesw) for the program, the
// scripted host for tests. Nothing here reports an error by exception; EndProcess never returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// For the files of store/ until they include platform/files.h themselves.
#include "platform/files.h"

namespace platform {

// Prepares the host before the program's own start-up. The terminal host checks that standard
// input and output are a terminal it knows, and otherwise writes one line to standard error
// and ends the process with code 1; it then takes the terminal over (raw keys, no echo).
void HostStart();

// ---- Screen page -------------------------------------------------------------------------
// 80 columns x 25 rows, row by row, two bytes a cell: code page 852 character, then the
// attribute (bits 0-3 foreground, 4-6 background, 7 blink). Cell (c, r), 1-based, is at byte
// CellOffset(c, r). Writers change it directly; the host shows it whenever the program waits
// for input or ends, sending only the cells that changed.
inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr int kPageBytes = kColumns * kRows * 2;
extern std::uint8_t Page[kPageBytes];
inline constexpr int CellOffset(int column, int row) { return (row - 1) * kColumns * 2 + (column - 1) * 2; }

// Attribute the console starts with: the attribute of the cell under the hardware cursor when
// the program started, blink bit cleared.
std::uint8_t StartAttribute();

// ---- Mouse -------------------------------------------------------------------------------
// Reset the mouse: true when the terminal reports mouse support. The pointer is hidden after.
bool MouseReset();
void MouseShowPointer();
void MouseHidePointer();

// The page is the mouse's whole world: a press outside it holds no button, and a held button
// let go outside it is reported at that outside position, which is no cell of the page.
struct MouseState {
  bool left = false;
  bool right = false;
  int x = 0;  // virtual pixels, 8 per cell, 0 at the left edge; 640 and more: right of the page
  int y = 0;  // virtual pixels, 8 per cell, 0 at the top edge; 200 and more: below the page
  int wheel = 0;  // the wheel notch this read applied: -1 up, 1 down, 0 none
};
// Applies at most one pending mouse event (press, motion, release or a wheel notch) to the
// held-buttons state and returns that state. While a button is held and no event is pending,
// it blocks until the next mouse event, so a drag costs no CPU. With no button held it never
// blocks.
MouseState MouseRead();
// The cell of the mouse pointer as the user sees it (1-based): where the mouse was last
// reported, read or not. False while the pointer is hidden, before the first report, or while
// the mouse is outside the page.
bool MousePointerCell(int& column, int& row);

// Blocks until a mouse event is pending, or, when keys_too is set, until a key is pending, or
// until one of the keys in wake_keys is pending. Returns at once when one already is. The page
// is shown before blocking.
void WaitForInput(bool keys_too, std::span<const int> wake_keys = {});

// ---- Clock, the page while busy ----------------------------------------------------------
// Milliseconds of a clock that only goes forward (long work times its progress with it).
std::int64_t ClockMilliseconds();
// Shows the page now, while the program is busy rather than waiting for input (the progress of
// long work). Reads no input: what the user does meanwhile waits, unseen, for the next read.
void ShowPage();

// ---- Keyboard ----------------------------------------------------------------------------
// A key is a code page 852 byte (1-255; Enter is kKeyEnter, Backspace kKeyBackspace), or one
// of the codes below for keys that have no character (arrows, function keys).
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyNoChar = 0x100;  // any other key without a character
inline constexpr int kKeyUp = 0x101;
inline constexpr int kKeyDown = 0x102;
inline constexpr int kKeyLeft = 0x103;
inline constexpr int kKeyRight = 0x104;
inline constexpr int kKeyHome = 0x105;
inline constexpr int kKeyEnd = 0x106;
inline constexpr int kKeyPageUp = 0x107;
inline constexpr int kKeyPageDown = 0x108;
inline constexpr int kKeyInsert = 0x109;
inline constexpr int kKeyDelete = 0x10A;
inline constexpr int kKeyF1 = 0x111;  // F1-F12 are kKeyF1 to kKeyF1 + 11
inline constexpr int kKeyF10 = kKeyF1 + 9;
bool KeyPending();
// Takes the first pending key that is one of keys, leaving the others pending in their order;
// 0 when none is. Never blocks.
int TakeKeyAmong(std::span<const int> keys);
// Ctrl-Z is no key: wherever input is read, the terminal host gives the terminal back as on
// the way out, stops the process (SIGTSTP), and on continuing takes it over again, asks again
// for the mouse modes and repaints the page.
// Blocks until a key is pending and takes it; returns 0 instead when the break is armed and no
// key is pending, so a reader waiting for a key can act on the break.
int TakeKey();
// While Caps Lock is on, typed letters arrive with their case swapped.
void SetCapsLock(bool on);
// While on, the terminal marks what is pasted into it (bracketed paste): pasted text arrives
// as it stands, without the Caps Lock swap, and each of its line ends as one kKeyEnter. A line
// reader turns it on while it reads; every way out turns it off.
void SetBracketedPaste(bool on);
// The break key (Ctrl-C or SIGINT) has been pressed since the last ClearBreak.
bool BreakArmed();
void ClearBreak();
void DropPendingKeys();

// ---- Text cursor, bell -------------------------------------------------------------------
// Scan lines as on a PC text screen: a start line with bit 0x20 set hides the cursor; any
// other shape shows an underline cursor.
void SetCursorShape(int start_line, int end_line);
void SetCursorCell(int column, int row);  // 1-based
void Bell();

// ---- End of the process ------------------------------------------------------------------
// Restores the terminal and ends the process with the code. The page as it is at this call is
// the last one shown (the scripted host takes it here too): what the caller's frames do after
// it (their destructors) is never seen. With show_last_page the page is printed once more on
// the terminal's normal screen so that it can be read after the end.
[[noreturn]] void EndProcess(int code, bool show_last_page);
// A line (no line end) for standard error, written after the terminal is restored on every
// way out of the process, in the order added: why the data file could not be used, or what
// was kept aside at start-up. The terminal host keeps at most a few kilobytes of them and
// writes them in the locale's charset (platform/locale_text.h).
void AddExitNote(const char* line);

}  // namespace platform
