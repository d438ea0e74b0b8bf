// SortByColumn on small catalogues: the order it leaves, compared record by record (every byte,
// the leftovers past the lengths and the mark included), and the writes it makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "order/sort.h"
#include "tests/store_reset.h"
#include "tests/catalogue_fixture.h"

namespace {

using store::Field;
using store::Real6;
using store::TransistorRecord;
using testing_support::CatalogueBytes;
using testing_support::ReadCatalogue;
using testing_support::Rec;

// A symbol whose text is the first `length` characters of `stored`; the rest stays behind.
TransistorRecord SymbolWithLeftover(const std::string& stored, std::uint8_t length) {
  // The whole text is stored first and only the length byte is cut down afterwards, so the
  // characters past the new length stay in the field. With "BC548" and 4, the symbol reads as BC54
  // while the 8 remains in the fifth position, where a sort that ignores the length still meets
  // it.
  TransistorRecord r = Rec().Symbol(stored);
  r.Symbol.length = length;
  return r;
}

// Puts the six bytes into the price as given, with no number converted on the way, so a zero can
// carry other bytes that are not zero. The company only tells the record apart from the others.
TransistorRecord PriceBytes(const Real6& price, const std::string& company) {
  TransistorRecord r = Rec().Company(company);
  r.Price = price;
  return r;
}

TransistorRecord PlaceholderCompany() {
  TransistorRecord r{};
  // Every position of the field gets the placeholder byte, not just some counted part, because the
  // sort compares positions whatever the length says.
  r.Company.chars.fill(store::kPlaceholder);
  r.Company.length = 10;
  return r;
}

struct SortCase {
  const char* name;
  Field column;
  std::vector<TransistorRecord> records;
  // An entry gives the old index of the record now at that position: {2, 1, 0} means that
  // records[2] comes first and records[0] last.
  std::vector<int> expected;  // indices into records, in the order the sort leaves them
};

std::vector<SortCase> Cases() {
  // Stored text is one byte per character in code page 852, where ą is 165. That puts it behind z,
  // which is 122.
  const std::string a_ogonek = ui::Cp852("ą");
  const std::string z_dot = ui::Cp852("żółw");
  // A zero whose other bytes are all set, the sign bit too: still zero.
  const Real6 dirty_zero{{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  // Equal keys do not keep their file order. For B1, B2, A the first pass swaps A with B1, giving
  // A, B2, B1; the second finds B2 and B1 equal and swaps nothing, hence {2, 1, 0}. The cases on a
  // text's last position use the same swap. It brings ...IZ in front of ...IA, and only a sort
  // that treats the two as equal leaves them so. Without the short third record, {0, 1} would fit
  // both readings.
  return {
      {"B1 = B2 > A, text: pass 1 leaves B2 in front of B1",
       Field::Symbol,
       {Rec().Symbol("B").Company("1"), Rec().Symbol("B").Company("2"),
        Rec().Symbol("A")},
       {2, 1, 0}},
      {"B1 = B2 > A, voltage",
       Field::Voltage,
       {Rec().Voltage(5).Company("1"), Rec().Voltage(5).Company("2"),
        Rec().Voltage(3)},
       {2, 1, 0}},
      {"B1 = B2 > A, frequency",
       Field::Frequency,
       {Rec().Frequency(2.5L).Company("1"), Rec().Frequency(2.5L).Company("2"),
        Rec().Frequency(1)},
       {2, 1, 0}},
      // The last position of a text never takes part; the one before it does.
      {"symbols differing in the tenth character are equal",
       Field::Symbol,
       {Rec().Symbol("ABCDEFGHIA"), Rec().Symbol("ABCDEFGHIZ"), Rec().Symbol("A")},
       {2, 1, 0}},
      {"symbols differing in the ninth character are not",
       Field::Symbol,
       {Rec().Symbol("ABCDEFGHZ"), Rec().Symbol("ABCDEFGHA")},
       {1, 0}},
      {"types differing in the third character are equal",
       Field::Type,
       {Rec().Type("NPA"), Rec().Type("NPZ"), Rec().Type("A")},
       {2, 1, 0}},
      {"types differing in the second character are not",
       Field::Type,
       {Rec().Type("NZ"), Rec().Type("NA")},
       {1, 0}},
      {"packages differing in the fifth character are equal",
       Field::Package,
       {Rec().Package("TO92A"), Rec().Package("TO92Z"), Rec().Package("A")},
       {2, 1, 0}},
      {"packages differing in the fourth character are not",
       Field::Package,
       {Rec().Package("TO9Z"), Rec().Package("TO9A")},
       {1, 0}},
      {"companies differing in the tenth character are equal",
       Field::Company,
       {Rec().Company("ABCDEFGHIA"), Rec().Company("ABCDEFGHIZ"), Rec().Company("A")},
       {2, 1, 0}},
      {"companies differing in the ninth character are not",
       Field::Company,
       {Rec().Company("ABCDEFGHZ"), Rec().Company("ABCDEFGHA")},
       {1, 0}},
      {"BC54 holding 8 behind its length sorts after BC547",
       Field::Symbol,
       {SymbolWithLeftover("BC548", 4), Rec().Symbol("BC547")},
       {1, 0}},
      {"BC54 holding 0 behind its length sorts before BC547",
       Field::Symbol,
       {Rec().Symbol("BC547"), Rec().Symbol("BC54")},
       {1, 0}},
      {"the length byte takes no part",
       Field::Symbol,
       {SymbolWithLeftover("BC547", 5), SymbolWithLeftover("BC547", 2)},
       {0, 1}},
      {"capitals before small letters, Polish letters after ASCII",
       Field::Symbol,
       {Rec().Symbol(a_ogonek), Rec().Symbol("b"), Rec().Symbol("z"),
        Rec().Symbol("B"), Rec().Symbol("Z")},
       {3, 4, 1, 2, 0}},
      {"runs of 254 after letters, digits and punctuation",
       Field::Company,
       {PlaceholderCompany(), Rec().Company(z_dot), Rec().Company("~"),
        Rec().Company("9")},
       {3, 2, 1, 0}},
      {"a zero current before every positive one",
       Field::Current,
       {Rec().Current(5), Rec().Current(0), Rec().Current(0.001L)},
       {1, 2, 0}},
      {"a negative price before zero, zero whatever its other bytes",
       Field::Price,
       {PriceBytes(dirty_zero, "z"), Rec().Price(2), Rec().Price(-1.5L),
        Rec().Price(-3)},
       {3, 2, 0, 1}},
      {"powers by value over the whole exponent range",
       Field::Power,
       {Rec().Power(1e30L), Rec().Power(1e-30L), Rec().Power(-1e30L),
        Rec().Power(1)},
       {2, 1, 3, 0}},
      {"a voltage stored from -1 (65535) last",
       Field::Voltage,
       {Rec().Voltage(65535), Rec().Voltage(2), Rec().Voltage(300)},
       {1, 2, 0}},
      {"marks travel with their records",
       Field::Symbol,
       {Rec().Symbol("C").Mark(1), Rec().Symbol("A"), Rec().Symbol("B").Mark(1)},
       {1, 2, 0}},
  };
}

class SortTest : public testing_support::CatalogueTest {};

TEST_F(SortTest, LeavesTheOrderOfTheSelectionPasses) {
  for (const SortCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // All cases run inside one test, so the fixture is set up only once and the store has to be
    // reset here before the next catalogue is opened.
    store::ResetStore();
    Open(c.records);
    ASSERT_EQ(RunBody([&] { order::SortByColumn(c.column); }), platform::script::kReturned);
    std::vector<TransistorRecord> sorted = ReadCatalogue();
    // This must stop the test on a mismatch, since the loop below uses positions of the sorted
    // file to index c.expected.
    ASSERT_EQ(sorted.size(), c.expected.size());
    for (std::size_t k = 0; k < sorted.size(); ++k) {
      // Whole records are compared, not just the sorted column, so records with equal keys are
      // told apart by their other fields, and a lost mark or leftover byte shows up.
      EXPECT_EQ(testing_support::Bytes(sorted[k]),
                testing_support::Bytes(c.records[static_cast<std::size_t>(c.expected[k])]))
          << "position " << k;
    }
  }
}

TEST_F(SortTest, EmptyFileIsLeftUntouchedByEverySort) {
  for (Field column : store::kAllFields) {
    SCOPED_TRACE(static_cast<int>(column));
    // Zero writes is a stronger demand than an unchanged file, which a sort writing back the same
    // bytes would also leave.
    EXPECT_EQ(CountWrites("", [&] { order::SortByColumn(column); }), 0);
    EXPECT_EQ(testing_support::ReadBytes(), "");
  }
}

// One record: a text sort has no pass at all; a number sort's one pass leaves the record in
// its place, so it writes nothing either.
TEST_F(SortTest, SingleRecordIsLeftAsItWas) {
  // The record is filled with bytes that a careless rewrite would lose: "47B" behind a symbol of
  // length 3, a mark, and a price that is zero by its first byte but has five other bytes set.
  TransistorRecord one = SymbolWithLeftover("BC547B", 3);
  one.Mark = 1;
  one.Price = Real6{{0x00, 0x12, 0x34, 0x56, 0x78, 0x9A}};
  // Taken once before the loop, these bytes are both the starting file for every column and what
  // must still be there after its sort.
  const std::string bytes = CatalogueBytes({one});
  for (Field column : store::kAllFields) {
    SCOPED_TRACE(static_cast<int>(column));
    EXPECT_EQ(CountWrites(bytes, [&] { order::SortByColumn(column); }), 0);
    EXPECT_EQ(testing_support::ReadBytes(), bytes);
  }
}

}  // namespace
