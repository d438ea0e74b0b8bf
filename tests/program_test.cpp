// The whole program on the scripted host: start-up, the pages, the dispatch of clicks, the end
// command, the run-time error exit and the break key.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell.h"
#include "platform/fault.h"
#include "platform/scripted.h"
#include "store/catalogue.h"
#include "store/journal.h"
#include "tests/support.h"
#include "ui/prompt.h"
#include "view/table.h"

namespace {

namespace script = platform::script;
namespace fault = platform::fault;
using testing_support::Rec;

int RunProgram() { return script::Run([] { app::Run(); }); }

std::string Padded(const std::string& text, std::size_t width = 80) {
  return text + std::string(width - text.size(), ' ');
}

std::string Centred(const std::string& text) {
  const std::size_t d = 80 - text.size();
  return std::string(d / 2, ' ') + text + std::string(d - d / 2, ' ');
}

bool InfoPageShown() { return script::RowText(1) == Centred("INFORMACJE O PROGRAMIE"); }
bool TableShown() { return script::RowText(25, 1, 19) == "STRONA INFORMACYJNA"; }

class Program : public testing_support::ProgramTest {
 protected:
  // Records "T00", "T01", ...; those in marked are marked.
  static void WriteRecords(int count, const std::vector<int>& marked = {}) {
    std::vector<store::TransistorRecord> records;
    for (int i = 0; i < count; ++i) {
      char symbol[16];
      std::snprintf(symbol, sizeof symbol, "T%02d", i);
      store::TransistorRecord r = Rec().Symbol(symbol).Type("NPN").Voltage(10).Current(1).Power(1)
          .Frequency(1).Package("TO-3").Price(1).Company("X");
      for (int m : marked) r.Mark = m == i ? 1 : r.Mark;
      records.push_back(r);
    }
    testing_support::WriteCatalogue(records);
  }
  // Past the title page and the information page, to the table.
  static void ToTable() {
    script::Key(' ');
    script::Key(' ');
  }
};

struct TitleCell {
  int column, row;
  std::uint8_t attribute;
};

TEST_F(Program, StartUpRingsOnceAndShowsTheTitlePictureWithTheCursorAndPointerHidden) {
  script::KeysAhead("k");  // dropped by the title page, which then waits
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  EXPECT_FALSE(script::KeysPending());
  EXPECT_EQ(script::BellCount(), 1);
  EXPECT_FALSE(script::CursorVisible());
  EXPECT_TRUE(script::CapsLock());
  EXPECT_FALSE(script::PointerShown());
  const TitleCell cells[] = {
      {1, 1, 0x0F},   {16, 5, 0x0F},  {1, 9, 0x1F},   {1, 25, 0x4F},  {17, 1, 0x4F},  {32, 12, 0x0F},
      {33, 6, 0x1F},  {40, 12, 0x3F}, {45, 12, 0x4F}, {49, 1, 0x0F},  {64, 12, 0x1F}, {65, 1, 0x4F},
      {80, 25, 0x1F}, {80, 12, 0x0F}, {60, 24, 0x4F},
      // The cyan figure.
      {6, 6, 0x3F},   {10, 20, 0x3F}, {11, 11, 0x1F}, {20, 8, 0x3F},  {32, 17, 0x3F}, {33, 7, 0x3F},
      {34, 11, 0x4F}, {35, 11, 0x3F}, {37, 9, 0x3F},  {44, 17, 0x3F}, {46, 15, 0x3F}, {47, 19, 0x3F},
      {73, 6, 0x3F},  {73, 20, 0x3F}, {74, 7, 0x3F},  {75, 19, 0x3F}, {76, 7, 0x4F},  {74, 9, 0x0F},
      {5, 6, 0x0F},   {16, 8, 0x3F},
  };
  for (const TitleCell& c : cells) {
    EXPECT_EQ(script::AttrAt(c.column, c.row), c.attribute) << c.column << "," << c.row;
  }
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(script::RowText(row), std::string(80, ' ')) << row;
}

TEST_F(Program, KeyEndsTheTitlePageAndTheInformationPageDropsIt) {
  script::Key('x');
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  ASSERT_TRUE(InfoPageShown());
  EXPECT_FALSE(script::KeysPending());
  EXPECT_FALSE(script::PointerShown());
  EXPECT_EQ(script::RowText(3), Padded(ui::Cp852(
                                    "Ten program słuzy do katalogowania tranzystorów bipolarnych w pliku")));
  EXPECT_EQ(script::RowText(4), Padded(ui::Cp852(
                                    "tranzyst.dat. Program zapamiętuje symbol, typ, napięcie kolektor-emiter, ")));
  EXPECT_EQ(script::RowText(9), Centred(ui::Cp852("OBSŁUGA PROGRAMU")));
  EXPECT_EQ(script::AttrAt(1, 9), 14);
  EXPECT_EQ(script::RowText(16),
            Padded(ui::Cp852("tranzystor należy w kliknąć wierszu tranzystora w ostatniej kolumnie.")));
  EXPECT_EQ(script::RowText(19), ui::Cp852("jego usunięcie. Możliwe jest także ponowne wyświetlenie tej "
                                           "strony informacyjnej"));
  EXPECT_EQ(script::RowText(20), Padded(ui::Cp852(
                                     "oraz sortowanie wg zaznaczenia (kliknięcie na odpowiedni napis na dole ekranu).")));
  for (int row : {2, 8, 21, 22, 23, 24}) EXPECT_EQ(script::RowText(row), std::string(80, ' ')) << row;
  EXPECT_EQ(script::RowText(25), Centred(ui::Cp852("tranzyst " TRANZYST_VERSION " - katalog tranzystorów bipolarnych")));
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(script::AttrAt(column, 25), 4) << column;
    EXPECT_EQ(script::AttrAt(column, 3), 15) << column;
  }
}

TEST_F(Program, ClickEndsTheTitlePage) {
  script::Press(1, 10, 10);
  script::Release(1, 70, 3);
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  EXPECT_TRUE(InfoPageShown());
}

TEST_F(Program, InformationPageEndsOnAClickAndShowsThePointerAgain) {
  script::Key(' ');
  script::Press(1, 40, 12);
  script::Move(41, 13);
  script::Release(1, 80, 25);  // on the arrow: it must not scroll
  WriteRecords(3);
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  EXPECT_TRUE(TableShown());
  EXPECT_TRUE(script::PointerShown());
  EXPECT_EQ(view::TopIndex, 0);
  EXPECT_EQ(script::RowText(3, 1, 3), "T00");
}

TEST_F(Program, WithoutAMouseTheMessageWaitsForAKeyAndTheFileIsNeverCreated) {
  script::SetMousePresent(false);
  script::Click(1, 40, 12);  // no mouse: never seen
  script::Key('a');
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  EXPECT_EQ(script::RowText(12, 22, 58), Padded("Program wymaga zainstalowania myszy", 37));
  EXPECT_EQ(script::AttrAt(22, 12), 7);  // the console's start-up colours, light grey on black
  EXPECT_EQ(script::CharAt(20, 10), 0xC9);

  testing_support::ResetAll();
  script::SetMousePresent(false);
  script::Key('a');
  script::Key('b');
  EXPECT_EQ(RunProgram(), 1);
  EXPECT_EQ(script::RowText(12, 22, 58), Padded("Program wymaga zainstalowania myszy", 37));
  EXPECT_FALSE(std::filesystem::exists("tranzyst.dat"));
  EXPECT_TRUE(script::CapsLock());
  EXPECT_FALSE(script::CursorVisible());
  EXPECT_EQ(script::BellCount(), 1);
}

TEST_F(Program, MissingDataFileIsCreatedEmpty) {
  ToTable();
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  ASSERT_TRUE(std::filesystem::exists("tranzyst.dat"));
  EXPECT_EQ(std::filesystem::file_size("tranzyst.dat"), 0u);
  EXPECT_TRUE(TableShown());
  for (int row = 3; row <= 24; ++row) EXPECT_EQ(script::RowText(row), std::string(80, ' ')) << row;
}

TEST_F(Program, UnusableDataFileIsLeftAloneWithAMessage) {
  const std::string rows12 = "Problem z (o)tworzeniem pliku tranzys";
  const std::string rows13 = Padded("t.dat", 37);

  std::filesystem::create_directory("tranzyst.dat");
  script::Key(' ');
  script::Key(' ');
  EXPECT_EQ(RunProgram(), 1);
  EXPECT_EQ(script::RowText(12, 22, 58), rows12);
  EXPECT_EQ(script::RowText(13, 22, 58), rows13);
  EXPECT_TRUE(std::filesystem::is_directory("tranzyst.dat"));
  EXPECT_TRUE(script::CapsLock());
  EXPECT_FALSE(script::CursorVisible());

  // A file the system cannot open: every file call fails from the first on.
  testing_support::ResetAll();
  std::filesystem::remove("tranzyst.dat");
  WriteRecords(2);
  const std::string before = testing_support::ReadBytes();
  fault::FailNthCall(1, fault::Kind::kEio, true);
  script::Key(' ');
  script::Key(' ');
  EXPECT_EQ(RunProgram(), 1);
  fault::Disarm();
  EXPECT_EQ(script::RowText(12, 22, 58), rows12);
  EXPECT_EQ(script::RowText(13, 22, 58), rows13);
  EXPECT_EQ(testing_support::ReadBytes(), before);

  // The message also ends on a click.
  testing_support::ResetAll();
  std::filesystem::remove("tranzyst.dat");
  std::filesystem::create_directory("tranzyst.dat");
  script::Key(' ');
  script::Click(1, 40, 20);
  EXPECT_EQ(RunProgram(), 1);
  EXPECT_EQ(script::RowText(12, 22, 58), rows12);
}

TEST_F(Program, ArrowsScrollOneRecordAtATimeWithinTheFile) {
  WriteRecords(30);
  ToTable();
  for (int k = 0; k < 30; ++k) script::Click(1, 80, 25);
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  EXPECT_EQ(view::TopIndex, 29);
  EXPECT_EQ(script::RowText(3, 1, 3), "T29");
  EXPECT_EQ(script::RowText(4), std::string(80, ' '));

  testing_support::ResetAll();
  ToTable();
  for (int k = 0; k < 29; ++k) script::Click(1, 79, 25);
  for (int k = 0; k < 30; ++k) script::Click(1, 78, 2);
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  EXPECT_EQ(view::TopIndex, 0);
  EXPECT_EQ(script::RowText(3, 1, 3), "T00");
  EXPECT_EQ(script::RowText(23, 1, 3), "T20");
}

enum class Outcome { kInfoPage, kSortByMark, kScrollDown, kSearchRequest, kAddPrompt, kEnd, kRedrawOnly };

struct DispatchCase {
  int button, column, row;
  Outcome outcome;
};

TEST_F(Program, ClicksOnTheCommandRowsReachTheirOperations) {
  const DispatchCase cases[] = {
      {1, 20, 25, Outcome::kInfoPage},      {1, 1, 25, Outcome::kInfoPage},
      {1, 21, 25, Outcome::kSortByMark},    {1, 77, 25, Outcome::kSortByMark},
      {1, 78, 25, Outcome::kScrollDown},    {1, 80, 25, Outcome::kScrollDown},
      {1, 1, 1, Outcome::kSearchRequest},   {1, 26, 1, Outcome::kSearchRequest},
      {1, 27, 1, Outcome::kAddPrompt},      {1, 53, 1, Outcome::kAddPrompt},
      {1, 54, 1, Outcome::kEnd},            {1, 80, 1, Outcome::kEnd},
      {2, 1, 1, Outcome::kInfoPage},        {2, 60, 1, Outcome::kInfoPage},
      {2, 80, 2, Outcome::kInfoPage},       {2, 5, 2, Outcome::kInfoPage},
      {2, 40, 24, Outcome::kInfoPage},      {2, 80, 25, Outcome::kInfoPage},
      {1, 1, 24, Outcome::kRedrawOnly},     {1, 80, 24, Outcome::kRedrawOnly},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "button " << c.button << " at " << c.column << "," << c.row);
    testing_support::ResetAll();
    WriteRecords(3, {2});
    const std::string before = testing_support::ReadBytes();
    ToTable();
    script::Click(c.button, c.column, c.row);
    const int code = RunProgram();
    const auto records = testing_support::ReadCatalogue();
    switch (c.outcome) {
      case Outcome::kInfoPage:
        EXPECT_EQ(code, script::kScriptEnded);
        EXPECT_TRUE(InfoPageShown());
        EXPECT_EQ(testing_support::ReadBytes(), before);
        break;
      case Outcome::kSortByMark:
        EXPECT_EQ(code, script::kScriptEnded);
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].Mark, 1);
        EXPECT_EQ(records[0].Symbol.Text(), "T02");
        EXPECT_TRUE(TableShown());
        break;
      case Outcome::kScrollDown:
        EXPECT_EQ(code, script::kScriptEnded);
        EXPECT_EQ(view::TopIndex, 1);
        EXPECT_EQ(script::RowText(3, 1, 3), "T01");
        break;
      case Outcome::kSearchRequest:
        EXPECT_EQ(code, script::kScriptEnded);
        EXPECT_EQ(script::RowText(1), Centred(ui::Cp852(" WYBIERZ KATEGORIĘ")));
        break;
      case Outcome::kAddPrompt:
        EXPECT_EQ(code, script::kScriptEnded);
        EXPECT_EQ(script::RowText(12, 22, 28), "symbol:");
        EXPECT_EQ(testing_support::ReadBytes(), before);
        break;
      case Outcome::kEnd:
        EXPECT_EQ(code, script::kScriptEnded);  // the title page waits
        EXPECT_EQ(script::AttrAt(6, 6), 0x3F);
        EXPECT_FALSE(store::Catalogue.open);
        break;
      case Outcome::kRedrawOnly:
        EXPECT_EQ(code, script::kScriptEnded);
        EXPECT_TRUE(TableShown());
        EXPECT_EQ(view::TopIndex, 0);
        EXPECT_EQ(script::RowText(3, 1, 3), "T00");
        EXPECT_EQ(testing_support::ReadBytes(), before);
        break;
    }
  }
}

TEST_F(Program, ClickIsDispatchedWhereTheButtonIsReleased) {
  WriteRecords(3);
  ToTable();
  script::Press(1, 40, 24);
  script::Move(60, 24);
  script::Release(1, 80, 25);
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  EXPECT_EQ(view::TopIndex, 1);

  testing_support::ResetAll();
  ToTable();
  script::Press(1, 80, 25);
  script::Release(1, 40, 24);
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  EXPECT_EQ(view::TopIndex, 0);
}

// A click made while the program waits for typed text is no click of the table: the mouse
// state has moved on by the time the table waits again.
TEST_F(Program, ClickMadeDuringAPromptIsNotCarriedOutAfterIt) {
  WriteRecords(1);
  ToTable();
  script::Click(1, 5, 3);   // edit the symbol of record 0
  script::Click(1, 60, 1);  // "KONIEC", clicked while the prompt waits
  script::Type("z");  // Caps Lock is on: it arrives as a capital
  script::Press(1, 80, 25);  // a held button once the table is back still counts
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  EXPECT_EQ(testing_support::ReadCatalogue().at(0).Symbol.Text(), "Z");
  EXPECT_TRUE(TableShown());

  testing_support::ResetAll();
  WriteRecords(30);
  ToTable();
  script::Click(1, 5, 3);
  script::Press(1, 80, 25);  // pressed during the prompt, released once the table is back
  script::Type("Y");
  script::Release(1, 80, 25);
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  EXPECT_EQ(view::TopIndex, 1);
}

TEST_F(Program, EndCommandShowsTheTitleAndLeavesABlankScreenAndTheKey) {
  WriteRecords(2);
  const std::string before = testing_support::ReadBytes();
  ToTable();
  script::Click(1, 67, 1);
  script::Key('q');
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_TRUE(script::CursorVisible());
  EXPECT_FALSE(script::CapsLock());
  EXPECT_TRUE(script::KeysPending());
  EXPECT_TRUE(script::PointerShown());
  EXPECT_FALSE(store::Catalogue.open);
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(script::RowText(row), std::string(80, ' ')) << row;
    for (int column = 1; column <= 80; ++column) ASSERT_EQ(script::AttrAt(column, row), 15);
  }
  EXPECT_EQ(testing_support::ReadBytes(), before);
}

// The run-time error line as the page shows it from the cursor, or "" when there is none.
std::string ErrorLine() {
  for (int row = 1; row <= 25; ++row) {
    const std::string text = script::RowText(row);
    const std::size_t at = text.find("Runtime error ");
    if (at != std::string::npos) return text.substr(at, text.find('.', at) + 1 - at);
  }
  return "";
}

// The number of a well-formed "Runtime error NNN at FFFF:CCCC." line, or -1.
int ErrorLineNumber(const std::string& line) {
  const std::string head = "Runtime error ";
  if (line.size() != head.size() + 3 + 4 + 9 + 1 || line.compare(0, head.size(), head) != 0) return -1;
  const std::string rest = line.substr(head.size());  // "NNN at FFFF:CCCC."
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  for (int i : {0, 1, 2}) {
    if (rest[static_cast<std::size_t>(i)] < '0' || rest[static_cast<std::size_t>(i)] > '9') return -1;
  }
  if (rest.compare(3, 4, " at ") != 0 || rest[11] != ':' || rest[16] != '.') return -1;
  for (int i : {7, 8, 9, 10, 12, 13, 14, 15}) {
    if (!hex(rest[static_cast<std::size_t>(i)])) return -1;
  }
  return std::stoi(rest.substr(0, 3));
}

// File calls of a start-up up to the information page, for arming a fault just after it.
long CallsBeforeTheTable() {
  fault::FailNthCall(LONG_MAX, fault::Kind::kEio);
  script::Key(' ');
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  const long calls = fault::CallCount();
  fault::Disarm();
  return calls;
}

TEST_F(Program, ShortReadEndsWithRuntimeError100) {
  WriteRecords(3);
  const long start = CallsBeforeTheTable();
  // The first table's RecordCount, then its first read.
  testing_support::ResetAll();
  fault::FailNthCall(start + 2, fault::Kind::kShortRead);
  ToTable();
  EXPECT_EQ(RunProgram(), 100);
  EXPECT_EQ(script::RowText(12, 22, 52), "Runtime error 100 at 0003:0002.");
  EXPECT_EQ(script::CursorColumn(), 1);
  EXPECT_EQ(script::CursorRow(), 13);
  EXPECT_TRUE(script::LastPageShown());
}

TEST_F(Program, EveryFailedFileCallOfAnOperationEndsWithItsNumberAndLine) {
  // A mark toggled on record 0: each call of the table and of the operation fails in turn.
  // Short writes give 101; every other call fails with EIO, which passes through as 5; a short
  // write of the journal is a full disk, which the toggle lives without.
  WriteRecords(3);
  const long start = CallsBeforeTheTable();
  bool record_write_failed = false;
  for (long n = start + 1; n <= start + 40 && !record_write_failed; ++n) {
    SCOPED_TRACE(testing::Message() << "call " << n);
    testing_support::ResetAll();
    // Each run starts from the same file, with nothing left to roll back.
    WriteRecords(3);
    std::filesystem::remove(store::kJournalName);
    fault::FailNthCall(n, fault::Kind::kShortWrite);
    ToTable();
    script::Click(1, 79, 3);
    const int code = RunProgram();
    const bool fired = fault::Fired();
    fault::Disarm();
    if (!fired) break;
    if (code == script::kScriptEnded) {
      // A write of the journal that ran out of space: a change of one record goes ahead
      // without it, and the toggle is in the file.
      EXPECT_FALSE(std::filesystem::exists(store::kJournalName));
      EXPECT_EQ(testing_support::ReadCatalogue()[0].Mark, 1);
      continue;
    }
    const std::string shown = ErrorLine();
    ASSERT_NE(ErrorLineNumber(shown), -1) << shown;
    EXPECT_EQ(code, ErrorLineNumber(shown));
    EXPECT_TRUE(code == 5 || code == 101) << shown;
    if (n == start + 1) {
      EXPECT_EQ(shown, "Runtime error 005 at 0001:0002.");  // the first table's count
    }
    record_write_failed = shown == "Runtime error 101 at 0004:0006.";
  }
  EXPECT_TRUE(record_write_failed);
}

TEST_F(Program, BreakKeyEndsAtTheNextPromptWith255) {
  WriteRecords(1);
  ToTable();
  script::BreakKey();
  script::Click(1, 40, 1);  // add a record: its first question
  script::Type("never");
  EXPECT_EQ(RunProgram(), 255);
  EXPECT_EQ(script::RowText(12, 22, 23), "^C");
  EXPECT_NE(script::RowText(12, 22, 58).find("^C"), std::string::npos);
  EXPECT_EQ(script::RowText(12).find("symbol:"), std::string::npos);
  EXPECT_EQ(testing_support::ReadCatalogue().size(), 1u);
}

TEST_F(Program, BreakKeyWaitsForTheNextPage) {
  ToTable();
  script::BreakKey();
  script::Click(1, 5, 25);  // the information page
  EXPECT_EQ(RunProgram(), 255);
  EXPECT_EQ(script::RowText(12, 22, 23), "^C");
  EXPECT_TRUE(script::LastPageShown());
}

}  // namespace
