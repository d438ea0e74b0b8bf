#include "order/search.h"

#include <string_view>

#include "app/pages.h"
#include "store/catalogue.h"
#include "store/journal.h"
#include "ui/input.h"
#include "ui/prompt.h"
#include "view/table.h"

namespace order {
namespace {

using store::Field;
using store::TransistorRecord;

std::string_view CountedText(Field column, const TransistorRecord& r) {
  switch (column) {
    case Field::Symbol: return r.Symbol.Text();
    case Field::Type: return r.Type.Text();
    case Field::Package: return r.Package.Text();
    default: return r.Company.Text();
  }
}

const store::Real6* RealOf(Field column, const TransistorRecord& r) {
  switch (column) {
    case Field::Current: return &r.Current;
    case Field::Power: return &r.Power;
    case Field::Frequency: return &r.Frequency;
    case Field::Price: return &r.Price;
    default: return nullptr;
  }
}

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

int SearchCapacity(Field column) {
  switch (column) {
    case Field::Symbol: return 10;
    case Field::Type: return 3;
    case Field::Package: return 5;
    default: return 10;
  }
}

}  // namespace

bool Matches(const TransistorRecord& record, const SearchKey& key) {
  if (key.column == Field::Voltage) return record.Voltage() == key.voltage;
  if (const store::Real6* real = RealOf(key.column, record)) {
    return real->Decode() == key.real.Decode();
  }
  if (key.text.empty()) return false;
  return CountedText(key.column, record).find(key.text) != std::string_view::npos;
}

void SearchByCategory() {
  ClearAllMarks();
  for (int row = 3; row <= 24; ++row) ui::WriteCentred(1, row, 80, "", 15);
  static const std::string kRequest = ui::Cp852(" WYBIERZ KATEGORIĘ");
  ui::WriteCentred(1, 1, 80, kRequest, 15);
  while (!ui::GetClick(ui::SharedClick)) ui::AwaitInput(false);
  const ui::Click click = ui::SharedClick;
  if (click.button == 2) {
    app::ShowInfoPage();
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
  } else if (RealOf(column, RecordBuffer) != nullptr) {
    key.real = ui::AskReal(prompt, ui::CursorUse::kOwn);
  } else {
    key.text = ui::AskText(prompt, SearchCapacity(column), ui::CursorUse::kOwn);
  }
  const std::int32_t n = RecordCount();
  if (n == 0) return;
  BeginChange({FromRecordToEnd(0)});
  for (std::int32_t i = 0; i < n; ++i) {
    SeekRecord(i);
    ReadRecord(RecordBuffer);
    if (Matches(RecordBuffer, key)) {
      SeekRecord(i);
      RecordBuffer.Mark = 1;
      WriteRecord(RecordBuffer);
    }
  }
  CommitChange();
}

void ClearAllMarks() {
  store::CallerScope caller(store::Caller::kClearAllMarks);
  using namespace store;
  const std::int32_t n = RecordCount();
  if (n == 0) return;
  BeginChange({FromRecordToEnd(0)});
  for (std::int32_t i = 0; i < n; ++i) {
    SeekRecord(i);
    ReadRecord(RecordBuffer);
    RecordBuffer.Mark = 0;
    SeekRecord(i);
    WriteRecord(RecordBuffer);
  }
  CommitChange();
}

namespace {

// The passes of the move to the front: fills position i with the first marked record behind
// it, until no marked record is left behind the position being filled.
void MoveMarkedToFront(std::int32_t n) {
  using namespace store;
  TransistorRecord second{};
  for (std::int32_t i = 0;;) {
    SeekRecord(i);
    ReadRecord(RecordBuffer);
    if (RecordBuffer.Mark == 0) {
      std::int32_t j = i + 1;
      while (j < n) {
        SeekRecord(j);
        ReadRecord(RecordBuffer);
        bool swapped = false;
        if (RecordBuffer.Mark == 1) {
          SeekRecord(i);
          ReadRecord(second);
          SeekRecord(i);
          WriteRecord(RecordBuffer);
          SeekRecord(j);
          WriteRecord(second);
          swapped = true;
        }
        ++j;
        if (swapped) break;
      }
      if (j == n) return;
    }
    ++i;
    if (i == n) return;
  }
}

}  // namespace

void SortByMark() {
  store::CallerScope caller(store::Caller::kSortByMark);
  const std::int32_t n = store::RecordCount();
  if (n == 0) return;
  store::BeginChange({store::FromRecordToEnd(0)});
  MoveMarkedToFront(n);
  store::CommitChange();
}

}  // namespace order
