// The table screen's other input, through the whole program on the scripted host: the wheel
// and the keys that move through the table (or show the information page), and the page as
// the mouse's whole world in a terminal larger than it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/shell.h"
#include "platform/host.h"
#include "platform/scripted.h"
#include "tests/support.h"
#include "view/table.h"

namespace {

namespace script = platform::script;
using testing_support::Rec;

// Plays the input queued beforehand. A result of kScriptEnded means the input ran out while the
// program still waited for more, so the screen and the state can be examined as they stood at that
// moment.
int RunProgram() { return script::Run([] { app::Run(); }); }

bool InfoPageShown() { return script::RowText(1).find("INFORMACJE O PROGRAMIE") != std::string::npos; }
bool TableShown() { return script::RowText(25, 1, 19) == "STRONA INFORMACYJNA"; }

// Record i gets the symbol T and its two-digit index, so the symbol on a screen row tells which
// record is drawn there. A count of 0 writes an empty file.
void WriteRecords(int count) {
  std::vector<store::TransistorRecord> records;
  for (int i = 0; i < count; ++i) {
    char symbol[16];
    std::snprintf(symbol, sizeof symbol, "T%02d", i);
    records.push_back(Rec().Symbol(symbol).Type("NPN").Voltage(10).Package("TO-3").Company("X"));
  }
  testing_support::WriteCatalogue(records);
}

// The first space passes the title page, the second the information page. Both are only queued
// here, so this comes after a reset and before the steps meant for the table.
void ToTable() {
  script::Key(' ');
  script::Key(' ');
}

class TableInput : public testing_support::ProgramTest {};

// One thing the user does on the table screen.
struct Step {
  // The kind decides what value means: a key code for kKey, notches for kWheel (positive moves
  // down the table), nothing for kDeleteRow3.
  enum Kind { kKey, kWheel, kDeleteRow3 } kind;
  int value = 0;
};
Step K(int key) { return {Step::kKey, key}; }
Step W(int notches) { return {Step::kWheel, notches}; }
const Step kDelete{Step::kDeleteRow3, 0};

// The records the file starts with, the steps taken on the table, and the TopIndex expected after
// them.
struct MoveCase {
  const char* what;
  int records;
  std::vector<Step> steps;
  int top_index;
};

// Page keys move by 21 records. Down, page down and the wheel stop at the last record: with 30
// records, two page downs give 21 and then 29, not 42. End instead fills the screen, so it goes to
// 30 - 21 = 9, or to 0 when 21 records or fewer are left.
TEST_F(TableInput, KeysAndWheelMoveLikeTheArrowsAndStopWhereTheyStop) {
  using namespace platform;
  const std::vector<Step> four_down = {K(kKeyDown), K(kKeyDown), K(kKeyDown), K(kKeyDown)};
  // Takes its lists by value, so four_down itself stays unchanged for the next case.
  auto then = [](std::vector<Step> steps, std::vector<Step> more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
  };
  // In the delete cases four downs put record 4 of 5 on row 3; deleting it leaves 4 records with
  // TopIndex still 4, one past the last. Down then keeps 4, up gives 3, and end gives 0 because 4
  // records fit on one screen.
  const MoveCase cases[] = {
      {"empty file", 0, {K(kKeyDown), K(kKeyPageDown), K(kKeyEnd), W(3)}, 0},
      {"empty file, up", 0, {K(kKeyUp), K(kKeyPageUp), K(kKeyHome), W(-3)}, 0},
      {"one record", 1, {K(kKeyDown), K(kKeyPageDown), K(kKeyEnd), W(2)}, 0},
      {"down", 30, {K(kKeyDown)}, 1},
      {"down, up", 30, {K(kKeyDown), K(kKeyUp)}, 0},
      {"up at the top", 30, {K(kKeyUp), W(-1)}, 0},
      {"page down", 30, {K(kKeyPageDown)}, 21},
      {"page down past the end", 30, {K(kKeyPageDown), K(kKeyPageDown)}, 29},
      {"page down, page up", 30, {K(kKeyPageDown), K(kKeyPageUp)}, 0},
      {"page up from 25", 30, {K(kKeyEnd), K(kKeyDown), K(kKeyPageUp)}, 0},
      {"end", 30, {K(kKeyEnd)}, 9},
      {"end, home", 30, {K(kKeyEnd), K(kKeyHome)}, 0},
      {"end with 21 records", 21, {K(kKeyEnd)}, 0},
      {"end with 22 records", 22, {K(kKeyEnd)}, 1},
      {"end from beyond", 30, {K(kKeyPageDown), K(kKeyPageDown), K(kKeyEnd)}, 9},
      {"wheel down", 30, {W(3)}, 3},
      {"wheel at the end", 30, {W(40)}, 29},
      {"wheel back", 30, {W(5), W(-2)}, 3},
      {"wheel after page down past the end", 30, {K(kKeyPageDown), K(kKeyPageDown), W(1)}, 29},
      // After a delete TopIndex may stand at the end: down stays, up and end come back.
      {"at the end: down", 5, then(four_down, {kDelete, K(kKeyDown), K(kKeyPageDown), W(1)}), 4},
      {"at the end: up", 5, then(four_down, {kDelete, K(kKeyUp)}), 3},
      {"at the end: end", 5, then(four_down, {kDelete, K(kKeyEnd)}), 0},
      {"at the end: page up", 5, then(four_down, {kDelete, K(kKeyPageUp)}), 0},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp ran only once for the whole table of cases, so each case needs its own reset before
    // its file and input are laid out.
    testing_support::ResetAll();
    WriteRecords(c.records);
    ToTable();
    // Follows the record count through the deletes, for the check of the first row below.
    int left = c.records;
    for (const Step& s : c.steps) {
      if (s.kind == Step::kKey) script::Key(s.value);
      if (s.kind == Step::kWheel) script::Wheel(s.value);
      if (s.kind == Step::kDeleteRow3) {
        // A right click on row 3, the first record row, deletes the record at TopIndex.
        script::Click(2, 5, 3);
        --left;
      }
    }
    EXPECT_EQ(RunProgram(), script::kScriptEnded);
    EXPECT_EQ(view::TopIndex, c.top_index);
    EXPECT_TRUE(TableShown());
    EXPECT_EQ(script::PendingKeys(), std::vector<int>{' '});  // the key that ended the page
    // With no record at top_index (an empty file, or the position just past the last record) there
    // is no symbol to compare on row 3.
    if (left > c.top_index) {
      char symbol[16];
      std::snprintf(symbol, sizeof symbol, "T%02d", c.top_index);
      EXPECT_EQ(script::RowText(3, 1, 3), symbol);
    }
  }
}

// Compares every row of the two screens. The click's screen is first asserted to be the
// information page, so equal rows prove the same of the key's.
TEST_F(TableInput, F1ShowsTheInformationPageAsTheRightClickDoes) {
  WriteRecords(3);
  ToTable();
  script::Click(2, 40, 24);
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  ASSERT_TRUE(InfoPageShown());
  std::string by_click;
  for (int row = 1; row <= platform::kRows; ++row) by_click += script::RowText(row);

  testing_support::ResetAll();
  WriteRecords(3);
  ToTable();
  script::Key(platform::kKeyF1);
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  std::string by_key;
  for (int row = 1; row <= platform::kRows; ++row) by_key += script::RowText(row);
  EXPECT_EQ(by_key, by_click);
}

// The down key is taken from behind three keys the table does not use, and those keep their order.
// The typed 'a' is expected back as 'A', since Caps Lock swaps the case of typed letters.
TEST_F(TableInput, OtherKeysStayPendingAndTheTableKeysBehindThemAreTaken) {
  WriteRecords(30);
  ToTable();
  script::Key('a');
  script::Key(platform::kKeyLeft);
  script::Key(platform::kKeyF1 + 1);  // F2
  script::Key(platform::kKeyDown);
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  EXPECT_EQ(view::TopIndex, 1);
  EXPECT_EQ(script::PendingKeys(), (std::vector<int>{' ', 'A', platform::kKeyLeft, platform::kKeyF1 + 1}));
  EXPECT_TRUE(TableShown());
}

// The input is queued in one go, so each step meets whatever the steps before it opened: first the
// prompt, then the page.
TEST_F(TableInput, InAPromptOrAPageTheKeysAndTheWheelDoNotMoveTheTable) {
  WriteRecords(30);
  ToTable();
  script::Click(1, 5, 3);  // edit the symbol of record 0
  script::Key(platform::kKeyDown);
  script::Key(platform::kKeyPageDown);
  script::Key(platform::kKeyEnd);
  script::Key(platform::kKeyF1);
  script::Wheel(2);
  // Type also sends the Enter that ends the answer. The stored symbol is exactly Z, so the keys
  // before it left nothing in the text.
  script::Type("z");
  script::Click(2, 40, 24);  // the information page
  script::Wheel(3);
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  EXPECT_TRUE(InfoPageShown());
  EXPECT_EQ(view::TopIndex, 0);
  EXPECT_EQ(testing_support::ReadCatalogue().at(0).Symbol.Text(), "Z");
}

// A terminal of 120 x 40: the page is its top-left 80 x 25 corner.
struct OutsideCase {
  const char* what;
  void (*script)();
  int top_index;
};

// A click needs both its press and its release on the page, and the release decides the cell it
// hits. The arrow in the corner cell (80, 25) moves the table down by one, so a top_index of 1
// means the click counted and 0 that it was ignored.
TEST_F(TableInput, PressesAndReleasesOutsideThePageDoNothing) {
  const OutsideCase cases[] = {
      {"right click at column 110, row 10", [] { script::Click(2, 110, 10); }, 0},
      {"left click at column 40, row 35", [] { script::Click(1, 40, 35); }, 0},
      {"left click at column 81, row 25", [] { script::Click(1, 81, 25); }, 0},
      {"left click at column 80, row 26", [] { script::Click(1, 80, 26); }, 0},
      {"pressed on the arrow, released outside",
       [] {
         script::Press(1, 80, 25);
         script::Release(1, 95, 28);
       },
       0},
      {"pressed outside, released on the arrow",
       [] {
         script::Press(1, 95, 28);
         script::Move(80, 25);
         script::Release(1, 80, 25);
       },
       0},
      {"wheel outside", [] { script::Wheel(3, 100, 10); }, 0},
      {"dragged outside and back to the arrow",
       [] {
         // Leaving the page in between does not matter: the press at (40, 24) and the release on
         // the arrow are both on the page.
         script::Press(1, 40, 24);
         script::Move(100, 30);
         script::Release(1, 80, 25);
       },
       1},
      {"the corner cell is on the page", [] { script::Click(1, 80, 25); }, 1},
  };
  for (const OutsideCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::ResetAll();
    WriteRecords(30);
    // On the page a right click on a record row deletes, so the file's bytes must also show that a
    // click beside the page reached no record.
    const std::string before = testing_support::ReadBytes();
    ToTable();
    c.script();
    EXPECT_EQ(RunProgram(), script::kScriptEnded);
    EXPECT_EQ(view::TopIndex, c.top_index);
    EXPECT_TRUE(TableShown());
    EXPECT_EQ(testing_support::ReadBytes(), before);
  }
}

TEST_F(TableInput, ReleaseOutsideThePageIsNoClickOfAPageEither) {
  WriteRecords(3);
  ToTable();
  script::Key(platform::kKeyF1);
  // The press is on the information page but the release at column 100 is not, so the page must
  // still be shown when the input runs out.
  script::Press(1, 40, 12);
  script::Release(1, 100, 12);
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  EXPECT_TRUE(InfoPageShown());
}

}  // namespace
