// Adding, editing, marking and deleting records, with the answers typed into the prompt box.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/shell.h"
#include "edit/edit.h"
#include "tests/catalogue_fixture.h"
#include "view/table.h"

namespace {

using store::Field;
using store::RecordBuffer;
using store::TransistorRecord;
using testing_support::Bytes;
using testing_support::CatalogueBytes;
using testing_support::R6;
using testing_support::ReadBytes;
using testing_support::ReadCatalogue;
using testing_support::Rec;
using testing_support::Restart;
namespace script = platform::script;

// The order matters: entry k is the question on the page once k answers have been given. The texts
// go through ui::Cp852 before they are compared with what the page holds.
constexpr const char* kAddPrompts[] = {
    "symbol:", "typ:",     "napięcie emiter-kolektor:", "prąd kolektora:", "moc:",
    "częstotliwość graniczna:", "obudowa:", "cena:", "firma:",
};

// A record with every text at capacity, so that a shorter answer leaves characters behind.
TransistorRecord Full() {
  return Rec()
      .Symbol("2N3055XYZW")
      .Type("NPN")
      .Voltage(60)
      .Current(15)
      .Power(115)
      .Frequency(2.5L)
      .Package("TO-3X")
      .Price(4.2L)
      .Company("MOTOROLA12")
      .Mark(1);
}

// Queues the answers before the run starts. Code that asks for more than was queued ends with
// kScriptEnded instead of kReturned, which is how the tests below stop at a chosen prompt and look
// at the page.
void TypeAll(const std::vector<std::string>& answers) {
  for (const std::string& answer : answers) script::Type(answer);
}

// Looks at one character only, the top left corner of the box, as the page stands after the run.
bool BoxShown() { return script::CharAt(ui::kBoxLeft, ui::kBoxTop) == 201; }

// The console window's two rows, as one text.
std::string WindowText() {
  // The rows are joined with nothing between them, so a prompt that runs on into the second row
  // still matches as one string. The retry text "Błędna liczba! napięcie emiter-kolektor:" has 40
  // characters.
  return script::RowText(ui::kWindowTop, ui::kWindowLeft, ui::kWindowRight) +
         script::RowText(ui::kWindowBottom, ui::kWindowLeft, ui::kWindowRight);
}

// compare takes at most prefix.size() characters, so a text shorter than the prefix gives false,
// and the blanks that fill the window behind a prompt do not matter.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

class EditTest : public testing_support::CatalogueTest {};

// ---- AddRecord ---------------------------------------------------------------------------

TEST_F(EditTest, AddWithEmptyTextsStoresFullPlaceholderRuns) {
  Open({});
  // A mark left in the buffer, so that the zero expected at the end shows that the add clears it
  // and does not merely inherit it.
  RecordBuffer.Mark = 1;
  // Only the four texts are left empty. The numbers need a real answer, since an empty line at a
  // number prompt keeps the prompt waiting and the run would end there.
  TypeAll({"", "", "7", "0", "0", "0", "", "0", ""});
  ASSERT_EQ(RunBody(edit::AddRecord), script::kReturned);
  const std::vector<TransistorRecord> file = ReadCatalogue();
  ASSERT_EQ(ReadBytes().size(), 59u);
  const TransistorRecord& r = file[0];
  // In an add an empty text takes its full capacity in length, filled with 0xFE. EditField
  // differs: there an empty answer gives length 0 and leaves the characters alone.
  EXPECT_EQ(r.Symbol.length, 10);
  EXPECT_EQ(r.Type.length, 3);
  EXPECT_EQ(r.Package.length, 5);
  EXPECT_EQ(r.Company.length, 10);
  EXPECT_EQ(r.Symbol.Text(), std::string(10, '\xFE'));
  EXPECT_EQ(r.Type.Text(), std::string(3, '\xFE'));
  EXPECT_EQ(r.Package.Text(), std::string(5, '\xFE'));
  EXPECT_EQ(r.Company.Text(), std::string(10, '\xFE'));
  EXPECT_EQ(r.Voltage(), 7);
  EXPECT_TRUE(r.Current.IsZero());
  EXPECT_EQ(r.Mark, 0);
}

// The table leaves its last record in RecordBuffer; an add starts from it.
TEST_F(EditTest, AddedRecordKeepsTheLeftoversOfTheLastRecordDrawn) {
  const TransistorRecord last = Full();
  Open({Rec().Symbol("BC547"), last});
  view::DrawTable();
  TypeAll({"AB", "P", "12", "1.5", "2", "3", "TO", "0.5", "XY"});
  ASSERT_EQ(RunBody(edit::AddRecord), script::kReturned);
  // Starting from a copy of the last record carries its characters over: Assign("AB") on
  // "2N3055XYZW" sets the length to 2 and leaves "3055XYZW" behind it.
  TransistorRecord expected = last;
  expected.Symbol.Assign("AB");
  expected.Type.Assign("P");
  expected.SetVoltage(12);
  expected.Current = R6(1.5L);
  expected.Power = R6(2);
  expected.Frequency = R6(3);
  expected.Package.Assign("TO");
  expected.Price = R6(0.5L);
  expected.Company.Assign("XY");
  expected.Mark = 0;
  const std::vector<TransistorRecord> file = ReadCatalogue();
  ASSERT_EQ(file.size(), 3u);
  // Whole records are compared as bytes because Text() stops at the length and would hide a
  // difference in the leftover characters.
  EXPECT_EQ(Bytes(file[2]), Bytes(expected));
  EXPECT_EQ(file[2].Symbol.Text(), "AB");
  EXPECT_EQ(file[2].Symbol.chars[2], '3');  // "2N3055XYZW" behind the answer
}

// With k answers given the add waits at question k + 1 in a fresh box, and nothing is in the
// file yet.
TEST_F(EditTest, AddAsksTheNineQuestionsInOrderAndWritesOnlyAfterTheLast) {
  const std::vector<std::string> answers = {"BC547", "NPN", "45", "0.1", "0.5",
                                            "300",   "TO92", "0.25", "ELFA"};
  // With k = 2 the answers are "BC547" and "NPN", and the run must stop at the voltage prompt. k
  // ends at 8, so the ninth answer is never typed and no round here completes an add.
  for (std::size_t k = 0; k < std::size(kAddPrompts); ++k) {
    SCOPED_TRACE(kAddPrompts[k]);
    Restart();
    Open({Rec().Symbol("OLD")});
    ui::ConsoleSetBackground(1);  // the add sets white on black whatever was set before
    ui::ConsoleSetForeground(3);
    TypeAll(std::vector<std::string>(answers.begin(), answers.begin() + static_cast<long>(k)));
    ASSERT_EQ(RunBody(edit::AddRecord), script::kScriptEnded);
    EXPECT_TRUE(BoxShown());
    EXPECT_TRUE(StartsWith(WindowText(), ui::Cp852(kAddPrompts[k])));
    // A text attribute is background * 16 + foreground, so white on black is 0 * 16 + 15. The
    // colours set before the run would have given 1 * 16 + 3 = 19.
    EXPECT_EQ(script::AttrAt(ui::kWindowLeft, ui::kWindowTop), 15);
    EXPECT_TRUE(script::CursorVisible());
    EXPECT_EQ(ReadBytes(), CatalogueBytes({Rec().Symbol("OLD")}));
  }
}

TEST_F(EditTest, MalformedNumberIsAskedAgainAfterTheBell) {
  struct Retry {
    const char* name;
    std::vector<std::string> answers;  // up to and including the malformed one
    const char* prompt;
  };
  // Each list ends with its one malformed answer, so a single bell is due and the run ends at the
  // repeated prompt. 2147483648 is one more than the largest signed 32-bit number, and "12x" must
  // be refused whole, not read as 12.
  const Retry retries[] = {
      {"letters for the voltage", {"BC547", "NPN", "12x"}, "napięcie emiter-kolektor:"},
      {"a voltage beyond 32 bits", {"BC547", "NPN", "2147483648"}, "napięcie emiter-kolektor:"},
      {"a current with two points", {"BC547", "NPN", "45", "1.2.3"}, "prąd kolektora:"},
      {"a price too large for a real", {"A", "B", "1", "1", "1", "1", "C", "1e39"}, "cena:"},
  };
  const std::string again = ui::Cp852("Błędna liczba! ");
  for (const Retry& r : retries) {
    SCOPED_TRACE(r.name);
    Restart();
    Open({});
    TypeAll(r.answers);
    ASSERT_EQ(RunBody(edit::AddRecord), script::kScriptEnded);
    EXPECT_EQ(script::BellCount(), 1);
    EXPECT_TRUE(BoxShown());
    EXPECT_TRUE(StartsWith(WindowText(), again + ui::Cp852(r.prompt))) << WindowText();
    EXPECT_EQ(ReadBytes(), "");
  }
}

TEST_F(EditTest, AddCompletesWithTheCorrectedAnswer) {
  Open({});
  // An empty line at a number prompt is no answer and no error: the prompt keeps waiting.
  TypeAll({"BC547", "NPN", "12x", "", "45", "0.1", "abc", "  ", "0.5", "300", "TO92", "1e39",
           "0.25", "ELFA"});
  ASSERT_EQ(RunBody(edit::AddRecord), script::kReturned);
  // One bell each for "12x", "abc" and "1e39". The empty line and the one of two blanks ring none,
  // yet they use up a queued answer.
  EXPECT_EQ(script::BellCount(), 3);
  const std::vector<TransistorRecord> file = ReadCatalogue();
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0].Voltage(), 45);
  EXPECT_EQ(file[0].Power, R6(0.5L));
  EXPECT_EQ(file[0].Price, R6(0.25L));
  EXPECT_EQ(file[0].Company.Text(), "ELFA");
}

// ---- EditField ---------------------------------------------------------------------------

struct EditCase {
  const char* name;
  Field field;
  std::string answer;
  const char* prompt;
  // Makes the expected change on a copy of the record. The whole file is then compared, so a byte
  // changed anywhere else fails the case.
  std::function<void(TransistorRecord&)> change;
};

TEST_F(EditTest, EditStoresTheOneAnswerAndKeepsEverythingElse) {
  // The voltage is read as a 32-bit number but kept in 16 bits, modulo 65536: -1 becomes 65535 and
  // 65536 becomes 0, neither of them an error. Texts too long are cut without a bell, "PNPX" to
  // "PNP" and twelve letters to ten.
  const EditCase cases[] = {
      {"empty symbol: length 0, old characters behind it", Field::Symbol, "", "podaj symbol:",
       [](TransistorRecord& r) { r.Symbol.length = 0; }},
      {"shorter symbol", Field::Symbol, "XY", "podaj symbol:",
       [](TransistorRecord& r) { r.Symbol.Assign("XY"); }},
      {"type cut to its capacity", Field::Type, "PNPX", "podaj typ:",
       [](TransistorRecord& r) { r.Type.Assign("PNP"); }},
      {"voltage -1 as 65535", Field::Voltage, "-1", "podaj napięcie emiter-kolektor:",
       [](TransistorRecord& r) { r.SetVoltage(65535); }},
      {"voltage 65536 as 0", Field::Voltage, "65536", "podaj napięcie emiter-kolektor:",
       [](TransistorRecord& r) { r.SetVoltage(0); }},
      {"current", Field::Current, "0.25", "podaj prąd kolektora:",
       [](TransistorRecord& r) { r.Current = R6(0.25L); }},
      {"power", Field::Power, "0", "podaj moc:", [](TransistorRecord& r) { r.Power = R6(0); }},
      {"frequency", Field::Frequency, "300", "podaj częstotliwość:",
       [](TransistorRecord& r) { r.Frequency = R6(300); }},
      {"empty package", Field::Package, "", "podaj obudowę:",
       [](TransistorRecord& r) { r.Package.length = 0; }},
      {"negative price", Field::Price, "-1.5", "podaj cenę:",
       [](TransistorRecord& r) { r.Price = R6(-1.5L); }},
      {"company cut to its capacity", Field::Company, "ABCDEFGHIJKL", "podaj firmę:",
       [](TransistorRecord& r) { r.Company.Assign("ABCDEFGHIJ"); }},
  };
  // The edited record, index 1, has a neighbour on each side, so a write at a wrong offset or of a
  // wrong length shows up in one of them.
  const std::vector<TransistorRecord> records = {Rec().Symbol("FIRST"), Full(),
                                                 Rec().Symbol("LAST")};
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    Open(records);
    script::Type(c.answer);
    ASSERT_EQ(RunBody([&] { edit::EditField(c.field, 1); }), script::kReturned);
    std::vector<TransistorRecord> expected = records;
    c.change(expected[1]);
    EXPECT_EQ(ReadBytes(), CatalogueBytes(expected));
    // The window still shows the prompt with the answer as typed, even where the stored text is
    // shorter: all of "ABCDEFGHIJKL" for a company of ten characters.
    EXPECT_TRUE(StartsWith(WindowText(), ui::Cp852(c.prompt) + c.answer)) << WindowText();
    EXPECT_FALSE(script::CursorVisible());
  }
}

TEST_F(EditTest, MalformedEditAnswerIsAskedAgain) {
  Open({Full()});
  // A comma serves as the decimal point, so "2,5" is stored as 2.5. "1,2,3" has two of them and is
  // malformed.
  TypeAll({"1,2,3", "2,5"});
  ASSERT_EQ(RunBody([] { edit::EditField(Field::Price, 0); }), script::kReturned);
  EXPECT_EQ(script::BellCount(), 1);
  EXPECT_EQ(ReadCatalogue()[0].Price, R6(2.5L));
}

// ---- An index at or past the count -------------------------------------------------------

TEST_F(EditTest, IndexPastTheCountShowsNoBoxAndWritesNothing) {
  struct Past {
    const char* name;
    std::function<void(std::int32_t)> operation;
  };
  const Past operations[] = {
      {"EditField", [](std::int32_t i) { edit::EditField(Field::Company, i); }},
      {"ToggleMark", [](std::int32_t i) { edit::ToggleMark(i); }},
      {"DeleteRecord", [](std::int32_t i) { edit::DeleteRecord(i); }},
  };
  const std::string bytes = CatalogueBytes({Full(), Rec().Symbol("B")});
  for (const Past& p : operations) {
    // Indexes count from 0, so with two records 2 is the first that is out of range.
    for (std::int32_t index : {2, 3, 1000}) {
      SCOPED_TRACE(std::string(p.name) + " " + std::to_string(index));
      // No script at all: a prompt would end the run waiting for its answer.
      EXPECT_EQ(CountWrites(bytes, [&] { p.operation(index); }), 0);
      EXPECT_FALSE(BoxShown());
      EXPECT_EQ(ReadBytes(), bytes);
    }
  }
}

// ---- ToggleMark --------------------------------------------------------------------------

TEST_F(EditTest, ToggleMarkFlipsTheMarkAndAnyOtherByteBecomesZero) {
  // 7 tells a true toggle from a flipped bit: any mark but 0 must become 0, where flipping the
  // lowest bit would leave 6.
  TransistorRecord odd = Full();
  odd.Mark = 7;
  TransistorRecord unmarked = Full();
  unmarked.Mark = 0;
  Open({unmarked, odd});
  TransistorRecord marked = unmarked;
  marked.Mark = 1;
  TransistorRecord cleared = odd;
  cleared.Mark = 0;

  // The three runs share one open catalogue, each starting from the file the previous one left.
  // Record 0 is marked and then unmarked again, and only then is record 1 cleared.
  ASSERT_EQ(RunBody([] { edit::ToggleMark(0); }), script::kReturned);
  EXPECT_EQ(ReadBytes(), CatalogueBytes({marked, odd}));
  ASSERT_EQ(RunBody([] { edit::ToggleMark(0); }), script::kReturned);
  EXPECT_EQ(ReadBytes(), CatalogueBytes({unmarked, odd}));
  ASSERT_EQ(RunBody([] { edit::ToggleMark(1); }), script::kReturned);
  EXPECT_EQ(ReadBytes(), CatalogueBytes({unmarked, cleared}));
  EXPECT_FALSE(BoxShown());
}

// ---- DeleteRecord ------------------------------------------------------------------------

TEST_F(EditTest, DeleteMovesTheRecordsBehindAndCutsTheLast) {
  struct DeleteCase {
    const char* name;
    int count;
    std::int32_t index;
    // Indexes into the records as they were before the delete, from which the expected file is put
    // together.
    std::vector<int> left;  // the records that remain, in order
    bool moves;             // records behind it move up
  };
  const DeleteCase cases[] = {
      {"the only record", 1, 0, {}, false},
      {"the last record", 3, 2, {0, 1}, false},
      {"record 0 of 4", 4, 0, {1, 2, 3}, true},
      {"a middle record", 4, 1, {0, 2, 3}, true},
  };
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TransistorRecord> records;
    for (int k = 0; k < c.count; ++k) {
      TransistorRecord r = Full();
      // The symbol gives each record an identity, and the characters of the longer one stay behind
      // it, so the comparison also shows that leftovers move with their record.
      r.Symbol.Assign("R" + std::to_string(k));
      r.Mark = static_cast<std::uint8_t>(k % 2);
      records.push_back(r);
    }
    TransistorRecord before = Rec().Symbol("BUFFER");
    const int writes = CountWrites(CatalogueBytes(records), [&] {
      // Set inside the body, right before the delete, so that nothing done while the catalogue is
      // being set up can replace it.
      RecordBuffer = before;
      edit::DeleteRecord(c.index);
    });
    // With no record behind the deleted one the file is only shortened, and that does not count as
    // a write.
    if (!c.moves) {
      EXPECT_EQ(writes, 0);
    }
    std::vector<TransistorRecord> left;
    for (int k : c.left) left.push_back(records[static_cast<std::size_t>(k)]);
    EXPECT_EQ(ReadBytes(), CatalogueBytes(left));
    // RecordBuffer holds the former last record when a record moved, else what it held.
    const TransistorRecord& buffer = c.moves ? records.back() : before;
    EXPECT_EQ(Bytes(RecordBuffer), Bytes(buffer));
  }
}

// A delete over several blocks leaves the same with the file mapped and with its mapping
// refused (the records then read a block at a time): each file call fails in turn until one
// fails that the delete goes on without, the mapping.
TEST_F(EditTest, DeleteOverSeveralBlocksIsTheSameWithTheMappingRefused) {
  std::vector<TransistorRecord> records;
  // Deleting record 3 leaves 2 * kBlockRecords + 1 records to move, one more than two blocks hold,
  // so the move needs a third, partly filled block.
  for (int k = 0; k < 2 * store::kBlockRecords + 5; ++k) {
    TransistorRecord r = Full();
    r.Symbol.Assign("R" + std::to_string(k));
    r.Mark = static_cast<std::uint8_t>(k % 3 == 0);
    records.push_back(r);
  }
  const std::int32_t index = 3;
  std::vector<TransistorRecord> left = records;
  left.erase(left.begin() + index);
  const std::string expected = CatalogueBytes(left);
  // Round 0 runs without a fault and checks the ordinary path. Round n makes the nth file call
  // fail, and rounds that end in an error are passed over.
  for (long call = 0;; ++call) {
    SCOPED_TRACE("call " + std::to_string(call) + " failed");
    Restart();
    Open(records);
    RecordBuffer = Rec().Symbol("BUFFER");
    if (call > 0) platform::fault::FailNthCall(call, platform::fault::Kind::kEio);
    const int code = RunBody([=] { edit::DeleteRecord(index); });
    const bool fired = platform::fault::Fired();
    // Disarmed before the checks, so that a fault still pending cannot hit the file reads they
    // make.
    platform::fault::Disarm();
    // A fault that did not fire means the delete makes fewer calls than this. Without the
    // assertion the loop would then go on for ever, as every later round would be the same.
    ASSERT_TRUE(call == 0 || fired) << "no mapping asked for";
    if (code != script::kReturned) continue;
    EXPECT_EQ(ReadBytes(), expected);
    EXPECT_EQ(Bytes(RecordBuffer), Bytes(records.back()));
    // The first round that finishes in spite of its failed call has taken the path without the
    // mapping, and the checks above have just covered it.
    if (call > 0) return;
  }
}

// The dispatch passes TopIndex + row - 3; deleting the only record shown leaves TopIndex at
// the new count and the table with no record rows.
TEST_F(EditTest, DeletingTheLastRecordOnTheFirstRowLeavesTopIndexAtTheCount) {
  Open({Rec().Symbol("A"), Rec().Symbol("B"), Rec().Symbol("C")});
  view::TopIndex = 2;
  // The click is on row 3, so the index is 2 + 3 - 3 = 2, which is record "C", the last of the
  // three.
  ASSERT_EQ(RunBody([] { app::Dispatch(ui::Click{2, 40, 3}); }), script::kReturned);
  EXPECT_EQ(view::TopIndex, 2);
  EXPECT_EQ(ReadCatalogue().size(), 2u);
  // Drawing must cope with a TopIndex equal to the count: no record is left to show, and every
  // record row has to come out as 80 blanks.
  ASSERT_EQ(RunBody(view::DrawTable), script::kReturned);
  for (int row = view::kFirstRecordRow; row <= view::kLastRecordRow; ++row) {
    EXPECT_EQ(script::RowText(row), std::string(80, ' ')) << "row " << row;
  }
}

}  // namespace
