// A few helper threads, started once and kept for the run, for work that reads and writes
// memory only and falls into parts (a pass over a large mapped catalogue, the checksums of a
// large batch of writes): each part made by a thread of its own.
#pragma once

#include <cstdint>

namespace platform {

// The most helpers ever started: with the calling thread, that many parts plus one at once.
inline constexpr std::int32_t kMostHelpers = 7;

// How many parts run at once: the calling thread and a helper for each other processor this
// process may run on (sched_getaffinity), kMostHelpers at most; 4 where that cannot be told.
std::int32_t PartsAtOnce();

// Calls each(context, part) for the parts 0 .. parts - 1, part 0 on this thread, parts 1 ..
// PartsAtOnce() - 1 on the helpers (started with the first call, leaving the terminal's
// signals to the thread that waits for input), the rest here after part 0 (and those of
// helpers that could not be had); returns when all have ended, however part 0 ends. The calls
// come from one thread at a time; only part 0 may call anything but memory, and a pass it
// starts itself is made here, part after part.
void EachPart(std::int32_t parts, void (*each)(const void* context, std::int32_t part), const void* context);

// The same for a callable each(part).
template <typename Each>
void ForEachPart(std::int32_t parts, const Each& each) {
  EachPart(parts, [](const void* c, std::int32_t part) { (*static_cast<const Each*>(c))(part); }, &each);
}

}  // namespace platform
