// The store's fresh start for the tests: closes the open catalogue (and the journal of a change
// a test left open), forgets the file, the change, the journal's names and what was committed,
// and zeroes RecordBuffer.
#pragma once

namespace store {
void ResetStore();
}  // namespace store
