// The store's state of the run, in one place: the open change, the journal in use, the caller
// named for failures. Owned by store/ (catalogue.cpp, journal.cpp, change.cpp each use their
// part); the tests' fresh start (tests/store_reset.cpp) puts it back to how a run begins.
// Nothing outside store/ and that fresh start includes this header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "store/catalogue.h"
#include "store/change.h"
#include "store/datafile.h"
#include "store/journal.h"

namespace store::run {

// A write gathered by the open change, not yet made.
struct Gathered {
  std::int64_t offset;
  std::int64_t length;
  std::size_t at;  // in the buffer
  bool in_place;   // filled by its caller after it was asked for: checked against the plan when made
};

// How the writes of a batch ended: number 0 when all were made; else the failure that ends
// the program, once the write they stopped in (cut_write, its index) is recorded in the journal
// as made up to the place cut (-1: they stopped in none).
struct BatchEnd {
  FileOp op = FileOp::kWriteRecord;
  int number = 0;
  std::int64_t cut = -1;
  std::size_t cut_write = 0;
};

// A batch whose journal record and writes are made beside (platform::StartFileWorkBeside)
// while the next is gathered; its buffer is the gathering's spare once it has ended.
struct Batch {
  std::vector<Gathered> gathered;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t capacity = 0;
  journal::Pieces pieces;
  std::vector<platform::WriteSegment> segments;
  BatchEnd end;
};

struct ChangeRun {
  ChangeState state = ChangeState::kNone;
  bool one_record = false;      // may go on without its journal
  bool undo_kept_to_commit = false;  // the change brings back the kept undo's sort (RedoScope)
  std::int64_t writes_ahead = 0;  // what a change of many batches may write, until its room is made
  std::int64_t asked = 0;         // bytes asked to be written so far
  std::int64_t asked_in_batch = 0;  // of them, since the last batch was made
  std::vector<Extent> plan;     // as asked for
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;  // where writes may go, apart, in order
  std::int64_t written_to = 0;  // the end of the last write
  bool changed = false;         // something was written or cut
  // The gathered bytes: not zeroed when had, for every byte is written before it is used.
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t buffer_size = 0;
  std::size_t buffer_capacity = 0;
  std::size_t gather_bound = 0;  // the gathering's bound in the open change
  std::vector<Gathered> gathered;
  bool writes_beside = false;  // the open change may make a full batch beside
  bool beside_busy = false;    // a batch is being made beside, not yet settled
  Batch beside;
  std::unique_ptr<std::uint8_t[]> spare;  // the other buffer, for the batch after the one beside
  std::size_t spare_capacity = 0;
  std::uint64_t committed = 0;
  ChangeLabel last;
  bool unjournalled = false;  // the last change committed was made without its journal
  std::function<void(std::int64_t)> watcher;
  RefusalHandler refusal = nullptr;
};
extern ChangeRun change;

struct JournalRun {
  std::string path = kJournalName;  // the first name; the one in use may be another
  std::string in_use;               // the journal of the open change
  int fd = -1;
  std::int64_t end = 0;  // bytes written to it
  std::int64_t room_end = 0;  // where the zeros written ahead for its records end (0: none)
  bool synced = false;   // all written to it is on disk
  bool name_synced = false;  // its name is on disk (its directory flushed once)
  // The first extent of the open change, when it is contiguous: where it lies in the data
  // file, its saved length and where its bytes lie in the journal, for JournalOriginals.
  bool first_contiguous = false;
  std::int64_t first_offset = 0;
  std::int64_t first_length = 0;
  std::int64_t first_at = 0;
};
extern JournalRun journal;

extern Caller caller;

}  // namespace store::run
