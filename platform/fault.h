// Fault injection for the file layer, in the manner of a fault-injecting file system shim:
// every file call (open, size, read, write, truncate, sync, close, lock, remove, rename, map)
// advances one counter; when it reaches the armed number, that call fails in the chosen way.
// Off unless a test arms it. Test builds only (tests/file_seam.cpp, behind
// platform/files_seam.h): the program and tranzyst-csv have none of it.
#pragma once

namespace platform::fault {

enum class Kind {
  kEio,         // the call fails with EIO
  kEnospc,      // a write fails with ENOSPC (other calls with EIO)
  kShortRead,   // a read delivers half the bytes (other calls fail with EIO)
  kShortWrite,  // a write stores half the bytes (other calls fail with EIO)
  kEacces,      // the call is refused with EACCES (a directory the user may not write)
};

// Arm: call number n (1-based, counted from now) fails; with sticky, every call after it too.
void FailNthCall(long n, Kind kind, bool sticky = false);
// Arm: just before call number n is made, the action runs (another process acting on the
// files at that moment); the call itself then goes ahead.
void ActBeforeNthCall(long n, void (*action)());
void Disarm();
bool Fired();      // the armed call has happened
bool FiredShort();  // a call the kind makes short (a read, a write) was among those that failed
long CallCount();  // calls counted since the last FailNthCall or Disarm

}  // namespace platform::fault
