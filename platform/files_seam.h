// The seam in front of every file call of platform/files.cpp, included by it alone.
// In the program the seam is empty inline code and compiles away: every call goes straight to
// the system. A test build compiles files.cpp once more with TRANZYST_FILE_SEAM defined and
// links tests/file_seam.cpp, which puts the fault injector (platform/fault.h) and the watcher
// (platform/file_watch.h) there. Nothing here fails but what a test arms.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::seam {

enum class Call { kRead, kWrite, kOther };

#ifdef TRANZYST_FILE_SEAM
// Counts the call: 0 to go ahead, or the errno it fails with. A read or a write that is to be
// short goes ahead with halve set.
int Fault(Call call, bool* halve = nullptr);
// The watcher's notices (platform/file_watch.h).
void BeforeChange();
void Opened(const char* name, int flags, int fd);
void Written(int fd, std::int64_t offset, const void* data, std::size_t length);
void Truncated(int fd, std::int64_t size);
void Flushed(int fd);
void Closed(int fd);
void Removed(const char* name);
void Renamed(const char* from, const char* to);
void Linked(int fd, const char* name);
void DirectoryFlushed(const char* name_in_dir);
#else
// Inlined at every optimisation level, so that not even an empty copy is left in the program.
[[gnu::always_inline]] inline int Fault(Call, bool* = nullptr) { return 0; }
[[gnu::always_inline]] inline void BeforeChange() {}
[[gnu::always_inline]] inline void Opened(const char*, int, int) {}
[[gnu::always_inline]] inline void Written(int, std::int64_t, const void*, std::size_t) {}
[[gnu::always_inline]] inline void Truncated(int, std::int64_t) {}
[[gnu::always_inline]] inline void Flushed(int) {}
[[gnu::always_inline]] inline void Closed(int) {}
[[gnu::always_inline]] inline void Removed(const char*) {}
[[gnu::always_inline]] inline void Renamed(const char*, const char*) {}
[[gnu::always_inline]] inline void Linked(int, const char*) {}
[[gnu::always_inline]] inline void DirectoryFlushed(const char*) {}
#endif

}  // namespace platform::seam
