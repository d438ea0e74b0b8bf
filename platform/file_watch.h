// The watcher of the file calls: told of every change made to a file or a directory, in the
// order of the calls, so that a test knows what the disk holds for sure and what only the page
// cache does (the power-cut layer of the tests). Test builds only (tests/file_seam.cpp): the
// program has none. BeforeChange may throw to stop the run at that call, which then does
// nothing at all; every other notice comes after the call has done its work and must not throw.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::watch {

class FileWatcher {
 public:
  // Before every call that can change what a power cut leaves: an open that may create or
  // truncate, a write, a truncation, a flush of a file, a remove, a rename, a link, a directory
  // flush.
  virtual void BeforeChange() = 0;
  // The open(2) flags; a file without a name comes with its directory and O_TMPFILE.
  virtual void Opened(const char* name, int flags, int fd) = 0;
  virtual void Linked(int fd, const char* name) = 0;  // a file without a name given one
  virtual void Written(int fd, std::int64_t offset, const void* data, std::size_t length) = 0;
  virtual void Truncated(int fd, std::int64_t size) = 0;
  virtual void Flushed(int fd) = 0;
  virtual void Closed(int fd) = 0;
  virtual void Removed(const char* name) = 0;
  virtual void Renamed(const char* from, const char* to) = 0;
  virtual void DirectoryFlushed(const char* name_in_dir) = 0;

 protected:
  ~FileWatcher() = default;
};

// nullptr: none (the program's state).
void SetFileWatcher(FileWatcher* watcher);

}  // namespace platform::watch
