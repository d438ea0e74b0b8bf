#include "tests/store_reset.h"

#include "platform/files.h"
#include "store/catalogue.h"
#include "store/run_state.h"

namespace store {

void ResetStore() {
  if (Catalogue.open) platform::FileClose(Catalogue.fd);
  Catalogue = CatalogueFile{};
  RecordBuffer = TransistorRecord{};
  run::caller = Caller::kStartUp;
  platform::ClearMappedReadFault();
  if (run::journal.fd >= 0) platform::FileClose(run::journal.fd);
  run::journal = run::JournalRun{};
  run::change = run::ChangeRun{};
}

}  // namespace store
