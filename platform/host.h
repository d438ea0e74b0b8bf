// The host: the one door between the catalogue and the machine it runs on.
// Owns the 80 x 25 screen page, the mouse and keyboard queues, the text cursor, the bell,
// the end of the process and every call on a file. Two hosts implement this header and are
// chosen at link time: the terminal host (ncursesw) for the program, the scripted host for tests.
// Nothing here reports an error by exception; file calls return errno-style codes, and
// EndProcess never returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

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
bool KeyPending();
// Takes the first pending key that is one of keys, leaving the others pending in their order;
// 0 when none is. Never blocks.
int TakeKeyAmong(std::span<const int> keys);
// Blocks until a key is pending and takes it; returns 0 instead when the break is armed and no
// key is pending, so a reader waiting for a key can act on the break.
int TakeKey();
// While Caps Lock is on, typed letters arrive with their case swapped.
void SetCapsLock(bool on);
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
// Restores the terminal and ends the process with the code. With show_last_page the page is
// printed once more on the terminal's normal screen so that it can be read after the end.
[[noreturn]] void EndProcess(int code, bool show_last_page);
// A line (no line end) for standard error, written after the terminal is restored on every
// way out of the process, in the order added: why the data file could not be used, or what
// was kept aside at start-up. The terminal host keeps at most a few kilobytes of them.
void AddExitNote(const char* line);

// ---- Files -------------------------------------------------------------------------------
// Thin wrappers over the POSIX calls. Results are 0 or a positive errno; counts are returned
// through out parameters. Every call passes through one counter so tests can make the Nth fail.
int FileOpen(const char* name, bool create_empty, int& fd);  // read-write
int FileOpenReadOnly(const char* name, int& fd);
// Opens an existing file without blocking on a FIFO or a device (O_NONBLOCK, cleared once
// open), read-write or read-only; without follow_links a symbolic link is refused (ELOOP).
int FileOpenExisting(const char* name, bool write, bool follow_links, int& fd);
// Creates a new file read-write (mode 0666 less the umask); EEXIST when anything has the name,
// a symbolic link included, so nothing is ever truncated or written through a planted link.
int FileCreateNew(const char* name, int& fd);
// What the file system says of an open file, or of a name (following a final link or not).
struct FileInfo {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  bool regular = false;
  bool link = false;
  std::uint32_t mode = 0;  // permission bits
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};
int FileInfoOf(int fd, FileInfo& info);
int PathInfo(const char* name, bool follow_links, FileInfo& info);
// The absolute path with every symbolic link resolved; the name must exist.
int FileRealPath(const char* name, std::string& path);
// Gives the open file the owner, group and permission bits of another, as far as the user
// may: the group only when the owner cannot be given, and nothing when neither can.
int FileKeepOwnerAndMode(int fd, const FileInfo& like);
int FileSize(int fd, std::int64_t& size);
int FileRead(int fd, std::int64_t offset, void* buffer, std::size_t length, std::size_t& done);
int FileWrite(int fd, std::int64_t offset, const void* buffer, std::size_t length,
              std::size_t& done);
int FileTruncate(int fd, std::int64_t size);
int FileSync(int fd);
int FileClose(int fd);
int FileLockExclusive(int fd);  // non-blocking; EWOULDBLOCK when another holds it
int FileRemove(const char* name);
int FileExists(const char* name, bool& exists);
// Renames a file over another of the same directory, replacing it in one step.
int FileRename(const char* from, const char* to);
// Creates a file without a name in the directory of name_in_dir (O_TMPFILE), read-write, mode
// 0666 less the umask: should the process end before it is linked, nothing of it is left. An
// error (EOPNOTSUPP, EISDIR, EINVAL, ...) where the file system cannot make one.
int FileCreateUnnamed(const char* name_in_dir, int& fd);
// Gives a file made by FileCreateUnnamed its first name; EEXIST when the name is taken.
int FileLinkUnnamed(int fd, const char* name);
// The names in the directory of name_in_dir, but "." and "..".
int DirectoryNames(const char* name_in_dir, std::vector<std::string>& names);
int DirectorySync(const char* name_in_dir);
// A read-only mapping of the first size bytes, or nullptr when the file cannot be mapped.
// A page of the mapping that the file no longer covers (another process cut it) reads as
// zeros instead of ending the process with SIGBUS; MappedReadFaulted then tells it. A file
// found shorter than a live mapping of it (a cut inside a page raises no signal), when
// MappedReadFaulted is asked or the mapping ends, counts the same.
const std::uint8_t* FileMap(int fd, std::int64_t size);
void FileUnmap(const std::uint8_t* base, std::int64_t size);
bool MappedReadFaulted();
void ClearMappedReadFault();

// Files to remove should SIGINT, SIGTERM or SIGHUP end the process while they are half made
// (the handler removes the name only while it still names that file, and, with only_if_empty,
// only while it is empty; then the signal ends the process as it would have). Two slots;
// Forget lets a slot's file stay.
void RemoveIfEnded(int slot, const char* name, const FileInfo& file, bool only_if_empty);
void ForgetRemoveIfEnded(int slot);

// Whole-file read for small files (the music module): 0 or errno; EFBIG above the limit.
int FileReadWhole(const char* name, std::size_t limit, std::uint8_t* buffer, std::size_t& size);

}  // namespace platform
