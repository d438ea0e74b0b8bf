// The one way to change the catalogue. A change is opened for a plan (the extents it may
// change); it saves their bytes in the journal, and only then lets its owner write, inside the
// plan, each byte at most once, in increasing order of place; committed, it is flushed and its
// journal kept as the undo (FILE-undo), which UndoLastChange applies as a change of its own.
// Always: at most one change is open; every write is made inside an open change and its plan,
// its pieces recorded in the journal and flushed before it is made. On failure: the failure
// exit (error 22 for a write outside the rules); a change that cannot safely begin (the path
// names another file, no room on disk, no name for a journal) is refused before anything is
// written, with ChangeRefused.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "store/journal.h"

namespace store {

// What a change is, for its undo and for the line that tells what was done.
enum class ChangeKind : std::uint8_t {
  kNone = 0,
  kAdd,
  kEdit,
  kToggle,
  kDelete,
  kSort,
  kSearch,
  kSortByMark,
  kClearMarks,
  kReplacements,
};
struct ChangeLabel {
  ChangeKind kind = ChangeKind::kNone;
  std::string text;  // code page 852: the record's symbol, the column's title, a count
  // What makes a search or a replacement search once more, the same, on the file as it was
  // before it (its caller's own words for the column and answer, the record); kept with the
  // undo, which then takes the change back by its own saved bytes (UndoOutcome::kRunAgain).
  std::string again;
};

// A change that could not begin; nothing was written. The reason is UTF-8, for the prompt
// box; with end_run set the catalogue cannot be used any more (it was replaced).
struct ChangeRefused {
  std::string reason;
  bool end_run = false;
};

// What is done with a change that cannot begin. The shell installs a handler that tells the
// user and goes back to the table (it must not return); without one, the refusal ends the
// program as a failed file operation does, with the error behind it.
using RefusalHandler = void (*)(const ChangeRefused& refused);
void SetRefusalHandler(RefusalHandler handler);

// The state of the one change of the run.
enum class ChangeState : std::uint8_t {
  kNone,          // no change open: nothing may be written
  kOpen,          // journalled: writes inside the plan
  kUnjournalled,  // one record written in place, its journal impossible for want of room or rights
  kTruncated,     // cut: nothing more may be written, only committed
  kRevived,       // journalled by the kept undo made the journal again: writes go to the file as they are
};
ChangeState CurrentChangeState();

// Opens a change of the extents (refuses a second one): the path checked against the open file,
// the space on disk checked, the bytes saved.
void BeginChange(const std::vector<Extent>& extents);
void BeginChange(std::initializer_list<Extent> extents);
// The same, with ranges the change may also write whole although it saves only some of their
// bytes (a block of records around the few that move): the bytes it does not save it must write
// as the file holds them (checked byte by byte in the tests).
void BeginChange(const std::vector<Extent>& extents, const std::vector<Extent>& rewritten);
// The same for a change of the one record in the extent (at most 59 bytes), which a torn
// write can at worst mix of its old and new bytes: where the journal cannot be had for want
// of permission or space (EACCES, EPERM, EROFS, ENOSPC, EDQUOT), or no name is free for it,
// the change goes ahead without it (and leaves no undo).
void BeginChangeOfOneRecord(Extent record);

// The writes of the open change (the catalogue's WriteRecords and TruncateHere come here):
// bytes at a place of the data file, inside the plan's extents (whole records around a mark
// extent's bytes), after the end of the change's last write; the bytes of the records around
// them that the plan does not save must stay as they are. Writes are gathered and made a batch
// at a time; a read of the file through ReadRecords sees them made.
void ChangeWrite(std::int64_t offset, const void* data, std::size_t length);
// The same write made in place: the room for its length bytes in the gathering, which the
// caller fills before its next call of the store (the bytes are taken as they then stand).
// A change with its journal only; elsewhere it ends the program as a misuse does.
std::uint8_t* ChangeWriteInPlace(std::int64_t offset, std::size_t length);
void ChangeTruncate(std::int64_t size);
// Makes the gathered writes (a read of the file is about to need them).
void MakeGatheredWrites(std::int64_t offset, std::int64_t length);

// The writes the open change makes beside its owner (a full batch of a large change, made while
// the next is gathered) have ended; a failure of theirs ends the program here, as it would have
// where they were asked for. Every file call waits for them anyway: the store's readers call
// this first, so that nothing is read after a write that failed.
void AwaitChangeWrites();

// The operation's changes are complete: flushes them and keeps the journal as the undo, with
// the label.
void CommitChange(const ChangeLabel& label = {});

// How many changes have been committed in this run, and the label of the last one.
std::uint64_t CommittedChanges();
const ChangeLabel& LastChangeLabel();
// The last change committed was written in place without its journal (and left no undo).
bool LastChangeUnjournalled();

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
// The watcher in force (for the journal's writer).
void TellJournalWatcher(std::int64_t saved_bytes);

// Undoes the last change this program committed on the catalogue, or redoes it when that was
// an undo: the file back byte for byte as it was before it, its size included. Refused, with
// nothing written, when no undo is kept (kNothing) or the file is no longer as that change
// left it (kChanged): another inode, another size, or any byte that the change saved or wrote
// holding something else (bytes outside what the change touched are not its to judge).
// A sort, a search or a replacement search taken back by its own undo is brought back by making
// it again (kRunAgain, nothing written): the file is as it was before it, and the caller makes
// the change the label names (its kind, the column's title, again) once more, which keeps an
// undo of its own.
enum class UndoOutcome { kDone, kNothing, kChanged, kRunAgain };
struct UndoResult {
  UndoOutcome outcome = UndoOutcome::kNothing;
  ChangeLabel label;   // the change undone or redone
  bool redone = false;  // it was brought back rather than taken back
};
UndoResult UndoLastChange();
// While one lives, the change begun (the sort of a kRunAgain) keeps the undo it brings back until
// its own commit replaces it: a change that fails or is cut on its way leaves the file as before
// it and the undo still able to bring it back.
class RedoScope {
 public:
  RedoScope();
  ~RedoScope();
  RedoScope(const RedoScope&) = delete;
  RedoScope& operator=(const RedoScope&) = delete;
};

// Tests: every write of a change is also checked byte by byte against what its plan saves
// (the bytes outside it must be what the file holds); a link-time choice, on in the tests.
void CheckWriteAgainstPlan(int fd, std::int64_t offset, const std::uint8_t* data, std::size_t length,
                           const std::vector<Extent>& plan);


}  // namespace store
