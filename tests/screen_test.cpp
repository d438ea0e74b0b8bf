// The screen cell writer, and the console window and prompt box that write into the same page.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/scripted.h"
#include "tests/support.h"
#include "ui/input.h"
#include "ui/prompt.h"
#include "ui/screen.h"

namespace {

namespace script = platform::script;

// Each test draws or types through the ui calls and then reads the page back cell by cell,
// character and attribute, from the scripted platform. The first fixture paints row 5 with a known
// pattern, so a stray or missing write shows up as a changed or surviving cell. The second clears
// the page and confines the console to a small window, where wrapping, scrolling and line input
// are followed. Keys and clicks must be queued before script::Run starts the code that reads them.
// A read that outlives the queue ends the run with kScriptEnded, which some tests use to look at a
// half-typed line.
class ScreenWriter : public testing_support::ProgramTest {
 protected:
  // Row 5 full of 'x' in attribute 7, so every cell a writer touches shows.
  void SetUp() override {
    ProgramTest::SetUp();
    ui::FillRect(1, 5, 80, 5, 'x', 7);
  }
};

enum class Align { kLeft, kRight, kCentred };

// One call and its result: text goes into columns left..right, both inclusive, so field must be
// exactly right - left + 1 characters long, blanks included.
struct AlignCase {
  Align align;
  int left, right;
  const char* text;
  const char* field;  // cells left..right afterwards
};

TEST_F(ScreenWriter, AlignedWritersFillExactlyTheirField) {
  // When the spare cells are odd in number, the extra blank goes to the right: "ab" in 10..14
  // leaves 3, so 1 before and 2 after. Text too long for its field loses its tail when
  // left-aligned or centred ("abc" of "abcde") but its head when right-aligned ("cde"). Empty text
  // still blanks the field.
  const AlignCase cases[] = {
      {Align::kCentred, 10, 14, "ab", " ab  "},
      {Align::kCentred, 10, 13, "abc", "abc "},
      {Align::kCentred, 10, 12, "abcde", "abc"},
      {Align::kCentred, 10, 14, "", "     "},
      {Align::kCentred, 10, 10, "a", "a"},
      {Align::kCentred, 10, 16, "abcd", " abcd  "},
      {Align::kRight, 10, 12, "abcde", "cde"},
      {Align::kRight, 10, 12, "a", "  a"},
      {Align::kRight, 10, 12, "", "   "},
      {Align::kLeft, 10, 12, "abcde", "abc"},
      {Align::kLeft, 10, 14, "ab", "ab   "},
      {Align::kLeft, 10, 12, "", "   "},
  };
  for (const AlignCase& c : cases) {
    // Repainted for each case, since the fields overlap and cells from the last case would hide a
    // writer that fails to fill its own.
    ui::FillRect(1, 5, 80, 5, 'x', 7);
    switch (c.align) {
      case Align::kLeft: ui::WriteLeft(c.left, 5, c.right, c.text, 0x1E); break;
      case Align::kRight: ui::WriteRight(c.left, 5, c.right, c.text, 0x1E); break;
      case Align::kCentred: ui::WriteCentred(c.left, 5, c.right, c.text, 0x1E); break;
    }
    const std::string field = c.field;
    EXPECT_EQ(script::RowText(5, c.left, c.right), field) << c.text;
    for (int column = c.left; column <= c.right; ++column) EXPECT_EQ(script::AttrAt(column, 5), 0x1E);
    // The neighbours on both sides must still hold the fixture's pattern, which catches a field
    // filled one cell too wide.
    EXPECT_EQ(script::CharAt(c.left - 1, 5), 'x') << c.text;
    EXPECT_EQ(script::CharAt(c.right + 1, 5), 'x') << c.text;
    EXPECT_EQ(script::AttrAt(c.right + 1, 5), 7) << c.text;
  }
}

TEST_F(ScreenWriter, OneBlankCentredOverTheRowBlanksIt) {
  // One blank in 80 columns leaves 79 to pad, 39 before and 40 after, so this single call clears
  // the whole row.
  ui::WriteCentred(1, 5, 80, " ", 15);
  EXPECT_EQ(script::RowText(5), std::string(80, ' '));
}

TEST_F(ScreenWriter, EmptyRangesWriteNothing) {
  // Each range ends just before it starts, by column (12..11) or by row (5..4). A loop that tests
  // its end only after the first cell would leave a mark at column 12.
  const std::function<void()> writes[] = {
      [] { ui::WriteLeft(12, 5, 11, "abc", 15); },
      [] { ui::WriteRight(12, 5, 11, "abc", 15); },
      [] { ui::WriteCentred(12, 5, 11, "abc", 15); },
      [] { ui::FillRect(12, 5, 11, 5, '#', 15); },
      [] { ui::FillRect(12, 5, 12, 4, '#', 15); },
      [] { ui::SetBackground(12, 5, 11, 5, 4); },
      [] { ui::SetBackground(12, 5, 12, 4, 4); },
  };
  for (const auto& write : writes) {
    write();
    EXPECT_EQ(script::RowText(5), std::string(80, 'x'));
    // ASSERT stops at the first wrong cell. The row is not repainted between writes, so going on
    // would report the same damage again for the later ones.
    for (int column = 1; column <= 80; ++column) ASSERT_EQ(script::AttrAt(column, 5), 7) << column;
  }
}

// Places off the page are skipped, not wrapped: column 81 of a row is no cell of the next,
// and nothing lands before the first row or past the last.
TEST_F(ScreenWriter, WritesOffThePageTouchOnlyTheCellsOnIt) {
  // Most of these would hit row 5 if the cell were computed as one running index over 80-column
  // rows: column 81 of row 4 would be column 1 of row 5, and column 0 of row 6 would be column 80
  // of row 5. Rows 0 and 26 probe the two ends of the page.
  const std::function<void()> writes[] = {
      [] { ui::PutCell(81, 4, '#', 15); },
      [] { ui::PutChar(0, 6, '#'); },
      [] { ui::PutCell(1, 0, '#', 15); },
      [] { ui::PutCell(80, 26, '#', 15); },
      [] { ui::FillRect(0, 0, 0, 25, '#', 15); },
      [] { ui::FillRect(81, 4, 90, 6, '#', 15); },
      [] { ui::SetBackground(81, 4, 81, 6, 4); },
      [] { ui::WriteLeft(76, 4, 84, "abcdefghi", 15); },
  };
  for (const auto& write : writes) {
    write();
    EXPECT_EQ(script::RowText(5), std::string(80, 'x'));
    for (int column = 1; column <= 80; ++column) ASSERT_EQ(script::AttrAt(column, 5), 7) << column;
  }
  // The nine-character field started at column 76, so five letters fit up to column 80 and "fghi"
  // is dropped.
  EXPECT_EQ(script::RowText(4, 76, 80), "abcde");
  EXPECT_EQ(script::RowText(6, 1, 2), "  ");
  ui::FillRect(79, 24, 82, 27, '#', 0x1E);  // the part on the page is written
  EXPECT_EQ(script::RowText(24, 78, 80), " ##");
  EXPECT_EQ(script::RowText(25, 78, 80), " ##");
  EXPECT_EQ(script::AttrAt(80, 25), 0x1E);
}

TEST_F(ScreenWriter, SetBackgroundKeepsCharacterForegroundAndBlink) {
  // The attribute byte holds blink in bit 7, background in bits 4 to 6 and foreground in bits 0 to
  // 3. With background 1, 0x8E becomes 0x9E (blink and foreground 14 kept), and 0x7F becomes 0x1F,
  // the old background 7 replaced rather than combined with the new one.
  ui::PutCell(3, 5, 'A', 0x8E);
  ui::PutCell(4, 5, 'B', 0x0F);
  ui::PutCell(5, 5, 'C', 0x7F);
  ui::SetBackground(3, 5, 5, 5, 1);
  EXPECT_EQ(script::AttrAt(3, 5), 0x9E);
  EXPECT_EQ(script::AttrAt(4, 5), 0x1F);
  EXPECT_EQ(script::AttrAt(5, 5), 0x1F);
  EXPECT_EQ(script::RowText(5, 3, 5), "ABC");
  EXPECT_EQ(script::AttrAt(6, 5), 7);
}

TEST_F(ScreenWriter, PutCharKeepsTheAttribute) {
  // A code below 32 must be stored as a character of the page, not acted on as a control code.
  ui::PutChar(7, 5, 30);
  EXPECT_EQ(script::CharAt(7, 5), 30);
  EXPECT_EQ(script::AttrAt(7, 5), 7);
}

TEST_F(ScreenWriter, FrameTwoColumnsWideHasOnlyCornersAndSides) {
  ui::FillRect(1, 1, 80, 25, 'x', 7);
  // With left and right in adjacent columns there is no room for a horizontal stroke, so the top
  // and bottom rows are two corners side by side. The cells around must stay 'x'.
  ui::DrawFrameBox(10, 3, 11, 6, 15);
  EXPECT_EQ(script::RowText(3, 9, 12), "x\xC9\xBBx");
  EXPECT_EQ(script::RowText(4, 9, 12), "x\xBA\xBAx");
  EXPECT_EQ(script::RowText(5, 9, 12), "x\xBA\xBAx");
  EXPECT_EQ(script::RowText(6, 9, 12), "x\xC8\xBCx");
  EXPECT_EQ(script::RowText(2, 9, 12), "xxxx");
  EXPECT_EQ(script::RowText(7, 9, 12), "xxxx");
  EXPECT_EQ(script::AttrAt(10, 4), 15);
  EXPECT_EQ(script::AttrAt(12, 4), 7);
}

TEST_F(ScreenWriter, PointerGuardRestoresWhatTheCallerHad) {
  ui::InitMouse();
  const std::function<void()> writes[] = {
      [] { ui::PutChar(1, 1, 'a'); },
      [] { ui::PutCell(1, 1, 'a', 15); },
      [] { ui::FillRect(1, 1, 3, 3, 'a', 15); },
      [] { ui::SetBackground(1, 1, 3, 3, 1); },
      [] { ui::WriteLeft(1, 1, 9, "abc", 15); },
      [] { ui::WriteRight(1, 1, 9, "abc", 15); },
      [] { ui::WriteCentred(1, 1, 9, "abc", 15); },
      [] { ui::DrawFrameBox(1, 1, 9, 4, 15); },
      [] { ui::ClearScreen(); },
  };
  // Every writer runs once with the pointer shown and once hidden, and must leave it as found.
  // Both the ui flag and the platform's own state are checked, as one could be restored without
  // the other.
  for (const auto& write : writes) {
    ui::ShowPointer();
    write();
    EXPECT_TRUE(ui::PointerShown);
    EXPECT_TRUE(script::PointerShown());
    ui::HidePointer();
    write();
    EXPECT_FALSE(ui::PointerShown);
    EXPECT_FALSE(script::PointerShown());
  }
}

// The console, confined to the prompt box's window as the start-up sets it.
class ConsoleWindow : public testing_support::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ui::ClearScreen();
    // The tests below spell this window out as columns 22 to 58 of rows 12 and 13, two rows of 37
    // cells; other values for these constants mean new literals there.
    ui::ConsoleSetWindow(ui::kWindowLeft, ui::kWindowTop, ui::kWindowRight, ui::kWindowBottom);
    ui::ConsoleSetForeground(15);
    ui::ConsoleSetBackground(0);
    ui::ConsoleClear();
  }
};

TEST_F(ConsoleWindow, PromptBoxFrameBlanksItsInterior) {
  // Painted first, so that blanks inside the frame prove the box cleared them and 'x' outside
  // proves it went no further.
  ui::FillRect(1, 1, 80, 25, 'x', 7);
  ui::OpenPromptBox();
  EXPECT_EQ(script::RowText(10, 19, 61), "x\xC9" + std::string(39, '\xCD') + "\xBBx");
  for (int row = 11; row <= 14; ++row) {
    EXPECT_EQ(script::RowText(row, 19, 61), "x\xBA" + std::string(39, ' ') + "\xBAx") << row;
  }
  EXPECT_EQ(script::RowText(15, 19, 61), "x\xC8" + std::string(39, '\xCD') + "\xBCx");
  for (int row = 10; row <= 15; ++row) {
    for (int column = 20; column <= 60; ++column) {
      if (row >= 12 && row <= 13 && column >= 22 && column <= 58) continue;  // the console's
      EXPECT_EQ(script::AttrAt(column, row), 15) << column << "," << row;
    }
  }
  EXPECT_EQ(script::RowText(9, 19, 61), std::string(43, 'x'));
}

// "A".."Z", "a".."z", "0".."9", repeated: n characters that tell their place.
std::string Letters(std::size_t n) {
  static const std::string kCycle =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string text;
  // The pattern repeats after 62 characters, more than a 37-cell row, so a row shifted or scrolled
  // wrongly does not compare equal.
  for (std::size_t i = 0; i < n; ++i) text.push_back(kCycle[i % kCycle.size()]);
  return text;
}

TEST_F(ConsoleWindow, TextWrapsIntoRow13AndScrollsPastItsEnd) {
  const std::string text = Letters(75);
  // 37 characters fill row 12 and the other 3 go to row 13, which leaves the cursor at column 25.
  ui::ConsoleWrite(text.substr(0, 40));
  EXPECT_EQ(script::RowText(12, 22, 58), text.substr(0, 37));
  EXPECT_EQ(script::RowText(13, 22, 24), text.substr(37, 3));
  EXPECT_EQ(script::CursorColumn(), 25);
  EXPECT_EQ(script::CursorRow(), 13);

  // Of the 35 characters left, 34 fill row 13 up to column 58. The 75th needs a new row, so the
  // window scrolls: characters 38 to 74 move up to row 12 and the last stands alone in row 13.
  ui::ConsoleWrite(text.substr(40));
  EXPECT_EQ(script::RowText(12, 22, 58), text.substr(37, 37));
  EXPECT_EQ(script::RowText(13, 22, 58), text.substr(74) + std::string(36, ' '));
  // Nothing outside the window moves.
  EXPECT_EQ(script::RowText(11), std::string(80, ' '));
  EXPECT_EQ(script::RowText(12, 1, 21), std::string(21, ' '));
  EXPECT_EQ(script::RowText(12, 59, 80), std::string(22, ' '));
  EXPECT_EQ(script::RowText(14), std::string(80, ' '));
  EXPECT_EQ(script::AttrAt(22, 13), 15);
}

TEST_F(ConsoleWindow, EnterOnTheLastRowScrollsTheWindow) {
  // Type queues the text with the Enter that ends the line, while Keys queues the characters
  // alone.
  script::Type("one");
  script::Type("two");
  std::string first, second;
  ASSERT_EQ(script::Run([&] {
              first = ui::ConsoleReadLine();
              second = ui::ConsoleReadLine();
            }),
            script::kReturned);
  EXPECT_EQ(first, "one");
  EXPECT_EQ(second, "two");
  // "two" was typed on row 13, and its Enter scrolled it up over "one", leaving row 13 blank with
  // the cursor at its start.
  EXPECT_EQ(script::RowText(12, 22, 58), "two" + std::string(34, ' '));
  EXPECT_EQ(script::RowText(13, 22, 58), std::string(37, ' '));
  EXPECT_EQ(script::CursorColumn(), 22);
  EXPECT_EQ(script::CursorRow(), 13);
}

TEST_F(ConsoleWindow, BackspaceRemovesTheLastCharacterAlsoAcrossTheWrap) {
  script::Key(8);  // on an empty line: nothing
  script::Keys("abc");
  script::Key(8);
  script::Type("d");
  const std::string long_line = Letters(38);
  // This line starts on row 13. Its 38th character wraps and scrolls, so 37 stand in row 12 and
  // one in row 13. The first backspace takes the one in row 13, the second must step back to
  // column 58 of row 12, and 'Z' lands there.
  script::Keys(long_line);
  script::Key(8);
  script::Key(8);
  script::Keys("Z");
  std::string line;
  ASSERT_EQ(script::Run([&] { line = ui::ConsoleReadLine(); }), script::kReturned);
  EXPECT_EQ(line, "abd");
  EXPECT_EQ(script::RowText(12, 22, 26), "abd  ");
  // The second line: started on row 13, wrapped and scrolled; then two characters taken back.
  EXPECT_EQ(script::Run([&] { line = ui::ConsoleReadLine(); }), script::kScriptEnded);
  EXPECT_EQ(script::RowText(12, 22, 58), long_line.substr(0, 36) + "Z");
  EXPECT_EQ(script::RowText(13, 22, 24), "   ");
}

TEST_F(ConsoleWindow, LineHoldsAtMost126Characters) {
  const std::string typed = Letters(130);
  script::Type(typed);
  std::string line;
  ASSERT_EQ(script::Run([&] { line = ui::ConsoleReadLine(); }), script::kReturned);
  // The last four characters are dropped, yet the Enter behind them still ends the line.
  EXPECT_EQ(line, typed.substr(0, 126));
}

TEST_F(ConsoleWindow, AnswerTypedBehindAPromptWrapsIntoRow13) {
  const std::string prompt = Letters(25);
  const std::string answer = "0123456789abcde";
  ui::ConsoleWrite(prompt);
  script::Keys(answer);
  // No Enter is queued, so the run ends inside the read and the answer is still on the page as
  // typed. The 25-character prompt leaves 12 cells in row 12, and "cde" goes on in row 13.
  EXPECT_EQ(script::Run([] { ui::ReadLineText(126); }), script::kScriptEnded);
  EXPECT_EQ(script::RowText(12, 22, 58), prompt + answer.substr(0, 12));
  EXPECT_EQ(script::RowText(13, 22, 25), "cde ");
}

TEST_F(ConsoleWindow, MessageGoesOnInRow13AndLeavesTheKeyPending) {
  const std::string message = "Problem z (o)tworzeniem pliku tranzyst.dat";
  script::Keys("q");
  ASSERT_EQ(script::Run([&] { ui::MessageBox(message); }), script::kReturned);
  // The 42 characters break at the cell, not at a word: 37 in row 12 and "t.dat" in row 13.
  EXPECT_EQ(script::RowText(12, 22, 58), message.substr(0, 37));
  EXPECT_EQ(script::RowText(13, 22, 58), message.substr(37) + std::string(32, ' '));
  EXPECT_EQ(script::RowText(11, 21, 59), std::string(39, ' '));
  EXPECT_TRUE(script::KeysPending());
}

TEST_F(ConsoleWindow, MessageEndsOnAClickAnywhere) {
  ui::InitMouse();
  script::Click(1, 1, 1);
  ASSERT_EQ(script::Run([] { ui::MessageBox("x"); }), script::kReturned);
  // The click lies outside the box and still ends the message; its place is left in
  // ui::SharedClick for the caller.
  EXPECT_EQ(ui::SharedClick.column, 1);
  EXPECT_EQ(ui::SharedClick.row, 1);
  EXPECT_FALSE(script::KeysPending());
}

TEST_F(ConsoleWindow, KeysTypedBeforeThePromptBoxDoNotReachTheAnswer) {
  // KeysAhead stands for keys already waiting when the box opens. They must be dropped before the
  // answer is read, or it would begin with "zz"; the keys from Type must survive.
  script::KeysAhead("zz");
  script::Type("ok");
  std::string answer;
  ASSERT_EQ(script::Run([&] {
              ui::OpenPromptBox();
              answer = ui::ReadLineText(10);
            }),
            script::kReturned);
  EXPECT_EQ(answer, "ok");
}

}  // namespace
