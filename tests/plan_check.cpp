// Test builds: every write of a change is checked byte by byte against its plan. A byte that
// the plan does not save (the rest of the records around a mark, say) must be written as the
// file holds it, or the journal could not bring it back; a write that breaks this ends the run
// as a misuse of the change does (error 22).
#include <algorithm>
#include <cerrno>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "store/catalogue.h"
#include "store/change.h"

namespace store {

void CheckWriteAgainstPlan(int fd, std::int64_t offset, const std::uint8_t* data, std::size_t length,
                           const std::vector<Extent>& plan) {
  // Straight to the system, past the fault layer: the check must not change what a test counts.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  const std::int64_t size = st.st_size;
  std::vector<std::uint8_t> saved(length, 0);
  const auto n = static_cast<std::int64_t>(length);
  for (const Extent& e : plan) {
    if (e.stride == 0) {
      const std::int64_t from = std::max(offset, e.offset);
      const std::int64_t to = std::min(offset + n, e.offset + e.length);
      for (std::int64_t at = from; at < to; ++at) saved[static_cast<std::size_t>(at - offset)] = 1;
    } else {
      for (std::int64_t j = std::max<std::int64_t>(0, (offset - e.offset + e.stride - 1) / e.stride); j < e.length; ++j) {
        const std::int64_t at = e.offset + j * e.stride;
        if (at >= offset + n) break;
        saved[static_cast<std::size_t>(at - offset)] = 1;
      }
    }
  }
  std::vector<std::uint8_t> now(length, 0);
  if (offset < size) {
    const auto want = static_cast<std::size_t>(std::min(n, size - offset));
    if (::pread(fd, now.data(), want, offset) != static_cast<ssize_t>(want)) return;
  }
  for (std::size_t i = 0; i < length; ++i) {
    // Past the end of the file there is nothing to keep.
    if (saved[i] == 0 && static_cast<std::int64_t>(i) < size - offset && data[i] != now[i]) {
      FailFileOp(FileOp::kJournal, EINVAL);
    }
  }
}

}  // namespace store
