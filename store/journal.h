// The rollback journal beside the data file's real path: its format, its writing and reading,
// and the recovery at start-up. It owns the files FILE-journal (and FILE-journal-2, -3 when a
// name is taken by what cannot be removed) and FILE-undo.
// Always: a journal is applied only to the file it was written for, by an owner who could have
// written that file, and only where the file holds, piece by piece, the bytes the change
// overwrote or the bytes it wrote; anything else is kept aside, never applied.
// On failure: the failure exit; what stands in a journal's place never stops the start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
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

// The ranges of records [first, first + count) and of everything from record first on, and
// the mark bytes of records [first, first + count).
Extent RecordExtent(std::int32_t first, std::int32_t count = 1);
Extent FromRecordToEnd(std::int32_t first);
Extent MarkExtent(std::int32_t first, std::int32_t count);
// Adds the mark bytes of records [first, first + count) to a list of extents: to its last
// extent when that holds the marks of the records just before, else as an extent of its own.
void AddMarkExtent(std::vector<Extent>& extents, std::int32_t first, std::int32_t count);

// The journal of the open data file (set when the file is opened): the name in use, and the
// names a journal may have (the first free one is taken), which recovery looks at in turn.
void SetJournalPath(const std::string& path);
const std::string& JournalPath();
std::vector<std::string> JournalNames();
// The kept undo of the last change, beside the journal.
std::string UndoPath();

// At start-up, with the data file open and locked: undoes an operation that a run left
// unfinished. A journal that does not belong (another file's identity, a size or content the
// change cannot have left, a data file created anew, no regular file, a foreign owner) is
// moved aside to its name + ".stale" (numbered when taken), or left untouched when it cannot
// be moved, with a line for standard error either way; nothing in a journal's place, whoever
// owns it, stops the start.
void RecoverJournal(bool data_file_created);

// The original bytes that the open change saved, for operations that rebuild a range of the
// file from them once they have begun to overwrite it: the records of the change's first
// extent, which must be contiguous. Valid while a change is open (outside, or with a first
// extent of a stride, it ends the program with error 22); reads through a mapping of the
// journal, or plain reads when it cannot be mapped.
class JournalOriginals {
 public:
  JournalOriginals();
  ~JournalOriginals();
  JournalOriginals(const JournalOriginals&) = delete;
  JournalOriginals& operator=(const JournalOriginals&) = delete;
  // The 59 original bytes of a record inside the saved extent; the pointer is good until
  // the next call.
  const std::uint8_t* Record(std::int32_t index);
  // Where Record will find the record in the journal's mapping, for fetching it early or
  // reading it on a helper thread: nullptr where Record would read the journal or fail
  // (nothing is read or checked).
  const std::uint8_t* Mapped(std::int32_t index) const;

 private:
  int fd_ = -1;
  const std::uint8_t* base_ = nullptr;
  std::int64_t size_ = 0;
  std::int64_t first_ = 0;  // where the extent's bytes begin in the journal
  std::int64_t end_ = 0;    // and end
  std::uint8_t one_[59] = {};
};


// ---- For the change (store/change.cpp) -----------------------------------------------------
namespace journal {

// The unit in which a cut can tear a write: a write is recorded as its pieces, each its part
// within one 512-byte sector of the data file, with a checksum of the bytes it writes there.
inline constexpr std::int64_t kSectorBytes = 512;

// What a change committed, kept with its undo: which operation, a short text (a symbol, a
// column's title, a count; code page 852), and whether the change itself is an undo.
struct Label {
  std::uint8_t kind = 0;
  std::uint8_t undone = 0;
  std::string text;
  std::string again;  // ChangeLabel::again, at most kAgainBytes (longer: none)
};
inline constexpr std::size_t kAgainBytes = 255;

// The journal of the change in progress, open for appending.
struct Writer;
// Saves the extents' bytes and the file's identity and sizes into a new journal under the first
// free name (0, or the failure: its errno and error number); nothing is flushed yet.
struct Failure {
  int os_error = 0;
  int number = 0;
  bool at_create = false;  // no journal file could be made
  explicit operator bool() const { return number != 0; }
};
Failure Begin(const std::vector<Extent>& extents);
// The most room AppendWrites writes ahead for the pieces of that many bytes of writes.
std::int64_t RoomForPieces(std::int64_t writes_ahead);
// The contiguous first extent, for JournalOriginals.
bool FirstExtent(std::int64_t& offset, std::int64_t& length, std::int64_t& at);
// The checksums of the pieces of writes about to be made ([offset, offset + length) with their
// bytes), in their order, for AppendWrites: those of a large batch made by the helper threads
// (may throw std::bad_alloc, before anything is written).
std::vector<std::uint64_t> SumPieces(const std::vector<std::int64_t>& offsets, const std::vector<std::int64_t>& lengths,
                                     const std::vector<const std::uint8_t*>& data);
// Appends the pieces of those writes, with their checksums, and flushes the journal (its name
// too, the first time): only then may the writes be made. With to_come, the bytes of writes
// that may follow those asked for in this batch, room for their records is written behind this
// one (as zeros, which end what is read of the records), sized by this record: the later
// records then overwrite blocks the journal has, and their flushes write no metadata of the
// file system.
Failure AppendWrites(const std::vector<std::int64_t>& offsets, const std::vector<std::int64_t>& lengths,
                     const std::vector<std::uint64_t>& sums, std::int64_t asked = 0, std::int64_t to_come = 0);
// The same in two steps: the record of those pieces made in memory (which can only fail for
// want of memory, ending the program as that does), then written and flushed, which calls
// nothing but the file calls and returns any failure: it may run on a thread of its own while
// its caller goes on in memory.
struct Pieces {
  std::vector<std::uint8_t> bytes;
  std::int64_t room = 0;  // zeros written behind it for the records to come
};
Pieces MakePieces(const std::vector<std::int64_t>& offsets, const std::vector<std::int64_t>& lengths,
                  const std::vector<std::uint64_t>& sums, std::int64_t asked = 0, std::int64_t to_come = 0);
Failure WritePieces(const Pieces& record);
// A write of the change stored only its bytes before cut: says so in the journal, so that the
// piece it stopped in is known as written up to there (best effort; the run is ending).
void RecordCut(std::int64_t cut, const std::uint8_t* write_data, std::int64_t write_offset);
// Flushes what the journal holds so far (before a cut of the data file).
Failure Flush();
// The change is on disk: the journal is closed and kept as the undo, with its label and the
// size the file was left at (or removed, with keep_undo false).
Failure Keep(const Label& label, std::int64_t final_size, bool keep_undo);
// Removes what was written of a journal that is given up before any change was made.
Failure Discard();

// The kept undo, read and judged against the open data file. Judging reads all of the undo
// (the checksum of its saved bytes) and all of the file (the pieces the change wrote): where
// the undo could be the file's, ReadUndo leaves it kJudging, those reads going on beside the
// caller where the undo and the file lie mapped, and JudgeUndo ends it (kNone when the saved
// bytes prove damaged). Nothing may be written to the data file before it has. A delete's undo
// (DeletedRecordAt) may also find the delete taken back (taken_back): it then fits a file of the
// size before the delete that holds every byte it saved, where those bytes less the deleted
// record are what the delete wrote. So may a sort's (run_again), in a file that holds every
// byte it saved.
enum class UndoState { kNone, kFits, kChanged, kJudging };
struct UndoJudging;
struct Undo {
  UndoState state = UndoState::kNone;
  Label label;
  std::vector<Extent> extents;     // what it saved, clipped to the file it was made on
  std::int64_t original_size = 0;  // the file's size before that change
  std::int64_t final_size = 0;     // and after it
  int fd = -1;                     // open while it is used
  std::vector<std::int64_t> saved_at;  // where each extent's bytes lie in it
  // Mapped while it is open (where it can be), so that reading it to judge and to put back
  // maps its pages once.
  const std::uint8_t* map = nullptr;
  std::int64_t map_size = 0;
  // A delete or a sort taken back by this very undo (Revive): the file is judged as it was before
  // it, and the undo brings the delete back (a sort is brought back by sorting again).
  bool taken_back = false;
  // A sort (by a column or by the marks), which its own undo takes back and running it again
  // brings back (RunAgainToRedo).
  bool run_again = false;
  std::shared_ptr<UndoJudging> judging;
};
Undo ReadUndo();
UndoState JudgeUndo(Undo& undo);
void CloseUndo(Undo& undo);
// Reads n saved bytes of an undo at its position at.
void ReadUndoBytes(const Undo& undo, std::int64_t at, std::uint8_t* out, std::size_t n);
// Where an extent's bytes lie in the file: [first, end), the whole records around the bytes of
// a field of many records.
std::pair<std::int64_t, std::int64_t> SpanOf(const Extent& extent);
// Puts the saved bytes of the extents (extent k's at saved_at[k] in the journal) back into the
// data file up to target_size, a block at a time in order of place: each block as the file holds
// it with every saved byte in it laid over, the parts the extents cover written once each.
using WriteFn = std::function<void(std::int64_t offset, const std::uint8_t* data, std::size_t n)>;
void PutBack(int journal_fd, const std::vector<Extent>& extents, const std::vector<std::int64_t>& saved_at,
             std::int64_t target_size, const WriteFn& write);
// The place of the record the undo's change deleted where that change is a delete its own
// journal takes back and brings back (Revive), else -1.
std::int64_t DeletedRecordAt(const Undo& undo);
// A delete's undo (DeletedRecordAt): where the byte the delete wrote at offset lies in it (its
// saved bytes less the deleted record), and whether the file holds, behind the deleted record's
// place, exactly those bytes: the proof that they bring the delete back as it was made. Compared
// through both mappings by the helpers too (false where either is not mapped).
std::int64_t DeleteWroteAt(const Undo& undo, std::int64_t offset);
bool HoldsSavedMovedBack(const Undo& undo);
// The kept undo, judged fitting, made the journal of the change in progress again under the
// first free name, that name flushed: from here on a cut puts its saved bytes back at the next
// start, as if the change it undoes had just been cut. The writes then go to the file as they
// are. With at_create set nothing was done (the undo cannot be written or renamed by this
// user): the undo is to be made as any other change.
Failure Revive(Undo& undo);
// A write of a revived journal's change stored only its bytes before cut: says so in the
// journal (over its commit), so that the piece the cut lies in is known as written up to there
// (forward) or, the saved bytes put back up to there, as the change wrote it behind (back).
// written(offset, n) gives the n bytes the change wrote at offset (best effort; the run is
// ending).
using WrittenFn = std::function<const std::uint8_t*(std::int64_t offset, std::size_t n)>;
void RecordRevivedCut(const Undo& undo, std::int64_t cut, bool back, const WrittenFn& written);
// The revived journal kept as the undo again, as it was: the file tells which way it goes next.
Failure KeepRevived();
// Forgets the kept undo (a change that leaves none, such as one written without a journal).
int DropUndo();  // 0, or the error of a removal that failed for more than a lack of rights

}  // namespace journal
}  // namespace store
