#include "store/catalogue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "platform/host.h"
#include "store/change.h"
#include "store/journal.h"
#include "store/run_state.h"
#include "store/plausible.h"

namespace store {
namespace run {
Caller caller = Caller::kStartUp;
}  // namespace run

namespace {
Caller& g_caller = run::caller;
FailureExit g_failure_exit = nullptr;

std::int64_t Offset(std::int32_t index) { return std::int64_t{index} * kRecordSize; }

void RequireOpen(FileOp op) {
  if (!Catalogue.open) FailFileOp(op, 103);
  CheckMappedReads();
}

// Why a start-up could not go on, for standard error below the run-time error line.
std::string StartUpReason(int error_number) {
  switch (error_number) {
    case 100: return "plik danych jest krótszy, niż był przy odczycie";
    case 101: return "brak miejsca na dysku albo plik za duży";
    case 103: return "plik danych nie jest otwarty";
    default: return SystemErrorText(error_number);
  }
}

[[noreturn]] void FailAt(FileOp op, int error_number, Caller caller) {
  // Writes made beside end first: nothing is left running on the files on the way out.
  platform::AwaitFileWorkBeside();
  if (caller == Caller::kStartUp) {
    const std::string line = "tranzyst: " + (Catalogue.name.empty() ? std::string(kDataFileName) : Catalogue.name) +
                             ": nie można przywrócić przerwanej zmiany: " + StartUpReason(error_number);
    platform::AddExitNote(line.c_str());
  }
  if (g_failure_exit != nullptr) {
    g_failure_exit(error_number, static_cast<std::uint16_t>(op), static_cast<std::uint16_t>(caller));
  }
  platform::EndProcess(error_number, true);
}
}  // namespace

void CheckMappedReads() {
  // What was read from zeros must not reach the file: the read ends the operation as a read
  // past the end does, where it happened.
  if (platform::MappedReadFaulted()) {
    // Every mapping lives inside the operation that reads it, and its Finish asks too: the
    // operation in progress now is the one whose read met the cut.
    FailAt(FileOp::kReadRecord, 100, g_caller);
  }
}

CatalogueFile Catalogue;

CallerScope::CallerScope(Caller caller) : outer_(g_caller) { g_caller = caller; }
CallerScope::~CallerScope() { g_caller = outer_; }

int ErrorNumber(int os_error) { return os_error > 255 ? 255 : os_error; }

void SetFailureExit(FailureExit exit) { g_failure_exit = exit; }

void FailFileOp(FileOp op, int error_number) { FailAt(op, error_number, g_caller); }

static void UseOpened(const char* name, int fd) {
  Catalogue.fd = fd;
  Catalogue.open = true;
  Catalogue.position = 0;
  Catalogue.name = name;
  SetJournalPath(JournalPathOf(name));
}

int OpenDataFile(const char* name) {
  CallerScope caller(Caller::kStartUp);
  TakenFile taken;
  Refused refused = TakeFile(name, true, true, taken);
  if (!refused && taken.info.size / kRecordSize > std::numeric_limits<std::int32_t>::max()) {
    platform::FileClose(taken.fd);
    refused = {Refusal::kTooManyRecords, 0};
  }
  if (refused) {
    const std::string line = std::string("tranzyst: ") + name + ": " + RefusalText(refused);
    platform::AddExitNote(line.c_str());
    return 1;
  }
  UseOpened(name, taken.fd);
  RecoverJournal(taken.created);
  {
    std::string real;
    if (platform::FileRealPath(name, real) != 0) real = name;
    RemoveLeftImports(real);
  }
  if (const Judgement judged = JudgeOpenFile(taken.fd); judged.refused) {
    platform::AddExitNote((std::string("tranzyst: ") + name + ": " + judged.reason).c_str());
    platform::FileClose(taken.fd);
    Catalogue = CatalogueFile{};
    return 1;
  }
  return 0;
}


std::int32_t RecordCount() {
  RequireOpen(FileOp::kRecordCount);
  MakeGatheredWrites(0, INT64_MAX);
  std::int64_t size = 0;
  if (int e = platform::FileSize(Catalogue.fd, size); e != 0) {
    FailFileOp(FileOp::kRecordCount, ErrorNumber(e));
  }
  std::int64_t count = size / kRecordSize;
  constexpr std::int64_t kMost = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(count > kMost ? kMost : count);
}

void SeekRecord(std::int32_t index) {
  RequireOpen(FileOp::kSeekRecord);
  // A negative index has no place in the file; the operating system would refuse it too.
  if (index < 0) FailFileOp(FileOp::kSeekRecord, EINVAL);
  Catalogue.position = index;
}

int ReadErrorNumber(int os_error, std::size_t done, std::size_t wanted) {
  if (os_error != 0) return ErrorNumber(os_error);
  return done == wanted ? 0 : 100;
}

int WriteErrorNumber(int os_error, std::size_t done, std::size_t wanted) {
  // A full disk or quota, or a file grown past its limit, is a write that stored too little.
  if (os_error == ENOSPC || os_error == EDQUOT || os_error == EFBIG) return 101;
  if (os_error != 0) return ErrorNumber(os_error);
  return done == wanted ? 0 : 101;
}

void ReadRecords(std::int32_t first, std::int32_t count, void* records) {
  RequireOpen(FileOp::kReadRecord);
  const std::size_t length = static_cast<std::size_t>(count) * kRecordSize;
  MakeGatheredWrites(Offset(first), static_cast<std::int64_t>(length));
  std::size_t done = 0;
  const int e = platform::FileRead(Catalogue.fd, Offset(first), records, length, done);
  if (int n = ReadErrorNumber(e, done, length); n != 0) FailFileOp(FileOp::kReadRecord, n);
  Catalogue.position = first + count;
}

void WriteRecords(std::int32_t first, std::int32_t count, const void* records) {
  RequireOpen(FileOp::kWriteRecord);
  const std::size_t length = static_cast<std::size_t>(count) * kRecordSize;
  ChangeWrite(Offset(first), records, length);
  Catalogue.position = first + count;
}

std::uint8_t* WriteRecordsInPlace(std::int32_t first, std::int32_t count) {
  // The mapped reads the caller fills the room from are checked when the writes are made
  // (before their journal and before each call): not here, a call of the system for each room.
  if (!Catalogue.open) FailFileOp(FileOp::kWriteRecord, 103);
  std::uint8_t* room = ChangeWriteInPlace(Offset(first), static_cast<std::size_t>(count) * kRecordSize);
  Catalogue.position = first + count;
  return room;
}

void ReadRecord(TransistorRecord& record) {
  // Read aside first: a failed read leaves the caller's record as it was.
  TransistorRecord read{};
  ReadRecords(Catalogue.position, 1, &read);
  std::memcpy(&record, &read, kRecordSize);
}

void WriteRecord(const TransistorRecord& record) { WriteRecords(Catalogue.position, 1, &record); }

RecordMap::RecordMap(std::int32_t count) : count_(count) {
  if (count <= 0) return;
  RequireOpen(FileOp::kReadRecord);
  size_ = std::int64_t{count} * kRecordSize;
  base_ = platform::FileMap(Catalogue.fd, size_);
  if (base_ == nullptr) SizeOrFail(block_, static_cast<std::size_t>(kBlockRecords) * kRecordSize);
}

RecordMap::~RecordMap() { Release(); }

namespace {
const RecordMap* g_marks_keeper = nullptr;  // the map whose kept marks hold the file's
}  // namespace

void RecordMap::KeepMarks() {
  if (count_ <= 0) return;
  marks_ = RoomOrFail<std::uint8_t>(static_cast<std::size_t>(count_));
  kept_ = 0;
  g_marks_keeper = this;
}

const std::uint8_t* KeptMarksOf(std::int32_t first, std::int32_t count) {
  const RecordMap* map = g_marks_keeper;
  if (map == nullptr || first < 0 || count < 0 ||
      std::int64_t{first} + count > static_cast<std::int64_t>(map->KeptMarks().size())) {
    return nullptr;
  }
  return map->KeptMarks().data() + first;
}

void ForgetKeptMarks() { g_marks_keeper = nullptr; }

void RecordMap::Release() {
  if (g_marks_keeper == this) g_marks_keeper = nullptr;
  marks_.reset();
  kept_ = -1;
  platform::FileUnmap(base_, size_);
  base_ = nullptr;
  size_ = 0;
  count_ = 0;
  block_ = {};
  block_first_ = -1;
  last_ = -2;
}

void RecordMap::Finish() {
  Release();
  // The pass has read all it will of the mapping; zeros read in place of records must end it
  // here, not in whatever comes next.
  CheckMappedReads();
}

const std::uint8_t* RecordMap::Unmapped(std::int32_t index) const {
  const std::int32_t first = index - index % kBlockRecords;
  const bool in_order = index == first || index == last_ + 1;
  last_ = index;
  if (first != block_first_) {
    // A record reached out of order (the sources of a rewrite) is read alone: reading its
    // whole block each time would read the file over and over.
    if (!in_order) {
      ReadRecords(index, 1, single_.data());
      return single_.data();
    }
    block_first_ = -1;  // a failed read ends the program; nothing half-read is kept as valid
    ReadRecords(first, std::min(kBlockRecords, count_ - first), block_.data());
    block_first_ = first;
  }
  return block_.data() + std::int64_t{index - first} * kRecordSize;
}

void TruncateHere() {
  RequireOpen(FileOp::kTruncateHere);
  ChangeTruncate(Offset(Catalogue.position));
}

void CloseCatalogue() {
  RequireOpen(FileOp::kCloseCatalogue);
  int e = platform::FileClose(Catalogue.fd);
  Catalogue.open = false;
  Catalogue.fd = -1;
  if (e != 0) FailFileOp(FileOp::kCloseCatalogue, ErrorNumber(e));
}


}  // namespace store
