#include "store/change.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "store/catalogue.h"
#include "store/run_state.h"

namespace store {
namespace run {
ChangeRun change;
}  // namespace run

namespace {

// Writes are gathered up to a bound, their pieces recorded and flushed once for all of them,
// then made: a large rewrite costs a flush of the journal every few blocks, not one a block.
// The bound is a few blocks, and a sixty-fourth of what the change may rewrite on a large
// catalogue: one batch is gathered while the one before is made (two buffers), so that the
// memory stays under two bytes a record (a thirty-second of the rewrite in all) and the
// flushes sixty or so, each made while the next batch is gathered: a disk whose flush takes a
// millisecond or two keeps a large change waiting little longer than one that takes none.
constexpr std::size_t kGatherBytes = std::size_t{4} << 20;
constexpr std::int64_t kGatherShare = 64;

using run::Gathered;
run::ChangeRun& g = run::change;
RefusalHandler& g_refusal = run::change.refusal;

[[noreturn]] void Refuse(std::string reason, bool end_run, int error) {
  if (g_refusal != nullptr) g_refusal(ChangeRefused{std::move(reason), end_run});
  FailFileOp(FileOp::kJournal, ErrorNumber(error));
}

[[noreturn]] void Misuse() { FailFileOp(FileOp::kJournal, EINVAL); }

// Where the plan lets writes go: each range, and the whole records around the bytes of a
// field of many records.
void PlanSpans(const std::vector<Extent>& extents) {
  g.spans.clear();
  for (const Extent& e : extents) {
    if (e.length > 0) g.spans.push_back(journal::SpanOf(e));
  }
  // The plans of the rewrites list their extents in order already, and the bytes they rewrite
  // besides in order too: two runs are merged, anything else sorted.
  const auto end = g.spans.end();
  const auto second = std::is_sorted_until(g.spans.begin(), end);
  if (second != end) {
    if (std::is_sorted(second, end)) {
      std::inplace_merge(g.spans.begin(), second, end);
    } else {
      std::sort(g.spans.begin(), end);
    }
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> merged;
  for (const auto& s : g.spans) {
    if (!merged.empty() && s.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, s.second);
    } else {
      merged.push_back(s);
    }
  }
  g.spans = std::move(merged);
}

bool InsidePlan(std::int64_t offset, std::int64_t length) {
  auto it = std::upper_bound(g.spans.begin(), g.spans.end(), offset,
                             [](std::int64_t x, const std::pair<std::int64_t, std::int64_t>& s) { return x < s.first; });
  if (it == g.spans.begin()) return false;
  --it;
  return offset >= it->first && offset + length <= it->second;
}

void WriteToFile(std::int64_t offset, const void* data, std::size_t length) {
  std::size_t done = 0;
  const int e = platform::FileWrite(Catalogue.fd, offset, data, length, done);
  if (int n = WriteErrorNumber(e, done, length); n != 0) FailFileOp(FileOp::kWriteRecord, n);
}

bool LackOfRoomOrRights(int e) {
  return e == EACCES || e == EPERM || e == EROFS || e == ENOSPC || e == EDQUOT || e == EEXIST;
}

// A one-record change whose journal cannot be had goes ahead without it: what was written of
// the journal goes first (it may be whole, only its flush having failed). Should it stay, the
// next start would put back the record as it was before a change this run had reported done:
// the change ends here instead, before the record is written. The kept undo no longer undoes
// the last change, so it goes too.
void GoOnWithoutJournal(const journal::Failure& failure) {
  if (journal::Discard()) FailFileOp(FileOp::kJournal, failure.number);
  if (int e = journal::DropUndo(); e != 0) FailFileOp(FileOp::kJournal, ErrorNumber(e));
  g.state = ChangeState::kUnjournalled;
}

// The file's pages, and the fewest of them in a row that a gathered write leaves alone between
// two pages it changes where they hold what it would write: each write made costs about as
// much as writing a few pages more (its place checked, its pieces journalled, its call), so
// shorter stretches are written. At either end of a write any stretch is left alone.
constexpr std::int64_t kPageBytes = 4096;
constexpr std::int64_t kLeftAlonePages = 4;

// A live mapping of the file that reaches as far as the gathered writes, or nullptr.
const std::uint8_t* GatheredFileMapping(const std::vector<Gathered>& gathered) {
  std::int64_t reach = 0;
  for (const Gathered& w : gathered) reach = std::max(reach, w.offset + w.length);
  return platform::LiveMappingOf(Catalogue.fd, reach);
}

// Drops the stretches of the gathered writes that already hold what they would write, where
// the file is mapped to compare them with: a move of a few records through a large block
// writes and journals only the pages it changes. The rest of each write is kept as runs, in
// order of place. Inside a write only every fourth page is compared first (each stretch long
// enough to leave alone holds one of them), and the pages around it where it is clean: a write
// that changes every page costs a quarter of its pages' comparisons.
void DropUnchangedPages() {
  static_assert(kLeftAlonePages == 4, "every stretch left alone inside a write holds a page of a multiple of four");
  const std::uint8_t* file = GatheredFileMapping(g.gathered);
  if (file == nullptr) return;
  std::vector<Gathered> kept;
  try {
    for (const Gathered& w : g.gathered) {
      const std::uint8_t* bytes = g.buffer.get() + w.at;
      const std::int64_t end = w.offset + w.length;
      auto begin_of = [&](std::int64_t page) { return std::max(w.offset, page * kPageBytes); };
      auto end_of = [&](std::int64_t page) { return std::min(end, (page + 1) * kPageBytes); };
      // Whether the write's part in the page holds what the file holds there.
      auto clean = [&](std::int64_t page) {
        const std::int64_t at = begin_of(page);
        return std::memcmp(bytes + (at - w.offset), file + at, static_cast<std::size_t>(end_of(page) - at)) == 0;
      };
      auto keep = [&](std::int64_t from, std::int64_t to) {
        kept.push_back({from, to - from, w.at + static_cast<std::size_t>(from - w.offset), w.in_place});
      };
      // The first and the last page it changes: what lies outside them is left alone.
      std::int64_t low = w.offset / kPageBytes;
      const std::int64_t last = (end - 1) / kPageBytes;
      while (low <= last && clean(low)) ++low;
      if (low > last) continue;
      std::int64_t high = last;
      while (clean(high)) --high;
      std::int64_t run = low;    // the first page of the run being kept
      std::int64_t dirty = low;  // the last page known to change, below the next to compare
      for (std::int64_t page = (low / kLeftAlonePages + 1) * kLeftAlonePages; page < high; page += kLeftAlonePages) {
        if (page <= dirty) continue;
        if (!clean(page)) {
          dirty = page;
          continue;
        }
        std::int64_t from = page, to = page + 1;  // the clean pages [from, to) around it
        while (from - 1 > dirty && clean(from - 1)) --from;
        while (to < high && clean(to)) ++to;
        if (to - from >= kLeftAlonePages) {
          keep(begin_of(run), begin_of(from));
          run = to;
        }
        dirty = to;
      }
      keep(begin_of(run), end_of(high));
    }
  } catch (const std::bad_alloc&) {
    return;  // made whole, as they were asked for
  }
  g.gathered = std::move(kept);
}

constexpr std::size_t kMostSegments = 1024;

// The room for a call's segments, had before the batch's journal is written.
std::vector<platform::WriteSegment> SegmentRoom() {
  std::vector<platform::WriteSegment> segments;
  try {
    segments.reserve(std::min(kMostSegments, 2 * g.gathered.size()));
  } catch (const std::bad_alloc&) {
    FailFileOp(FileOp::kMemory, 12);
  }
  return segments;
}

// The gathered writes made, in order of place. Writes a few pages apart or less go in one call
// where the file is mapped and the plan lets the change write the bytes between them: those
// are written as the file holds them, taken from the mapping, so that nothing changes there
// (and the journal needs no piece of them). A change of a few records scattered over the file
// then costs a call for many of them. Calls nothing but the file calls, and returns how they
// ended (it may run beside); journalled: a cut write is to be recorded in the journal.
run::BatchEnd WriteGathered(const std::vector<Gathered>& gathered, const std::uint8_t* buffer,
                            std::vector<platform::WriteSegment>& segments, bool journalled) {
  const std::uint8_t* file = gathered.size() > 1 ? GatheredFileMapping(gathered) : nullptr;
  // The disk writes what was made while the rest is made: a call makes at most a megabyte, and
  // the writeback of every megabyte or so is started behind it, so the disk has work from the
  // batch's first megabyte on (its flush before the batch left it none); the commit's flush
  // waits for what is left.
  constexpr std::int64_t kCallBytes = std::int64_t{1} << 20;
  std::int64_t unstarted = gathered.front().offset;
  std::size_t first = 0;
  std::int64_t into = 0;  // the bytes of the write first made by the calls before
  while (first < gathered.size()) {
    segments.clear();
    const std::int64_t offset = gathered[first].offset + into;
    std::size_t end = first;
    std::int64_t end_into = into;
    std::int64_t to = offset;
    while (end < gathered.size() && segments.size() + 2 <= kMostSegments && to - offset < kCallBytes) {
      const Gathered& w = gathered[end];
      const std::int64_t skip = end == first ? into : 0;
      const std::int64_t from = w.offset + skip;
      // A write split over calls is split where a piece ends: a cut between two calls leaves
      // each piece as it was or as it is to be.
      std::int64_t take = std::min(w.length - skip, kCallBytes - (from - offset));
      if (take < w.length - skip) take = (from + take) / journal::kSectorBytes * journal::kSectorBytes - from;
      if (take <= 0) break;
      if (end > first) {
        // Only bytes the plan lets the change write, as the file holds them.
        const std::int64_t between = w.offset - to;
        if (file == nullptr || between < 0 || between >= kLeftAlonePages * kPageBytes) break;
        if (between > 0 && !InsidePlan(to, between)) break;
        if (between > 0) segments.push_back({file + to, static_cast<std::size_t>(between)});
      }
      segments.push_back({buffer + w.at + static_cast<std::size_t>(skip), static_cast<std::size_t>(take)});
      to = w.offset + skip + take;
      if (skip + take < w.length) {
        end_into = skip + take;  // the rest of this write in the next call
        break;
      }
      ++end;
      end_into = 0;
    }
    // A file cut by another process meanwhile must not be written back to its old size: the
    // operation ends as a read past the end does.
    if (platform::MappedReadFaulted()) return {FileOp::kReadRecord, 100};
    const auto length = static_cast<std::size_t>(to - offset);
    std::size_t done = 0;
    const int e = platform::FileWriteSegmentsWithin(Catalogue.fd, offset, segments.data(), segments.size(), done);
    // Cut by another process below the place: read as a read past the end would be.
    if (e == ESPIPE) return {FileOp::kReadRecord, 100};
    if (int n = WriteErrorNumber(e, done, length); n != 0) {
      run::BatchEnd failed{FileOp::kWriteRecord, n};
      // The bytes between two writes, read from the mapping, lay past a cut another process
      // made meanwhile: as a read past the end.
      if (e == EFAULT) failed = {FileOp::kReadRecord, 100};
      // The write the call stopped in (none when it stopped between two) is written up to there.
      const std::int64_t cut = offset + static_cast<std::int64_t>(done);
      for (std::size_t k = first; k <= end && k < gathered.size() && journalled && done > 0; ++k) {
        const Gathered& w = gathered[k];
        if (cut > w.offset && cut < w.offset + w.length) {
          failed.cut = cut;
          failed.cut_write = k;
          break;
        }
      }
      return failed;
    }
    first = end;
    into = end_into;
    if (to - unstarted >= kCallBytes || first == gathered.size()) {
      platform::FileStartWriteback(Catalogue.fd, unstarted, to - unstarted);
      unstarted = to;
    }
  }
  return {};
}

// Ends the program with how a batch's writes failed, if they did, the write they stopped in
// first recorded as made up to the cut.
void EndOfBatch(const run::BatchEnd& end, const std::vector<Gathered>& gathered, const std::uint8_t* buffer) {
  if (end.number == 0) return;
  if (end.cut >= 0) {
    const Gathered& w = gathered[end.cut_write];
    journal::RecordCut(end.cut, buffer + w.at, w.offset);
  }
  FailFileOp(end.op, end.number);
}

// The batch made beside: its journal record written and flushed, then its writes.
void MakeBatchBeside(void* context) {
  run::Batch& b = *static_cast<run::Batch*>(context);
  if (journal::Failure f = journal::WritePieces(b.pieces)) {
    b.end = {FileOp::kJournal, f.number};
    return;
  }
  b.end = WriteGathered(b.gathered, b.buffer.get(), b.segments, true);
}

// The batch beside has ended: its failure ends the program here; its buffer is the spare.
void Settle() {
  if (!g.beside_busy) return;
  platform::AwaitFileWorkBeside();
  g.beside_busy = false;
  run::Batch& b = g.beside;
  EndOfBatch(b.end, b.gathered, b.buffer.get());
  // The gathering took the spare when the batch went beside: the batch's buffer is the next.
  g.spare = std::move(b.buffer);
  g.spare_capacity = std::exchange(b.capacity, 0);
  b.gathered.clear();
  b.pieces = {};
}

// Hands the gathered writes, with their journal record, to be made beside: the gathering goes
// on in the spare buffer meanwhile.
void MakeBeside(journal::Pieces pieces, std::vector<platform::WriteSegment> segments) {
  run::Batch& b = g.beside;
  std::swap(b.gathered, g.gathered);
  g.gathered.clear();
  b.buffer = std::move(g.buffer);
  b.capacity = g.buffer_capacity;
  g.buffer = std::move(g.spare);
  g.buffer_capacity = g.spare_capacity;
  g.spare_capacity = 0;
  g.buffer_size = 0;
  b.pieces = std::move(pieces);
  b.segments = std::move(segments);
  b.end = {};
  g.beside_busy = true;
  platform::StartFileWorkBeside(MakeBatchBeside, &b);
}

// When the gathered writes are made: a full batch of a change that may go on while they are
// made (beside); one that a read is about to need; the last of the change.
enum class BatchKind { kFull, kNeeded, kFinal };

// Makes the gathered writes: their pieces in the journal and flushed, then the writes. Made
// here, or beside for a full batch of a large change, the bytes that come next gathered
// meanwhile: the batch before always ends first, so the journal and the file see the same
// calls in the same order either way.
void MakeGathered(BatchKind batch = BatchKind::kNeeded) {
  if (g.gathered.empty()) {
    Settle();
    return;
  }
  DropUnchangedPages();
  // What was read from zeros of a cut file (to build the writes, or to compare them) must not
  // reach it.
  CheckMappedReads();
  if (g.gathered.empty()) {
    g.buffer_size = 0;
    Settle();
    return;
  }
  std::vector<std::int64_t> offsets, lengths;
  std::vector<std::uint64_t> sums;
  if (g.state == ChangeState::kOpen) {
    try {
      std::vector<const std::uint8_t*> data;
      offsets.reserve(g.gathered.size());
      lengths.reserve(g.gathered.size());
      data.reserve(g.gathered.size());
      for (const Gathered& w : g.gathered) {
        offsets.push_back(w.offset);
        lengths.push_back(w.length);
        data.push_back(g.buffer.get() + w.at);
      }
      sums = journal::SumPieces(offsets, lengths, data);
    } catch (const std::bad_alloc&) {
      FailFileOp(FileOp::kMemory, 12);  // before the batch's journal: nothing of it is made
    }
  }
  Settle();
  for (const Gathered& w : g.gathered) {
    if (!w.in_place) continue;
    CheckWriteAgainstPlan(Catalogue.fd, w.offset, g.buffer.get() + w.at, static_cast<std::size_t>(w.length), g.plan);
  }
  std::vector<platform::WriteSegment> segments = SegmentRoom();
  if (g.state == ChangeState::kOpen) {
    // The room for the records of the batches to come is made with the first.
    const std::int64_t to_come = batch == BatchKind::kFinal ? 0 : std::max<std::int64_t>(0, g.writes_ahead - g.asked);
    g.writes_ahead = 0;
    const std::int64_t asked = std::exchange(g.asked_in_batch, 0);
    journal::Pieces pieces = journal::MakePieces(offsets, lengths, sums, asked, to_come);
    if (batch == BatchKind::kFull && g.writes_beside && !g.one_record) {
      MakeBeside(std::move(pieces), std::move(segments));
      return;
    }
    if (journal::Failure f = journal::WritePieces(pieces)) {
      if (!g.one_record || !LackOfRoomOrRights(f.os_error)) FailFileOp(FileOp::kJournal, f.number);
      GoOnWithoutJournal(f);
    }
  }
  const run::BatchEnd end = WriteGathered(g.gathered, g.buffer.get(), segments, g.state == ChangeState::kOpen);
  EndOfBatch(end, g.gathered, g.buffer.get());
  g.gathered.clear();
  g.buffer_size = 0;
}

void RequireWritable() {
  if (g.state != ChangeState::kOpen && g.state != ChangeState::kUnjournalled && g.state != ChangeState::kRevived) Misuse();
}

// The path must still name the file that is open and locked: a catalogue replaced meanwhile
// (moved over, removed) is never written blindly.
void CheckPath() {
  if (Catalogue.name.empty()) return;
  platform::FileInfo open, named;
  if (int e = platform::FileInfoOf(Catalogue.fd, open); e != 0) FailFileOp(FileOp::kJournal, ErrorNumber(e));
  const int e = platform::PathInfo(Catalogue.name.c_str(), true, named);
  if (e == 0 && named.device == open.device && named.inode == open.inode) return;
  if (e != 0 && e != ENOENT && e != ENOTDIR) FailFileOp(FileOp::kJournal, ErrorNumber(e));
  Refuse("Plik katalogu został zastąpiony przez inny program; nic nie zapisano", true, ESTALE);
}

// The bytes the plan saves and the bytes it may rewrite, within the file as it is.
void PlannedBytes(const std::vector<Extent>& extents, std::int64_t size, std::int64_t& saved, std::int64_t& spans) {
  saved = 0;
  spans = 0;
  for (const Extent& e : extents) {
    if (e.offset >= size || e.length <= 0) continue;
    if (e.stride == 0) {
      saved += std::min(e.length, size - e.offset);
    } else {
      saved += std::min(e.length, (size - e.offset + e.stride - 1) / e.stride);
    }
  }
  for (const auto& s : g.spans) spans += std::max<std::int64_t>(0, std::min(s.second, size) - std::min(s.first, size));
}

// Room for the journal and, on a file system that writes an overwrite to new blocks, for the
// rewrite too: refused before anything is written rather than failing halfway.
bool RoomFor(std::int64_t saved, std::int64_t spans, std::int64_t writes_ahead) {
  std::int64_t free_bytes = 0;
  bool copy_on_write = false;
  if (platform::FileSpace(Catalogue.fd, free_bytes, copy_on_write) != 0) return true;
  const std::int64_t needed =
      saved + saved / 16 + 65536 + journal::RoomForPieces(writes_ahead) + (copy_on_write ? spans : 0);
  return free_bytes >= needed;
}

// With wanted given, a change that its journal cannot be had for is first asked whether it is
// still wanted (an undo whose judging goes on meanwhile): false, and Begin returns false with
// nothing begun and nothing told, the caller telling why.
bool Begin(const std::vector<Extent>& extents, bool one_record, bool keep_undo,
           const std::vector<Extent>& rewritten = {}, const std::function<bool()>& wanted = {}) {
  if (!Catalogue.open) FailFileOp(FileOp::kJournal, 103);
  if (g.state != ChangeState::kNone) Misuse();  // one change at a time
  CheckMappedReads();
  CheckPath();
  g.plan = extents;
  std::vector<Extent> writable = extents;
  writable.insert(writable.end(), rewritten.begin(), rewritten.end());
  PlanSpans(writable);
  std::int64_t size = 0, saved = 0, spans = 0;
  if (int e = platform::FileSize(Catalogue.fd, size); e != 0) FailFileOp(FileOp::kJournal, ErrorNumber(e));
  PlannedBytes(extents, size, saved, spans);
  // A change whose batches may be made beside has two buffers: each takes three quarters of the
  // least bound, so that the memory of a catalogue of about a million records grows little.
  const std::size_t least = keep_undo ? kGatherBytes : kGatherBytes / 4 * 3;
  g.gather_bound = std::max(least, static_cast<std::size_t>(spans / kGatherShare));
  // A change of more than one batch of writes journals their pieces one batch at a time: with
  // the first, room for the others is written (MakeGathered), so that their flushes write no
  // metadata.
  const std::int64_t writes_ahead = spans > static_cast<std::int64_t>(g.gather_bound) ? spans : 0;
  if (!one_record && !RoomFor(saved, spans, writes_ahead)) {
    if (wanted && !wanted()) return false;
    Refuse("Za mało miejsca na dysku; nic nie zapisano", false, ENOSPC);
  }
  // The undo is replaced by this change's: it goes now, so that the disk never holds both (but
  // for the change that brings it back, whose commit replaces it).
  if (!keep_undo && !g.undo_kept_to_commit) {
    if (int e = journal::DropUndo(); e != 0) FailFileOp(FileOp::kJournal, ErrorNumber(e));
  }
  g.one_record = one_record;
  // An undo reads what it puts back from its own file between its writes: its batches are made
  // in turn.
  g.writes_beside = !keep_undo;
  g.writes_ahead = writes_ahead;
  g.asked = g.asked_in_batch = 0;
  g.written_to = 0;
  g.changed = false;
  g.gathered.clear();
  g.buffer_size = 0;
  const journal::Failure failure = journal::Begin(extents);
  // Its writes follow: the marks a pass kept served this start at most.
  ForgetKeptMarks();
  if (!failure) {
    g.state = ChangeState::kOpen;
    return true;
  }
  if (one_record && LackOfRoomOrRights(failure.os_error)) {
    GoOnWithoutJournal(failure);
    return true;
  }
  journal::Discard();
  if (wanted && !wanted()) return false;
  const int e = failure.os_error;
  // No journal could be made beside the file at all (a directory the user may not write, every
  // name taken by what cannot be removed): the change cannot be made safely.
  if (failure.at_create && (e == EACCES || e == EPERM || e == EROFS || e == EEXIST)) {
    Refuse("Nie można założyć dziennika zmian obok katalogu (" + SystemErrorText(e) + "); nic nie zapisano", false, e);
  }
  FailFileOp(FileOp::kJournal, failure.number);
}

}  // namespace

RedoScope::RedoScope() { g.undo_kept_to_commit = true; }
RedoScope::~RedoScope() { g.undo_kept_to_commit = false; }

ChangeState CurrentChangeState() { return g.state; }
void SetRefusalHandler(RefusalHandler handler) { g_refusal = handler; }

void BeginChange(const std::vector<Extent>& extents) { Begin(extents, false, false); }
void BeginChange(std::initializer_list<Extent> extents) { Begin(std::vector<Extent>(extents), false, false); }
void BeginChange(const std::vector<Extent>& extents, const std::vector<Extent>& rewritten) {
  Begin(extents, false, false, rewritten);
}
void BeginChangeOfOneRecord(Extent record) { Begin({record}, true, false); }

namespace {

// A write's place checked: inside the plan, behind the change's last write.
void TakePlace(std::int64_t offset, std::size_t length) {
  const auto n = static_cast<std::int64_t>(length);
  // Each byte once, in order of place: every piece of the file is then written by one write.
  if (offset < g.written_to || !InsidePlan(offset, n)) Misuse();
  g.written_to = offset + n;
  g.changed = true;
}

// Room for a write in the gathering, the writes gathered before it made first where it does
// not fit. A large change gathers up to the bound at once; a small one takes what it writes.
std::uint8_t* GatherRoom(std::int64_t offset, std::size_t length, bool in_place) {
  const std::size_t bound = g.gather_bound;
  // Each write gathered also costs its place in the lists that make it (the gathering, the
  // journal's, the calls'): many small writes fill a batch as their bytes alone would not.
  constexpr std::size_t kWriteCost = 128;
  // A write in place is filled in memory: the batch before it may be made meanwhile. A copied
  // one comes from a read of the store, which would wait for it at once.
  if (g.buffer_size > 0 && g.buffer_size + (g.gathered.size() + 1) * kWriteCost + length > bound) {
    MakeGathered(in_place ? BatchKind::kFull : BatchKind::kNeeded);
  }
  // Counted in the batch it is made in.
  g.asked += static_cast<std::int64_t>(length);
  g.asked_in_batch += static_cast<std::int64_t>(length);
  const std::size_t needed = g.buffer_size + length;
  if (needed > g.buffer_capacity) {
    const std::size_t capacity = length >= (std::size_t{1} << 16)
                                     ? std::max(needed, bound)
                                     : std::max(needed, std::min(bound, 2 * g.buffer_capacity));
    std::unique_ptr<std::uint8_t[]> grown = RoomOrFail<std::uint8_t>(capacity);
    if (g.buffer_size > 0) std::memcpy(grown.get(), g.buffer.get(), g.buffer_size);
    g.buffer = std::move(grown);
    g.buffer_capacity = capacity;
  }
  try {
    g.gathered.push_back({offset, static_cast<std::int64_t>(length), g.buffer_size, in_place});
  } catch (const std::bad_alloc&) {
    FailFileOp(FileOp::kMemory, 12);
  }
  std::uint8_t* room = g.buffer.get() + g.buffer_size;
  g.buffer_size += length;
  return room;
}

}  // namespace

void ChangeWrite(std::int64_t offset, const void* data, std::size_t length) {
  RequireWritable();
  // Its bytes are checked against the file in the tests, and a failure of the writes beside
  // is told before anything more.
  Settle();
  if (length == 0) return;
  TakePlace(offset, length);
  CheckWriteAgainstPlan(Catalogue.fd, offset, static_cast<const std::uint8_t*>(data), length, g.plan);
  if (g.state == ChangeState::kUnjournalled) {
    WriteToFile(offset, data, length);
    return;
  }
  std::memcpy(GatherRoom(offset, length, false), data, length);
}

std::uint8_t* ChangeWriteInPlace(std::int64_t offset, std::size_t length) {
  if (g.state != ChangeState::kOpen || length == 0) Misuse();
  TakePlace(offset, length);
  return GatherRoom(offset, length, true);
}

void ChangeTruncate(std::int64_t size) {
  RequireWritable();
  MakeGathered(BatchKind::kFinal);
  // The cut needs the journal on disk even when nothing was written before it.
  if (g.state == ChangeState::kOpen) {
    if (journal::Failure f = journal::Flush()) FailFileOp(FileOp::kJournal, f.number);
  }
  if (int e = platform::FileTruncate(Catalogue.fd, size); e != 0) FailFileOp(FileOp::kTruncateHere, ErrorNumber(e));
  g.changed = true;
  g.written_to = INT64_MAX;
  if (g.state == ChangeState::kOpen) g.state = ChangeState::kTruncated;
}

void MakeGatheredWrites(std::int64_t offset, std::int64_t length) {
  Settle();
  for (const Gathered& w : g.gathered) {
    if (w.offset < offset + length && offset < w.offset + w.length) {
      MakeGathered();
      return;
    }
  }
}

void CommitChange(const ChangeLabel& label) {
  if (g.state == ChangeState::kNone) Misuse();
  MakeGathered(BatchKind::kFinal);
  CheckMappedReads();
  if (int e = platform::FileSync(Catalogue.fd); e != 0) FailFileOp(FileOp::kJournal, ErrorNumber(e));
  const ChangeState state = std::exchange(g.state, ChangeState::kNone);
  g.plan.clear();
  g.spans.clear();
  g.buffer_size = 0;  // its memory kept for the next large change: no page of it faulted in twice
  g.unjournalled = state == ChangeState::kUnjournalled;
  if (state == ChangeState::kUnjournalled) {
    ++g.committed;
    g.last = label;
    return;
  }
  if (!g.changed) {
    // Nothing was written: the kept undo still undoes the last change.
    if (journal::Failure f = journal::Discard()) FailFileOp(FileOp::kJournal, f.number);
    return;
  }
  std::int64_t size = 0;
  if (int e = platform::FileSize(Catalogue.fd, size); e != 0) FailFileOp(FileOp::kJournal, ErrorNumber(e));
  journal::Label kept;
  kept.kind = static_cast<std::uint8_t>(label.kind);
  kept.text = label.text;
  kept.again = label.again.size() <= journal::kAgainBytes ? label.again : std::string();
  kept.undone = 0;
  if (journal::Failure f = journal::Keep(kept, size, true)) FailFileOp(FileOp::kJournal, f.number);
  ++g.committed;
  g.last = label;
}

void AwaitChangeWrites() { Settle(); }

std::uint64_t CommittedChanges() { return g.committed; }
bool LastChangeUnjournalled() { return g.unjournalled; }
const ChangeLabel& LastChangeLabel() { return g.last; }

JournalWatch::JournalWatch(std::function<void(std::int64_t)> watcher) : outer_(std::move(g.watcher)) {
  g.watcher = std::move(watcher);
}
JournalWatch::~JournalWatch() { g.watcher = std::move(outer_); }
void TellJournalWatcher(std::int64_t saved_bytes) {
  if (g.watcher) g.watcher(saved_bytes);
}

namespace {

// A write of a change taken back or brought back by its own journal, to the file as it is: one
// that stops short is recorded in that journal first, with what the change wrote around the cut
// (a delete's saved bytes less the deleted record; what a sort wrote is still in the file behind
// the cut), so that the next start knows the piece it stopped in.
void WriteRevived(const journal::Undo& undo, bool back, std::int64_t offset, const std::uint8_t* data,
                  std::size_t length) {
  RequireWritable();
  if (length == 0) return;
  TakePlace(offset, length);
  CheckWriteAgainstPlan(Catalogue.fd, offset, data, length, g.plan);
  std::size_t done = 0;
  const int e = platform::FileWrite(Catalogue.fd, offset, data, length, done);
  const int n = WriteErrorNumber(e, done, length);
  if (n == 0) {
    // The disk writes each block while the next is written: the flush at the end waits less.
    platform::FileStartWriteback(Catalogue.fd, offset, static_cast<std::int64_t>(length));
    return;
  }
  if (done > 0 && done < length) {
    std::vector<std::uint8_t> bytes;
    journal::RecordRevivedCut(undo, offset + static_cast<std::int64_t>(done), back,
                              [&](std::int64_t at, std::size_t k) -> const std::uint8_t* {
                                SizeOrFail(bytes, k);
                                if (journal::DeletedRecordAt(undo) >= 0) {
                                  journal::ReadUndoBytes(undo, journal::DeleteWroteAt(undo, at), bytes.data(), k);
                                } else {
                                  std::size_t read = 0;
                                  platform::FileRead(Catalogue.fd, at, bytes.data(), k, read);
                                }
                                return bytes.data();
                              });
  }
  FailFileOp(FileOp::kWriteRecord, n);
}

// The whole blocks that the saved bytes of an undo lie in, up to the file's old end: journal::PutBack
// writes each in one write, the bytes between the saved ones as the file holds them.
std::vector<Extent> PutBackBlocks(const journal::Undo& undo) {
  constexpr std::int64_t kBlock = std::int64_t{kBlockRecords} * kRecordSize;
  std::vector<Extent> blocks;
  for (const Extent& e : undo.extents) {
    if (e.length <= 0) continue;
    const std::int64_t first = e.offset / kBlock * kBlock;
    const std::int64_t last = journal::SpanOf(e).second;
    const std::int64_t end = std::min((last + kBlock - 1) / kBlock * kBlock, undo.original_size);
    if (first < end) blocks.push_back({first, end - first, 0});
  }
  return blocks;
}

// A delete (at: the deleted record's place, else -1 for a sort) taken back (the saved bytes put
// back, a delete's file a record longer) or a delete brought back (those bytes less the deleted
// record written at its place, the file cut), with the kept undo as the journal of it: a cut of
// either leaves the file as it was before the change. False with nothing done where the undo
// cannot be made the journal by this user.
bool RedoOrUndoByItsOwnJournal(journal::Undo& undo, std::int64_t at, std::optional<RecordMap>& held) {
  const bool bring_back = undo.taken_back;
  CheckMappedReads();
  CheckPath();
  // No journal is written: room only for the file's own blocks.
  const std::vector<Extent> blocks = PutBackBlocks(undo);
  std::int64_t spans = 0;
  for (const Extent& b : blocks) spans += b.length;
  if (!RoomFor(0, at >= 0 ? undo.original_size - at : spans, 0)) {
    Refuse("Za mało miejsca na dysku; nic nie zapisano", false, ENOSPC);
  }
  if (journal::Failure f = journal::Revive(undo)) {
    if (f.at_create) return false;
    FailFileOp(FileOp::kJournal, f.number);
  }
  g.plan = undo.extents;
  std::vector<Extent> writable = undo.extents;
  if (at < 0) writable.insert(writable.end(), blocks.begin(), blocks.end());
  PlanSpans(writable);
  g.written_to = 0;
  g.changed = false;
  g.state = ChangeState::kRevived;
  ForgetKeptMarks();
  const auto write = [&](std::int64_t offset, const std::uint8_t* data, std::size_t n) {
    WriteRevived(undo, !bring_back, offset, data, n);
  };
  if (!bring_back) {
    // Let go of before the file grows back.
    if (held) held->Finish();
    journal::PutBack(undo.fd, undo.extents, undo.saved_at, undo.original_size, write);
  } else {
    constexpr std::int64_t kBlock = std::int64_t{kBlockRecords} * kRecordSize;
    std::vector<std::uint8_t> block;
    for (std::int64_t offset = at; offset < undo.final_size; offset += kBlock) {
      const auto n = static_cast<std::size_t>(std::min(kBlock, undo.final_size - offset));
      const std::int64_t from = journal::DeleteWroteAt(undo, offset);
      if (undo.map != nullptr && from + static_cast<std::int64_t>(n) <= undo.map_size) {
        write(offset, undo.map + from, n);
        continue;
      }
      SizeOrFail(block, n);
      journal::ReadUndoBytes(undo, from, block.data(), n);
      write(offset, block.data(), n);
    }
    // What was read from the undo's mapping was its bytes, not zeros of a cut file.
    if (platform::MappedReadFaulted()) FailFileOp(FileOp::kReadRecord, 100);
    if (held) held->Finish();
    ChangeTruncate(undo.final_size);
  }
  if (int e = platform::FileSync(Catalogue.fd); e != 0) FailFileOp(FileOp::kJournal, ErrorNumber(e));
  g.state = ChangeState::kNone;
  g.plan.clear();
  g.spans.clear();
  if (journal::Failure f = journal::KeepRevived()) {
    FailFileOp(FileOp::kJournal, f.number);
  }
  return true;
}

}  // namespace

UndoResult UndoLastChange() {
  CallerScope caller(Caller::kUndo);
  if (g.state != ChangeState::kNone) Misuse();
  UndoResult result;
  // The file mapped for the whole undo: judging it, saving what the undo overwrites and putting
  // the saved bytes back map its pages once. Let go of before the file's size changes.
  std::optional<RecordMap> held;
  if (Catalogue.open) held.emplace(RecordCount());
  journal::Undo undo = journal::ReadUndo();
  struct Closer {
    journal::Undo& undo;
    ~Closer() { journal::CloseUndo(undo); }
  } closer{undo};
  auto refused = [&] {
    if (undo.state == journal::UndoState::kNone) return true;
    result.label.kind = static_cast<ChangeKind>(undo.label.kind);
    result.label.text = undo.label.text;
    result.label.again = undo.label.again;
    result.redone = undo.label.undone != 0 || undo.taken_back;
    if (undo.state != journal::UndoState::kChanged) return false;
    result.outcome = UndoOutcome::kChanged;
    return true;
  };
  if (refused()) return result;
  // A delete, a sort, a search or a replacement search is taken back by its own journal, which
  // holds all that either way needs: no journal of the bytes it overwrites is written. A delete
  // is brought back by the same journal, the others by making them again (kRunAgain): the file,
  // holding every byte the undo saved, is as before the change, on which it makes the same bytes.
  const std::int64_t deleted_at = journal::DeletedRecordAt(undo);
  if (deleted_at >= 0 || undo.run_again) {
    // Compared while the undo's checksum is made beside; of use only where the undo fits.
    const bool moved_back = deleted_at < 0 || undo.taken_back ||
                            (undo.state == journal::UndoState::kJudging && journal::HoldsSavedMovedBack(undo));
    if (journal::JudgeUndo(undo) != journal::UndoState::kFits) {
      result = UndoResult{};
      refused();
      return result;
    }
    if (undo.run_again && undo.taken_back) {
      result.outcome = UndoOutcome::kRunAgain;
      result.redone = true;
      return result;
    }
    if (moved_back && RedoOrUndoByItsOwnJournal(undo, deleted_at, held)) {
      ++g.committed;
      g.last = result.label;
      result.outcome = UndoOutcome::kDone;
      return result;
    }
    // Taken back, a delete can be brought back only by its own journal.
    if (undo.taken_back) {
      Refuse("Nie można założyć dziennika zmian obok katalogu (" + SystemErrorText(EACCES) + "); nic nie zapisano", false,
             EACCES);
    }
  }
  // The plan: what the undo will put back, and what a cut back to the old size takes away.
  std::vector<Extent> plan = undo.extents;
  if (undo.final_size > undo.original_size) plan.push_back({undo.original_size, undo.final_size - undo.original_size, 0});
  // The saved bytes go back a block at a time in one write each (journal::PutBack): the blocks
  // they lie in may be written whole, the bytes between them as the file holds them.
  const std::vector<Extent> blocks = PutBackBlocks(undo);
  // The judging of the undo reads all of it and all of the file, on threads of its own where it
  // can, while the journal of what the undo overwrites is written; nothing is written to the
  // file before it ends, and a journal it proves needless goes unused. Where no journal can be
  // had, the judging is told first: an undo it refuses is refused as it would have been.
  const std::function<bool()> fits = [&] { return journal::JudgeUndo(undo) == journal::UndoState::kFits; };
  if (!Begin(plan, false, true, blocks, fits) || !fits()) {
    const bool begun = std::exchange(g.state, ChangeState::kNone) != ChangeState::kNone;
    g.plan.clear();
    g.spans.clear();
    // Left under its name, it would be a journal of this run's file at the next start.
    if (begun) {
      if (journal::Failure f = journal::Discard()) FailFileOp(FileOp::kJournal, f.number);
    }
    result = UndoResult{};
    refused();
    return result;
  }
  journal::PutBack(undo.fd, undo.extents, undo.saved_at, undo.original_size,
                   [](std::int64_t offset, const std::uint8_t* data, std::size_t n) { ChangeWrite(offset, data, n); });
  std::int64_t size = 0;
  if (int e = platform::FileSize(Catalogue.fd, size); e != 0) FailFileOp(FileOp::kReadRecord, ErrorNumber(e));
  MakeGathered(BatchKind::kFinal);
  if (held) held->Finish();
  if (int e = platform::FileSize(Catalogue.fd, size); e != 0) FailFileOp(FileOp::kReadRecord, ErrorNumber(e));
  if (size > undo.original_size) ChangeTruncate(undo.original_size);
  // Committed as a change whose own undo brings the state back: its label says it is an undo.
  MakeGathered();
  CheckMappedReads();
  if (int e = platform::FileSync(Catalogue.fd); e != 0) FailFileOp(FileOp::kJournal, ErrorNumber(e));
  g.state = ChangeState::kNone;
  g.plan.clear();
  g.spans.clear();
  g.buffer_size = 0;  // its memory kept for the next large change: no page of it faulted in twice
  if (!g.changed) {
    journal::Discard();
    result.outcome = UndoOutcome::kDone;
    return result;
  }
  std::int64_t final_size = 0;
  if (int e = platform::FileSize(Catalogue.fd, final_size); e != 0) FailFileOp(FileOp::kJournal, ErrorNumber(e));
  journal::Label kept = undo.label;
  kept.undone = undo.label.undone != 0 ? 0 : 1;
  journal::CloseUndo(undo);
  if (journal::Failure f = journal::Keep(kept, final_size, true)) FailFileOp(FileOp::kJournal, f.number);
  ++g.committed;
  g.last = result.label;
  result.outcome = UndoOutcome::kDone;
  return result;
}



}  // namespace store
