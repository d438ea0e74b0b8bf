// The move of marked records to the front, and the search by category driven through the
// script: the column title clicked on row 2, the answer typed into the prompt box.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/pages.h"
#include "order/search.h"
#include "tests/catalogue_fixture.h"
#include "ui/numbers.h"
#include "view/table.h"

namespace {

using store::Real6;
using store::TransistorRecord;
using testing_support::Bytes;
using testing_support::CatalogueBytes;
using testing_support::ReadCatalogue;
using testing_support::Rec;
using testing_support::Restart;
namespace script = platform::script;

class SearchTest : public testing_support::CatalogueTest {
 protected:
  // The file holds exactly these records of `records`, in this order.
  static void ExpectOrder(const std::vector<TransistorRecord>& records,
                          const std::vector<int>& expected) {
    const std::vector<TransistorRecord> now = ReadCatalogue();
    ASSERT_EQ(now.size(), expected.size());
    for (std::size_t k = 0; k < now.size(); ++k) {
      EXPECT_EQ(Bytes(now[k]), Bytes(records[static_cast<std::size_t>(expected[k])]))
          << "position " << k;
    }
  }
};

// ---- SortByMark --------------------------------------------------------------------------

struct MarkCase {
  const char* name;
  std::vector<std::uint8_t> marks;  // record k is the symbol "R<k>" with this mark
  std::vector<int> expected;
  bool writes_nothing;  // no record needs to move
};

TEST_F(SearchTest, SortByMarkBringsMarkedRecordsToTheFrontInTheirOrder) {
  const MarkCase cases[] = {
      {"U1 M1 U2 M2 -> M1 M2 U2 U1", {0, 1, 0, 1}, {1, 3, 2, 0}, false},
      {"M1 M2 U1 unchanged", {1, 1, 0}, {0, 1, 2}, true},
      {"M1 U1 unchanged", {1, 0}, {0, 1}, true},
      {"none marked", {0, 0, 0}, {0, 1, 2}, true},
      {"one unmarked record", {0}, {0}, true},
      {"all marked", {1, 1, 1}, {0, 1, 2}, true},
      // A mark byte other than 0 or 1 is passed over in front and never fetched from behind.
      {"U1 X7 M1 -> M1 X7 U1", {0, 7, 1}, {2, 1, 0}, false},
      {"empty file", {}, {}, true},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TransistorRecord> records;
    for (std::size_t k = 0; k < c.marks.size(); ++k) {
      records.push_back(Rec().Symbol("R" + std::to_string(k)).Mark(c.marks[k]));
    }
    const int writes = CountWrites(CatalogueBytes(records), [] { order::SortByMark(); });
    if (c.writes_nothing) {
      EXPECT_EQ(writes, 0);
    }
    ExpectOrder(records, c.expected);
  }
}

TEST_F(SearchTest, SortByMarkLeavesTopIndexAlone) {
  Open({Rec().Symbol("U"), Rec().Symbol("M").Mark(1)});
  view::TopIndex = 1;
  ASSERT_EQ(RunBody([] { order::SortByMark(); }), script::kReturned);
  EXPECT_EQ(view::TopIndex, 1);
  EXPECT_EQ(ReadCatalogue()[0].Mark, 1);
}

// ---- SearchByCategory --------------------------------------------------------------------

struct SearchCase {
  const char* name;
  int title_column;  // clicked on row 2
  std::string answer;  // code page 852
  const char* prompt;  // UTF-8
  std::vector<TransistorRecord> records;
  std::vector<int> expected;  // the order afterwards
  int marked;                 // how many of the first records are marked; none behind them
};

TransistorRecord TypeWithLeftover(const std::string& stored, std::uint8_t length) {
  TransistorRecord r = Rec().Type(stored);
  r.Type.length = length;
  return r;
}

TransistorRecord CurrentBytes(const Real6& current) {
  TransistorRecord r = Rec().Symbol("dirty zero");
  r.Current = current;
  return r;
}

TransistorRecord PriceTyped(const char* typed, const char* symbol) {
  TransistorRecord r = Rec().Symbol(symbol);
  r.Price = ui::ParseRealWord(typed).value;
  return r;
}

std::vector<SearchCase> SearchCases() {
  const Real6 dirty_zero{{0x00, 0x55, 0x55, 0x55, 0x55, 0xD5}};
  const std::vector<TransistorRecord> bc = {Rec().Symbol("BC547"), Rec().Symbol("BD135"),
                                            Rec().Symbol("BC546")};
  return {
      {"54 in symbols", 5, "54", "szukany symbol:", bc, {0, 2, 1}, 2},
      {"small letters differ from capitals", 1, "bc", "szukany symbol:", bc, {0, 1, 2}, 0},
      {"a blank in the answer counts", 11, "BC ", "szukany symbol:", bc, {0, 1, 2}, 0},
      {"an empty answer occurs nowhere", 3, "", "szukany symbol:", bc, {0, 1, 2}, 0},
      {"characters behind the length are not searched", 5, "547", "szukany symbol:",
       {Rec().Symbol("BD135"), [] {
          TransistorRecord r = Rec().Symbol("BC547");
          r.Symbol.length = 2;
          return r;
        }()},
       {0, 1}, 0},
      {"a type answer longer than the stored type", 12, "NPN", "szukany typ:",
       {TypeWithLeftover("NPN", 2), Rec().Type("PNP"), Rec().Type("NPN")},
       {2, 1, 0}, 1},
      {"voltage 0", 19, "0", "szukane napięcie:",
       {Rec().Voltage(45), Rec().Voltage(0).Symbol("a"), Rec().Voltage(0).Symbol("b")},
       {1, 2, 0}, 2},
      {"voltage -1 as 65535", 26, "-1", "szukane napięcie:",
       {Rec().Voltage(1), Rec().Voltage(65535)},
       {1, 0}, 1},
      {"current 0 matches any zero", 27, "0", "szukany prąd:",
       {Rec().Current(0.5L), CurrentBytes(dirty_zero), Rec().Current(0).Symbol("z")},
       {1, 2, 0}, 2},
      {"frequency 0", 50, "0", "szukana częstotliwość:",
       {Rec().Frequency(0), Rec().Frequency(1)},
       {0, 1}, 1},
      {"price 0.1 as typed, not 0.10000001", 66, "0.1", "szukana cena:",
       {PriceTyped("0.10000001", "near"), PriceTyped("0.1", "typed")},
       {1, 0}, 1},
      {"power by value", 35, "2.50", "szukana moc:",
       {Rec().Power(25), Rec().Power(2.5L)},
       {1, 0}, 1},
      {"package", 57, "92", "szukana obudowa:",
       {Rec().Package("TO220"), Rec().Package("TO92")},
       {1, 0}, 1},
      {"company in code page 852", 77, ui::Cp852("ÓDŹ"), "szukana firma:",
       {Rec().Company("ELFA"), Rec().Company(ui::Cp852("ŁÓDŹ-ELEK"))},
       {1, 0}, 1},
  };
}

TEST_F(SearchTest, MarksTheMatchesAndBringsThemToTheFront) {
  for (const SearchCase& c : SearchCases()) {
    SCOPED_TRACE(c.name);
    Restart();
    std::vector<TransistorRecord> records = c.records;
    records[0].Mark = 1;  // every earlier mark is cleared first
    std::vector<TransistorRecord> after = c.records;
    for (std::size_t k = 0; k < after.size(); ++k) {
      const auto it = std::find(c.expected.begin(), c.expected.end(), static_cast<int>(k));
      after[k].Mark = it - c.expected.begin() < c.marked ? 1 : 0;
    }
    Open(records);
    view::TopIndex = 1;
    script::Click(1, c.title_column, 2);
    script::Type(c.answer);
    ASSERT_EQ(RunBody([] { order::SearchByCategory(app::ShowInfoPage); }), script::kReturned);
    ExpectOrder(after, c.expected);
    EXPECT_EQ(view::TopIndex, 0);
    const std::string prompt = ui::Cp852(c.prompt);
    EXPECT_EQ(script::RowText(12, 22, 58).substr(0, prompt.size()), prompt);
  }
}

TEST_F(SearchTest, CategoryRequestReplacesTheCommandRowAndBlanksTheRows) {
  Open({Rec().Symbol("BC547")});
  view::DrawTable();
  ASSERT_EQ(RunBody([] { order::SearchByCategory(app::ShowInfoPage); }), script::kScriptEnded);
  EXPECT_EQ(script::RowText(1), std::string(31, ' ') + ui::Cp852(" WYBIERZ KATEGORIĘ") +
                                    std::string(31, ' '));
  EXPECT_EQ(script::AttrAt(33, 1), 15);
  for (int row = 3; row <= 24; ++row) {
    EXPECT_EQ(script::RowText(row), std::string(80, ' '));
    EXPECT_EQ(script::AttrAt(1, row), 15);
  }
  EXPECT_NE(script::RowText(2).find("SYMBOL"), std::string::npos);
}

// Clicks at the category request that pick no column: no prompt, every mark cleared, the
// table from the first record.
TEST_F(SearchTest, ClickOutsideTheTitlesCancelsWithMarksCleared) {
  struct Cancel {
    const char* name;
    int button, column, row;
  };
  const Cancel cancels[] = {
      {"left on row 25", 1, 40, 25}, {"left on row 2, column 78", 1, 78, 2},
      {"left on row 2, column 80", 1, 80, 2}, {"left on row 1", 1, 5, 1},
      {"left on a record row", 1, 5, 3},
  };
  const std::vector<TransistorRecord> records = {Rec().Symbol("A"), Rec().Symbol("B").Mark(1),
                                                 Rec().Symbol("C").Mark(1)};
  for (const Cancel& c : cancels) {
    SCOPED_TRACE(c.name);
    Restart();
    Open(records);
    view::TopIndex = 2;
    script::Click(c.button, c.column, c.row);
    // A prompt would wait for an answer the script does not hold.
    ASSERT_EQ(RunBody([] { order::SearchByCategory(app::ShowInfoPage); }), script::kReturned);
    for (const TransistorRecord& r : ReadCatalogue()) EXPECT_EQ(r.Mark, 0);
    EXPECT_EQ(ReadCatalogue()[0].Symbol.Text(), "A");
    EXPECT_EQ(view::TopIndex, 0);
  }
}

TEST_F(SearchTest, RightClickAtTheRequestShowsTheInformationPage) {
  Open({Rec().Symbol("A").Mark(1), Rec().Symbol("B").Mark(1)});
  view::TopIndex = 1;
  script::Click(2, 10, 2);  // on a column title: still no search
  script::Click(1, 1, 1);   // leaves the information page
  ASSERT_EQ(RunBody([] { order::SearchByCategory(app::ShowInfoPage); }), script::kReturned);
  EXPECT_NE(script::RowText(1).find("INFORMACJE O PROGRAMIE"), std::string::npos);
  for (const TransistorRecord& r : ReadCatalogue()) EXPECT_EQ(r.Mark, 0);
  EXPECT_EQ(view::TopIndex, 0);
}

TEST_F(SearchTest, EmptyCatalogueShowsThePromptAndStaysEmpty) {
  Open({});
  script::Click(1, 70, 2);
  script::Type("ELFA");
  ASSERT_EQ(RunBody([] { order::SearchByCategory(app::ShowInfoPage); }), script::kReturned);
  EXPECT_EQ(script::RowText(12, 22, 58).substr(0, 18), "szukana firma:ELFA");
  EXPECT_EQ(testing_support::ReadBytes(), "");
}

}  // namespace
