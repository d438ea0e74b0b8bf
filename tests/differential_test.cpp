// The column sort, the move of marked records to the front and the search (ranges and
// narrowing included) against a plain transcription of their record-by-record algorithms over
// a vector, on seeded random catalogues: the file's
// bytes and what RecordBuffer holds afterwards must be the same, on the path over the mapped
// file and on the record-by-record path taken when the file cannot be mapped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "order/parts.h"
#include "order/replace.h"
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

// The search, record by record: every record read, given its mark (1 when it matches and, for
// a narrowing answer, was marked before; else 0) and written back; then the move to the front.
bool ModelMatches(const TransistorRecord& r, const order::SearchKey& key) {
  if (IsText(key.column)) {
    int capacity = 0;
    const std::uint8_t* chars = TextChars(key.column, r, capacity);
    const std::uint8_t length = key.column == Field::Symbol ? r.Symbol.length
                                : key.column == Field::Type  ? r.Type.length
                                : key.column == Field::Package ? r.Package.length
                                                               : r.Company.length;
    const std::string text(reinterpret_cast<const char*>(chars), std::min<int>(length, capacity));
    return !key.text.empty() && text.find(key.text) != std::string::npos;
  }
  const bool voltage = key.column == Field::Voltage;
  const long double v = voltage ? r.Voltage() : Value(RealOf(key.column, r));
  const long double low = voltage ? key.voltage : Value(key.real);
  const long double high = voltage ? key.voltage_high : Value(key.real_high);
  switch (key.relation) {
    case order::Relation::kEqual: return v == low;
    case order::Relation::kAbove: return v > low;
    case order::Relation::kAtLeast: return v >= low;
    case order::Relation::kBelow: return v < low;
    case order::Relation::kAtMost: return v <= low;
    case order::Relation::kBetween: return low <= v && v <= high;
  }
  return false;
}

void ModelSearch(Model& m, const order::SearchKey& key) {
  for (TransistorRecord& r : m.file) {
    m.buffer = r;
    const bool candidate = !key.narrow || m.buffer.Mark == 1;
    m.buffer.Mark = candidate && ModelMatches(m.buffer, key) ? 1 : 0;
    r = m.buffer;
  }
  ModelSortByMark(m);
}

// ---- Random catalogues -------------------------------------------------------------------

// Few distinct values in every field, so that equal keys are common; the bytes behind each
// length are drawn too, from the same few, and take part in the text keys.
// With `narrow`, texts draw from two characters only: equal keys in every column, and texts
// that agree in all but their last compared position. With `tied_on_eight`, the texts of ten
// positions (symbol, company) share their first eight positions in runs of hundreds, so that
// the ninth position alone orders them. With `any_length`, a text's length byte is now and
// then anything up to 255 (which counts as the capacity).
class Generator {
 public:
  explicit Generator(std::uint32_t seed, bool narrow = false, bool tied_on_eight = false, bool any_length = false)
      : random_(seed), narrow_(narrow), tied_on_eight_(tied_on_eight), any_length_(any_length) {}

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

  // An answer to the column's search: for numbers a value, a bound or a range drawn from the
  // catalogue's own values (and some around them), now and then narrowing; for texts a short
  // run of the catalogue's characters, with a leading "&" or "&&" now and then. Only answers
  // the search takes (the number ones are checked by the search's own reading).
  std::string Answer(Field column) {
    const bool voltage = column == Field::Voltage;
    for (;;) {
      std::string answer = Below(3) == 0 ? "&" : "";
      if (IsText(column)) {
        if (Below(4) == 0) answer += "&";
        for (unsigned k = Below(3); k > 0; --k) answer.push_back(static_cast<char>(Pick<std::uint8_t>({'A', 'B', 'b', 0xA5, 0xFE})));
        return answer;
      }
      auto value = [&] {
        return voltage ? std::string(Pick<const char*>({"0", "1", "2", "300", "65535", "-1", "70000", "$12C"}))
                       : std::string(Pick<const char*>({"0", "1", "-1", "0.1", "2,5", "-2.5", "1e30", "-1e-30", "1e-38", "3"}));
      };
      switch (Below(6)) {
        case 0: answer += value(); break;
        case 1: answer += ">" + value(); break;
        case 2: answer += ">= " + value(); break;
        case 3: answer += "<" + value(); break;
        case 4: answer += "<=" + value(); break;
        default: answer += value() + ".." + value(); break;
      }
      if (order::NumberKey(column, answer)) return answer;
    }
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
    if (any_length_ && Below(3) == 0) field.length = static_cast<std::uint8_t>(Below(256));
    for (auto& c : field.chars) {
      c = narrow_ ? Pick<std::uint8_t>({'A', 0xFE}) : Pick<std::uint8_t>({'A', 'B', 'b', 0, 0xA5, 0xFE});
    }
    if (tied_on_eight_ && kCapacity == 10) {
      const std::uint8_t first = Pick<std::uint8_t>({'A', 0xFE});
      for (std::size_t k = 0; k < 8; ++k) field.chars[k] = k == 3 ? 'B' : first;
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
  bool tied_on_eight_;
  bool any_length_;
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

  // What the operation leaves (the file, then RecordBuffer) from records and buffer; with
  // unmapped, with the file's mapping refused. The mapping is the first file call of each
  // operation on an open catalogue after its count; failing it takes the unmapped path.
  std::string Left(const std::vector<TransistorRecord>& records, const TransistorRecord& buffer,
                   const std::function<void()>& operation, bool unmapped) {
    Restart();
    Open(records);
    store::RecordBuffer = buffer;
    if (unmapped) platform::fault::FailNthCall(2, platform::fault::Kind::kEio);
    EXPECT_EQ(RunBody(operation), script::kReturned);
    platform::fault::Disarm();
    return testing_support::ReadBytes() + Bytes(store::RecordBuffer);
  }
  // The search of column for the answer typed.
  static std::function<void()> Search(Field column, const char* answer) {
    return [=] {
      script::Type(answer);
      order::SearchColumn(column);
    };
  }

  void CompareAll(std::uint32_t seed, std::size_t n, bool unmapped, bool narrow = false, int searches = 2,
                  bool tied_on_eight = false, bool any_length = false) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(n) + " records" + (narrow ? ", narrow" : "") +
                 (tied_on_eight ? ", tied on eight" : "") + (any_length ? ", any length" : ""));
    Generator generate(seed, narrow, tied_on_eight, any_length);
    const std::vector<TransistorRecord> records = generate.Catalogue(n);
    for (Field column : store::kAllFields) {
      SCOPED_TRACE("column " + std::to_string(static_cast<int>(column)));
      Compare(records, generate.Noise(), [&] { order::SortByColumn(column); },
              [&](Model& m) { ModelSortByColumn(m, column); }, unmapped);
    }
    {
      SCOPED_TRACE("SortByMark");
      Compare(records, generate.Noise(), [] { order::SortByMark(); }, ModelSortByMark, unmapped);
    }
    for (Field column : store::kAllFields) {
      for (int k = 0; k < searches; ++k) {
        const std::string answer = generate.Answer(column);
        SCOPED_TRACE("search of column " + std::to_string(static_cast<int>(column)) + " for " + answer);
        const order::SearchKey key = IsText(column) ? order::TextKey(column, answer) : *order::NumberKey(column, answer);
        Compare(records, generate.Noise(),
                [&] {
                  script::Type(answer);
                  order::SearchColumn(column);
                },
                [&](Model& m) { ModelSearch(m, key); }, unmapped);
      }
    }
  }
};

TEST_F(DifferentialTest, SmallCatalogues) {
  for (std::size_t n : {0u, 1u, 2u, 3u}) {
    for (std::uint32_t seed = 1; seed <= 25; ++seed) {
      // The searches journal every change they make: a few seeds of them are enough here.
      CompareAll(seed * 100 + static_cast<std::uint32_t>(n), n, seed <= 5, false, seed <= 8 ? 1 : 0);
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

// Few records marked or found, scattered over more than a block: the move writes only the runs
// of records that change, the records between them as the file holds them, in calls of many
// runs each. Marked now and then side by side, in the front, as the first and the last record.
TEST_F(DifferentialTest, FewScatteredRecordsMovedToTheFront) {
  const std::size_t n = static_cast<std::size_t>(store::kBlockRecords) + 700;
  struct Pattern {
    const char* name;
    std::function<bool(std::size_t)> marked;
  };
  const Pattern patterns[] = {
      {"every 97th", [](std::size_t k) { return k % 97 == 5; }},
      {"pairs, the first and the last", [n](std::size_t k) { return k == 0 || k + 1 == n || k % 1000 == 1 || k % 1000 == 2; }},
      {"in the front and far behind it", [](std::size_t k) { return k == 3 || k == 7 || k == 16'000 || k == 16'500; }},
  };
  for (const Pattern& pattern : patterns) {
    SCOPED_TRACE(pattern.name);
    Generator generate(41, false, false, false);
    std::vector<TransistorRecord> records = generate.Catalogue(n);
    for (std::size_t k = 0; k < n; ++k) records[k].Mark = pattern.marked(k) ? 1 : 0;
    Compare(records, generate.Noise(), [] { order::SortByMark(); }, ModelSortByMark, true);
    if (HasFatalFailure()) return;
    // The search of a company only these records have, on a catalogue without marks.
    for (std::size_t k = 0; k < n; ++k) {
      records[k].Mark = 0;
      if (pattern.marked(k)) records[k].Company.Assign("QZX");
    }
    const order::SearchKey key = order::TextKey(Field::Company, "QZX");
    Compare(records, generate.Noise(),
            [] {
              script::Type("QZX");
              order::SearchColumn(Field::Company);
            },
            [&](Model& m) { ModelSearch(m, key); }, false);
    if (HasFatalFailure()) return;
  }
}

// Mark bytes other than 0 and 1 (a file written elsewhere): the move takes those marked 1 to
// the front and leaves the others where the plain pass leaves them, though it scans past them.
TEST_F(DifferentialTest, MarkBytesOtherThanZeroAndOne) {
  const std::uint8_t values[] = {0, 1, 2, 255, 1, 0, 7, 0, 0, 1};
  for (std::size_t n : {std::size_t{37}, static_cast<std::size_t>(store::kBlockRecords) + 300}) {
    for (bool unmapped : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + " records" + (unmapped ? ", unmapped" : ""));
      Generator generate(43, false, false, false);
      std::vector<TransistorRecord> records = generate.Catalogue(n);
      for (std::size_t k = 0; k < n; ++k) records[k].Mark = values[(k * 7 + k / 3) % std::size(values)];
      Compare(records, generate.Noise(), [] { order::SortByMark(); }, ModelSortByMark, unmapped);
      if (HasFatalFailure()) return;
    }
  }
}

// Symbols and companies tied on their first eight positions in runs of about a thousand: the
// sort orders those runs by the ninth position alone (a counting pass, not comparisons), and
// keys equal in all nine take the selection passes' order all the same.
TEST_F(DifferentialTest, TextsTiedOnTheirFirstEightPositions) {
  for (const auto& [seed, n, unmapped] : {std::tuple{31u, std::size_t{2100}, false}, std::tuple{32u, std::size_t{777}, true}}) {
    CompareAll(seed, n, unmapped, false, 1, true);
    if (HasFatalFailure()) return;
  }
}

// A catalogue of several of the batches in which the sort follows where records lie: a first
// key of more records than a batch (whose places it sorts), a last one of more (whose places
// it marks in a map), runs of keys of one record longer than a batch between them, and keys
// of tens of records, all at random places. Against the selection passes on the keys alone,
// which make the same swaps as the passes over the records (the transcription takes too long
// here).
TEST_F(DifferentialTest, KeysOfManyRecordsBeyondOneBatchOfTheSort) {
  std::vector<std::uint16_t> voltages;
  auto add = [&](std::uint16_t voltage, int times) {
    voltages.insert(voltages.end(), static_cast<std::size_t>(times), voltage);
  };
  add(1, 4200);
  for (int v = 100; v < 8100; ++v) add(static_cast<std::uint16_t>(v), 1);
  for (int v = 0; v < 30; ++v) add(static_cast<std::uint16_t>(20000 + v), 20);
  for (int v = 0; v < 5; ++v) add(static_cast<std::uint16_t>(30000 + v), 80);
  add(65535, 4300);
  std::mt19937 random(51);
  std::shuffle(voltages.begin(), voltages.end(), random);
  Generator generate(51, false, false, false);
  std::vector<TransistorRecord> records = generate.Catalogue(voltages.size());
  for (std::size_t k = 0; k < records.size(); ++k) records[k].SetVoltage(voltages[k]);
  auto passes_on_the_keys = [&](Model& m) {
    std::vector<std::uint16_t> keys = voltages;
    std::vector<std::size_t> at(keys.size());
    for (std::size_t k = 0; k < at.size(); ++k) at[k] = k;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      std::size_t smallest = i;
      for (std::size_t j = i + 1; j < keys.size(); ++j) {
        if (keys[j] < keys[smallest]) smallest = j;
      }
      std::swap(keys[i], keys[smallest]);
      std::swap(at[i], at[smallest]);
    }
    for (std::size_t k = 0; k < at.size(); ++k) m.file[k] = records[at[k]];
    m.buffer = m.file.back();  // the last pass's record, as the passes over the records leave it
  };
  Compare(records, generate.Noise(), [] { order::SortByColumn(Field::Voltage); }, passes_on_the_keys, false);
}

// Length bytes past the capacity count as the capacity, in the sort's keys (which never look
// at them) and in the search's scan of the counted characters.
TEST_F(DifferentialTest, TextsWithLengthBytesPastTheirCapacity) {
  for (std::uint32_t seed : {41u, 42u}) {
    CompareAll(seed, 300, false, seed == 42, 4, false, true);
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
    return Left(records, buffer, operation, unmapped);
  };
  const std::function<void()> operations[] = {[] { order::SortByColumn(Field::Symbol); },
                                              [] { order::SortByColumn(Field::Price); },
                                              [] { order::SortByMark(); },
                                              Search(Field::Symbol, "&A"),
                                              Search(Field::Price, "-1..1"),
                                              Search(Field::Voltage, "&>=2")};
  for (const auto& operation : operations) {
    const std::string mapped = run(operation, false);
    ASSERT_EQ(run(operation, true), mapped);
  }
}

// A large mapped file's marks and keys are read by a few threads at once, each a run of
// records of its own: the search, the move to the front and the sorts leave what the unmapped
// path leaves, which reads in order, for both kinds of test (a text's and a number's), a
// narrowing search, keys of text (with a ninth position, and many alike up to it), voltage and
// price, and the search for replacements.
TEST_F(DifferentialTest, ReadsOnThreadsGiveWhatTheReadInOrderGives) {
  Generator generate(23, false);
  // Three runs: the first, one between, the last.
  std::vector<TransistorRecord> records = generate.Catalogue(3 * order::kPartShare + 77);
  for (std::size_t k = 0; k < records.size(); ++k) records[k].Mark = k % 3 == 0 || k % 1000 == 1 ? 1 : 0;
  // A fifth of the symbols alike in their first eight characters: more than a quarter of a
  // thread's share of keys that only the ninth tells apart, a bucket no byte of the order splits.
  for (std::size_t k = 2; k < records.size(); k += 5) {
    const TransistorRecord alike = testing_support::Rec().Symbol("BC547XYZ" + std::string(1, static_cast<char>('A' + k % 7)));
    records[k].Symbol = alike.Symbol;
  }
  // A key of one record in that bucket, which the helper that splits it must mark alone.
  records[7].Symbol = TransistorRecord(testing_support::Rec().Symbol("BC547XY}")).Symbol;
  // Replaced by every record of its type with no negative value, all over the file.
  records[0] = testing_support::Rec().Symbol("Z0").Type(records[1].Type.Text()).Mark(1);
  // The first half and a block more in order by price, below every other record's: the sort by
  // price moves none of them, so the helpers that plan the first blocks find no change there.
  for (std::size_t k = 0; k < records.size() / 2 + store::kBlockRecords; ++k) {
    records[k].Price = *store::Real6::Encode(-1e9L + static_cast<long double>(k));
  }
  const TransistorRecord buffer = generate.Noise();
  auto run = [&](const std::function<void()>& operation, bool unmapped) {
    return Left(records, buffer, operation, unmapped);
  };
  const std::function<void()> operations[] = {[] { order::SortByMark(); },
                                              Search(Field::Symbol, "A"),
                                              Search(Field::Price, "-1..1"),
                                              Search(Field::Company, "&B"),
                                              [] { order::SortByColumn(Field::Symbol); },
                                              [] { order::SortByColumn(Field::Voltage); },
                                              [] { order::SortByColumn(Field::Price); },
                                              [] { order::FindReplacements(0); }};
  for (std::size_t k = 0; k < std::size(operations); ++k) {
    SCOPED_TRACE("operation " + std::to_string(k));
    const std::string mapped = run(operations[k], false);
    const std::string unmapped = run(operations[k], true);
    ASSERT_EQ(mapped.size(), unmapped.size());
    ASSERT_TRUE(mapped == unmapped);
    ASSERT_FALSE(mapped.substr(0, records.size() * 59) == CatalogueBytes(records)) << "the operation changed nothing";
    // Its undo puts back every record's own mark, which the threads kept for the journal.
    run(operations[k], false);
    EXPECT_EQ(RunBody([] { EXPECT_EQ(store::UndoLastChange().outcome, store::UndoOutcome::kDone); }), script::kReturned);
    ASSERT_TRUE(testing_support::ReadBytes() == CatalogueBytes(records));
  }
  // The hits a search reports, counted by the threads as they mark: the records it left marked.
  for (const bool unmapped : {false, true}) {
    std::int32_t hits = -1;
    run(
        [&] {
          script::Type("A");
          hits = order::SearchColumn(Field::Symbol);
        },
        unmapped);
    const std::string bytes = testing_support::ReadBytes();
    std::int32_t marked = 0;
    for (std::size_t k = 0; k < records.size(); ++k) {
      marked += bytes[k * store::kRecordSize + offsetof(TransistorRecord, Mark)] == 1 ? 1 : 0;
    }
    EXPECT_GT(marked, 0);
    EXPECT_EQ(hits, marked) << (unmapped ? "unmapped" : "mapped");
  }
}

// The transcription itself, on the cases whose outcome is known by hand.
TEST(DifferentialModel, KnownOrders) {
  auto symbol = [](const char* text) -> TransistorRecord { return testing_support::Rec().Symbol(text); };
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
