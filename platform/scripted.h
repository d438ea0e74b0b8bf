// The scripted host: the test side of platform/host.h, all in memory but the files.
// A test writes a script of mouse and key events, runs the program's code under Run, and then
// reads the page, the bell count, the cursor and the exit code. Script steps are handed to the
// program one at a time, only when it blocks for input, the way a person acts on what is shown.
// When the program blocks with the script used up, Run ends with kScriptEnded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::script {

inline constexpr int kScriptEnded = -1000;
inline constexpr int kReturned = -1001;  // the body returned without ending the process

// Empties the script, the queues and the page (blanks in attribute 7), mouse present,
// Caps Lock off, no break, the cursor shown.
void Reset();
void SetMousePresent(bool present);

// Steps, in the order the user makes them. Columns and rows are 1-based terminal cells, also
// outside the 80 x 25 page (a bigger terminal), where the host treats them as it does there.
void Press(int button, int column, int row);  // button 1 left, 2 right, 3 middle
void Move(int column, int row);
void Release(int button, int column, int row);
void Click(int button, int column, int row);       // press and release on one cell
// Notches of the wheel over the cell: negative up (away from the user), positive down.
void Wheel(int notches, int column = 40, int row = 12);
void Keys(std::string_view cp852);                  // one step per byte
void Key(int key);                                  // one key, also kKeyNoChar codes
void Type(std::string_view cp852);                  // the bytes, then Enter
void BreakKey();                                    // Ctrl-C
// Text pasted, one step, as the terminal host takes it: all its keys at once, the bytes as
// they stand (no Caps Lock swap), each line end (CR, LF, CR LF) one Enter, other controls
// dropped.
void Paste(std::string_view cp852);
// A click made while the program is busy: handed over when it next shows the page while busy
// (the progress of long work), so it is never reported as a click.
void ClickWhileBusy(int button, int column, int row);

// The host's clock: each reading returns the time and then moves it on by the step (0, the
// start, keeps it still, so long work never shows progress). Every page shown while busy is
// kept: its 4,000 bytes and the clock's last reading before it.
void SetClockStep(std::int64_t milliseconds);
struct ShownPage {
  std::string page;
  std::int64_t at;
};
const std::vector<ShownPage>& PagesShown();
std::string RowText(const std::string& page, int row);
// Delivered at once, before the program runs or reads anything more (keys typed ahead).
void KeysAhead(std::string_view cp852);

// Runs body; returns the exit code given to EndProcess, kScriptEnded or kReturned. On an end
// (EndProcess, or the script used up while the program blocks) the page, the cursor, the bell
// count and the notes are those of that moment, as the terminal shows them at its exit: the
// program's frames are then left by an exception, and what their destructors do on the way
// out is not seen (a destructor that ends the process or waits for input aborts the test).
int Run(const std::function<void()>& body);
bool LastPageShown();  // EndProcess was asked to print the last page
// The lines given to AddExitNote since Reset, each ended by a line feed: what the process
// would write to standard error after restoring the terminal.
const std::string& ExitNotes();

// The page and what the host was told.
std::uint8_t CharAt(int column, int row);
std::uint8_t AttrAt(int column, int row);
std::string RowText(int row);  // the 80 character bytes of a row, code page 852
std::string RowText(int row, int first_column, int last_column);
int BellCount();
bool CursorVisible();
int CursorColumn();
int CursorRow();
bool PointerShown();
bool CapsLock();
bool BracketedPaste();       // asked of the host now
int KeysTakenInPasteMode();  // keys taken by TakeKey while bracketed paste was on
bool KeysPending();
std::vector<int> PendingKeys();  // in the order they will be taken
std::size_t StepsLeft();

}  // namespace platform::script
