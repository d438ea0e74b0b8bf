// The number syntax of typed answers, and the line readers that feed it through the console.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "platform/scripted.h"
#include "store/record.h"
#include "tests/support.h"
#include "ui/input.h"
#include "ui/numbers.h"
#include "ui/prompt.h"

namespace {

namespace script = platform::script;
using testing_support::R6;

// The optional keeps a malformed word apart from a legal zero: "65536" gives 0, while "abc" gives
// no value at all.
struct IntegerCase {
  const char* word;
  std::optional<std::uint16_t> expected;  // nullopt: malformed
};

TEST(ParseIntegerWord, KeepsTheLow16BitsOfA32BitValue) {
  // The range is checked on 32 bits first, and only then is the value cut to 16. So "65536"
  // (0x10000) becomes 0 and "-1" (0xFFFFFFFF) becomes 65535, yet "2147483648" is refused. Hex
  // words go up to $FFFFFFFF, past the decimal limit.
  const IntegerCase cases[] = {
      {"17", 17},
      {"+65535", 65535},
      {"$1F", 31},
      {"$ff", 255},
      {"-1", 65535},
      {"65536", 0},
      {"-$1", 65535},
      {"0", 0},
      {"00000000000000000000000000000017", 17},
      {"2147483647", 0xFFFF},
      {"-2147483648", 0},
      {"$FFFFFFFF", 0xFFFF},
      {"$10001", 1},
      // Outside the 32-bit ranges.
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"$100000000", std::nullopt},
      // Not of the syntax.
      {"abc", std::nullopt},
      {"12a", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"-$", std::nullopt},
      {"$G", std::nullopt},
      {"1.5", std::nullopt},
      {"1,5", std::nullopt},
      {"+-1", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const IntegerCase& c : cases) {
    EXPECT_EQ(ui::ParseIntegerWord(c.word), c.expected) << c.word;
  }
}

// In rows with a nonzero error, expected is only a filler that the loop never compares.
struct RealCase {
  const char* word;
  long double expected;  // encoded as a Real6 for the comparison
  int error;
};

TEST(ParseRealWord, ReadsTheRealSyntaxIntoAReal6) {
  // Two limits meet here. An exponent beyond 4998 either way is malformed, even where the value
  // would merely vanish; within that limit, size decides: "1e4998" overflows, "1e-4998" and
  // "1e-45" quietly become 0. A lone point counts as zero, but "e5", with nothing before the
  // exponent, is malformed.
  const RealCase cases[] = {
      {"0.25", 0.25L, 0},
      {".5", 0.5L, 0},
      {"5.", 5.0L, 0},
      {"1e3", 1000.0L, 0},
      {"1E+3", 1000.0L, 0},
      {"-2.5", -2.5L, 0},
      {"+3", 3.0L, 0},
      {"0.1", 0.1L, 0},
      {"0.145", 0.145L, 0},
      {"123456789.123456789", 123456789.123456789L, 0},
      {"1e-45", 0.0L, 0},
      {".", 0.0L, 0},
      {"-.", 0.0L, 0},
      {"0e4998", 0.0L, 0},
      {"1e-4998", 0.0L, 0},
      {"1.7e38", 1.7e38L, 0},
      // Too large for a Real6.
      {"1e4998", 0, ui::kRealOverflow},
      {"1e39", 0, ui::kRealOverflow},
      {"-1.8e38", 0, ui::kRealOverflow},
      // Not of the syntax.
      {"e5", 0, ui::kMalformedNumber},
      {"1e4999", 0, ui::kMalformedNumber},
      {"1e-4999", 0, ui::kMalformedNumber},
      {"1e", 0, ui::kMalformedNumber},
      {"1e+", 0, ui::kMalformedNumber},
      {"+", 0, ui::kMalformedNumber},
      {"1.2.3", 0, ui::kMalformedNumber},
      {"12a", 0, ui::kMalformedNumber},
      {"$1F", 0, ui::kMalformedNumber},
      {"1,5,5", 0, ui::kMalformedNumber},
      {"1.5,5", 0, ui::kMalformedNumber},
  };
  for (const RealCase& c : cases) {
    const ui::ParsedReal parsed = ui::ParseRealWord(c.word);
    EXPECT_EQ(parsed.error, c.error) << c.word;
    if (c.error == 0) {
      // Both sides are Real6, so a fraction with no exact binary form, such as 0.1, must match in
      // its rounded form.
      EXPECT_EQ(parsed.value, R6(c.expected)) << c.word;
    }
  }
}

TEST(ParseRealWord, ReadsTheDecimalCommaAsThePoint) {
  const char* const pairs[][2] = {
      {"1,5", "1.5"}, {",25", ".25"}, {"3,", "3."}, {"-0,145", "-0.145"}, {"2,5e-3", "2.5e-3"},
  };
  for (const auto& pair : pairs) {
    const ui::ParsedReal with_comma = ui::ParseRealWord(pair[0]);
    const ui::ParsedReal with_point = ui::ParseRealWord(pair[1]);
    EXPECT_EQ(with_comma.error, 0) << pair[0];
    EXPECT_EQ(with_comma.value, with_point.value) << pair[0];
  }
  // The range check applies to the comma spelling too: 1.8e38 is just over what a Real6 holds,
  // where 1.7e38 still fits.
  EXPECT_EQ(ui::ParseRealWord("1,8e38").error, ui::kRealOverflow);
}

TEST(FirstWord, SkipsBlanksAndStopsAtTheNextBlankOrTheLimit) {
  EXPECT_EQ(ui::FirstWord("  17  ", 32), "17");
  EXPECT_EQ(ui::FirstWord("12 34", 32), "12");
  // Control bytes count as blanks, so the tab, the 0x01 and the space are all skipped before the
  // 5.
  EXPECT_EQ(ui::FirstWord("\t\x01 5", 32), "5");
  EXPECT_EQ(ui::FirstWord("    ", 32), "");
  EXPECT_EQ(ui::FirstWord("", 32), "");
  const std::string long_word(40, '7');
  EXPECT_EQ(ui::FirstWord(long_word, 32), long_word.substr(0, 32));
  // Bytes from 0x80 up belong to the word; compared as signed chars they would fall below the
  // space and end it after "a". The literal is split because the hex escape would otherwise take
  // in the "b".
  EXPECT_EQ(ui::FirstWord("a\xA5" "b c", 64), "a\xA5" "b");
}

// The line readers, typed into the prompt box's console window.
class LineReaders : public testing_support::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ui::ConsoleSetWindow(ui::kWindowLeft, ui::kWindowTop, ui::kWindowRight, ui::kWindowBottom);
    ui::ConsoleClear();
  }
};

// Type only queues keys; the reader takes them inside Run, so all the lines must be queued first.
TEST_F(LineReaders, IntegerSkipsBlankLinesAndDropsTheRestOfTheLine) {
  script::Type("");
  script::Type("   ");
  script::Type("  12 34");
  script::Type("99");
  ui::IntegerAnswer answer;
  EXPECT_EQ(script::Run([&] { answer = ui::ReadLineInteger(); }), script::kReturned);
  EXPECT_EQ(answer.error, 0);
  EXPECT_EQ(answer.value, 12);
  // The count is in keys, so anything left over from " 34" or its Enter would raise it.
  EXPECT_EQ(script::StepsLeft(), 3u);  // "99" and its Enter are still to come
}

// A bad word comes back as an error at once, without a second question, and its line is used up:
// the next reader starts on the next line.
TEST_F(LineReaders, NumberReadersReportTheErrorOfTheWord) {
  script::Type("1.5");
  script::Type("1e39");
  script::Type("1,25");
  ui::IntegerAnswer integer;
  ui::RealAnswer overflow;
  ui::RealAnswer comma;
  EXPECT_EQ(script::Run([&] {
              integer = ui::ReadLineInteger();
              overflow = ui::ReadLineReal();
              comma = ui::ReadLineReal();
            }),
            script::kReturned);
  EXPECT_EQ(integer.error, ui::kMalformedNumber);
  EXPECT_EQ(overflow.error, ui::kRealOverflow);
  EXPECT_EQ(comma.error, 0);
  EXPECT_EQ(comma.value, R6(1.25L));
}

TEST_F(LineReaders, TextIsCutToItsLengthAndKeepsItsBlanks) {
  script::Type("ABCDEFGHIJKLMN");
  script::Type("  ab  ");
  script::Type("");
  // Starting from "x" shows that the reader itself stored the empty text; unlike the number
  // readers, it takes an empty line as an answer.
  std::string cut, blanks, empty = "x";
  EXPECT_EQ(script::Run([&] {
              cut = ui::ReadLineText(10);
              blanks = ui::ReadLineText(10);
              empty = ui::ReadLineText(10);
            }),
            script::kReturned);
  // The cut-off "KLMN" must not turn up in the next answer, which the check on blanks confirms.
  EXPECT_EQ(cut, "ABCDEFGHIJ");
  EXPECT_EQ(blanks, "  ab  ");
  EXPECT_EQ(empty, "");
}

// Unlike the line readers, AskInteger keeps the error to itself and returns only once a word can
// be read.
TEST_F(LineReaders, UnreadableNumberRingsAndAsksAgainInAFreshBox) {
  script::Type("12x");
  script::Type("7");
  std::uint16_t value = 0;
  ASSERT_EQ(script::Run([&] { value = ui::AskInteger("nap:", ui::CursorUse::kOwn); }), script::kReturned);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(script::BellCount(), 1);
  // In code page 852 each letter is one byte, so the size is also the width on screen: 20
  // characters fill columns 22 to 41. The UTF-8 literal would be two bytes longer.
  const std::string shown = ui::Cp852("Błędna liczba! nap:7");
  EXPECT_EQ(script::RowText(12, 22, 21 + static_cast<int>(shown.size())), shown);
  EXPECT_FALSE(script::CursorVisible());
}

}  // namespace
