#include "edit/edit.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "store/catalogue.h"
#include "store/change.h"
#include "store/journal.h"
#include "ui/input.h"
#include "ui/progress.h"
#include "ui/prompt.h"

namespace edit {

using namespace store;

namespace {

struct FieldPrompts {
  const char* adding;
  const char* editing;
};

// In the order the add-record questions are asked.
constexpr FieldPrompts kPrompts[] = {
    {"symbol:", "podaj symbol:"},
    {"typ:", "podaj typ:"},
    {"napięcie emiter-kolektor:", "podaj napięcie emiter-kolektor:"},
    {"prąd kolektora:", "podaj prąd kolektora:"},
    {"moc:", "podaj moc:"},
    {"częstotliwość graniczna:", "podaj częstotliwość:"},
    {"obudowa:", "podaj obudowę:"},
    {"cena:", "podaj cenę:"},
    {"firma:", "podaj firmę:"},
};


template <int kCapacity>
void StoreText(TextField<kCapacity>& field, const std::string& answer, bool placeholder) {
  if (answer.empty() && placeholder) {
    field.chars.fill(kPlaceholder);
    field.length = kCapacity;
  } else {
    field.Assign(answer);
  }
}

// Asks one field's question and puts the answer into RecordBuffer.
void AskInto(Field field, const char* utf8_prompt, bool placeholder, ui::CursorUse cursor,
             ui::BoxUse box) {
  const std::string prompt = ui::Cp852(utf8_prompt);
  TransistorRecord& r = RecordBuffer;
  if (field == Field::Voltage) {
    r.SetVoltage(ui::AskInteger(prompt, cursor, box));
  } else if (Real6* real = RealOf(r, field)) {
    *real = ui::AskReal(prompt, cursor, box);
  } else {
    const std::string answer = ui::AskText(prompt, TextCapacity(field), cursor, box);
    switch (field) {
      case Field::Symbol: StoreText(r.Symbol, answer, placeholder); break;
      case Field::Type: StoreText(r.Type, answer, placeholder); break;
      case Field::Package: StoreText(r.Package, answer, placeholder); break;
      default: StoreText(r.Company, answer, placeholder); break;
    }
  }
}

// RecordBuffer written as record index in a change of its own: the bytes it covers (at the
// end, a tail shorter than a record) are saved first.
void WriteBufferAt(std::int32_t index, ChangeKind kind) {
  BeginChangeOfOneRecord(RecordExtent(index));
  SeekRecord(index);
  WriteRecord(RecordBuffer);
  CommitChange({kind, std::string(RecordBuffer.Symbol.Text())});
}

}  // namespace

void AddRecord() {
  CallerScope caller(Caller::kAddRecord);
  RecordBuffer.Mark = 0;
  ui::ConsoleSetForeground(15);
  ui::ConsoleSetBackground(0);
  ui::CursorOn();
  for (std::size_t k = 0; k < kAllFields.size(); ++k) {
    AskInto(kAllFields[k], kPrompts[k].adding, true, ui::CursorUse::kLeftAlone, ui::BoxUse::kOpen);
  }
  ui::CursorOff();
  const std::int32_t count = RecordCount();
  WriteBufferAt(count, ChangeKind::kAdd);
  ui::ClearScreen();
}

void EditField(Field field, std::int32_t index) {
  CallerScope caller(Caller::kEditField);
  if (index >= RecordCount()) return;
  ui::OpenPromptBox();
  SeekRecord(index);
  ReadRecord(RecordBuffer);
  AskInto(field, kPrompts[static_cast<int>(field)].editing, false, ui::CursorUse::kOwn,
          ui::BoxUse::kAlreadyOpen);
  WriteBufferAt(index, ChangeKind::kEdit);
}

void ToggleMark(std::int32_t index) {
  CallerScope caller(Caller::kToggleMark);
  if (index >= RecordCount()) return;
  SeekRecord(index);
  ReadRecord(RecordBuffer);
  RecordBuffer.Mark = RecordBuffer.Mark == 0 ? 1 : 0;
  WriteBufferAt(index, ChangeKind::kToggle);
}

void DeleteRecord(std::int32_t index) {
  CallerScope caller(Caller::kDeleteRecord);
  const std::int32_t records = RecordCount();
  if (index >= records) return;
  // The deleted record's symbol names the change.
  TransistorRecord deleted{};
  SeekRecord(index);
  ReadRecord(deleted);
  // The block is had before the change begins, so that a lack of memory leaves no journal.
  const std::int32_t capacity = std::clamp(records - 1 - index, 1, kBlockRecords);
  std::vector<std::uint8_t> block;
  SizeOrFail(block, static_cast<std::size_t>(capacity) * kRecordSize);
  // The tail saved in the journal, then moved: about one unit a record each.
  const std::int64_t tail = std::int64_t{records} - index;
  ui::Progress progress("Usuwanie", tail * 2);
  {
    JournalWatch watch([&](std::int64_t saved) { progress.Report(saved / kRecordSize); });
    BeginChange({FromRecordToEnd(index)});
  }
  // Every record behind the deleted one moves one place towards the start, in increasing
  // order, a block at a time: each block is read before the writes reach it.
  const std::int32_t last = RecordCount() - 2;
  for (std::int64_t at = index; at <= last; at += capacity) {
    progress.Report(tail + at - index);
    const auto first = static_cast<std::int32_t>(at);
    const std::int32_t count = std::min(capacity, last - first + 1);
    ReadRecords(first + 1, count, block.data());
    WriteRecords(first, count, block.data());
    if (first + count > last) {
      std::memcpy(&RecordBuffer, &block[static_cast<std::size_t>(count - 1) * kRecordSize], kRecordSize);
    }
  }
  SeekRecord(RecordCount() - 1);
  TruncateHere();
  CommitChange({ChangeKind::kDelete, std::string(deleted.Symbol.Text())});
}

}  // namespace edit
