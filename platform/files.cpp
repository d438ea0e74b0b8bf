// POSIX file calls for both hosts, with the fault-injection counter in front of every call and
// the watcher of the tests told of every change.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fault.h"
#include "platform/file_watch.h"
#include "platform/host.h"

namespace platform {
namespace {

struct FaultState {
  long armed_at = 0;  // 0: disarmed
  long count = 0;
  fault::Kind kind = fault::Kind::kEio;
  bool sticky = false;
  bool fired = false;
};
FaultState g_fault;
watch::FileWatcher* g_watcher = nullptr;

void BeforeChange() {
  if (g_watcher != nullptr) g_watcher->BeforeChange();
}

enum class Call { kRead, kWrite, kOther };

// Counts the call; returns true when this call must fail.
bool Faulted(Call) {
  if (g_fault.armed_at == 0) return false;
  ++g_fault.count;
  if (g_fault.count == g_fault.armed_at || (g_fault.sticky && g_fault.count > g_fault.armed_at)) {
    g_fault.fired = true;
    return true;
  }
  return false;
}

int ErrnoFor(Call call) {
  if (call == Call::kWrite && g_fault.kind == fault::Kind::kEnospc) return ENOSPC;
  return EIO;
}

bool ShortCall(Call call) {
  return (call == Call::kRead && g_fault.kind == fault::Kind::kShortRead) ||
         (call == Call::kWrite && g_fault.kind == fault::Kind::kShortWrite);
}

}  // namespace

namespace fault {
void FailNthCall(long n, Kind kind, bool sticky) {
  g_fault = FaultState{};
  g_fault.armed_at = n;
  g_fault.kind = kind;
  g_fault.sticky = sticky;
}
void Disarm() { g_fault = FaultState{}; }
bool Fired() { return g_fault.fired; }
long CallCount() { return g_fault.count; }
}  // namespace fault

namespace watch {
void SetFileWatcher(FileWatcher* watcher) { g_watcher = watcher; }
}  // namespace watch

int FileOpen(const char* name, bool create_empty, int& fd) {
  fd = -1;
  int flags = O_RDWR | O_CLOEXEC;
  if (create_empty) flags |= O_CREAT | O_TRUNC;
  if (create_empty) BeforeChange();
  if (Faulted(Call::kOther)) return EIO;
  int r;
  do {
    r = ::open(name, flags, 0666);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return errno;
  fd = r;
  if (g_watcher != nullptr) g_watcher->Opened(name, flags, fd);
  return 0;
}

int FileOpenReadOnly(const char* name, int& fd) {
  fd = -1;
  if (Faulted(Call::kOther)) return EIO;
  int r;
  do {
    r = ::open(name, O_RDONLY | O_CLOEXEC);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return errno;
  fd = r;
  if (g_watcher != nullptr) g_watcher->Opened(name, O_RDONLY | O_CLOEXEC, fd);
  return 0;
}

int FileSize(int fd, std::int64_t& size) {
  size = 0;
  if (Faulted(Call::kOther)) return EIO;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  size = st.st_size;
  return 0;
}

int FileRead(int fd, std::int64_t offset, void* buffer, std::size_t length, std::size_t& done) {
  done = 0;
  if (Faulted(Call::kRead)) {
    if (!ShortCall(Call::kRead)) return ErrnoFor(Call::kRead);
    length /= 2;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  while (done < length) {
    ssize_t r = ::pread(fd, out + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) break;  // end of file
    done += static_cast<std::size_t>(r);
  }
  return 0;
}

int FileWrite(int fd, std::int64_t offset, const void* buffer, std::size_t length,
              std::size_t& done) {
  done = 0;
  BeforeChange();
  if (Faulted(Call::kWrite)) {
    if (!ShortCall(Call::kWrite)) return ErrnoFor(Call::kWrite);
    length /= 2;
  }
  const auto* in = static_cast<const unsigned char*>(buffer);
  int result = 0;
  while (done < length) {
    ssize_t r = ::pwrite(fd, in + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  if (g_watcher != nullptr && done > 0) g_watcher->Written(fd, offset, buffer, done);
  return result;
}

int FileTruncate(int fd, std::int64_t size) {
  BeforeChange();
  if (Faulted(Call::kOther)) return EIO;
  while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return errno;
  }
  if (g_watcher != nullptr) g_watcher->Truncated(fd, size);
  return 0;
}

int FileSync(int fd) {
  BeforeChange();
  if (Faulted(Call::kOther)) return EIO;
  if (::fdatasync(fd) != 0) return errno;
  if (g_watcher != nullptr) g_watcher->Flushed(fd);
  return 0;
}

int FileClose(int fd) {
  if (g_watcher != nullptr) g_watcher->Closed(fd);
  if (Faulted(Call::kOther)) {
    ::close(fd);  // the descriptor is gone either way
    return EIO;
  }
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

int FileLockExclusive(int fd) {
  if (Faulted(Call::kOther)) return EIO;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int FileRemove(const char* name) {
  BeforeChange();
  if (Faulted(Call::kOther)) return EIO;
  if (::unlink(name) != 0) return errno;
  if (g_watcher != nullptr) g_watcher->Removed(name);
  return 0;
}

int FileExists(const char* name, bool& exists) {
  exists = false;
  if (Faulted(Call::kOther)) return EIO;
  struct stat st {};
  if (::lstat(name, &st) == 0) {
    exists = true;
    return 0;
  }
  return errno == ENOENT ? 0 : errno;
}

int FileRename(const char* from, const char* to) {
  BeforeChange();
  if (Faulted(Call::kOther)) return EIO;
  if (::rename(from, to) != 0) return errno;
  if (g_watcher != nullptr) g_watcher->Renamed(from, to);
  return 0;
}

int DirectorySync(const char* name_in_dir) {
  BeforeChange();
  if (Faulted(Call::kOther)) return EIO;
  std::string dir(name_in_dir);
  auto slash = dir.rfind('/');
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash + 1);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems cannot sync a directory; that is no failure of ours.
  if (result == EINVAL) result = 0;
  if (g_watcher != nullptr && result == 0) g_watcher->DirectoryFlushed(name_in_dir);
  return result;
}

const std::uint8_t* FileMap(int fd, std::int64_t size) {
  if (size <= 0) return nullptr;
  if (Faulted(Call::kOther)) return nullptr;
  void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  return static_cast<const std::uint8_t*>(p);
}

void FileUnmap(const std::uint8_t* base, std::int64_t size) {
  if (base != nullptr) ::munmap(const_cast<std::uint8_t*>(base), static_cast<std::size_t>(size));
}

int FileReadWhole(const char* name, std::size_t limit, std::uint8_t* buffer, std::size_t& size) {
  size = 0;
  int fd = -1;
  if (int e = FileOpenReadOnly(name, fd); e != 0) return e;
  struct stat st {};
  int result = 0;
  if (::fstat(fd, &st) != 0) {
    result = errno;
  } else if (!S_ISREG(st.st_mode)) {
    result = EISDIR;
  } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
    result = EFBIG;
  } else {
    std::size_t done = 0;
    result = FileRead(fd, 0, buffer, static_cast<std::size_t>(st.st_size), done);
    if (result == 0 && done != static_cast<std::size_t>(st.st_size)) result = EIO;
    size = done;
  }
  ::close(fd);
  return result;
}

}  // namespace platform
