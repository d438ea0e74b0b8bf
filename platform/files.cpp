// The file calls (platform/files.h) over POSIX, for both hosts. The seam in front of each call
// (platform/files_seam.h) is empty in the program and holds the fault injector and the watcher
// in a test build.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <thread>
#include <vector>
#include <unistd.h>
#include <utility>

#include "platform/files.h"
#include "platform/files_seam.h"
#include "platform/signals_blocked.h"

namespace platform {

using seam::Call;

// ---- File work beside the caller -----------------------------------------------------------
namespace {

// A work started beside is running.
std::atomic<bool> g_beside_running{false};
thread_local bool t_on_beside = false;

// The thread of the work beside: started with the first work and kept for the run; at the
// end of the process it finishes the work it has, then ends.
class Beside {
 public:
  ~Beside() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ended_.wait(lock, [this] { return !busy_; });
      quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Start(void (*work)(void*), void* context) {
    Await();
    if (!Ready()) {
      work(context);  // no thread: the work is done here, in its turn
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work_ = work;
      context_ = context;
      busy_ = true;
      g_beside_running.store(true, std::memory_order_release);
    }
    wake_.notify_all();
  }

  // The work has ended.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [this] { return !busy_; });
  }

  // The same, and what it threw (a test's file layer may throw from a call) is thrown here.
  void Await() {
    if (t_on_beside) return;
    Wait();
    std::exception_ptr thrown;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      thrown = std::exchange(thrown_, nullptr);
    }
    if (thrown) std::rethrow_exception(thrown);
  }

 private:
  bool Ready() {
    if (!tried_) {
      tried_ = true;
      try {
        // The thread leaves the terminal's signals to the thread that waits for input.
        const SignalsBlocked blocked;
        thread_ = std::thread([this] { Run(); });
      } catch (const std::exception&) {
        // No thread: each work is done where it is started.
      }
    }
    return thread_.joinable();
  }

  void Run() {
    t_on_beside = true;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return quit_ || work_ != nullptr; });
      if (work_ == nullptr) return;
      void (*work)(void*) = std::exchange(work_, nullptr);
      void* context = context_;
      lock.unlock();
      std::exception_ptr thrown;
      try {
        work(context);
      } catch (...) {
        thrown = std::current_exception();
      }
      lock.lock();
      thrown_ = thrown;
      busy_ = false;
      g_beside_running.store(false, std::memory_order_release);
      ended_.notify_all();
    }
  }

  std::thread thread_;
  bool tried_ = false;
  std::mutex mutex_;
  std::condition_variable wake_, ended_;
  void (*work_)(void*) = nullptr;
  void* context_ = nullptr;
  bool busy_ = false;
  bool quit_ = false;
  std::exception_ptr thrown_;
};

Beside& TheBeside() {
  static Beside beside;
  return beside;
}

// Every file call takes its turn behind the work beside, unless it is that work's own. It only
// waits: what the work threw is for its starter to take (the call may be a destructor's).
inline void InTurn() {
  if (g_beside_running.load(std::memory_order_acquire) && !t_on_beside) TheBeside().Wait();
}

}  // namespace

void StartFileWorkBeside(void (*work)(void* context), void* context) {
  if (t_on_beside) {
    work(context);
    return;
  }
  TheBeside().Start(work, context);
}

void AwaitFileWorkBeside() { TheBeside().Await(); }

namespace {
// open(2) again after a signal, the descriptor told to the watcher: 0 or errno.
int OpenNamed(const char* name, int flags, int& fd) {
  int r;
  do {
    r = ::open(name, flags, 0666);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return errno;
  fd = r;
  seam::Opened(name, flags, fd);
  return 0;
}
}  // namespace

int FileOpen(const char* name, bool create_empty, int& fd) {
  InTurn();
  fd = -1;
  int flags = O_RDWR | O_CLOEXEC;
  if (create_empty) flags |= O_CREAT | O_TRUNC;
  if (create_empty) seam::BeforeChange();
  if (int e = seam::Fault(Call::kOther); e != 0) return e;
  return OpenNamed(name, flags, fd);
}

int FileOpenReadOnly(const char* name, int& fd) {
  InTurn();
  fd = -1;
  if (int e = seam::Fault(Call::kOther); e != 0) return e;
  return OpenNamed(name, O_RDONLY | O_CLOEXEC, fd);
}

int FileOpenExisting(const char* name, bool write, bool follow_links, int& fd) {
  InTurn();
  fd = -1;
  if (int e = seam::Fault(Call::kOther); e != 0) return e;
  int flags = (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (!follow_links) flags |= O_NOFOLLOW;
  if (int e = OpenNamed(name, flags, fd); e != 0) return e;
  // Reads and writes of what it turns out to be must not be non-blocking.
  const int status = ::fcntl(fd, F_GETFL);
  if (status != -1) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return 0;
}

int FileCreateNew(const char* name, int& fd) {
  InTurn();
  fd = -1;
  seam::BeforeChange();
  if (int e = seam::Fault(Call::kOther); e != 0) return e;
  return OpenNamed(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, fd);
}

namespace {
void InfoOfStat(const struct stat& st, FileInfo& info) {
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.size = st.st_size;
  info.regular = S_ISREG(st.st_mode);
  info.link = S_ISLNK(st.st_mode);
  info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.owner = st.st_uid;
  info.group = st.st_gid;
}
}  // namespace

int FileInfoOf(int fd, FileInfo& info) {
  InTurn();
  info = FileInfo{};
  if (int e = seam::Fault(Call::kOther); e != 0) return e;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  InfoOfStat(st, info);
  return 0;
}

int PathInfo(const char* name, bool follow_links, FileInfo& info) {
  InTurn();
  info = FileInfo{};
  if (int e = seam::Fault(Call::kOther); e != 0) return e;
  struct stat st {};
  if ((follow_links ? ::stat(name, &st) : ::lstat(name, &st)) != 0) return errno;
  InfoOfStat(st, info);
  return 0;
}

int FileRealPath(const char* name, std::string& path) {
  InTurn();
  path.clear();
  if (int e = seam::Fault(Call::kOther); e != 0) return e;
  char* resolved = ::realpath(name, nullptr);
  if (resolved == nullptr) return errno;
  path = resolved;
  std::free(resolved);
  return 0;
}

int FileKeepOwnerAndMode(int fd, const FileInfo& like) {
  InTurn();
  if (int e = seam::Fault(Call::kOther); e != 0) return e;
  // Only root may give a file away; a member of the group may still give it the group.
  if (::fchown(fd, like.owner, like.group) != 0) {
    if (::fchown(fd, static_cast<uid_t>(-1), like.group) != 0 && errno != EPERM) return errno;
  }
  // After the owner: a change of owner clears the set-user-ID and set-group-ID bits.
  if (::fchmod(fd, static_cast<mode_t>(like.mode)) != 0) return errno;
  return 0;
}

int FileSize(int fd, std::int64_t& size) {
  InTurn();
  size = 0;
  if (int e = seam::Fault(Call::kOther); e != 0) return e;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  size = st.st_size;
  return 0;
}

int FileRead(int fd, std::int64_t offset, void* buffer, std::size_t length, std::size_t& done) {
  InTurn();
  done = 0;
  bool halve = false;
  if (int e = seam::Fault(Call::kRead, &halve); e != 0) return e;
  if (halve) length /= 2;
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

namespace {
int WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t length, std::size_t& done) {
  InTurn();
  done = 0;
  seam::BeforeChange();
  bool halve = false;
  if (int e = seam::Fault(Call::kWrite, &halve); e != 0) return e;
  if (halve) length /= 2;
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
  if (done > 0) seam::Written(fd, offset, buffer, done);
  return result;
}
}  // namespace

int FileWrite(int fd, std::int64_t offset, const void* buffer, std::size_t length, std::size_t& done) {
  return WriteAt(fd, offset, buffer, length, done);
}

int FileWriteSegmentsWithin(int fd, std::int64_t offset, const WriteSegment* segments, std::size_t count,
                            std::size_t& done) {
  InTurn();
  done = 0;
  seam::BeforeChange();
  std::size_t length = 0;
  for (std::size_t k = 0; k < count; ++k) length += segments[k].length;
  bool halve = false;
  if (int e = seam::Fault(Call::kWrite, &halve); e != 0) return e;
  if (halve) length /= 2;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (st.st_size < offset) return ESPIPE;
  // The segments not yet written whole, the first from where the last call stopped in it.
  constexpr std::size_t kMost = IOV_MAX < 1024 ? IOV_MAX : 1024;
  struct iovec io[kMost];
  std::size_t next = 0, into = 0;  // the segment and the bytes of it written
  int result = 0;
  while (done < length) {
    std::size_t n = 0, asked = 0;
    for (std::size_t k = next; k < count && n < kMost && done + asked < length; ++k) {
      const std::size_t skip = k == next ? into : 0;
      const std::size_t take = std::min(segments[k].length - skip, length - done - asked);
      if (take == 0) continue;
      io[n].iov_base = const_cast<unsigned char*>(static_cast<const unsigned char*>(segments[k].data) + skip);
      io[n].iov_len = take;
      asked += take;
      ++n;
    }
    const ssize_t r = ::pwritev(fd, io, static_cast<int>(n), static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    if (r == 0) break;
    // What was written, told segment by segment, and where the next call begins.
    for (auto left = static_cast<std::size_t>(r); left > 0;) {
      const std::size_t take = std::min(segments[next].length - into, left);
      seam::Written(fd, offset + static_cast<std::int64_t>(done),
                    static_cast<const unsigned char*>(segments[next].data) + into, take);
      done += take;
      left -= take;
      into += take;
      if (into == segments[next].length) {
        ++next;
        into = 0;
      }
    }
  }
  return result;
}

int FileTruncate(int fd, std::int64_t size) {
  InTurn();
  seam::BeforeChange();
  if (int e = seam::Fault(Call::kOther); e != 0) return e;
  while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return errno;
  }
  seam::Truncated(fd, size);
  return 0;
}

int FileSync(int fd) {
  InTurn();
  seam::BeforeChange();
  if (int e = seam::Fault(Call::kOther); e != 0) return e;
  if (::fdatasync(fd) != 0) return errno;
  seam::Flushed(fd);
  return 0;
}

void FileStartWriteback(int fd, std::int64_t offset, std::int64_t length) {
  InTurn();
#ifdef __linux__
  if (length > 0) ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}

int FileClose(int fd) {
  InTurn();
  seam::Closed(fd);
  if (int e = seam::Fault(Call::kOther); e != 0) {
    ::close(fd);  // the descriptor is gone either way
    return e;
  }
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

int FileLockExclusive(int fd) {
  InTurn();
  if (int e = seam::Fault(Call::kOther); e != 0) return e;
  // A process killed a moment ago can hold its lock for a while after it has been reaped: the
  // kernel lets go of it as it tears the process's mappings down, which took up to about 100
  // ms after a process of six threads or more ended here. So a lock held is asked for again for
  // half a second before its holder is taken for a running program.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return e;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int FileRemove(const char* name) {
  InTurn();
  seam::BeforeChange();
  if (int e = seam::Fault(Call::kOther); e != 0) return e;
  if (::unlink(name) != 0) return errno;
  seam::Removed(name);
  return 0;
}

int FileRename(const char* from, const char* to) {
  InTurn();
  seam::BeforeChange();
  if (int e = seam::Fault(Call::kOther); e != 0) return e;
  if (::rename(from, to) != 0) return errno;
  seam::Renamed(from, to);
  return 0;
}

namespace {

// Freeing a large file's blocks and cached pages takes the call that lets go of it last about
// 10 ms for 60 MB (ext4). A large regular file at name is held by a descriptor of its own
// while its name goes, and let go of by a thread of its own: the caller does not wait for the
// freeing, which changes nothing it can see. The descriptor is a path one (O_PATH), which
// opens nothing: a device or FIFO planted at the name is never opened. -1 when there is no
// such file.
constexpr std::int64_t kFreeAwayBytes = std::int64_t{4} << 20;

int HoldLargeFile(const char* name) {
#ifdef O_PATH
  const int fd = ::open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kFreeAwayBytes) return fd;
  ::close(fd);
#else
  (void)name;
#endif
  return -1;
}

void LetGoAway(int fd) {
  if (fd < 0) return;
  // The thread leaves the terminal's signals to the thread that waits for input.
  const SignalsBlocked blocked;
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (...) {
    ::close(fd);  // no thread: freed here
  }
}

}  // namespace

int FileRemoveFreeingAway(const char* name) {
  InTurn();
  const int held = HoldLargeFile(name);
  const int e = FileRemove(name);
  LetGoAway(held);
  return e;
}

int FileRenameFreeingAway(const char* from, const char* to) {
  InTurn();
  const int held = HoldLargeFile(to);
  const int e = FileRename(from, to);
  LetGoAway(held);
  return e;
}

namespace {
// The directory that holds the name, as a path that open(2) takes.
std::string DirectoryOf(const char* name_in_dir) {
  const std::string name(name_in_dir);
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? std::string(".") : name.substr(0, slash + 1);
}
}  // namespace

int FileCreateUnnamed(const char* name_in_dir, int& fd) {
  InTurn();
  fd = -1;
  seam::BeforeChange();
  if (int e = seam::Fault(Call::kOther); e != 0) return e;
  return OpenNamed(DirectoryOf(name_in_dir).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, fd);
}

int FileLinkUnnamed(int fd, const char* name) {
  InTurn();
  seam::BeforeChange();
  if (int e = seam::Fault(Call::kOther); e != 0) return e;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, path, AT_FDCWD, name, AT_SYMLINK_FOLLOW) != 0) {
    const int e = errno;
    // Without /proc, the descriptor itself, which needs the right to search any directory.
    if (e != ENOENT || ::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) != 0) return e;
  }
  seam::Linked(fd, name);
  return 0;
}

int DirectoryNames(const char* name_in_dir, std::vector<std::string>& names) {
  InTurn();
  names.clear();
  if (int e = seam::Fault(Call::kOther); e != 0) return e;
  DIR* dir = ::opendir(DirectoryOf(name_in_dir).c_str());
  if (dir == nullptr) return errno;
  int result = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      result = errno;
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return result;
}

int DirectorySync(const char* name_in_dir) {
  InTurn();
  seam::BeforeChange();
  if (int e = seam::Fault(Call::kOther); e != 0) return e;
  std::string dir(name_in_dir);
  auto slash = dir.rfind('/');
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash + 1);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems cannot sync a directory; that is no failure of ours.
  if (result == EINVAL) result = 0;
  if (result == 0) seam::DirectoryFlushed(name_in_dir);
  return result;
}

// ---- Mappings that survive a cut of their file ---------------------------------------------
// Reading a page of a shared mapping that lies past the file's end raises SIGBUS. Another
// process may cut the file while a pass reads it; the handler then puts zero pages over the
// rest of that mapping, so the read goes on, and leaves a flag for the program to act on
// before it writes what it computed from them. A cut inside the last page raises nothing (the
// rest of that page reads as zeros): the file's size is looked at whenever the flag is asked
// for and when a mapping ends, for the file must not shrink while it is mapped.
namespace {

struct LiveMapping {
  std::uintptr_t base = 0;
  std::size_t size = 0;
  int fd = -1;
};
constexpr int kMostMappings = 16;
LiveMapping g_mappings[kMostMappings];
// Set by the handler and by any thread that finds a mapped file cut (a lock-free atomic: safe
// in a signal handler).
std::atomic<int> g_map_faulted{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::uintptr_t g_page_size = 4096;  // read before any handler may need it
struct sigaction g_previous_sigbus;
bool g_sigbus_installed = false;

void PassOnSigbus(int signo, siginfo_t* info, void* context) {
  if (g_previous_sigbus.sa_flags & SA_SIGINFO) {
    g_previous_sigbus.sa_sigaction(signo, info, context);
  } else if (g_previous_sigbus.sa_handler != SIG_DFL && g_previous_sigbus.sa_handler != SIG_IGN) {
    g_previous_sigbus.sa_handler(signo);
  } else {
    // The fault happens again on return, under the default action.
    signal(SIGBUS, SIG_DFL);
  }
}

void OnSigbus(int signo, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (const LiveMapping& m : g_mappings) {
    if (m.size == 0 || at < m.base || at >= m.base + m.size) continue;
    const std::uintptr_t page = g_page_size;
    const std::uintptr_t from = at / page * page;
    const std::uintptr_t end = (m.base + m.size + page - 1) / page * page;
    if (mmap(reinterpret_cast<void*>(from), end - from, PROT_READ,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
      break;
    }
    g_map_faulted = 1;
    return;
  }
  PassOnSigbus(signo, info, context);
}

void WatchMapping(const std::uint8_t* base, std::int64_t size, int fd) {
  if (!g_sigbus_installed) {
    if (long page = sysconf(_SC_PAGESIZE); page > 0) g_page_size = static_cast<std::uintptr_t>(page);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    action.sa_sigaction = OnSigbus;
    if (sigaction(SIGBUS, &action, &g_previous_sigbus) == 0) g_sigbus_installed = true;
  }
  for (LiveMapping& m : g_mappings) {
    if (m.size != 0) continue;
    m.base = reinterpret_cast<std::uintptr_t>(base);
    m.size = static_cast<std::size_t>(size);
    m.fd = fd;
    return;
  }
}

// Whether the mapped file is now shorter than its mapping (its own fstat, not a counted call).
void NoteIfCut(const LiveMapping& m) {
  struct stat st {};
  if (m.size == 0 || g_map_faulted || ::fstat(m.fd, &st) != 0) return;
  if (static_cast<std::uint64_t>(st.st_size) >= m.size) return;
  g_map_faulted = 1;
}

}  // namespace

const std::uint8_t* FileMap(int fd, std::int64_t size) {
  InTurn();
  if (size <= 0) return nullptr;
  if (seam::Fault(Call::kOther) != 0) return nullptr;
  void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto* base = static_cast<const std::uint8_t*>(p);
  WatchMapping(base, size, fd);
  // A mapping that no slot can watch would be a SIGBUS away from a crash: read instead.
  for (const LiveMapping& m : g_mappings) {
    if (m.base == reinterpret_cast<std::uintptr_t>(base) && m.size != 0) return base;
  }
  ::munmap(p, static_cast<std::size_t>(size));
  return nullptr;
}

void FileUnmap(const std::uint8_t* base, std::int64_t size) {
  InTurn();
  if (base == nullptr) return;
  for (LiveMapping& m : g_mappings) {
    if (m.base != reinterpret_cast<std::uintptr_t>(base)) continue;
    NoteIfCut(m);
    m = LiveMapping{};
  }
  ::munmap(const_cast<std::uint8_t*>(base), static_cast<std::size_t>(size));
}

const std::uint8_t* LiveMappingOf(int fd, std::int64_t size) {
  if (size <= 0) return nullptr;
  for (const LiveMapping& m : g_mappings) {
    if (m.size != 0 && m.fd == fd && m.size >= static_cast<std::size_t>(size)) {
      return reinterpret_cast<const std::uint8_t*>(m.base);
    }
  }
  return nullptr;
}

bool MappedReadFaulted() {
  for (const LiveMapping& m : g_mappings) NoteIfCut(m);
  return g_map_faulted != 0;
}
void ClearMappedReadFault() { g_map_faulted = 0; }

// ---- Half-made files removed when a signal ends the process --------------------------------
namespace {

struct RemovalSlot {
  char name[PATH_MAX] = {};
  dev_t device = 0;
  ino_t inode = 0;
  bool only_if_empty = false;
  volatile sig_atomic_t armed = 0;  // set last, cleared first: the handler sees a whole slot
};
RemovalSlot g_removals[2];
bool g_removal_handlers = false;

void RemoveAndEnd(int signo) {
  for (RemovalSlot& slot : g_removals) {
    if (!slot.armed) continue;
    struct stat st {};
    if (::lstat(slot.name, &st) != 0 || st.st_dev != slot.device || st.st_ino != slot.inode) continue;
    if (slot.only_if_empty && st.st_size != 0) continue;
    ::unlink(slot.name);
  }
  ::signal(signo, SIG_DFL);
  ::raise(signo);
}

}  // namespace

void RemoveIfEnded(int slot, const char* name, const FileInfo& file, bool only_if_empty) {
  if (slot < 0 || slot > 1 || std::strlen(name) >= PATH_MAX) return;
  RemovalSlot& s = g_removals[slot];
  s.armed = 0;
  std::strcpy(s.name, name);
  s.device = static_cast<dev_t>(file.device);
  s.inode = static_cast<ino_t>(file.inode);
  s.only_if_empty = only_if_empty;
  s.armed = 1;
  if (g_removal_handlers) return;
  g_removal_handlers = true;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = RemoveAndEnd;
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    // A signal the caller's parent had ignored (nohup) stays ignored.
    if (sigaction(signo, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signo, &action, nullptr);
  }
}

void ForgetRemoveIfEnded(int slot) {
  if (slot >= 0 && slot <= 1) g_removals[slot].armed = 0;
}

namespace {
int WriteWhole(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t r = ::write(fd, text.data() + done, text.size() - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) return EIO;
    done += static_cast<std::size_t>(r);
  }
  return 0;
}
}  // namespace

int WriteStandardOutput(std::string_view text) { return WriteWhole(STDOUT_FILENO, text); }
int WriteStandardError(std::string_view text) { return WriteWhole(STDERR_FILENO, text); }

int FileReadWhole(const char* name, std::size_t limit, std::uint8_t* buffer, std::size_t& size) {
  InTurn();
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

namespace platform {

bool UserMayWrite(std::uint32_t user, const FileInfo& file) {
  if (user == 0 || user == file.owner || user == ::geteuid() || (file.mode & 0002) != 0) return true;
  if ((file.mode & 0020) == 0) return false;
  const struct passwd* pw = ::getpwuid(user);
  if (pw == nullptr) return false;
  if (pw->pw_gid == file.group) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<std::size_t>(i)] == file.group) return true;
  }
  return false;
}

int FileSpace(int fd, std::int64_t& free_bytes, bool& copy_on_write) {
  InTurn();
  struct statvfs vfs {};
  if (::fstatvfs(fd, &vfs) != 0) return errno;
  free_bytes = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
  struct statfs fs {};
  copy_on_write = false;
  if (::fstatfs(fd, &fs) == 0) {
    constexpr long kBtrfs = 0x9123683E, kZfs = 0x2FC12FC1, kBcachefs = 0xCA451A4E;
    const long type = static_cast<long>(fs.f_type);
    copy_on_write = type == kBtrfs || type == kZfs || type == kBcachefs;
  }
  return 0;
}

}  // namespace platform
