// The rollback journal that makes every change of the data file all or nothing.
// Before an operation first changes the file, the original bytes of every range it may change
// and the file's size go to "tranzyst.dat-journal" with a checksum, flushed to disk; the
// changes follow and are flushed; then the journal is removed. Start-up rolls back a complete
// journal and discards an incomplete one (the file was not touched yet). A journal that cannot
// be written, or a flush that fails, ends the program through the failure exit; the next start
// then finds the file as it was before the operation.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace store {

inline constexpr const char* kJournalName = "tranzyst.dat-journal";

// Bytes of the data file to save: with stride 0 the range [offset, offset + length); with a
// stride, length single bytes at offset, offset + stride, ... (one field of many records,
// such as the marks). What lies past the file's end holds nothing to save.
struct Extent {
  std::int64_t offset = 0;
  std::int64_t length = 0;
  std::int64_t stride = 0;
};

// Saves the ranges and the size; the operation may then change them (and the size).
void BeginChange(const std::vector<Extent>& extents);
void BeginChange(std::initializer_list<Extent> extents);
// The operation's changes are complete: flushes them and removes the journal.
void CommitChange();
bool ChangeOpen();

// At start-up, with the data file open and locked: undoes an interrupted operation.
// A journal left beside a data file that had to be created anew belongs to a file that is
// gone: it is discarded.
void RecoverJournal(bool data_file_created);

// The ranges of records [first, first + count) and of everything from record first on, and
// the mark bytes of records [first, first + count).
Extent RecordExtent(std::int32_t first, std::int32_t count = 1);
Extent FromRecordToEnd(std::int32_t first);
Extent MarkExtent(std::int32_t first, std::int32_t count);

// The original bytes that the open change saved, for operations that rebuild a range of the
// file from them once they have begun to overwrite it. Valid between BeginChange (with one
// extent) and CommitChange; reads through a mapping of the journal, or plain reads when it
// cannot be mapped.
class JournalOriginals {
 public:
  JournalOriginals();
  ~JournalOriginals();
  JournalOriginals(const JournalOriginals&) = delete;
  JournalOriginals& operator=(const JournalOriginals&) = delete;
  // The 59 original bytes of a record inside the saved extent; the pointer is good until
  // the next call.
  const std::uint8_t* Record(std::int32_t index);

 private:
  int fd_ = -1;
  const std::uint8_t* base_ = nullptr;
  std::int64_t size_ = 0;
  std::uint8_t one_[59] = {};
};

void ResetJournal();  // tests: forget an open change

}  // namespace store
