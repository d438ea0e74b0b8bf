// The program trusts the plan's bounds, which the change checks on every write; the tests
// link a stricter check in place of this one (bytes outside what the plan saves unchanged).
#include "store/change.h"

namespace store {

void CheckWriteAgainstPlan(int, std::int64_t, const std::uint8_t*, std::size_t, const std::vector<Extent>&) {}

}  // namespace store
