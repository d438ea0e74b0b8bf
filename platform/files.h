// The file calls: thin wrappers over the POSIX calls, the only way the system touches a file.
// Always: results are 0 or a positive errno, counts come back through out parameters, and a
// call interrupted by a signal is made again. The program's calls go straight to the system;
// a test build compiles the same calls with the fault injector (platform/fault.h) and the
// watcher (platform/file_watch.h) in front of them (platform/files_seam.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

namespace platform {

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
// The segments' bytes one behind the other from offset on, in one call of the system for up to
// a thousand of them (done counts the bytes written of all), but only where the file still
// reaches offset: ESPIPE, nothing written, when another process cut it shorter (a write there
// would leave a hole of zeros before it).
struct WriteSegment {
  const void* data;
  std::size_t length;
};
int FileWriteSegmentsWithin(int fd, std::int64_t offset, const WriteSegment* segments, std::size_t count,
                            std::size_t& done);
int FileTruncate(int fd, std::int64_t size);
int FileSync(int fd);
// Starts the writing of the range's dirty pages to the disk and returns without waiting for
// them, so that the disk works while the program goes on and a later FileSync finds less left
// to wait for. A hint: it makes nothing durable, and nothing fails.
void FileStartWriteback(int fd, std::int64_t offset, std::int64_t length);
int FileClose(int fd);
// An exclusive lock, never waited for long: a lock held is asked for again for half a second
// (a killed process's lock outlives it a little), then EWOULDBLOCK if another still holds it.
int FileLockExclusive(int fd);
int FileRemove(const char* name);
// Renames a file over another of the same directory, replacing it in one step.
int FileRename(const char* from, const char* to);
// The same as FileRemove and FileRename, but the blocks of a large file whose name goes are
// freed by a thread of their own, after the call has returned.
int FileRemoveFreeingAway(const char* name);
int FileRenameFreeingAway(const char* from, const char* to);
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
// The start of a live mapping of the file open as fd that covers its first size bytes, or
// nullptr: what one part of the program has mapped another may read while it lives.
const std::uint8_t* LiveMappingOf(int fd, std::int64_t size);
bool MappedReadFaulted();
void ClearMappedReadFault();

// File work beside the calling thread (the writes of one batch while the next is made in
// memory): work(context) runs on a thread kept for it (started with the first work, leaving the
// terminal's signals to the thread that waits for input), or at once here where no thread can
// be had. Until it has ended, every file call of any other thread waits for it first, so the
// process's file calls keep the order they would have had with the work done at its start.
// One work at a time: a start waits for the work before it. The work must not wait for any
// other thread; it may ask MappedReadFaulted and LiveMappingOf, as its starter may meanwhile.
// AwaitFileWorkBeside returns once the work has ended, throwing what it threw (nothing does
// in the program; a test's file layer may throw from a call).
void StartFileWorkBeside(void (*work)(void* context), void* context);
void AwaitFileWorkBeside();

// Files to remove should SIGINT, SIGTERM or SIGHUP end the process while they are half made
// (the handler removes the name only while it still names that file, and, with only_if_empty,
// only while it is empty; then the signal ends the process as it would have). Two slots;
// Forget lets a slot's file stay.
void RemoveIfEnded(int slot, const char* name, const FileInfo& file, bool only_if_empty);
void ForgetRemoveIfEnded(int slot);

// Whole-file read for small files (the music module): 0 or errno; EFBIG above the limit.
int FileReadWhole(const char* name, std::size_t limit, std::uint8_t* buffer, std::size_t& size);

// Whether the user could write the file: root, its owner, or one whom its mode (and, for the
// group's bits, a membership of its group) lets write it.
bool UserMayWrite(std::uint32_t user, const FileInfo& file);
// The space left for the user on the file system of the open file, and whether that file
// system writes an overwrite to new blocks (copy on write: btrfs, ZFS, bcachefs).
int FileSpace(int fd, std::int64_t& free_bytes, bool& copy_on_write);

// ---- Standard output and error -------------------------------------------------------------
// The whole text written to the process's standard output or standard error (the command
// line's texts, before any host starts): 0, or the errno of the write that failed (EIO when
// the system took nothing). Not a file call of the catalogue: no fault is ever injected here.
int WriteStandardOutput(std::string_view text);
int WriteStandardError(std::string_view text);

}  // namespace platform
