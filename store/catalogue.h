// The open data file and its record-level operations, and the mapped view of its records.
// Owns the one CatalogueFile of the run. Record i lies at bytes 59 i .. 59 i + 58; a tail
// shorter than a record is not counted and never read. Every operation but the opening
// (OpenDataFile returns what went wrong) checks its own outcome and
// on failure ends the program through the failure exit the shell installs, with the error
// number (100 short read, 101 short write, 103 not open, 12 no memory, else errno).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "store/datafile.h"
#include "store/record.h"

namespace store {

// File operation, the first group of the place in the run-time error line.
enum class FileOp : std::uint16_t {
  kRecordCount = 1,
  kSeekRecord = 2,
  kReadRecord = 3,
  kWriteRecord = 4,
  kTruncateHere = 5,
  kCloseCatalogue = 6,
  kJournal = 7,
  kMemory = 8,  // the working memory of a fast path could not be had
};

// Operation of the system in progress, the second group of the place.
enum class Caller : std::uint16_t {
  kStartUp = 1,
  kDrawTable = 2,
  kScrollDown = 3,
  kAddRecord = 4,
  kEditField = 5,
  kToggleMark = 6,
  kDeleteRecord = 7,
  kSortByColumn = 8,
  kClearAllMarks = 9,
  kSearchColumn = 10,
  kSortByMark = 11,
  kEndProgram = 12,
  kFindReplacements = 13,
  kUndo = 14,
};

// Names the caller for the places of failures while it is alive; restores the outer one.
class CallerScope {
 public:
  explicit CallerScope(Caller caller);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  Caller outer_;
};

// Records a fast path reads or writes in one call: large enough that the calls cost nothing
// beside the transfer, small enough that a block's buffer is a few hundred kilobytes.
inline constexpr std::int32_t kBlockRecords = 16384;

struct CatalogueFile {
  int fd = -1;
  bool open = false;
  std::int32_t position = 0;  // in records
  std::string name;           // as it was opened, checked before every change
};
extern CatalogueFile Catalogue;

// The program's start-up of the data file (the shell's one way in): opens, creates empty when
// missing and locks it as TakeFile does (store/datafile.h), refuses more records than an index
// reaches, undoes an operation that an earlier run left unfinished (RecoverJournal, whose
// failure ends the program with a start-up note), and then refuses a file that cannot be a
// catalogue (store/plausible.h). 0, or 1 for a refusal, whose reason is then noted for standard
// error ("tranzyst: NAME: reason"); nothing but that recovery has been written.
int OpenDataFile(const char* name);

std::int32_t RecordCount();
void SeekRecord(std::int32_t index);
void ReadRecord(TransistorRecord& record);
// Writing and cutting go through the open change (store/change.h), inside its plan; outside
// one they end the program with error 22.
void WriteRecord(const TransistorRecord& record);
void TruncateHere();
// Closes the file, and with it the lock; the catalogue is then no longer open, also when the
// close reports an error (which then ends the program).
void CloseCatalogue();

// Block forms of ReadRecord and WriteRecord for the fast paths: count records from the index
// on, with the same failures (a short read is 100, a short write 101). The position is left
// after the last record.
void ReadRecords(std::int32_t first, std::int32_t count, void* records);
void WriteRecords(std::int32_t first, std::int32_t count, const void* records);
// WriteRecords made in place (store::ChangeWriteInPlace): the room for the count records from
// first on, which the caller fills before its next call of the store.
std::uint8_t* WriteRecordsInPlace(std::int32_t first, std::int32_t count);

// A read-only view of the first count records of the open file through the page cache, so a
// pass over the catalogue costs no call per record. Where the file cannot be mapped, it reads
// one block of kBlockRecords records at a time instead (failing as ReadRecords does), so its
// memory never grows with the file: a pointer is then good until the next call, and the
// records of one block (from a multiple of kBlockRecords) lie together. A record asked for
// out of order, outside the block in hand, is read alone. The view must not
// outlive a change of the file's size, and shows the file as it was only while nothing is
// written.
class RecordMap {
 public:
  explicit RecordMap(std::int32_t count);
  // The end of a pass's reads: unmaps, then ends the program as CheckMappedReads does when a
  // read of the mapping met a cut file. Each pass calls it once it has read all it will (its
  // writes, which read the view, check the same before each one); the view is empty after it.
  void Finish();
  // Only unmaps: a pass that ends without Finish (the program is ending) checks nothing more.
  ~RecordMap();
  RecordMap(const RecordMap&) = delete;
  RecordMap& operator=(const RecordMap&) = delete;
  const std::uint8_t* Record(std::int32_t index) const {
    if (base_ != nullptr) return base_ + std::int64_t{index} * kRecordSize;
    return Unmapped(index);
  }
  const TransistorRecord& operator[](std::int32_t index) const {
    return *reinterpret_cast<const TransistorRecord*>(Record(index));
  }
  // Whether the records are mapped: only then does reading them call nothing of the store.
  bool Mapped() const { return base_ != nullptr; }
  // With KeepMarks, the marks read by Mark in order from the first record on are kept: the
  // caller's own copy of them (KeptMarks), which a change begun before anything is written
  // saves as its original marks instead of reading the file for them again. Mark reads as
  // Record does.
  void KeepMarks();
  std::uint8_t Mark(std::int32_t index) {
    const std::uint8_t mark = Record(index)[offsetof(TransistorRecord, Mark)];
    if (index == kept_) {
      marks_[static_cast<std::size_t>(index)] = mark;
      ++kept_;
    }
    return mark;
  }
  std::span<const std::uint8_t> KeptMarks() const {
    return {marks_.get(), static_cast<std::size_t>(std::max(kept_, 0))};
  }
  // For a pass that reads the marks of a mapped file on threads of its own: the room for every
  // record's mark (nullptr unless KeepMarks was asked and nothing is kept yet), which the pass
  // fills from the mapping, then says it has with KeptAll.
  std::uint8_t* RoomForKeptMarks() { return kept_ == 0 && base_ != nullptr ? marks_.get() : nullptr; }
  void KeptAll() { kept_ = count_; }

 private:
  const std::uint8_t* Unmapped(std::int32_t index) const;
  void Release();

  const std::uint8_t* base_ = nullptr;
  std::int64_t size_ = 0;
  std::int32_t count_ = 0;
  mutable std::vector<std::uint8_t> block_;
  mutable std::int32_t block_first_ = -1;
  mutable std::array<std::uint8_t, kRecordSize> single_{};
  mutable std::int32_t last_ = -2;
  std::unique_ptr<std::uint8_t[]> marks_;  // with KeepMarks: the marks of [0, kept_)
  std::int32_t kept_ = -1;
};

// The marks a live RecordMap kept of records [first, first + count), read from the file since
// the last change began, or nullptr (for the journal's saving of a change's original marks).
const std::uint8_t* KeptMarksOf(std::int32_t first, std::int32_t count);
// A change has begun (every write of the file is made inside one), or recovery writes the
// file: no kept mark serves again.
void ForgetKeptMarks();

// Error number of a failed call: errno as it is, above 255 as 255.
int ErrorNumber(int os_error);
// Error number of a read or write of wanted bytes that did done: 0 when it is whole, 100 for a
// short read, 101 for a short write (a full disk included), else the call's error number.
int ReadErrorNumber(int os_error, std::size_t done, std::size_t wanted);
int WriteErrorNumber(int os_error, std::size_t done, std::size_t wanted);

// Ends the program with a short read (100) at the place of the read when a mapping of the
// file met a cut made by another process (the pages read as zeros). Every record operation
// and every write of a change asks it first, so nothing computed from a mapping is written
// after such a read; RecordMap::Finish asks it at the end of a pass.
void CheckMappedReads();

// What ends the program on a failed file operation: it reports the error number and the place
// (file operation, caller) and never returns. The shell installs it at start-up; until then a
// failure ends the process with the error number and no report.
using FailureExit = void (*)(int error_number, std::uint16_t file_op, std::uint16_t caller);
void SetFailureExit(FailureExit exit);

// Ends the program on a failed file operation through the installed failure exit.
[[noreturn]] void FailFileOp(FileOp op, int error_number);

// Sizes the working storage of a fast path, or ends the program as a failed file operation
// does (error 12, out of memory) when the memory cannot be had; callers size it before they
// change the file.
template <typename T>
void SizeOrFail(std::vector<T>& storage, std::size_t size) {
  try {
    storage.resize(size);
  } catch (const std::bad_alloc&) {
    FailFileOp(FileOp::kMemory, 12);
  }
}

// Room for size values of a plain type, left as the memory holds them: no pass over them
// first, so that the pages of a large table are first touched where it is filled (by the
// threads that fill it). The caller writes each value before it reads it.
template <typename T>
std::unique_ptr<T[]> RoomOrFail(std::size_t size) {
  static_assert(std::is_trivially_default_constructible_v<T>);
  std::unique_ptr<T[]> room(new (std::nothrow) T[std::max<std::size_t>(size, 1)]);
  if (room == nullptr) FailFileOp(FileOp::kMemory, 12);
  return room;
}


}  // namespace store
