// The store's fresh start for the tests, and their opening of a catalogue as it stands: closes the open catalogue (and the journal of a change
// a test left open), forgets the file, the change, the journal's names and what was committed,
// and zeroes RecordBuffer.
#pragma once

namespace store {
void ResetStore();

// For the tests and the bench, which lay out their own catalogues: opens an existing file
// read-write as it stands, without the lock, the recovery or the judgement of the program's
// start-up. 0 or the operating system's error code; the file stays closed on failure.
int OpenCatalogue(const char* name);
// After OpenCatalogue, the exclusive lock that keeps a second program off this catalogue: 0, or
// the error (EWOULDBLOCK when another program holds it), and the file is then closed untouched.
int LockCatalogue();
}  // namespace store
