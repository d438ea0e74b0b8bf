#pragma once
// A pass over many records that reads memory only (a mapped catalogue), made by a few threads
// at once, each a run of records of its own.

#include <algorithm>
#include <cstdint>

#include "platform/helpers.h"
#include "store/catalogue.h"

namespace order {

// Threads from two shares of records up, a share each at least, as many as run at once
// (platform::PartsAtOnce), never more than kMostParts.
inline constexpr std::int32_t kPartShare = 4 * store::kBlockRecords;
inline constexpr std::int32_t kMostParts = platform::kMostHelpers + 1;

// The number of runs a pass over n records is made in (1: in order, here).
inline std::int32_t PartsFor(std::int32_t n) {
  return n < 2 * kPartShare ? 1 : std::min<std::int32_t>(platform::PartsAtOnce(), n / kPartShare);
}

// Calls each(part) for the parts 0 .. parts - 1, part 0 on this thread, the others on the helper
// threads (platform/helpers.h).
using platform::ForEachPart;

// Calls run(part, first, end) for each of the parts runs of [0, n) (bounds a multiple of 64
// records, so that no two threads write one cache line of an array of a byte a record; runs
// of 59-byte records may share one at their bounds, which costs a little time), part 0 on this
// thread, the others on helper threads; returns when all have ended. Only part 0 may report
// progress or call anything but memory reads.
template <typename Run>
void InParts(std::int32_t n, std::int32_t parts, const Run& run) {
  parts = std::min(parts, kMostParts);
  auto bound = [&](std::int32_t p) {
    return p >= parts ? n : static_cast<std::int32_t>(std::int64_t{n} * p / parts / 64 * 64);
  };
  ForEachPart(parts, [&](std::int32_t part) { run(part, bound(part), bound(part + 1)); });
}

}  // namespace order
