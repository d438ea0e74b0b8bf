// Number formats, record rows, the whole table screen and scrolling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scripted.h"
#include "store/catalogue.h"
#include "store/record.h"
#include "tests/support.h"
#include "ui/prompt.h"
#include "ui/screen.h"
#include "view/table.h"

namespace {

namespace script = platform::script;
using testing_support::Rec;
using testing_support::R6;

// The width is a minimum: a shorter number is padded on the left, while 65535 in width 4 comes
// back as all five characters. Cutting to the cells is left to the row drawing, tested further
// down.
TEST(FormatInteger, RightJustifiesAndNeverCuts) {
  EXPECT_EQ(view::FormatInteger(45, 4), "  45");
  EXPECT_EQ(view::FormatInteger(0, 4), "   0");
  EXPECT_EQ(view::FormatInteger(9999, 4), "9999");
  EXPECT_EQ(view::FormatInteger(65535, 4), "65535");
}

// One call of FormatFixed and the exact text it must return, padding included. The width is a
// minimum here too, so the text may be longer than it.
struct FixedCase {
  long double value;
  int width, decimals;
  const char* text;
};

TEST(FormatFixed, RoundsHalfAwayFromZeroOnEighteenDigits) {
  // Binary fractions such as 0.0625 and 0.125 are stored exactly, so they are true ties: 0.0625 to
  // three decimals is 62.5 thousandths and must give 0.063. The scientific form counts a blank or
  // minus for the sign among its 26 characters, so width 30 adds four more blanks before 1.5e37.
  const FixedCase cases[] = {
      {0.0625L, 6, 3, " 0.063"},
      {-0.0625L, 6, 3, "-0.063"},
      {0.125L, 5, 2, " 0.13"},
      {2.5L, 5, 0, "    3"},
      {-2.5L, 5, 0, "   -3"},
      {0.5L, 5, 0, "    1"},
      {0.4L, 5, 0, "    0"},
      {0.05L, 5, 0, "    0"},
      // A typed 0.145 is stored just below it.
      {R6(0.145L).Decode(), 5, 2, " 0.14"},
      // In extended precision 99.995 is 99.995 to eighteen digits.
      {99.995L, 5, 2, "100.00"},
      {0.9996L, 6, 3, " 1.000"},
      {9.99996L, 8, 4, " 10.0000"},
      {0.1L, 6, 3, " 0.100"},
      {0.5L, 8, 4, "  0.5000"},
      {300.0L, 5, 0, "  300"},
      {0.0L, 5, 2, " 0.00"},
      {1e-30L, 5, 2, " 0.00"},
      // The sign stays when the magnitude rounds to zero.
      {-0.001L, 5, 2, "-0.00"},
      {-0.004L, 6, 3, "-0.004"},
      {-1.5L, 5, 2, "-1.50"},
      {1000.0L, 8, 4, "1000.0000"},
      {1e6L, 5, 2, "1000000.00"},
      {123456.0L, 0, 0, "123456"},
      {9.99e35L, 5, 2, "999000000000000000000000000000000000.00"},
      // From 10^36 on: the scientific form of 26 characters, whatever the decimals.
      {1e36L, 5, 2, " 1.00000000000000000E+0036"},
      {-1e36L, 8, 4, "-1.00000000000000000E+0036"},
      {1.5e37L, 30, 0, "     1.50000000000000000E+0037"},
      {1.7e38L, 5, 0, " 1.70000000000000000E+0038"},
  };
  for (const FixedCase& c : cases) {
    EXPECT_EQ(view::FormatFixed(c.value, c.width, c.decimals), c.text)
        << static_cast<double>(c.value) << " " << c.width << ":" << c.decimals;
  }
}

// The mantissa has 40 bits and multiplying by up to 10^4 brings it to less than 54, so 128 bits
// leave ample room for the shifts in ExactFixed. The __extension__ keyword keeps pedantic builds
// quiet about the non-standard type.
__extension__ typedef unsigned __int128 Wide;

// The stored value M x 2^E rounded exactly to the decimals, half away from zero: a plain
// transcription of the rounding rule on the exact binary value.
std::string ExactFixed(const store::Real6& r, int width, int decimals) {
  // Bytes 5 down to 1 form the fraction, byte 5 being the most significant. Its top bit is the
  // sign, so it is masked out here and read again when the text is built.
  std::uint64_t m = 0;
  for (int i = 5; i >= 1; --i) m = (m << 8) | (i == 5 ? (r.bytes[5] & 0x7Fu) : r.bytes[static_cast<std::size_t>(i)]);
  // The leading one of the mantissa is not stored and is put back at bit 39.
  const Wide mantissa = (Wide{1} << 39) | m;
  // Byte 0 is the exponent with a bias of 129, and the further 39 makes the mantissa a whole
  // number. For 1.0 the byte is 129, so the mantissa 2^39 goes with an exponent of -39.
  const int exponent = r.bytes[0] - 129 - 39;
  Wide scaled = mantissa;
  // Scaling by 10 for each decimal turns the task into rounding to a whole number, with no
  // floating point that could add an error of its own.
  for (int k = 0; k < decimals; ++k) scaled *= 10;
  Wide rounded;
  if (exponent >= 0) {
    // The value is already whole, so there is nothing to round.
    rounded = scaled << exponent;
  } else if (-exponent >= 120) {
    // With the few decimals used here the scaled mantissa is far below half of 2^120, so the
    // result is zero. The branch also keeps the shifts below smaller than the 128 bits of the
    // type.
    rounded = 0;
  } else {
    const int s = -exponent;
    const Wide q = scaled >> s;
    const Wide rem = scaled - (q << s);
    // The remainder is compared with half of 2^s, and a tie goes up; as the sign is kept apart, up
    // means away from zero. For 2.5 with no decimals s is 38, q is 2 and rem is exactly 2^37, so
    // the result is 3.
    rounded = q + (rem >= (Wide{1} << (s - 1)) ? 1 : 0);
  }
  std::string digits;
  // The loop body runs at least once, so a zero still gives the digit 0.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rounded % 10)));
    rounded /= 10;
  } while (rounded != 0);
  // Leaves at least one digit before the point: 0.0625 to three decimals gives 63, which is padded
  // to 0063 and printed as 0.063.
  if (digits.size() < static_cast<std::size_t>(decimals) + 1) {
    digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
  }
  // The sign comes from the stored bit, not from the rounded number, so a small negative value
  // gives -0.00.
  std::string text = (r.bytes[5] & 0x80) ? "-" : "";
  text += digits.substr(0, digits.size() - static_cast<std::size_t>(decimals));
  if (decimals > 0) text += "." + digits.substr(digits.size() - static_cast<std::size_t>(decimals));
  if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return text;
}

TEST(FormatFixed, AgreesWithExactRoundingOfStoredValues) {
  // A fixed seed makes each run test the same values, so a failure can be repeated. It must not be
  // zero, because the shifts and exclusive ors below would then yield zero for ever.
  std::uint64_t seed = 0x9E3779B97F4A7C15u;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  const int decimal_counts[] = {0, 2, 3, 4};
  for (int i = 0; i < 20000; ++i) {
    store::Real6 r;
    const std::uint64_t bits = next();
    // Bits 8 to 47 fill the five bytes, sign bit included, so negative values are covered as well.
    for (std::size_t k = 1; k <= 5; ++k) r.bytes[k] = static_cast<std::uint8_t>(bits >> (8 * k));
    // 2^-24 .. 2^46: below 10^14, where eighteen digits hold every decimal shown.
    r.bytes[0] = static_cast<std::uint8_t>(129 - 24 + static_cast<int>(next() % 70));
    const int decimals = decimal_counts[i % 4];
    // Both sides start from the same stored bytes, so a difference lies in the formatting or in
    // Decode, not in how a decimal literal was converted.
    ASSERT_EQ(view::FormatFixed(r.Decode(), 8, decimals), ExactFixed(r, 8, decimals))
        << static_cast<double>(r.Decode()) << " with " << decimals;
  }
  // Values just off a half, where rounding the stored value matters.
  for (long double v : {0.145L, 0.155L, 1.005L, 2.675L, 0.0005L, 0.00015L, 1234.5L, 99.995L}) {
    for (int decimals : decimal_counts) {
      const store::Real6 r = R6(v);
      EXPECT_EQ(view::FormatFixed(r.Decode(), 8, decimals), ExactFixed(r, 8, decimals))
          << static_cast<double>(v) << " with " << decimals;
    }
  }
}

// Record rows are drawn on a cleared screen, so every cell a row does not own shows 15.
class TableScreen : public testing_support::ProgramTest {
 protected:
  // The base class must set up first; clearing afterwards gives the blank cells of attribute 15
  // that the row checks count on.
  void SetUp() override {
    ProgramTest::SetUp();
    ui::ClearScreen();
  }

  // Cells first..last of the row hold the text, in the attribute.
  static void ExpectCells(int row, int first, const std::string& text, std::uint8_t attribute) {
    // Columns count from 1. Both sides are compared as unsigned bytes, since a plain char may be
    // signed and 0xFE would then never match.
    for (std::size_t k = 0; k < text.size(); ++k) {
      const int column = first + static_cast<int>(k);
      EXPECT_EQ(script::CharAt(column, row), static_cast<std::uint8_t>(text[k]))
          << "column " << column << " row " << row;
      EXPECT_EQ(script::AttrAt(column, row), attribute) << "column " << column << " row " << row;
    }
  }

  // The whole row of 80 cells: a blank line with the given texts laid over it.
  struct Piece {
    int first;
    std::string text;
  };
  // Cells not covered by a piece must be blank, so stray output between columns fails too. A piece
  // has to end by column 80, or the line would grow past the row. Columns 79 and 80 are expected
  // in 15 whatever the attribute of the record.
  static void ExpectRow(int row, const std::vector<Piece>& pieces, std::uint8_t attribute) {
    std::string line(80, ' ');
    for (const Piece& p : pieces) line.replace(static_cast<std::size_t>(p.first - 1), p.text.size(), p.text);
    ExpectCells(row, 1, line.substr(0, 78), attribute);
    ExpectCells(row, 79, line.substr(78), 15);
  }
};

const std::string kSquare = "\xFE";
std::string Squares(int n) { return std::string(static_cast<std::size_t>(n), '\xFE'); }

Rec Bc547b() {
  return Rec().Symbol("BC547B").Type("NPN").Voltage(45).Current(0.1L).Power(0.5L).Frequency(300.0L)
      .Package("TO-92").Price(0.25L).Company("ABC");
}

TEST_F(TableScreen, RecordRowPutsEveryValueInItsCells) {
  view::DrawRecordRow(Bc547b(), 3);
  ExpectRow(3,
            {{1, "BC547B"},
             {14, "NPN"},
             {23, "45"},
             {29, "0.100"},
             {37, "0.500"},  // "  0.5000" cut to the seven cells of the power column
             {46, "300"},
             {52, "TO-92"},
             {63, "0.25"},
             {71, "ABC"}},
            15);
}

// A zero number fills all the cells of its column with squares, whereas empty texts stay blank:
// the choice is made for numbers only.
TEST_F(TableScreen, ZeroNumbersShowPlaceholdersAndTextsStayAsStored) {
  view::DrawRecordRow(Rec(), 5);
  ExpectRow(5, {{20, Squares(5)}, {27, Squares(7)}, {35, Squares(7)}, {43, Squares(7)}, {58, Squares(9)}},
            15);
  // A text stored as a run of placeholders (left empty when added) shows as that run.
  store::TransistorRecord r = Rec().Voltage(1).Current(1).Power(1).Frequency(1).Price(1);
  r.Symbol.Assign(Squares(10));
  view::DrawRecordRow(r, 6);
  ExpectCells(6, 1, Squares(10) + " ", 15);
}

TEST_F(TableScreen, ValuesTooLongForTheirCellsAreCutByTheWriters) {
  Rec fields = Bc547b();
  // The two long reals are cut at opposite ends: power keeps its first seven characters, price its
  // last nine.
  fields.Voltage(12345).Power(1000.0L).Price(1e6L).Frequency(0.4L);
  view::DrawRecordRow(fields, 7);
  ExpectCells(7, 19, " 12345  ", 15);
  ExpectCells(7, 35, "1000.00", 15);     // "1000.0000": the last decimals are lost
  ExpectCells(7, 58, "000000.00", 15);   // "1000000.00": the leading digit is lost
  ExpectCells(7, 42, "      0  ", 15);   // not zero, so no placeholder

  view::DrawRecordRow(fields.Price(-1.5L), 8);
  ExpectCells(8, 58, "    -1.50", 15);
}

TEST_F(TableScreen, MarkedRowIsYellowAcrossColumns1To78) {
  // Row 23 is the last one the table uses for records.
  view::DrawRecordRow(Bc547b().Mark(1), 23);
  for (int column = 1; column <= 78; ++column) EXPECT_EQ(script::AttrAt(column, 23), 14) << column;
  EXPECT_EQ(script::AttrAt(79, 23), 15);
  EXPECT_EQ(script::AttrAt(80, 23), 15);
}

// The fixed rows of the table screen.
void ExpectFrameRows() {
  EXPECT_EQ(script::RowText(1), std::string(9, ' ') + "WYSZUKAJ" + std::string(19, ' ') + "DOPISZ" +
                                    std::string(21, ' ') + "KONIEC" + std::string(11, ' '));
  for (int column = 1; column <= 80; ++column) EXPECT_EQ(script::AttrAt(column, 1), 3) << column;
  // Each title centred in its cells, an odd blank going to the right.
  EXPECT_EQ(script::RowText(2), ui::Cp852("  SYMBOL   " "  TYP  " "  NAP.  " "  PRĄD  " "  MOC  "
                                          " CZĘST.  " " OBUD. " "  CENA   " "   FIRMA    ") +
                                    " \x1E");
  // The nine titles fill columns 1 to 78 exactly, which leaves column 79 blank and column 80 for
  // the arrow.
  for (int column = 1; column <= 78; ++column) EXPECT_EQ(script::AttrAt(column, 2), 2) << column;
  EXPECT_EQ(script::AttrAt(79, 2), 15);
  EXPECT_EQ(script::AttrAt(80, 2), 15);
  EXPECT_EQ(script::RowText(25), "STRONA INFORMACYJNA " + std::string(16, ' ') + "SORTOWANIE WG ZAZNACZENIA" +
                                     std::string(16, ' ') + "  \x1F");
  for (int column = 1; column <= 77; ++column) EXPECT_EQ(script::AttrAt(column, 25), 14) << column;
  for (int column = 78; column <= 80; ++column) EXPECT_EQ(script::AttrAt(column, 25), 15) << column;
}

// Symbols run from T00, so a row tells which record it shows; two digits keep them three
// characters long up to 100 records. The file is written before it is opened.
void WriteNumberedCatalogue(int count) {
  std::vector<store::TransistorRecord> records;
  for (int i = 0; i < count; ++i) {
    char symbol[16];
    std::snprintf(symbol, sizeof symbol, "T%02d", i);
    records.push_back(Rec().Symbol(symbol).Type("NPN").Voltage(static_cast<std::uint16_t>(i + 1))
        .Current(1).Power(1).Frequency(1).Package("TO-3").Price(1).Company("X"));
  }
  testing_support::WriteCatalogue(records);
  testing_support::OpenForTest();
}

TEST_F(TableScreen, EmptyFileShowsOnlyTheFixedRows) {
  WriteNumberedCatalogue(0);
  view::DrawTable();
  ExpectFrameRows();
  for (int row = 3; row <= 24; ++row) {
    EXPECT_EQ(script::RowText(row), std::string(80, ' ')) << row;
    for (int column = 1; column <= 80; ++column) EXPECT_EQ(script::AttrAt(column, row), 15);
  }
  EXPECT_EQ(store::RecordBuffer.Symbol.length, 0);
}

TEST_F(TableScreen, ThirtyRecordsFillTwentyOneRowsFromTopIndex) {
  WriteNumberedCatalogue(30);
  view::DrawTable();
  ExpectFrameRows();
  // Row 3 shows the record at TopIndex, so row r holds record r - 3 here, and row 23 holds T20.
  for (int row = 3; row <= 23; ++row) {
    char symbol[16];
    std::snprintf(symbol, sizeof symbol, "T%02d", row - 3);
    EXPECT_EQ(script::RowText(row, 1, 4), std::string(symbol) + " ") << row;
  }
  EXPECT_EQ(script::RowText(24), std::string(80, ' '));
  EXPECT_EQ(store::RecordBuffer.Symbol.Text(), "T20");  // the last record drawn

  // The second draw goes over a full screen, so the blank rows also prove that the earlier records
  // are erased.
  view::TopIndex = 29;
  view::DrawTable();
  EXPECT_EQ(script::RowText(3, 1, 4), "T29 ");
  for (int row = 4; row <= 24; ++row) EXPECT_EQ(script::RowText(row), std::string(80, ' ')) << row;
}

TEST_F(TableScreen, TopIndexAtTheEndDrawsNoRecordAndKeepsTheBuffer) {
  WriteNumberedCatalogue(5);
  // Set after the catalogue is opened, so that only DrawTable could replace the text.
  store::RecordBuffer.Symbol.Assign("KEPT");
  view::TopIndex = 5;
  view::DrawTable();
  for (int row = 3; row <= 24; ++row) EXPECT_EQ(script::RowText(row), std::string(80, ' ')) << row;
  EXPECT_EQ(store::RecordBuffer.Symbol.Text(), "KEPT");
}

TEST_F(TableScreen, TailShorterThanARecordIsNeverRead) {
  // One whole record followed by 30 stray bytes: if the tail were taken for a record, row 4 would
  // not be blank.
  std::string bytes = testing_support::Bytes(Bc547b()) + std::string(30, 'z');
  testing_support::WriteBytes(bytes);
  testing_support::OpenForTest();
  view::DrawTable();
  EXPECT_EQ(script::RowText(3, 1, 6), "BC547B");
  EXPECT_EQ(script::RowText(4), std::string(80, ' '));
}

struct ScrollCase {
  int records;
  std::int32_t top;
  bool down;  // else up
  std::int32_t expected;
};

TEST_F(TableScreen, ScrollingStaysWithinTheRecords) {
  // Down moves only while another record follows: 28 of 30 goes to 29, and 29 stays. Up stops at
  // 0. A start at 5 of 5, one past the last record, stays there going down and returns to 4 going
  // up.
  const ScrollCase cases[] = {
      {0, 0, true, 0},   {0, 0, false, 0}, {1, 0, true, 0},    {1, 0, false, 0},
      {5, 5, true, 5},   {5, 5, false, 4}, {30, 0, true, 1},   {30, 28, true, 29},
      {30, 29, true, 29}, {30, 1, false, 0}, {30, 29, false, 28},
  };
  for (const ScrollCase& c : cases) {
    // Each case starts from a fresh state, and TopIndex is set only after the new catalogue is
    // open.
    testing_support::ResetAll();
    WriteNumberedCatalogue(c.records);
    view::TopIndex = c.top;
    if (c.down) {
      view::ScrollDown();
    } else {
      view::ScrollUp();
    }
    EXPECT_EQ(view::TopIndex, c.expected) << c.records << " records, from " << c.top << (c.down ? " down" : " up");
  }
}

}  // namespace
