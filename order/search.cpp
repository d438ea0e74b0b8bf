#include "order/search.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "order/sort.h"
#include "store/catalogue.h"
#include "store/journal.h"
#include "ui/input.h"
#include "ui/progress.h"
#include "ui/prompt.h"
#include "view/table.h"

namespace order {
namespace {

using store::Field;
using store::TransistorRecord;

const char* SearchPrompt(Field column) {
  switch (column) {
    case Field::Symbol: return "szukany symbol:";
    case Field::Type: return "szukany typ:";
    case Field::Voltage: return "szukane napięcie:";
    case Field::Current: return "szukany prąd:";
    case Field::Power: return "szukana moc:";
    case Field::Frequency: return "szukana częstotliwość:";
    case Field::Package: return "szukana obudowa:";
    case Field::Price: return "szukana cena:";
    case Field::Company: return "szukana firma:";
  }
  return "";
}

using store::kBlockRecords;
constexpr std::size_t kMarkAt = offsetof(store::TransistorRecord, Mark);

// The marking passes over a mapped file: each record's mark is set by the rule, and only the
// blocks in which a mark byte changes are written, with just their marks journalled. The scan
// of a block stops at its first change. RecordBuffer ends as the plain pass leaves it: the
// last record, with its new mark.
template <typename Rule>
void RewriteMarks(const store::RecordMap& map, std::int32_t n, Rule rule) {
  using namespace store;
  std::vector<Extent> extents;
  std::vector<std::int32_t> blocks;
  TransistorRecord r{};
  for (std::int64_t at = 0; at < n; at += kBlockRecords) {
    const auto first = static_cast<std::int32_t>(at);
    const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(n, at + kBlockRecords));
    bool changes = false;
    for (std::int32_t i = first; i < end && !changes; ++i) {
      std::memcpy(&r, map.Record(i), kRecordSize);
      std::uint8_t mark = r.Mark;
      rule(r, mark);
      changes = mark != r.Mark;
    }
    if (!changes) continue;
    // Only mark bytes change: the journal keeps just those of the block.
    if (!blocks.empty() && std::int64_t{blocks.back()} + kBlockRecords == first) {
      extents.back().length += end - first;
    } else {
      extents.push_back(MarkExtent(first, end - first));
    }
    blocks.push_back(first);
  }
  std::memcpy(&RecordBuffer, map.Record(n - 1), kRecordSize);
  rule(RecordBuffer, RecordBuffer.Mark);
  if (blocks.empty()) return;
  std::vector<std::uint8_t> buffer;
  SizeOrFail(buffer, static_cast<std::size_t>(kBlockRecords) * kRecordSize);
  BeginChange(extents);
  for (std::int32_t first : blocks) {
    const std::int32_t count = std::min(kBlockRecords, n - first);
    std::memcpy(buffer.data(), map.Record(first), static_cast<std::size_t>(count) * kRecordSize);
    for (std::int32_t k = 0; k < count; ++k) {
      std::memcpy(&r, &buffer[static_cast<std::size_t>(k) * kRecordSize], kRecordSize);
      rule(r, buffer[static_cast<std::size_t>(k) * kRecordSize + kMarkAt]);
    }
    WriteRecords(first, count, buffer.data());
  }
  CommitChange();
}

// The order the move to the front leaves, found without rereading what is known: the scan
// for the next marked record never goes back behind the last one it took, since everything
// it passed holds no marked record. arrangement[p] is the record that ends at position p;
// the result is the record the plain pass leaves in RecordBuffer.
std::int32_t ArrangeMarkedFirst(const store::RecordMap& map, std::int32_t n,
                                std::vector<std::int32_t>& arrangement, ui::Progress& progress) {
  auto mark = [&](std::int32_t position) {
    return map.Record(arrangement[static_cast<std::size_t>(position)])[kMarkAt];
  };
  store::SizeOrFail(arrangement, static_cast<std::size_t>(n));
  for (std::int32_t p = 0; p < n; ++p) arrangement[static_cast<std::size_t>(p)] = p;
  std::int32_t last_taken = 0;
  std::int32_t buffer = 0;
  for (std::int32_t i = 0;;) {
    progress.Report(std::max(i, last_taken));
    buffer = arrangement[static_cast<std::size_t>(i)];
    if (mark(i) == 0) {
      std::int32_t j = std::max(i + 1, last_taken + 1);
      while (j < n && mark(j) != 1) ++j;
      if (j < n) {
        buffer = arrangement[static_cast<std::size_t>(j)];
        std::swap(arrangement[static_cast<std::size_t>(i)], arrangement[static_cast<std::size_t>(j)]);
        last_taken = j;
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

}  // namespace

bool Matches(const TransistorRecord& record, const SearchKey& key) {
  if (key.column == Field::Voltage) return record.Voltage() == key.voltage;
  if (const store::Real6* real = store::RealOf(record, key.column)) {
    return real->Decode() == key.real.Decode();
  }
  if (key.text.empty()) return false;
  return store::CountedText(record, key.column).find(key.text) != std::string_view::npos;
}

void SearchByCategory(void (*show_info_page)()) {
  ClearAllMarks();
  for (int row = view::kFirstRecordRow; row <= view::kBlankRow; ++row) ui::WriteCentred(1, row, 80, "", 15);
  static const std::string kRequest = ui::Cp852(" WYBIERZ KATEGORIĘ");
  ui::WriteCentred(1, 1, 80, kRequest, 15);
  while (!ui::GetClick(ui::SharedClick)) ui::AwaitInput(false);
  const ui::Click click = ui::SharedClick;
  if (click.button == 2) {
    show_info_page();
  } else if (click.row == 2) {
    if (auto column = view::ColumnAtClick(click.column)) SearchColumn(*column);
  }
  SortByMark();
  view::TopIndex = 0;
}

void SearchColumn(Field column) {
  store::CallerScope caller(store::Caller::kSearchColumn);
  using namespace store;
  SearchKey key{column, {}, 0, {}};
  const std::string prompt = ui::Cp852(SearchPrompt(column));
  if (column == Field::Voltage) {
    key.voltage = ui::AskInteger(prompt, ui::CursorUse::kOwn);
  } else if (!IsTextField(column)) {
    key.real = ui::AskReal(prompt, ui::CursorUse::kOwn);
  } else {
    key.text = ui::AskText(prompt, TextCapacity(column), ui::CursorUse::kOwn);
  }
  const std::int32_t n = RecordCount();
  if (n == 0) return;
  RecordMap map(n);
  RewriteMarks(map, n, [&key](const TransistorRecord& r, std::uint8_t& mark) {
    if (Matches(r, key)) mark = 1;
  });
}

void ClearAllMarks() {
  store::CallerScope caller(store::Caller::kClearAllMarks);
  using namespace store;
  const std::int32_t n = RecordCount();
  if (n == 0) return;
  RecordMap map(n);
  RewriteMarks(map, n, [](const TransistorRecord&, std::uint8_t& mark) { mark = 0; });
}


void SortByMark() {
  store::CallerScope caller(store::Caller::kSortByMark);
  const std::int32_t n = store::RecordCount();
  if (n == 0) return;
  ui::Progress progress("Sortowanie wg zaznaczenia", std::int64_t{n} * 2);
  store::RecordMap map(n);
  std::vector<std::int32_t> arrangement;
  const std::int32_t buffer = ArrangeMarkedFirst(map, n, arrangement, progress);
  progress.Report(n);
  std::memcpy(&store::RecordBuffer, map.Record(buffer), store::kRecordSize);
  RewriteArranged(arrangement, &progress, n);
}

}  // namespace order
