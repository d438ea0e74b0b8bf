// The rollback journal beside the data file's real path that makes every change all or
// nothing: original bytes, the file's identity and sizes, flushed before the first change.
// Always: start-up applies a complete journal only to the file it was written for; an
// incomplete one is discarded, one that does not belong is moved aside. On failure: the failure
// exit (a one-record change goes ahead unjournalled when only space or permission is lacking).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "store/datafile.h"

namespace store {

// Bytes of the data file to save: with stride 0 the range [offset, offset + length); with a
// stride, length single bytes at offset, offset + stride, ... (one field of many records,
// such as the marks). What lies past the file's end holds nothing to save.
struct Extent {
  std::int64_t offset = 0;
  std::int64_t length = 0;
  std::int64_t stride = 0;
};

// Saves the ranges and the size; the operation may then change them, cut the file inside a
// range that reaches its end, and grow it as far as a range reaches past the end.
void BeginChange(const std::vector<Extent>& extents);
void BeginChange(std::initializer_list<Extent> extents);
// The same for a change of the one record in the extent (at most 59 bytes), which a torn
// write can at worst mix of its old and new bytes: where the journal cannot be had for want
// of permission or space (EACCES, EPERM, EROFS, ENOSPC, EDQUOT), the change goes ahead
// without it.
void BeginChangeOfOneRecord(Extent record);
// The operation's changes are complete: flushes them and removes the journal.
void CommitChange();

// Long work can follow the saving of a large journal: while a JournalWatch lives, BeginChange
// tells its watcher the bytes saved so far after each chunk. The watcher belongs to the caller
// (its progress row; store/ calls nothing above it) and must not touch the file.
class JournalWatch {
 public:
  explicit JournalWatch(std::function<void(std::int64_t saved_bytes)> watcher);
  ~JournalWatch();
  JournalWatch(const JournalWatch&) = delete;
  JournalWatch& operator=(const JournalWatch&) = delete;

 private:
  std::function<void(std::int64_t)> outer_;
};

// The journal of the open data file (set when the file is opened).
void SetJournalPath(const std::string& path);
const std::string& JournalPath();

// At start-up, with the data file open and locked: undoes an interrupted operation. A
// complete journal that does not belong to this file (another file's identity, a size the
// change cannot have left, a data file created anew, not a regular file) is moved aside to
// the journal's name + ".stale" (numbered when taken), with a line for standard error.
void RecoverJournal(bool data_file_created);

// The ranges of records [first, first + count) and of everything from record first on, and
// the mark bytes of records [first, first + count).
Extent RecordExtent(std::int32_t first, std::int32_t count = 1);
Extent FromRecordToEnd(std::int32_t first);
Extent MarkExtent(std::int32_t first, std::int32_t count);
// Adds the mark bytes of records [first, first + count) to a list of extents: to its last
// extent when that holds the marks of the records just before, else as an extent of its own.
void AddMarkExtent(std::vector<Extent>& extents, std::int32_t first, std::int32_t count);

// The original bytes that the open change saved, for operations that rebuild a range of the
// file from them once they have begun to overwrite it: the records of the change's first
// extent, which must be contiguous. Valid between BeginChange and CommitChange (outside, or
// with a first extent of a stride, it ends the program with error 22); reads through a
// mapping of the journal, or plain reads when it cannot be mapped.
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
  std::int64_t first_ = 0;  // where the extent's bytes begin in the journal
  std::int64_t end_ = 0;    // and end
  std::uint8_t one_[59] = {};
};

void ResetJournal();  // tests: forget an open change

}  // namespace store
