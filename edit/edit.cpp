#include "edit/edit.h"

#include <algorithm>
#include <array>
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

// The editor's part of the table of the fields: the questions of the add and of the edit.
struct FieldPrompts {
  Field field;
  const char* adding;
  const char* editing;
};
constexpr std::array<FieldPrompts, 9> kPrompts = {{
    {.field = Field::Symbol, .adding = "symbol:", .editing = "podaj symbol:"},
    {.field = Field::Type, .adding = "typ:", .editing = "podaj typ:"},
    {.field = Field::Voltage, .adding = "napięcie emiter-kolektor:", .editing = "podaj napięcie emiter-kolektor:"},
    {.field = Field::Current, .adding = "prąd kolektora:", .editing = "podaj prąd kolektora:"},
    {.field = Field::Power, .adding = "moc:", .editing = "podaj moc:"},
    {.field = Field::Frequency, .adding = "częstotliwość graniczna:", .editing = "podaj częstotliwość:"},
    {.field = Field::Package, .adding = "obudowa:", .editing = "podaj obudowę:"},
    {.field = Field::Price, .adding = "cena:", .editing = "podaj cenę:"},
    {.field = Field::Company, .adding = "firma:", .editing = "podaj firmę:"},
}};
static_assert(InFieldOrder(kPrompts));

// Asks one field's question and puts the answer into RecordBuffer: a text left empty in an
// add becomes the placeholder run.
void AskInto(Field field, const char* utf8_prompt, bool placeholder, ui::CursorUse cursor,
             ui::BoxUse box) {
  const std::string prompt = ui::Cp852(utf8_prompt);
  TransistorRecord& r = RecordBuffer;
  switch (Layout(field).kind) {
    case FieldKind::kVoltage:
      r.SetVoltage(ui::AskInteger(prompt, cursor, box));
      break;
    case FieldKind::kReal:
      *RealOf(r, field) = ui::AskReal(prompt, cursor, box);
      break;
    case FieldKind::kText: {
      const std::string answer = ui::AskText(prompt, TextCapacity(field), cursor, box);
      if (answer.empty() && placeholder) {
        FillText(r, field, kPlaceholder);
      } else {
        AssignText(r, field, answer);
      }
      break;
    }
  }
}

// RecordBuffer written as record index in a change of its own: the bytes it covers (at the
// end, a tail shorter than a record) are saved first.
void WriteBufferAt(std::int32_t index, ChangeKind kind) {
  BeginChangeOfOneRecord(RecordExtent(index));
  SeekRecord(index);
  WriteRecord(RecordBuffer);
  CommitChange({kind, std::string(RecordBuffer.Symbol.Text()), {}});
}

}  // namespace

void AddRecord() {
  CallerScope caller(Caller::kAddRecord);
  RecordBuffer.Mark = 0;
  ui::ConsoleSetForeground(15);
  ui::ConsoleSetBackground(0);
  ui::CursorOn();
  for (const FieldPrompts& prompts : kPrompts) {
    AskInto(prompts.field, prompts.adding, true, ui::CursorUse::kLeftAlone, ui::BoxUse::kOpen);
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
  AskInto(field, kPrompts[static_cast<std::size_t>(field)].editing, false, ui::CursorUse::kOwn,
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
  // Through a mapping each block is built where the change gathers its writes, which lets a
  // full batch be written while the next is built; the block serves a file that is not mapped.
  const std::int32_t capacity = std::clamp(records - 1 - index, 1, kBlockRecords);
  RecordMap map(records);
  std::vector<std::uint8_t> block;
  if (!map.Mapped()) SizeOrFail(block, static_cast<std::size_t>(capacity) * kRecordSize);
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
    const std::size_t length = static_cast<std::size_t>(count) * kRecordSize;
    const std::uint8_t* moved = nullptr;
    if (map.Mapped()) {
      // The writes so far end before the first record read: the mapping still holds them all.
      std::uint8_t* room = WriteRecordsInPlace(first, count);
      std::memcpy(room, map.Record(first + 1), length);
      moved = room;
    } else {
      ReadRecords(first + 1, count, block.data());
      WriteRecords(first, count, block.data());
      moved = block.data();
    }
    if (first + count > last) {
      std::memcpy(&RecordBuffer, moved + static_cast<std::size_t>(count - 1) * kRecordSize, kRecordSize);
    }
  }
  // Unmapped before the cut, which the mapping would take for another program's.
  map.Finish();
  SeekRecord(RecordCount() - 1);
  TruncateHere();
  CommitChange({ChangeKind::kDelete, std::string(deleted.Symbol.Text()), {}});
}

}  // namespace edit
