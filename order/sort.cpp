#include "order/sort.h"

#include <cstring>

#include "store/catalogue.h"
#include "store/journal.h"

namespace order {
namespace {

using store::Field;
using store::TransistorRecord;

// The stored positions that take part in a text key.
struct KeyBytes {
  const std::uint8_t* data;
  std::size_t size;
};

KeyBytes TextKey(Field column, const TransistorRecord& r) {
  switch (column) {
    case Field::Symbol: return {r.Symbol.chars.data(), 9};
    case Field::Type: return {r.Type.chars.data(), 2};
    case Field::Package: return {r.Package.chars.data(), 4};
    default: return {r.Company.chars.data(), 9};
  }
}

const store::Real6& RealKey(Field column, const TransistorRecord& r) {
  switch (column) {
    case Field::Current: return r.Current;
    case Field::Power: return r.Power;
    case Field::Frequency: return r.Frequency;
    default: return r.Price;
  }
}

}  // namespace

bool IsTextColumn(Field column) {
  return column == Field::Symbol || column == Field::Type || column == Field::Package ||
         column == Field::Company;
}

bool KeyBelow(Field column, const TransistorRecord& j, const TransistorRecord& smallest) {
  if (IsTextColumn(column)) {
    KeyBytes a = TextKey(column, j);
    KeyBytes b = TextKey(column, smallest);
    return std::memcmp(a.data, b.data, a.size) < 0;
  }
  if (column == Field::Voltage) return j.Voltage() < smallest.Voltage();
  return RealKey(column, j).Decode() < RealKey(column, smallest).Decode();
}

void SortByColumn(Field column) {
  store::CallerScope caller(store::Caller::kSortByColumn);
  using namespace store;
  const bool text = IsTextColumn(column);
  const std::int32_t n = RecordCount();
  const std::int32_t last_pass = text ? n - 2 : n - 1;
  // The smallest record so far: only its key is looked at.
  TransistorRecord smallest{};
  TransistorRecord second{};
  if (last_pass < 0) return;
  BeginChange({FromRecordToEnd(0)});
  for (std::int32_t i = 0; i <= last_pass; ++i) {
    SeekRecord(i);
    ReadRecord(RecordBuffer);
    smallest = RecordBuffer;
    std::int32_t m = i;
    const std::int32_t count = RecordCount();
    for (std::int32_t j = i + 1; j <= count - 1; ++j) {
      SeekRecord(j);
      ReadRecord(RecordBuffer);
      if (KeyBelow(column, RecordBuffer, smallest)) {
        smallest = RecordBuffer;
        m = j;
      }
    }
    if (text) {
      SeekRecord(m);
      ReadRecord(second);
      SeekRecord(i);
      ReadRecord(RecordBuffer);
      SeekRecord(m);
      WriteRecord(RecordBuffer);
      SeekRecord(i);
      WriteRecord(second);
    } else {
      SeekRecord(i);
      ReadRecord(second);
      SeekRecord(m);
      ReadRecord(RecordBuffer);
      SeekRecord(i);
      WriteRecord(RecordBuffer);
      SeekRecord(m);
      WriteRecord(second);
    }
  }
  CommitChange();
}

}  // namespace order
