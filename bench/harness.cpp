#include "bench/harness.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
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

namespace {
struct RawRecord {
  std::uint8_t bytes[store::kRecordSize];
};

// The order of a Real6 as an integer: exact, and as fast as a comparison of reals can be.
std::int64_t RealOrderOf(const std::uint8_t* r) {
  if (r[0] == 0) return 0;
  std::int64_t magnitude = std::int64_t{r[0]} << 39;
  for (int k = 5; k >= 1; --k) magnitude |= std::int64_t{k == 5 ? (r[5] & 0x7F) : r[k]} << (8 * (k - 1));
  return (r[5] & 0x80) ? -magnitude : magnitude;
}

}  // namespace

// The least that the work needs of this machine: the file read into memory, the records sorted
// there by the column's comparison (for a sort), the file written once and flushed once.
bool Floor(std::optional<store::Field> column) {
  const int fd = store::Catalogue.fd;
  std::int64_t size = 0;
  if (platform::FileSize(fd, size) != 0) return false;
  const auto n = static_cast<std::size_t>(size / store::kRecordSize);
  std::unique_ptr<RawRecord[]> records(new RawRecord[n]);
  const std::size_t bytes = n * store::kRecordSize;
  std::size_t done = 0;
  if (platform::FileRead(fd, 0, records.get(), bytes, done) != 0 || done != bytes) return false;
  if (column && store::IsTextField(*column)) {
    const std::size_t offset = store::TextOffset(*column);
    const auto length = static_cast<std::size_t>(store::TextCapacity(*column) - 1);
    std::sort(records.get(), records.get() + n, [=](const RawRecord& a, const RawRecord& b) {
      return std::memcmp(a.bytes + offset, b.bytes + offset, length) < 0;
    });
  } else if (column == store::Field::Voltage) {
    constexpr std::size_t kAt = offsetof(store::TransistorRecord, VoltageBytes);
    std::sort(records.get(), records.get() + n, [](const RawRecord& a, const RawRecord& b) {
      return (a.bytes[kAt] | (a.bytes[kAt + 1] << 8)) < (b.bytes[kAt] | (b.bytes[kAt + 1] << 8));
    });
  } else if (column) {
    const std::size_t offset = store::Layout(*column).offset;
    std::sort(records.get(), records.get() + n, [=](const RawRecord& a, const RawRecord& b) {
      return RealOrderOf(a.bytes + offset) < RealOrderOf(b.bytes + offset);
    });
  }
  if (platform::FileWrite(fd, 0, records.get(), bytes, done) != 0 || done != bytes) return false;
  return platform::FileSync(fd) == 0;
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
