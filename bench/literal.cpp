/*
 * Sorts, marks, moves, deletes and draws by going straight to the open catalogue file, one record
 * at a time. All passes share store::RecordBuffer and the catalogue's position, so each call
 * overwrites what the one before left there. Reads and writes both step the position on by one
 * record, which is why a pass that rewrites the record it has just read seeks to it again first.
 */
#include "bench/literal.h"

#include "order/sort.h"
#include "platform/files.h"
#include "store/catalogue.h"
#include "ui/screen.h"
#include "view/table.h"

namespace plain {

using store::RecordBuffer;
using store::ReadRecord;
using store::SeekRecord;
using store::TransistorRecord;

// The plain passes write record by record in place, as the transcription says, at the
// catalogue's position: no journal and no change (they are what the checks compare the
// program with, never the program itself).
void PlainWriteRecord(const TransistorRecord& record) {
  std::size_t done = 0;
  // Widened to 64 bits before multiplying, so that a large catalogue's byte offset does not
  // overflow.
  platform::FileWrite(store::Catalogue.fd, std::int64_t{store::Catalogue.position} * store::kRecordSize, &record,
                      store::kRecordSize, done);
  ++store::Catalogue.position;
}
void PlainTruncateHere() {
  // The record at the position and all behind it go, so the position becomes the new record count.
  platform::FileTruncate(store::Catalogue.fd, std::int64_t{store::Catalogue.position} * store::kRecordSize);
}

void SortByColumn(store::Field column) {
  const bool text = store::IsTextField(column);
  const std::int32_t n = store::RecordCount();
  // With n - 1 the final pass finds nothing behind i and swaps the last record with itself. An
  // empty file gives a negative bound and no pass.
  const std::int32_t last_pass = text ? n - 2 : n - 1;
  TransistorRecord smallest{};  // only its key is looked at
  TransistorRecord second{};
  for (std::int32_t i = 0; i <= last_pass; ++i) {
    SeekRecord(i);
    ReadRecord(RecordBuffer);
    smallest = RecordBuffer;
    std::int32_t m = i;
    const std::int32_t count = store::RecordCount();
    for (std::int32_t j = i + 1; j <= count - 1; ++j) {
      SeekRecord(j);
      ReadRecord(RecordBuffer);
      if (order::KeyBelow(column, RecordBuffer, smallest)) {
        smallest = RecordBuffer;
        m = j;
      }
    }
    // Both records are in memory before either is written, so m == i merely rewrites the same
    // record twice.
    if (text) {
      SeekRecord(m);
      ReadRecord(second);
      SeekRecord(i);
      ReadRecord(RecordBuffer);
      SeekRecord(m);
      PlainWriteRecord(RecordBuffer);
      SeekRecord(i);
      PlainWriteRecord(second);
    } else {
      SeekRecord(i);
      ReadRecord(second);
      SeekRecord(m);
      ReadRecord(RecordBuffer);
      SeekRecord(i);
      PlainWriteRecord(RecordBuffer);
      SeekRecord(m);
      PlainWriteRecord(second);
    }
  }
}

void ClearAllMarks() {
  const std::int32_t n = store::RecordCount();
  for (std::int32_t i = 0; i < n; ++i) {
    SeekRecord(i);
    ReadRecord(RecordBuffer);
    RecordBuffer.Mark = 0;
    SeekRecord(i);
    PlainWriteRecord(RecordBuffer);
  }
}

// Records that do not match keep their old mark, so a new search needs ClearAllMarks first.
void MarkMatches(const order::SearchKey& key) {
  const std::int32_t n = store::RecordCount();
  for (std::int32_t i = 0; i < n; ++i) {
    SeekRecord(i);
    ReadRecord(RecordBuffer);
    if (order::Matches(RecordBuffer, key)) {
      SeekRecord(i);
      RecordBuffer.Mark = 1;
      PlainWriteRecord(RecordBuffer);
    }
  }
}

void SortByMark() {
  const std::int32_t n = store::RecordCount();
  // The loop reads record i before it tests i against n.
  if (n == 0) return;
  TransistorRecord second{};
  std::int32_t i = 0;
  for (;;) {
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
          PlainWriteRecord(RecordBuffer);
          SeekRecord(j);
          PlainWriteRecord(second);
          swapped = true;
        }
        ++j;
        if (swapped) break;
      }
      // Either no marked record is left behind i, or the swap took the last one. Unmarked records
      // may change order: a, B, c, D with B and D marked becomes B, a, c, D, then B, D, c, a.
      if (j == n) return;
    }
    ++i;
    if (i == n) return;
  }
}

void DeleteRecord(std::int32_t index) {
  if (index >= store::RecordCount()) return;
  const std::int32_t last = store::RecordCount() - 2;
  // Front to back, so each record is read before it is overwritten. With 5 records and index 2,
  // records 3 and 4 move to 2 and 3, and the cut falls at 4.
  for (std::int32_t j = index; j <= last; ++j) {
    SeekRecord(j + 1);
    ReadRecord(RecordBuffer);
    SeekRecord(j);
    PlainWriteRecord(RecordBuffer);
  }
  SeekRecord(store::RecordCount() - 1);
  PlainTruncateHere();
}

void DrawTable() {
  ui::ClearScreen();
  view::DrawCommands(view::kTopCommandRow);
  view::DrawCommands(view::kTitleRow);
  for (const view::ColumnInfo& info : view::kColumns) {
    ui::WriteCentred(info.first_cell, view::kTitleRow, info.last_cell, info.title, 2);
  }
  const std::int32_t n = store::RecordCount();
  SeekRecord(view::TopIndex);
  for (int row = view::kFirstRecordRow;; ++row) {
    // Ends the rows at the catalogue's last record when the screen has room for more.
    if (std::int64_t{view::TopIndex} + row - view::kFirstRecordRow >= n) break;
    if (row == view::kLastRecordRow + 1) break;
    ReadRecord(RecordBuffer);
    view::DrawRecordRow(RecordBuffer, row);
  }
  view::DrawCommands(view::kBottomCommandRow);
}

}  // namespace plain
