// The column sort and the move of marked records to the front against a plain transcription
// of their record-by-record algorithms over a vector, on seeded random catalogues: the file's
// bytes and what RecordBuffer holds afterwards must be the same, on the path over the mapped
// file and on the record-by-record path taken when the file cannot be mapped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "order/search.h"
#include "order/sort.h"
#include "tests/catalogue_fixture.h"

namespace {

using store::Field;
using store::Real6;
using store::TransistorRecord;
using testing_support::Bytes;
using testing_support::CatalogueBytes;
using testing_support::Restart;
namespace script = platform::script;

// ---- The transcription -------------------------------------------------------------------

// The catalogue as a vector, and the shared record buffer.
struct Model {
  std::vector<TransistorRecord> file;
  TransistorRecord buffer{};
};

bool IsText(Field column) {
  return column == Field::Symbol || column == Field::Type || column == Field::Package ||
         column == Field::Company;
}

// The stored character positions of a text column, all of them (the key is all but the last).
const std::uint8_t* TextChars(Field column, const TransistorRecord& r, int& capacity) {
  switch (column) {
    case Field::Symbol: capacity = 10; return r.Symbol.chars.data();
    case Field::Type: capacity = 3; return r.Type.chars.data();
    case Field::Package: capacity = 5; return r.Package.chars.data();
    default: capacity = 10; return r.Company.chars.data();
  }
}

const Real6& RealOf(Field column, const TransistorRecord& r) {
  switch (column) {
    case Field::Current: return r.Current;
    case Field::Power: return r.Power;
    case Field::Frequency: return r.Frequency;
    default: return r.Price;
  }
}

// (-1)^s 2^(e-129) (1 + m / 2^39), or 0 when the exponent byte is 0.
long double Value(const Real6& real) {
  const auto& b = real.bytes;
  if (b[0] == 0) return 0.0L;
  long double fraction = 0.0L;
  for (int k = 5; k >= 1; --k) {
    const int bits = k == 5 ? (b[5] & 0x7F) : b[static_cast<std::size_t>(k)];
    fraction = fraction * 256.0L + bits;
  }
  const long double magnitude = std::ldexp(1.0L + std::ldexp(fraction, -39), b[0] - 129);
  return (b[5] & 0x80) != 0 ? -magnitude : magnitude;
}

// Record j's key below the smallest so far: strict, position by position for texts.
bool Below(Field column, const TransistorRecord& j, const TransistorRecord& smallest) {
  if (IsText(column)) {
    int capacity = 0;
    const std::uint8_t* a = TextChars(column, j, capacity);
    const std::uint8_t* b = TextChars(column, smallest, capacity);
    for (int k = 0; k < capacity - 1; ++k) {
      if (a[k] != b[k]) return a[k] < b[k];
    }
    return false;
  }
  if (column == Field::Voltage) return j.Voltage() < smallest.Voltage();
  return Value(RealOf(column, j)) < Value(RealOf(column, smallest));
}

void ModelSortByColumn(Model& m, Field column) {
  const bool text = IsText(column);
  const auto n = static_cast<std::int32_t>(m.file.size());
  const std::int32_t last_pass = text ? n - 2 : n - 1;
  auto at = [&](std::int32_t k) -> TransistorRecord& { return m.file[static_cast<std::size_t>(k)]; };
  for (std::int32_t i = 0; i <= last_pass; ++i) {
    m.buffer = at(i);
    TransistorRecord smallest = m.buffer;
    std::int32_t mi = i;
    for (std::int32_t j = i + 1; j <= n - 1; ++j) {
      m.buffer = at(j);
      if (Below(column, m.buffer, smallest)) {
        smallest = m.buffer;
        mi = j;
      }
    }
    TransistorRecord second;
    if (text) {
      second = at(mi);
      m.buffer = at(i);
      at(mi) = m.buffer;
      at(i) = second;
    } else {
      second = at(i);
      m.buffer = at(mi);
      at(i) = m.buffer;
      at(mi) = second;
    }
  }
}

void ModelSortByMark(Model& m) {
  const auto n = static_cast<std::int32_t>(m.file.size());
  if (n == 0) return;
  auto at = [&](std::int32_t k) -> TransistorRecord& { return m.file[static_cast<std::size_t>(k)]; };
  for (std::int32_t i = 0;;) {
    m.buffer = at(i);
    if (m.buffer.Mark == 0) {
      std::int32_t j = i + 1;
      while (j < n) {
        m.buffer = at(j);
        bool swapped = false;
        if (m.buffer.Mark == 1) {
          const TransistorRecord second = at(i);
          at(i) = m.buffer;
          at(j) = second;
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

// ---- Random catalogues -------------------------------------------------------------------

// Few distinct values in every field, so that equal keys are common; the bytes behind each
// length are drawn too, from the same few, and take part in the text keys.
// With `narrow`, texts draw from two characters only: equal keys in every column, and texts
// that agree in all but their last compared position.
class Generator {
 public:
  explicit Generator(std::uint32_t seed, bool narrow = false) : random_(seed), narrow_(narrow) {}

  TransistorRecord Record() {
    TransistorRecord r{};
    Text(r.Symbol);
    Text(r.Type);
    r.SetVoltage(Pick<std::uint16_t>({0, 1, 2, 300, 65535}));
    r.Current = Real();
    r.Power = Real();
    r.Frequency = Real();
    Text(r.Package);
    r.Price = Real();
    Text(r.Company);
    r.Mark = static_cast<std::uint8_t>(Below(2));
    return r;
  }

  std::vector<TransistorRecord> Catalogue(std::size_t n) {
    std::vector<TransistorRecord> records;
    for (std::size_t k = 0; k < n; ++k) records.push_back(Record());
    // Now and then every record marked, or none.
    const unsigned all = Below(6);
    if (all < 2) {
      for (auto& r : records) r.Mark = static_cast<std::uint8_t>(all);
    }
    return records;
  }

  // Any 59 bytes: what RecordBuffer held before the operation.
  TransistorRecord Noise() {
    TransistorRecord r;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&r);
    for (int k = 0; k < store::kRecordSize; ++k) bytes[k] = static_cast<std::uint8_t>(Below(256));
    return r;
  }

 private:
  unsigned Below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }

  template <typename T>
  T Pick(std::initializer_list<T> values) {
    return values.begin()[Below(static_cast<unsigned>(values.size()))];
  }

  template <int kCapacity>
  void Text(store::TextField<kCapacity>& field) {
    // Mostly short texts, so that the leftovers decide often.
    field.length = static_cast<std::uint8_t>(Below(4) == 0 ? kCapacity : Below(3));
    for (auto& c : field.chars) {
      c = narrow_ ? Pick<std::uint8_t>({'A', 0xFE}) : Pick<std::uint8_t>({'A', 'B', 'b', 0, 0xA5, 0xFE});
    }
  }

  Real6 Real() {
    switch (Below(8)) {
      case 0: return Real6{};
      case 1: {  // a zero whose other bytes hold anything
        Real6 zero;
        for (std::size_t k = 1; k < 6; ++k) zero.bytes[k] = static_cast<std::uint8_t>(Below(256));
        return zero;
      }
      default:
        return testing_support::R6(
            Pick<long double>({1.0L, -1.0L, 0.1L, 2.5L, -2.5L, 1e30L, -1e-30L, 1e-38L}));
    }
  }

  std::mt19937 random_;
  bool narrow_;
};

// ---- The comparison ----------------------------------------------------------------------

class DifferentialTest : public testing_support::CatalogueTest {
 protected:
  // Runs the operation on the file and the transcription on the vector, from the same
  // catalogue and the same RecordBuffer, and compares what they leave.
  // With `unmapped`, the same once more with the file's mapping refused, so that the
  // record-by-record path runs instead of the one over the mapped file.
  void Compare(const std::vector<TransistorRecord>& records, const TransistorRecord& buffer,
               const std::function<void()>& operation, const std::function<void(Model&)>& model,
               bool unmapped) {
    Model m{records, buffer};
    model(m);
    const std::string expected = CatalogueBytes(m.file);
    Restart();
    Open(records);
    store::RecordBuffer = buffer;
    ASSERT_EQ(RunBody(operation), script::kReturned);
    ASSERT_EQ(testing_support::ReadBytes(), expected);
    ASSERT_EQ(Bytes(store::RecordBuffer), Bytes(m.buffer));
    if (!unmapped) return;

    // Each file call fails in turn: every one before the mapping ends the run with EIO; a
    // refused mapping is no error, and the operation runs to its end without it.
    for (long call = 1;; ++call) {
      Restart();
      Open(records);
      store::RecordBuffer = buffer;
      platform::fault::FailNthCall(call, platform::fault::Kind::kEio);
      const int code = RunBody(operation);
      const bool fired = platform::fault::Fired();
      platform::fault::Disarm();
      if (!fired) return;  // no mapping asked for
      if (code != script::kReturned) continue;
      SCOPED_TRACE("mapping refused");
      ASSERT_EQ(testing_support::ReadBytes(), expected);
      ASSERT_EQ(Bytes(store::RecordBuffer), Bytes(m.buffer));
      return;
    }
  }

  void CompareAll(std::uint32_t seed, std::size_t n, bool unmapped, bool narrow = false) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(n) + " records" + (narrow ? ", narrow" : ""));
    Generator generate(seed, narrow);
    const std::vector<TransistorRecord> records = generate.Catalogue(n);
    for (Field column : store::kAllFields) {
      SCOPED_TRACE("column " + std::to_string(static_cast<int>(column)));
      Compare(records, generate.Noise(), [&] { order::SortByColumn(column); },
              [&](Model& m) { ModelSortByColumn(m, column); }, unmapped);
    }
    SCOPED_TRACE("SortByMark");
    Compare(records, generate.Noise(), [] { order::SortByMark(); }, ModelSortByMark, unmapped);
  }
};

TEST_F(DifferentialTest, SmallCatalogues) {
  for (std::size_t n : {0u, 1u, 2u, 3u}) {
    for (std::uint32_t seed = 1; seed <= 25; ++seed) {
      CompareAll(seed * 100 + static_cast<std::uint32_t>(n), n, seed <= 5);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(DifferentialTest, LargerCataloguesOddAndEven) {
  struct Run {
    std::uint32_t seed;
    std::size_t n;
    bool unmapped;
    bool narrow;
  };
  const Run runs[] = {{7, 120, true, false}, {8, 257, false, false}, {9, 300, false, true},
                      {10, 999, true, true}, {11, 1000, false, false}, {12, 4097, false, true}};
  for (const auto& [seed, n, unmapped, narrow] : runs) {
    CompareAll(seed, n, unmapped, narrow);
    if (HasFatalFailure()) return;
  }
}

// Past one block of records the unmapped path reads the file a block at a time: it must
// leave what the path over the mapped file leaves (which the transcription checks above).
TEST_F(DifferentialTest, UnmappedFileOfSeveralBlocksGivesTheMappedResult) {
  Generator generate(21, true);
  const std::vector<TransistorRecord> records = generate.Catalogue(2 * store::kBlockRecords + 5);
  const TransistorRecord buffer = generate.Noise();
  auto run = [&](const std::function<void()>& operation, bool unmapped) {
    Restart();
    Open(records);
    store::RecordBuffer = buffer;
    // The mapping is the first file call of each operation on an open catalogue after its
    // count; failing it takes the unmapped path.
    if (unmapped) platform::fault::FailNthCall(2, platform::fault::Kind::kEio);
    EXPECT_EQ(RunBody(operation), script::kReturned);
    platform::fault::Disarm();
    return testing_support::ReadBytes() + Bytes(store::RecordBuffer);
  };
  const std::function<void()> operations[] = {[] { order::SortByColumn(Field::Symbol); },
                                              [] { order::SortByColumn(Field::Price); },
                                              [] { order::SortByMark(); }};
  for (const auto& operation : operations) {
    const std::string mapped = run(operation, false);
    ASSERT_EQ(run(operation, true), mapped);
  }
}

// The transcription itself, on the cases whose outcome is known by hand.
TEST(DifferentialModel, KnownOrders) {
  auto symbol = [](const char* text) {
    TransistorRecord r{};
    r.Symbol.Assign(text);
    return r;
  };
  Model m{{symbol("B"), symbol("B"), symbol("A")}, {}};
  m.file[0].Mark = 1;  // B1
  ModelSortByColumn(m, Field::Symbol);
  EXPECT_EQ(m.file[0].Symbol.Text(), "A");
  EXPECT_EQ(m.file[1].Mark, 0);  // B2 before B1
  EXPECT_EQ(m.file[2].Mark, 1);

  Model marks{{symbol("U1"), symbol("M1"), symbol("U2"), symbol("M2")}, {}};
  marks.file[1].Mark = marks.file[3].Mark = 1;
  ModelSortByMark(marks);
  EXPECT_EQ(marks.file[0].Symbol.Text(), "M1");
  EXPECT_EQ(marks.file[1].Symbol.Text(), "M2");
  EXPECT_EQ(marks.file[2].Symbol.Text(), "U2");
  EXPECT_EQ(marks.file[3].Symbol.Text(), "U1");
  EXPECT_EQ(marks.buffer.Symbol.Text(), "M2");  // the last record read

  EXPECT_LT(Value(testing_support::R6(-2.5L)), Value(Real6{{0, 1, 2, 3, 4, 0xFF}}));
  // 0.1 is stored as the nearest 40-bit significand: round(0.1 * 2^43) / 2^43.
  EXPECT_EQ(Value(testing_support::R6(0.1L)), std::ldexp(879609302221.0L, -43));
  EXPECT_EQ(Value(testing_support::R6(0.1L)), testing_support::R6(0.1L).Decode());
  EXPECT_EQ(Value(testing_support::R6(2.5L)), 2.5L);
}

}  // namespace
