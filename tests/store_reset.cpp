/*
 * Puts the store's global state back to its start-up values, and opens or locks a catalogue
 * through the platform calls alone. The functions share the one global Catalogue: OpenCatalogue
 * fills it, LockCatalogue needs its descriptor, ResetStore closes and empties it.
 */
#include "tests/store_reset.h"

#include "platform/files.h"
#include "store/catalogue.h"
#include "store/datafile.h"
#include "store/journal.h"
#include "store/run_state.h"

namespace store {

void ResetStore() {
  // A batch a failure left beside has ended (the failure waited for it), or ends now.
  platform::AwaitFileWorkBeside();
  // Closed before the assignment below, which forgets the descriptor.
  if (Catalogue.open) platform::FileClose(Catalogue.fd);
  Catalogue = CatalogueFile{};
  RecordBuffer = TransistorRecord{};
  run::caller = Caller::kStartUp;
  platform::ClearMappedReadFault();
  if (run::journal.fd >= 0) platform::FileClose(run::journal.fd);
  run::journal = run::JournalRun{};
  run::change = run::ChangeRun{};
}

int OpenCatalogue(const char* name) {
  int fd = -1;
  if (const int error = platform::FileOpen(name, false, fd); error != 0) return error;
  // Filled only once the open succeeded, so a failure leaves Catalogue as it was.
  Catalogue.fd = fd;
  Catalogue.open = true;
  Catalogue.position = 0;
  Catalogue.name = name;
  SetJournalPath(JournalPathOf(name));
  return 0;
}

int LockCatalogue() {
  const int error = platform::FileLockExclusive(Catalogue.fd);
  if (error != 0) {
    platform::FileClose(Catalogue.fd);
    Catalogue = CatalogueFile{};
  }
  return error;
}

}  // namespace store
