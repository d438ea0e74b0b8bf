#pragma once
// A pass over many records that reads memory only (a mapped catalogue), made by a few threads
// at once, each a run of records of its own.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include "platform/signals_blocked.h"
#include "store/catalogue.h"

namespace order {

// Threads from two shares of records up, a share each at least, at most this many.
inline constexpr std::int32_t kPartShare = 4 * store::kBlockRecords;
inline constexpr std::int32_t kMostParts = 4;

// The number of runs a pass over n records is made in (1: in order, here).
inline std::int32_t PartsFor(std::int32_t n) {
  return n < 2 * kPartShare ? 1 : std::min<std::int32_t>(kMostParts, n / kPartShare);
}

// Calls run(part, first, end) for each of the parts runs of [0, n) (bounds a multiple of 64
// records, so that no two threads write one cache line of a byte array), part 0 on this
// thread, the others on threads of their own (or here where no thread can be had); returns
// when all have ended. Only part 0 may report progress or call anything but memory reads.
template <typename Run>
void InParts(std::int32_t n, std::int32_t parts, const Run& run) {
  auto bound = [&](std::int32_t part) {
    return part >= parts ? n : static_cast<std::int32_t>(std::int64_t{n} * part / parts / 64 * 64);
  };
  std::vector<std::thread> helpers;
  struct Joiner {
    std::vector<std::thread>& threads;
    ~Joiner() {
      for (std::thread& t : threads) t.join();
    }
  } joiner{helpers};
  helpers.reserve(static_cast<std::size_t>(parts));
  for (std::int32_t part = 1; part < parts; ++part) {
    try {
      // The threads leave the terminal's signals to the thread that waits for input.
      const platform::SignalsBlocked blocked;
      helpers.emplace_back([&run, part, first = bound(part), end = bound(part + 1)] { run(part, first, end); });
    } catch (const std::exception&) {
      run(part, bound(part), bound(part + 1));  // no thread to be had: read here
    }
  }
  run(0, 0, bound(1));
}

}  // namespace order
