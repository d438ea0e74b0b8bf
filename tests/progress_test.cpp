// The progress row of long work: quiet for the first 0.3 s, then row 24 with the operation's
// name, a bar and the percentage, at most ten times a second, blank again at the end; clicks
// made meanwhile are never carried out. The scripted host's clock moves on by a fixed step at
// each reading, so the times are exact.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "order/search.h"
#include "order/sort.h"
#include "edit/edit.h"
#include "tests/catalogue_fixture.h"
#include "ui/progress.h"
#include "view/table.h"

namespace {

using store::TransistorRecord;
using testing_support::Rec;
using testing_support::Restart;
namespace script = platform::script;

class ProgressTest : public testing_support::CatalogueTest {
 protected:
  // n records in descending order of symbol and price, every third one marked.
  static void OpenDescending(int n) {
    std::vector<TransistorRecord> records;
    for (int k = 0; k < n; ++k) {
      const std::string digits = std::to_string(n - k);
      const std::string symbol = "S" + std::string(9 - digits.size(), '0') + digits;
      records.push_back(Rec().Symbol(symbol).Price(n - k).Mark(k % 3 == 0 ? 1 : 0));
    }
    Open(records);
  }
};

TEST_F(ProgressTest, TheRowShowsNameBarAndPercentage) {
  ui::DrawProgressRow("Sortowanie wg zaznaczenia", 45);
  const std::string bar = std::string(18, '\xDB') + std::string(22, '\xB0');
  EXPECT_EQ(script::RowText(24), " Sortowanie wg zaznaczenia  " + bar + "  45%       ");
  for (int column = 1; column <= 80; ++column) EXPECT_EQ(script::AttrAt(column, 24), 15);
  ui::DrawProgressRow("Usuwanie", 100);
  EXPECT_EQ(script::RowText(24).substr(28, 45), std::string(40, '\xDB') + " 100%");
  ui::DrawProgressRow(nullptr, 0);
  EXPECT_EQ(script::RowText(24), std::string(80, ' '));
}

struct LongWork {
  const char* name;  // as row 24 shows it
  std::function<void()> run;
  int records;
  std::int64_t clock_step;  // the delete and the clearing of marks report once a block
};

TEST_F(ProgressTest, LongWorkShowsItsProgressAfterAQuietStartAndBlanksTheRowAtTheEnd) {
  // Enough records for the passes that report once a block to report a few times.
  constexpr int kBlocks = 4 * store::kBlockRecords + 1;
  const LongWork works[] = {
      {"Sortowanie", [] { order::SortByColumn(store::Field::Symbol); }, 6000, 7},
      {"Sortowanie", [] { order::SortByColumn(store::Field::Price); }, 6000, 7},
      {"Sortowanie wg zaznaczenia", [] { order::SortByMark(); }, 6000, 7},
      {"Usuwanie", [] { edit::DeleteRecord(0); }, kBlocks, 150},
      {"Wyszukiwanie",
       [] {
         script::Type("&>=100");
         order::SearchColumn(store::Field::Price);
       },
       6000, 7},
      {"Wyszukiwanie", [] { order::ClearAllMarks(); }, kBlocks, 150},  // the search's cancel
  };
  for (const LongWork& work : works) {
    SCOPED_TRACE(work.name);
    Restart();
    OpenDescending(work.records);
    script::SetClockStep(work.clock_step);
    ASSERT_EQ(RunBody(work.run), script::kReturned);
    const auto& pages = script::PagesShown();
    ASSERT_GE(pages.size(), 3u);
    int last_percent = -1;
    std::int64_t last_at = 0;
    for (std::size_t k = 0; k + 1 < pages.size(); ++k) {
      const std::string row = script::RowText(pages[k].page, 24);
      SCOPED_TRACE(row);
      EXPECT_EQ(row.substr(0, 1 + std::string(work.name).size()), std::string(" ") + work.name);
      const int percent = std::stoi(row.substr(69, 3));
      EXPECT_GT(percent, last_percent);
      EXPECT_LE(percent, 100);
      EXPECT_EQ(row.substr(28, 40), std::string(percent * 40 / 100, '\xDB') +
                                        std::string(40 - percent * 40 / 100, '\xB0'));
      EXPECT_GE(pages[k].at, 300);
      if (k > 0) {
        EXPECT_GE(pages[k].at - last_at, 100);
      }
      last_percent = percent;
      last_at = pages[k].at;
    }
    EXPECT_EQ(script::RowText(pages.back().page, 24), std::string(80, ' '));
    EXPECT_EQ(script::RowText(24), std::string(80, ' '));
  }
}

// A delete near the front saves the whole tail in the journal before it moves a record: the
// first half of its progress is that saving, which shows too.
TEST_F(ProgressTest, TheJournalOfADeleteCountsInItsProgress) {
  OpenDescending(4 * store::kBlockRecords + 1);
  script::SetClockStep(100);
  ASSERT_EQ(RunBody([] { edit::DeleteRecord(0); }), script::kReturned);
  std::vector<int> percents;
  for (const auto& shown : script::PagesShown()) {
    const std::string row = script::RowText(shown.page, 24);
    if (row.find("Usuwanie") != std::string::npos) percents.push_back(std::stoi(row.substr(69, 3)));
  }
  ASSERT_FALSE(percents.empty());
  EXPECT_LT(percents.front(), 50);
  EXPECT_GT(percents.back(), 50);
}

TEST_F(ProgressTest, WorkThatEndsWithinTheQuietTimeShowsNothing) {
  OpenDescending(3000);
  script::SetClockStep(0);
  view::DrawTable();
  const std::string row24 = script::RowText(24);
  ASSERT_EQ(RunBody([] { order::SortByColumn(store::Field::Symbol); }), script::kReturned);
  EXPECT_TRUE(script::PagesShown().empty());
  EXPECT_EQ(script::RowText(24), row24);
}

TEST_F(ProgressTest, ClicksMadeWhileBusyAreNotCarriedOut) {
  OpenDescending(6000);
  script::SetClockStep(7);
  script::ClickWhileBusy(1, 5, 2);
  script::ClickWhileBusy(2, 5, 10);
  ASSERT_EQ(RunBody([] {
              order::SortByColumn(store::Field::Symbol);
              EXPECT_FALSE(ui::GetClick(ui::SharedClick));
            }),
            script::kReturned);
  EXPECT_EQ(script::StepsLeft(), 0u);
  EXPECT_FALSE(script::PagesShown().empty());
}

}  // namespace
