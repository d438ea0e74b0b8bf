// The tests' side of the file calls' seam (platform/files_seam.h): the fault injector of
// platform/fault.h and the watcher of platform/file_watch.h, in front of every call of
// platform/files.cpp compiled with TRANZYST_FILE_SEAM. Linked into test builds only, so the
// program and tranzyst-csv carry neither.
#include <cerrno>

#include "platform/fault.h"
#include "platform/file_watch.h"
#include "platform/files_seam.h"

namespace platform {
namespace {

struct FaultState {
  long armed_at = 0;  // 0: disarmed
  long count = 0;
  fault::Kind kind = fault::Kind::kEio;
  bool sticky = false;
  bool fired = false;
  bool fired_short = false;  // a read or write the kind makes short was among the failed calls
  void (*action)() = nullptr;  // instead of a failure, run this before the call
};
FaultState g_fault;
watch::FileWatcher* g_watcher = nullptr;

// Counts the call; returns true when this call must fail.
bool Faulted() {
  if (g_fault.armed_at == 0) return false;
  ++g_fault.count;
  if (g_fault.action != nullptr) {
    if (g_fault.count == g_fault.armed_at) {
      g_fault.fired = true;
      g_fault.action();
    }
    return false;
  }
  if (g_fault.count == g_fault.armed_at || (g_fault.sticky && g_fault.count > g_fault.armed_at)) {
    g_fault.fired = true;
    return true;
  }
  return false;
}

}  // namespace

namespace fault {
void FailNthCall(long n, Kind kind, bool sticky) {
  g_fault = FaultState{};
  g_fault.armed_at = n;
  g_fault.kind = kind;
  g_fault.sticky = sticky;
}
void ActBeforeNthCall(long n, void (*action)()) {
  g_fault = FaultState{};
  g_fault.armed_at = n;
  g_fault.action = action;
}
void Disarm() { g_fault = FaultState{}; }
bool Fired() { return g_fault.fired; }
bool FiredShort() { return g_fault.fired_short; }
long CallCount() { return g_fault.count; }
}  // namespace fault

namespace watch {
void SetFileWatcher(FileWatcher* watcher) { g_watcher = watcher; }
}  // namespace watch

namespace seam {

int Fault(Call call, bool* halve) {
  if (!Faulted()) return 0;
  const bool short_call = (call == Call::kRead && g_fault.kind == fault::Kind::kShortRead) ||
                          (call == Call::kWrite && g_fault.kind == fault::Kind::kShortWrite);
  if (short_call && halve != nullptr) {
    *halve = true;
    g_fault.fired_short = true;
    return 0;
  }
  if (g_fault.kind == fault::Kind::kEacces) return EACCES;
  if (call == Call::kWrite && g_fault.kind == fault::Kind::kEnospc) return ENOSPC;
  return EIO;
}

void BeforeChange() {
  if (g_watcher != nullptr) g_watcher->BeforeChange();
}
void Opened(const char* name, int flags, int fd) {
  if (g_watcher != nullptr) g_watcher->Opened(name, flags, fd);
}
void Written(int fd, std::int64_t offset, const void* data, std::size_t length) {
  if (g_watcher != nullptr) g_watcher->Written(fd, offset, data, length);
}
void Truncated(int fd, std::int64_t size) {
  if (g_watcher != nullptr) g_watcher->Truncated(fd, size);
}
void Flushed(int fd) {
  if (g_watcher != nullptr) g_watcher->Flushed(fd);
}
void Closed(int fd) {
  if (g_watcher != nullptr) g_watcher->Closed(fd);
}
void Removed(const char* name) {
  if (g_watcher != nullptr) g_watcher->Removed(name);
}
void Linked(int fd, const char* name) {
  if (g_watcher != nullptr) g_watcher->Linked(fd, name);
}

void Renamed(const char* from, const char* to) {
  if (g_watcher != nullptr) g_watcher->Renamed(from, to);
}
void DirectoryFlushed(const char* name_in_dir) {
  if (g_watcher != nullptr) g_watcher->DirectoryFlushed(name_in_dir);
}

}  // namespace seam
}  // namespace platform
