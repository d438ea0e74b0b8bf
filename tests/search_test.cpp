// The move of marked records to the front, and the search by category driven through the
// script: the column title clicked on row 2, the answer typed into the prompt box.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "app/pages.h"
#include "order/matching.h"
#include "order/search.h"
#include "platform/file_watch.h"
#include "store/change.h"
#include "store/journal.h"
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

// The data file's writes, as the calls make them, and how many bytes its journal was written.
class DataWrites final : public platform::watch::FileWatcher {
 public:
  explicit DataWrites(int fd) : fd_(fd) { platform::watch::SetFileWatcher(this); }
  ~DataWrites() { platform::watch::SetFileWatcher(nullptr); }
  DataWrites(const DataWrites&) = delete;
  DataWrites& operator=(const DataWrites&) = delete;
  void BeforeChange() override {}
  void Opened(const char* name, int flags, int fd) override {
    // The journal as it is made; it is opened again to be read.
    if (name != nullptr && std::string_view(name).find("-journal") != std::string_view::npos && (flags & O_CREAT) != 0) {
      journal_fd_ = fd;
    }
  }
  void Linked(int, const char*) override {}
  void Written(int fd, std::int64_t offset, const void*, std::size_t length) override {
    if (fd == fd_) ranges.push_back({offset, offset + static_cast<std::int64_t>(length)});
    if (fd == journal_fd_) journal_bytes += static_cast<std::int64_t>(length);
  }
  void Truncated(int, std::int64_t) override {}
  void Flushed(int) override {}
  void Closed(int) override {}
  void Removed(const char*) override {}
  void Renamed(const char*, const char*) override {}
  void DirectoryFlushed(const char*) override {}
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  std::int64_t journal_bytes = 0;

 private:
  int fd_;
  int journal_fd_ = -1;
};

// A move of one record from the end of nine pages of records to the front writes the pages
// that the two places lie in, not the seven between them (which hold what they held).
TEST_F(SearchTest, AMoveWritesOnlyThePagesItChanges) {
  constexpr int kRecords = 600;
  std::vector<TransistorRecord> records;
  for (int k = 0; k < kRecords; ++k) {
    records.push_back(Rec().Symbol("R" + std::to_string(k)).Mark(k == kRecords - 1 ? 1 : 0));
  }
  Open(records);
  std::vector<int> expected(kRecords);
  for (int k = 0; k < kRecords; ++k) expected[static_cast<std::size_t>(k)] = k;
  std::swap(expected[0], expected[kRecords - 1]);
  DataWrites writes(store::Catalogue.fd);
  ASSERT_EQ(RunBody([] { order::SortByMark(); }), script::kReturned);
  ExpectOrder(records, expected);
  // Record 0 lies in page 0, the last record in page 8 (bytes 35341 to 35399).
  ASSERT_FALSE(writes.ranges.empty());
  for (const auto& [begin, end] : writes.ranges) {
    EXPECT_TRUE(end <= 4096 || begin >= 8 * 4096) << begin << " to " << end;
  }
}

// Two writes a few records apart go to the file in one call, the bytes between them written
// as the file holds them, only where the plan lets the change write those bytes; else each
// is made alone and the records between are never written.
TEST_F(SearchTest, TheBytesBetweenTwoWritesAreWrittenOnlyInsideThePlan) {
  std::vector<TransistorRecord> records;
  for (int k = 0; k < 40; ++k) records.push_back(Rec().Symbol("R" + std::to_string(k)));
  const TransistorRecord other = Rec().Symbol("OTHER");
  struct Case {
    const char* name;
    std::vector<store::Extent> rewritten;
    std::vector<std::pair<std::int64_t, std::int64_t>> written;
  };
  const Case cases[] = {
      {"the records between outside the plan", {}, {{0, 59}, {20 * 59, 21 * 59}}},
      {"the records between rewritten as they are", {store::RecordExtent(0, 21)}, {{0, 59}, {59, 20 * 59}, {20 * 59, 21 * 59}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(records);
    DataWrites writes(store::Catalogue.fd);
    ASSERT_EQ(RunBody([&] {
                store::CallerScope caller(store::Caller::kSortByMark);
                store::RecordMap map(40);
                store::BeginChange({store::RecordExtent(0), store::RecordExtent(20)}, c.rewritten);
                store::WriteRecords(0, 1, &other);
                store::WriteRecords(20, 1, &other);
                store::CommitChange();
                map.Finish();
              }),
              script::kReturned);
    EXPECT_EQ(writes.ranges, c.written);
    std::vector<TransistorRecord> expected = records;
    expected[0] = expected[20] = other;
    EXPECT_EQ(testing_support::ReadBytes(), testing_support::CatalogueBytes(expected));
  }
}

// The same on a catalogue larger than a change gathers at once (4 MB, so the writes go in two
// batches): four records marked far apart, moved to the front, write a few pages of the
// 4.7 MB and a few kilobytes of journal, the room for the second batch's pieces included.
TEST_F(SearchTest, ASparseMoveOnALargeCatalogueWritesLittleToTheFileAndItsJournal) {
  constexpr int kRecords = 80'000;
  std::vector<TransistorRecord> records;
  for (int k = 0; k < kRecords; ++k) {
    const bool marked = k == 20'000 || k == 40'000 || k == 60'000 || k == kRecords - 1;
    records.push_back(Rec().Symbol("R" + std::to_string(k)).Mark(marked ? 1 : 0));
  }
  Open(records);
  std::vector<int> expected(kRecords);
  for (int k = 0; k < kRecords; ++k) expected[static_cast<std::size_t>(k)] = k;
  // Each marked record swaps places with the one at the front it takes.
  const int marked[] = {20'000, 40'000, 60'000, kRecords - 1};
  for (std::size_t k = 0; k < 4; ++k) std::swap(expected[k], expected[static_cast<std::size_t>(marked[k])]);
  DataWrites writes(store::Catalogue.fd);
  ASSERT_EQ(RunBody([] { order::SortByMark(); }), script::kReturned);
  ExpectOrder(records, expected);
  std::int64_t data_bytes = 0;
  for (const auto& [begin, end] : writes.ranges) data_bytes += end - begin;
  EXPECT_LE(data_bytes, 8 * 4096);
  EXPECT_LE(writes.journal_bytes, 16 * 1024);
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

// ---- The text test ------------------------------------------------------------------------

// The needle at every start of every counted length of every text field, the field's bytes
// past its length holding the needle too (never counted), and a decoy of its first byte
// alone: the test finds exactly what a plain search of the counted characters finds.
TEST(TextTest, FindsTheNeedleAtEveryStartOfTheCountedCharactersOnly) {
  using store::Field;
  for (Field column : {Field::Symbol, Field::Type, Field::Package, Field::Company}) {
    const store::FieldLayout& field = store::Layout(column);
    const auto capacity = static_cast<std::size_t>(field.capacity);
    for (const std::string needle : {"Q", "QZ", "QZ7"}) {
      if (needle.size() > capacity) continue;
      const order::SearchKey key = order::TextKey(column, needle);
      for (std::size_t length = 0; length <= capacity + 1; ++length) {
        for (std::size_t start = 0; start + needle.size() <= capacity; ++start) {
          for (bool decoy : {false, true}) {
            std::uint8_t r[store::kRecordSize];
            std::memset(r, 'a', sizeof r);
            r[field.offset] = static_cast<std::uint8_t>(length == capacity + 1 ? 200 : length);
            std::uint8_t* chars = r + field.offset + 1;
            std::memcpy(chars + start, needle.data(), needle.size());
            if (decoy && start > 0) chars[start - 1] = 'Q';
            const std::size_t counted = std::min(length, capacity);
            const std::string_view text(reinterpret_cast<const char*>(chars), counted);
            const bool expected = text.find(needle) != std::string_view::npos;
            TransistorRecord record;
            std::memcpy(&record, r, sizeof r);
            EXPECT_EQ(order::Matches(record, key), expected)
                << "field at " << field.offset << ", needle " << needle << ", length " << length << ", start "
                << start << (decoy ? ", decoy" : "");
          }
        }
      }
    }
  }
}

// ---- Range answers and narrowing ---------------------------------------------------------

// The title cells clicked for each number column, and its prompt.
struct NumberColumn {
  const char* name;
  int title_column;
  const char* prompt;  // UTF-8
  bool voltage;
};
constexpr NumberColumn kVoltage{"napięcie", 20, "szukane napięcie:", true};
constexpr NumberColumn kRealColumns[] = {{"prąd", 30, "szukany prąd:", false},
                                         {"moc", 38, "szukana moc:", false},
                                         {"częstotliwość", 46, "szukana częstotliwość:", false},
                                         {"cena", 62, "szukana cena:", false}};

// Record k holds values[k] (as typed) in the column and the symbol "R<k>".
std::vector<TransistorRecord> ValueRecords(const NumberColumn& column, const std::vector<const char*>& values) {
  std::vector<TransistorRecord> records;
  for (std::size_t k = 0; k < values.size(); ++k) {
    TransistorRecord r = Rec().Symbol("R" + std::to_string(k));
    if (column.voltage) {
      r.SetVoltage(*ui::ParseIntegerWord(values[k]));
    } else {
      const ui::ParsedReal typed = ui::ParseRealWord(values[k]);
      EXPECT_EQ(typed.error, 0) << values[k];
      const int title = column.title_column;
      (title == 30 ? r.Current : title == 38 ? r.Power : title == 46 ? r.Frequency : r.Price) = typed.value;
    }
    records.push_back(r);
  }
  return records;
}

// The symbols of the marked records, which must stand in front of every unmarked one.
std::string MarkedInFront() {
  std::string marked;
  bool behind = false;
  for (const TransistorRecord& r : ReadCatalogue()) {
    if (r.Mark == 0) behind = true;
    if (r.Mark == 1) {
      EXPECT_FALSE(behind) << "a marked record behind an unmarked one";
      if (!marked.empty()) marked += " ";
      marked += r.Symbol.Text();
    }
    EXPECT_TRUE(r.Mark == 0 || r.Mark == 1);
  }
  return marked;
}

struct RangeCase {
  const char* answer;
  const char* marked;  // symbols, in file order
};

class RangeSearch : public SearchTest {
 protected:
  // Searches the column with the answers typed in turn (each refused one asked again), from a
  // catalogue in which every record is marked; returns the marked symbols.
  static std::string Search(const NumberColumn& column, const std::vector<TransistorRecord>& records,
                            const std::vector<std::string>& answers) {
    Restart();
    std::vector<TransistorRecord> marked = records;
    for (auto& r : marked) r.Mark = 1;
    Open(marked);
    script::Click(1, column.title_column, 2);
    for (const std::string& answer : answers) script::Type(answer);
    const int bells = script::BellCount();
    EXPECT_EQ(RunBody([] { order::SearchByCategory(app::ShowInfoPage); }), script::kReturned);
    EXPECT_EQ(script::StepsLeft(), 0u);
    EXPECT_EQ(script::BellCount() - bells, static_cast<int>(answers.size()) - 1);
    const std::string retry = ui::Cp852("Błędna liczba! ");
    const std::string prompt = (answers.size() > 1 ? retry : "") + ui::Cp852(column.prompt);
    // The last question, unless its answer wrapped and Enter scrolled the prompt away.
    if (prompt.size() + answers.back().size() < 37) {
      EXPECT_EQ(script::RowText(12, 22, 58).substr(0, prompt.size()), prompt);
    }
    return MarkedInFront();
  }

  // Each answer in turn, on the catalogue of these values (record k holds values[k]).
  template <std::size_t kCases>
  static void ExpectMarked(const NumberColumn& column, const std::vector<const char*>& values,
                           const RangeCase (&cases)[kCases]) {
    SCOPED_TRACE(column.name);
    const std::vector<TransistorRecord> records = ValueRecords(column, values);
    for (const RangeCase& c : cases) {
      SCOPED_TRACE(c.answer);
      EXPECT_EQ(Search(column, records, {c.answer}), c.marked);
    }
  }
};

TEST_F(RangeSearch, BoundsAndRangesOnTheRealColumns) {
  // R0 is a zero field (the placeholder), R5 a huge value.
  const std::vector<const char*> values = {"0", "0.25", "1.5", "60", "-2.5", "1e30"};
  const RangeCase cases[] = {
      {">=1.5", "R2 R3 R5"},        {">1.5", "R3 R5"},
      {"<0.25", "R0 R4"},           {"<=0.25", "R0 R1 R4"},
      {"<0.5", "R0 R1 R4"},         {">0", "R1 R2 R3 R5"},
      {">=0", "R0 R1 R2 R3 R5"},    {"0.25..60", "R1 R2 R3"},
      {"0,25.. 1,5", "R1 R2"},      {">= 1e31", ""},
      {"1.5..1.5", "R2"},           {"-3..-2", "R4"},
      {"-2.5..0", "R0 R4"},         {"> 1e3", "R5"},
      {"<1e30", "R0 R1 R2 R3 R4"},  {">=1E30", "R5"},
      {">= -1e38", "R0 R1 R2 R3 R4 R5"},
      {".25..6e1", "R1 R2 R3"},     {"0.3..1.4", ""},
      // Answers valid before keep their meaning: the first word is the value.
      {"60", "R3"},                 {"60 70", "R3"},
      {"0", "R0"},
      // Blanks around ".." between two numbers: the range all the same.
      {"1.5 ..60", "R2 R3"},        {"0,25 .. 1,5", "R1 R2"},
      {"-2.5  ..  0", "R0 R4"},
      {"  0.25", "R1"},
  };
  for (const NumberColumn& column : kRealColumns) ExpectMarked(column, values, cases);
}

TEST_F(RangeSearch, BoundsAndRangesOnTheVoltageTakeTheLow16BitsOfAValueThatIsNotNegative) {
  const std::vector<const char*> values = {"0", "25", "45", "60", "65535"};
  const RangeCase cases[] = {
      {">=45", "R2 R3 R4"},         {">45", "R3 R4"},
      {"<25", "R0"},                {"<=25", "R0 R1"},
      {"25..60", "R1 R2 R3"},       {"$19..$3C", "R1 R2 R3"},
      {"> 60", "R4"},               {"<= 65535", "R0 R1 R2 R3 R4"},
      {"+45..+45", "R2"},           {"-0..0", "R0"},
      {">=65536", "R0 R1 R2 R3 R4"},  // 65536 is 0 in 16 bits
      {"65536..65561", "R0 R1"},      // 0..25
      {"<70000", "R0 R1 R2 R3"},      // 70000 is 4464
      {">$FFFF", ""},  // nothing above 65535
      {">=$FFFFFFFF", "R4"},          // the 32-bit pattern's low 16 bits: 65535
      // Valid before, unchanged: -1 is 65535, "12 34" is 12.
      {"-1", "R4"},                 {"45 60", "R2"},
      // Blanks around "..": the range.
      {"25 ..60", "R1 R2 R3"},      {"1 .. 5", ""},
      {"25 .. 45", "R1 R2"},
  };
  ExpectMarked(kVoltage, values, cases);
}

// Every refused answer rings the bell and asks again with "Błędna liczba! "; the answer that
// follows is then searched as usual.
TEST_F(RangeSearch, InvalidFormsAreAskedAgain) {
  const std::vector<const char*> both = {">", ">=", "<", "<=", "..", "1..", "..5", "5..1", "5 .. 1", "> 1 2", "=5",
                                         "<<1", ">=x", "1..2..3", "5>3", "&", "& ", "&&5", "& >",
                                         ">= 1,5,", "0x10"};
  const std::vector<const char*> reals = {"1e40..", ">1e40", "<-1e40", "1..1e39", "1,5..1.4", "> 1e-3 ."};
  const std::vector<const char*> voltage = {">-1", "-5..5", "60..45", "65535..65536", ">1.5",
                                            "> 2147483648", "-$1..$5", "<=$100000000", "$..$1"};
  struct Refused {
    const NumberColumn* column;
    const std::vector<const char*>* answers;
    const char* then;    // the answer that follows each refused one
    const char* marked;  // what it marks
  };
  std::vector<Refused> cases = {{&kVoltage, &both, ">=25", "R1 R2"}, {&kVoltage, &voltage, "25", "R1"}};
  for (const NumberColumn& column : kRealColumns) {
    cases.push_back({&column, &both, ">=25", "R1 R2"});
    cases.push_back({&column, &reals, "<25", "R0"});
  }
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.column->name);
    const std::vector<TransistorRecord> records = ValueRecords(*c.column, {"0", "25", "45"});
    for (const char* answer : *c.answers) {
      SCOPED_TRACE(answer);
      EXPECT_EQ(Search(*c.column, records, {answer, c.then}), c.marked);
    }
  }
}

// A short catalogue of parts, searched in turn as a user narrows down a choice.
std::vector<TransistorRecord> Parts() {
  return {
      Rec().Symbol("BC547").Type("NPN").Voltage(45).Current(0.1L).Package("TO-92").Price(0.25L),
      Rec().Symbol("TIP31C").Type("NPN").Voltage(100).Current(3).Package("TO220").Price(1.2L),
      Rec().Symbol("BD139").Type("NPN").Voltage(80).Current(1.5L).Package("TO126").Price(0.9L),
      Rec().Symbol("TIP32C").Type("PNP").Voltage(100).Current(3).Package("TO220").Price(1.3L),
      Rec().Symbol("2N3055").Type("NPN").Voltage(60).Current(15).Package("TO-3").Price(4.5L),
      Rec().Symbol("BD&140").Type("PNP").Voltage(80).Current(1.5L).Package("TO126").Price(0.95L),
      Rec().Symbol("TIP41C").Type("NPN").Voltage(100).Current(6).Package("TO220").Price(1.1L).Mark(7),
  };
}

struct Narrowing {
  const char* name;
  std::vector<std::pair<int, std::string>> searches;  // title column, answer; in turn
  const char* marked;                                  // after the last
};

TEST_F(SearchTest, AnAnswerThatBeginsWithAnAmpersandNarrowsTheMarks) {
  const Narrowing cases[] = {
      {"after a text search", {{12, "NPN"}, {52, "&TO220"}}, "TIP31C TIP41C"},
      {"after a range search", {{20, ">=60"}, {30, "&>=3"}}, "TIP31C TIP32C 2N3055 TIP41C"},
      {"three in turn", {{20, ">=60"}, {12, "&NPN"}, {62, "& <= 1.15"}}, "BD139 TIP41C"},
      {"an equality narrowed", {{20, "100"}, {62, "&1.3"}}, "TIP32C"},
      {"a blank after the ampersand", {{20, ">=60"}, {30, "& 1,5"}}, "BD139 BD&140"},
      {"nothing marked before: nothing marked after", {{62, ">100"}, {12, "&NPN"}}, ""},
      {"a text search without the ampersand forgets the marks", {{20, "<50"}, {12, "PNP"}},
       "TIP32C BD&140"},
      {"a mark other than 1 is no mark to narrow", {{2, "&TIP"}}, ""},
      {"&& is a literal ampersand, and does not narrow", {{20, "45"}, {5, "&&1"}}, "BD&140"},
      {"&& in a narrowing answer's text", {{20, "80"}, {5, "&D&"}}, "BD&140"},
      {"an empty narrowing text marks nothing", {{20, "80"}, {5, "&"}}, ""},
      {"a cancel between clears every mark", {{20, ">=60"}, {0, "row 25"}, {30, "&>=3"}}, ""},
      {"a right click between clears every mark", {{20, ">=60"}, {-1, ""}, {30, "&>=3"}}, ""},
  };
  for (const Narrowing& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    Open(Parts());
    for (const auto& [title, answer] : c.searches) {
      if (title == 0) {
        script::Click(1, 40, 25);
      } else if (title < 0) {
        script::Click(2, 10, 2);
        script::Click(1, 1, 1);  // leaves the information page
      } else {
        script::Click(1, title, 2);
        script::Type(answer);
      }
      view::TopIndex = 3;
      ASSERT_EQ(RunBody([] { order::SearchByCategory(app::ShowInfoPage); }), script::kReturned);
      EXPECT_EQ(view::TopIndex, 0);
    }
    EXPECT_EQ(MarkedInFront(), c.marked);
  }
}

// The narrowing asks its question with the marks still in the file: they are cleared only
// once the answer is in, so a run stopped at the question leaves them as they were.
TEST_F(SearchTest, MarksStayUntilTheAnswerIsIn) {
  const std::vector<TransistorRecord> parts = Parts();
  Open(parts);
  script::Click(1, 12, 2);
  ASSERT_EQ(RunBody([] { order::SearchByCategory(app::ShowInfoPage); }), script::kScriptEnded);
  EXPECT_EQ(testing_support::ReadBytes(), CatalogueBytes(parts));
}

}  // namespace
