#include "order/search.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "order/parts.h"
#include "order/sort.h"
#include "store/catalogue.h"
#include "store/change.h"
#include "store/journal.h"
#include "ui/input.h"
#include "ui/progress.h"
#include "ui/prompt.h"
#include "view/table.h"

namespace order {
namespace {

using store::Field;
using store::TransistorRecord;

// The search's part of the table of the fields: the question of each column's search.
struct SearchPrompt {
  Field field;
  const char* question;
};
constexpr std::array<SearchPrompt, 9> kSearchPrompts = {{
    {.field = Field::Symbol, .question = "szukany symbol:"},
    {.field = Field::Type, .question = "szukany typ:"},
    {.field = Field::Voltage, .question = "szukane napięcie:"},
    {.field = Field::Current, .question = "szukany prąd:"},
    {.field = Field::Power, .question = "szukana moc:"},
    {.field = Field::Frequency, .question = "szukana częstotliwość:"},
    {.field = Field::Package, .question = "szukana obudowa:"},
    {.field = Field::Price, .question = "szukana cena:"},
    {.field = Field::Company, .question = "szukana firma:"},
}};
static_assert(store::InFieldOrder(kSearchPrompts));

using store::kBlockRecords;
constexpr std::size_t kMarkAt = offsetof(store::TransistorRecord, Mark);
constexpr std::size_t kBlockBytes = static_cast<std::size_t>(kBlockRecords) * store::kRecordSize;

// The marking passes over a mapped file: each record's mark is set by the rule, and only the
// blocks in which a mark byte changes are written, with just their marks journalled. The scan
// of a block stops at its first change. RecordBuffer ends as the plain pass leaves it: the
// last record, with its new mark.
template <typename Rule>
void RewriteMarks(const store::RecordMap& map, std::int32_t n, Rule rule, ui::Progress& progress,
                  const store::ChangeLabel& label) {
  using namespace store;
  std::vector<Extent> extents;
  std::vector<std::int32_t> blocks;
  TransistorRecord r{};
  for (std::int64_t at = 0; at < n; at += kBlockRecords) {
    const auto first = static_cast<std::int32_t>(at);
    const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(n, at + kBlockRecords));
    progress.Report(first);
    bool changes = false;
    for (std::int32_t i = first; i < end && !changes; ++i) {
      std::memcpy(&r, map.Record(i), kRecordSize);
      std::uint8_t mark = r.Mark;
      rule(r, mark);
      changes = mark != r.Mark;
    }
    if (!changes) continue;
    // Only mark bytes change: the journal keeps just those of the block.
    AddMarkExtent(extents, first, end - first);
    blocks.push_back(first);
  }
  std::memcpy(&RecordBuffer, map.Record(n - 1), kRecordSize);
  rule(RecordBuffer, RecordBuffer.Mark);
  if (blocks.empty()) return;
  // Through a mapping each block is built where the change gathers its writes.
  std::vector<std::uint8_t> buffer;
  if (!map.Mapped()) SizeOrFail(buffer, kBlockBytes);
  BeginChange(extents);
  for (std::int32_t first : blocks) {
    const std::int32_t count = std::min(kBlockRecords, n - first);
    std::uint8_t* const to = map.Mapped() ? WriteRecordsInPlace(first, count) : buffer.data();
    std::memcpy(to, map.Record(first), static_cast<std::size_t>(count) * kRecordSize);
    for (std::int32_t k = 0; k < count; ++k) {
      std::memcpy(&r, to + static_cast<std::size_t>(k) * kRecordSize, kRecordSize);
      rule(r, to[static_cast<std::size_t>(k) * kRecordSize + kMarkAt]);
    }
    if (!map.Mapped()) WriteRecords(first, count, buffer.data());
    progress.Report(std::int64_t{n} + first + count);
  }
  CommitChange(label);
}

// The positions marked 1 in order, for a scan that never goes back: the marks of a run of 64
// positions compared at once into a mask, the next one taken from it. A memchr for each would
// cost a call for every record where many are marked.
class OnesAhead {
 public:
  OnesAhead(const std::uint8_t* marks, std::int32_t n) : marks_(marks), n_(n) {}

  // The first position at or after `from` marked 1, n where there is none; `from` never
  // decreases from one call to the next.
  std::int32_t Next(std::int32_t from) {
    if (from >= n_) return n_;
    if (from >= base_ + 64) Load(from & ~63);
    std::uint64_t mask = mask_ & (~std::uint64_t{0} << (from - base_));
    while (mask == 0) {
      if (base_ + 64 >= n_) return n_;
      Load(base_ + 64);
      mask = mask_;
    }
    return base_ + std::countr_zero(mask);
  }

 private:
  void Load(std::int32_t base) {
    base_ = base;
    const std::int32_t count = std::min(64, n_ - base);
    const std::uint8_t* const at = marks_ + base;
    std::uint64_t mask = 0;
#if defined(__SSE2__)
    if (count == 64) {
      const __m128i one = _mm_set1_epi8(1);
      for (int k = 0; k < 4; ++k) {
        const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
        const auto bits = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(sixteen, one)));
        mask |= std::uint64_t{bits} << (16 * k);
      }
      mask_ = mask;
      return;
    }
#endif
    for (std::int32_t k = 0; k < count; ++k) mask |= std::uint64_t{at[k] == 1} << k;
    mask_ = mask;
  }

  const std::uint8_t* marks_;
  std::int32_t n_;
  std::int32_t base_ = -64;  // the first position of the run in mask_ (none yet)
  std::uint64_t mask_ = 0;
};

// The order the move to the front leaves, by the records' marks (marks[r] for record r),
// found without rereading what is known: the scan for the next marked record never goes back
// behind the last one it took, since everything it passed holds no marked record.
// arrangement[p] is the record that ends at position p (each position's own on entry); the
// result is the record the plain pass leaves in RecordBuffer.
std::int32_t ArrangeMarkedFirst(std::span<const std::uint8_t> marks, std::span<std::int32_t> arrangement,
                                ui::Progress& progress, std::int64_t done_before) {
  const auto n = static_cast<std::int32_t>(marks.size());
  const std::uint8_t* mark_of = marks.data();
  // Behind the last record taken (taken, from -1 before the first), every position the scan
  // passed holds its own record still, but for those whose record was taken (marked 1): they
  // hold the unmarked one it was exchanged for. Positions past it hold their own records. So
  // the mark at a position is read straight from marks, with no look into the arrangement.
  std::int32_t taken = -1;
  auto mark = [&](std::int32_t position) -> std::uint8_t {
    const std::uint8_t own = mark_of[position];
    return position <= taken && own == 1 ? 0 : own;
  };
  std::int32_t last_taken = 0;
  std::int32_t buffer = 0;
  OnesAhead ones(mark_of, n);
  for (std::int32_t i = 0;;) {
    progress.Report(done_before + std::max(i, last_taken));
    buffer = arrangement[static_cast<std::size_t>(i)];
    if (mark(i) == 0) {
      std::int32_t j = ones.Next(std::max(i + 1, last_taken + 1));
      if (j < n) {
        // Past the last record taken and past i, every position holds its own record still:
        // j is not read back from the arrangement (at random, far ahead of i).
        buffer = j;
        arrangement[static_cast<std::size_t>(j)] = arrangement[static_cast<std::size_t>(i)];
        arrangement[static_cast<std::size_t>(i)] = j;
        last_taken = taken = j;
        ++j;
      } else if (i + 1 < n) {
        buffer = arrangement[static_cast<std::size_t>(n - 1)];
      }
      if (j >= n) return buffer;
    }
    ++i;
    if (i == n) return buffer;
  }
}

// The move to the front of the records that mark_of(map, i) marks, in their order: every
// record's mark in one pass over the file, their arrangement, the rewrite of what moves. With
// new_marks the marks found are written too (the search), else each record keeps its own.
template <typename MarkOf>
std::int32_t MoveMarkedFirst(std::int32_t n, const char* name, bool new_marks, store::ChangeKind kind,
                             const MarkOf& mark_of, const std::string& again = {}) {
  using namespace store;
  // The marks, the order, the writes: about one unit a record each.
  ui::Progress progress(name, std::int64_t{n} * 3);
  RecordMap map(n);
  // Filled in the pass over the records, every value of them: the pages of these tables are
  // first touched by the threads that fill them.
  const std::unique_ptr<std::uint8_t[]> mark_room = RoomOrFail<std::uint8_t>(static_cast<std::size_t>(n));
  // With new marks each record's own is kept, for the plan and for the journal.
  if (new_marks) map.KeepMarks();
  const std::unique_ptr<std::int32_t[]> arrangement_room = RoomOrFail<std::int32_t>(static_cast<std::size_t>(n));
  const std::span<std::uint8_t> marks(mark_room.get(), static_cast<std::size_t>(n));
  const std::span<std::int32_t> arrangement(arrangement_room.get(), static_cast<std::size_t>(n));
  std::uint8_t* own = new_marks ? map.RoomForKeptMarks() : nullptr;
  const std::int32_t parts = PartsFor(n);
  // The records marked 1 (the hits), counted as their marks are found.
  std::int32_t hits = 0;
  if (map.Mapped() && (!new_marks || own != nullptr) && parts > 1) {
    // A large mapped file is read by a few threads at once; this one reports the progress of
    // its run for them all.
    std::array<std::int32_t, kMostParts> found{};
    InParts(n, parts, [&](std::int32_t part, std::int32_t first, std::int32_t end) {
      std::int32_t ones = 0;
      for (std::int32_t i = first; i < end; ++i) {
        if (part == 0) progress.Report(std::int64_t{i} * parts);
        if (own != nullptr) own[i] = map.Record(i)[kMarkAt];
        const std::uint8_t mark = mark_of(map, i);
        marks[static_cast<std::size_t>(i)] = mark;
        ones += mark == 1 ? 1 : 0;
        arrangement[static_cast<std::size_t>(i)] = i;
      }
      found[static_cast<std::size_t>(part)] = ones;
    });
    for (const std::int32_t ones : found) hits += ones;
  } else {
    for (std::int32_t i = 0; i < n; ++i) {
      progress.Report(i);
      if (new_marks) map.Mark(i);
      const std::uint8_t mark = mark_of(map, i);
      marks[static_cast<std::size_t>(i)] = mark;
      hits += mark == 1 ? 1 : 0;
      arrangement[static_cast<std::size_t>(i)] = i;
    }
  }
  if (own != nullptr) map.KeptAll();
  const std::span<const std::uint8_t> marks_before = map.KeptMarks();
  const std::int32_t buffer = ArrangeMarkedFirst(marks, arrangement, progress, n);
  // What the plain passes leave in RecordBuffer: the move's last record read (with its new
  // mark, after a search).
  std::memcpy(&RecordBuffer, map.Record(buffer), kRecordSize);
  if (new_marks) RecordBuffer.Mark = marks[static_cast<std::size_t>(buffer)];
  RewriteArranged(map, arrangement, new_marks ? std::span<const std::uint8_t>(marks) : std::span<const std::uint8_t>(),
                  &progress, std::int64_t{n} * 2, {kind, std::to_string(hits), again}, marks_before);
  map.Finish();
  return hits;
}

// The column's question asked, and the answer as typed (kept to make the search again).
SearchKey AskKey(Field column, std::string& answer) {
  const std::string prompt = ui::Cp852(kSearchPrompts[static_cast<std::size_t>(column)].question);
  if (store::IsTextField(column)) {
    answer = ui::AskText(prompt, static_cast<int>(ui::kLineMax), ui::CursorUse::kOwn);
    return TextKey(column, answer);
  }
  std::optional<SearchKey> key;
  ui::AskNumberLine(prompt, ui::CursorUse::kOwn, [&](std::string_view line) {
    key = NumberKey(column, line);
    if (key) answer = std::string(line);
    return key.has_value();
  });
  return *key;
}

// The search's one change for a key: the records that match marked and moved to the front.
// again (the column's number, then the answer) makes it once more.
std::int32_t SearchFor(const SearchKey& key, const std::string& again) {
  using namespace store;
  const std::int32_t n = RecordCount();
  if (n == 0) return 0;
  if (const std::optional<TextMatcher> text = TextMatcherOf(key)) {
    // A text column's test inlined into the scan, held by value so that the stores of the marks
    // cannot make it be read again: it runs once a record.
    return MoveMarkedFirst(
        n, "Wyszukiwanie", true, ChangeKind::kSearch,
        [test = *text, narrow = key.narrow](const RecordMap& map, std::int32_t i) {
          const std::uint8_t* record = map.Record(i);
          if (narrow && record[kMarkAt] != 1) return std::uint8_t{0};
          return static_cast<std::uint8_t>(test(record) ? 1 : 0);
        },
        again);
  }
  return MoveMarkedFirst(
      n, "Wyszukiwanie", true, ChangeKind::kSearch,
      [&](const RecordMap& map, std::int32_t i) { return MarkAfterSearch(map[i], map.Record(i)[kMarkAt], key); }, again);
}

}  // namespace

std::int32_t SearchByCategory(void (*show_info_page)()) {
  for (int row = view::kFirstRecordRow; row <= view::kBlankRow; ++row) ui::WriteCentred(1, row, 80, "", 15);
  static const std::string kRequest = ui::Cp852(" WYBIERZ KATEGORIĘ");
  ui::WriteCentred(1, 1, 80, kRequest, 15);
  while (!ui::GetClick(ui::SharedClick)) ui::AwaitInput(false);
  ui::FlushKeys();  // typed while the choice waited: dropped, as the wheel is
  const ui::Click click = ui::SharedClick;
  std::optional<Field> column;
  if (click.button == 2) {
    show_info_page();
  } else if (click.row == 2) {
    column = view::ColumnAtClick(click.column);
  }
  std::int32_t hits = -1;
  if (column) {
    hits = SearchColumn(*column);
  } else {
    // No search: every mark cleared, and the move to the front then finds nothing to move.
    ClearAllMarks();
    SortByMark();
  }
  view::TopIndex = 0;
  return hits;
}

std::int32_t SearchColumn(Field column) {
  store::CallerScope caller(store::Caller::kSearchColumn);
  std::string answer;
  const SearchKey key = AskKey(column, answer);
  const auto number = std::find(store::kAllFields.begin(), store::kAllFields.end(), column) - store::kAllFields.begin();
  return SearchFor(key, std::string(1, static_cast<char>('0' + number)) + answer);
}

std::int32_t SearchAgain(const std::string& again) {
  store::CallerScope caller(store::Caller::kSearchColumn);
  if (again.empty()) return -1;
  const int number = again[0] - '0';
  if (number < 0 || number >= static_cast<int>(store::kAllFields.size())) return -1;
  const Field column = store::kAllFields[static_cast<std::size_t>(number)];
  const std::string_view answer = std::string_view(again).substr(1);
  if (store::IsTextField(column)) return SearchFor(TextKey(column, answer), again);
  const std::optional<SearchKey> key = NumberKey(column, answer);
  return key ? SearchFor(*key, again) : -1;
}

void ClearAllMarks() {
  store::CallerScope caller(store::Caller::kClearAllMarks);
  using namespace store;
  const std::int32_t n = RecordCount();
  if (n == 0) return;
  RecordMap map(n);
  {
    // The search's cancel: its name in the progress row. The scan, then the writes.
    ui::Progress progress("Wyszukiwanie", std::int64_t{n} * 2);
    RewriteMarks(map, n, [](const TransistorRecord&, std::uint8_t& mark) { mark = 0; }, progress,
                 {ChangeKind::kClearMarks, "", {}});
  }
  map.Finish();
}

void SortByMark() {
  store::CallerScope caller(store::Caller::kSortByMark);
  using namespace store;
  const std::int32_t n = RecordCount();
  if (n == 0) return;
  MoveMarkedFirst(n, "Sortowanie wg zaznaczenia", false, ChangeKind::kSortByMark,
                  [](const RecordMap& map, std::int32_t i) { return map.Record(i)[kMarkAt]; });
}

}  // namespace order
