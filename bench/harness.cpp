#include "bench/harness.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "order/search.h"
#include "platform/host.h"
#include "platform/scripted.h"
#include "store/catalogue.h"
#include "store/journal.h"
#include "tests/fresh_start.h"

namespace bench {

namespace fs = std::filesystem;

void ResetSystem() { testing_support::Restart(); }

bool FlushFile(const std::string& path) {
  int fd = -1;
  if (platform::FileOpenReadOnly(path.c_str(), fd) != 0) return false;
  const bool ok = platform::FileSync(fd) == 0;
  return platform::FileClose(fd) == 0 && ok;
}

bool OpenFreshCopy(const std::string& master, const std::string& workdir) {
  std::error_code error;
  fs::create_directories(workdir, error);
  if (error) return false;
  fs::current_path(workdir, error);
  if (error) return false;
  fs::remove(store::kJournalName, error);
  fs::copy_file(master, store::kDataFileName, fs::copy_options::overwrite_existing, error);
  if (error || !FlushFile(store::kDataFileName)) return false;
  ResetSystem();
  return store::OpenCatalogue(store::kDataFileName) == 0;
}

void CloseCatalogue() {
  if (store::Catalogue.open) store::CloseCatalogue();
}

bool RunOperation(const std::function<void()>& body) {
  return platform::script::Run(body) == platform::script::kReturned;
}

bool SearchSymbol(const std::string& answer) {
  // The search's one change: the marks and the move to the front together.
  platform::script::Type(answer);
  return RunOperation([] { order::SearchColumn(store::Field::Symbol); });
}

const char* ColumnName(store::Field column) {
  switch (column) {
    case store::Field::Symbol: return "Symbol";
    case store::Field::Type: return "Type";
    case store::Field::Voltage: return "Voltage";
    case store::Field::Current: return "Current";
    case store::Field::Power: return "Power";
    case store::Field::Frequency: return "Frequency";
    case store::Field::Package: return "Package";
    case store::Field::Price: return "Price";
    case store::Field::Company: return "Company";
  }
  return "?";
}

std::string MakeTempDir(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace bench
