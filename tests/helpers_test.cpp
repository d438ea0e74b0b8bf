// The helper threads of large passes: every part made once, however many are asked for.
#include "platform/helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace {

// More parts than helpers, and a pass that part 0 starts of its own while the helpers make the
// outer one's parts: each part of each pass once.
TEST(Helpers, EveryPartOnceBeyondTheHelpersAndInAPassOfAPart) {
  for (const std::int32_t parts : {1, 2, 4, 7, 9, 12}) {
    SCOPED_TRACE(parts);
    std::vector<std::atomic<int>> done(static_cast<std::size_t>(parts));
    std::vector<std::atomic<int>> inner(5);
    platform::ForEachPart(parts, [&](std::int32_t part) {
      ++done[static_cast<std::size_t>(part)];
      if (part == 0) platform::ForEachPart(5, [&](std::int32_t p) { ++inner[static_cast<std::size_t>(p)]; });
    });
    for (const auto& n : done) EXPECT_EQ(n.load(), 1);
    for (const auto& n : inner) EXPECT_EQ(n.load(), 1);
  }
}

}  // namespace
