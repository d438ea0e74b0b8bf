// Files the system never wrote: random bytes, a tail shorter than a record, text lengths above
// the fields' capacities, marks other than 0 and 1, and a catalogue of a million records. The
// table, the sorts and the search must read nothing past a record, lose or duplicate no record
// and leave the tail alone; run under the sanitizers, any stray read or write ends the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages.h"
#include "edit/edit.h"
#include "order/search.h"
#include "order/sort.h"
#include "platform/scripted.h"
#include "store/catalogue.h"
#include "tests/store_reset.h"
#include "store/journal.h"
#include "tests/support.h"
#include "ui/input.h"
#include "ui/prompt.h"
#include "view/table.h"

namespace {

namespace script = platform::script;
using store::Field;
using store::TransistorRecord;
using testing_support::Rec;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

// Each test writes a catalogue file, has StartUp open it, and runs the real drawing, sorting,
// searching or marking code on it through Run, which lets a test tell a normal return from another
// ending. Afterwards the file is read back and cut into strings of kSize bytes, so results are
// compared as raw bytes and damage to a field that is not displayed shows too. The position in
// view::TopIndex and the open catalogue are shared state, so a file has to be written before
// StartUp, and written again wherever an earlier step has changed it.
constexpr std::size_t kSize = store::kRecordSize;

// Screen column of a click on each column's title: the first column of its title's range.
int TitleColumn(Field f) {
  // Indexed by the numeric value of Field, so the entries must stay in the enumerators' order and
  // follow any change of the table's layout.
  constexpr int kFirstColumns[] = {1, 12, 19, 27, 35, 42, 51, 58, 67};
  return kFirstColumns[static_cast<int>(f)];
}

std::string Trimmed(std::string text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The records of a file's bytes, the tail not counted.
std::vector<std::string> RecordsOf(const std::string& bytes) {
  // The bound is the end of a whole record, so a file of 60 bytes gives one record and one of 58
  // bytes gives none.
  std::vector<std::string> records;
  for (std::size_t at = 0; at + kSize <= bytes.size(); at += kSize) records.push_back(bytes.substr(at, kSize));
  return records;
}
// The integer division rounds down to whole records: 426 bytes make 7 records, and the tail starts
// at byte 413 and is 13 bytes long. With no tail, substr starts exactly at the end and returns an
// empty string.
std::string TailOf(const std::string& bytes) { return bytes.substr(bytes.size() / kSize * kSize); }

// Takes a copy and orders it by bytes. Two files hold the same records, duplicates counted,
// exactly when their sorted lists are equal, whatever order the records had.
std::vector<std::string> Sorted(std::vector<std::string> records) {
  std::sort(records.begin(), records.end());
  return records;
}

// The same records with their marks set to zero, as a multiset.
std::vector<std::string> Unmarked(std::vector<std::string> records) {
  // Byte 58 is the mark, the last byte of a record. Clearing it lets files be compared across a
  // search, which rewrites marks as well as moving records.
  for (std::string& r : records) r[58] = 0;
  return Sorted(records);
}


class Hostile : public testing_support::ProgramTest {
 protected:
  // The file must already be written, because it is opened here. Restart comes first so that no
  // position, input or catalogue is carried over from the previous case. The ASSERT macros need a
  // void function, and a failure in one leaves only StartUp, not the test that called it.
  static void StartUp() {
    testing_support::Restart();
    ASSERT_EQ(store::OpenCatalogue(store::kDataFileName), 0);
    ASSERT_EQ(store::LockCatalogue(), 0);
    ASSERT_EQ(script::Run([] { store::RecoverJournal(false); }), script::kReturned);
  }
  static int Run(const std::function<void()>& body) { return script::Run(body); }
};

// ---- Random bytes ---------------------------------------------------------------------------

TEST_F(Hostile, RandomFilesAreShownSortedAndSearchedWithoutLosingARecordOrTheTail) {
  // Sizes on both sides of the record boundaries: 0 is empty, 1 and 58 are all tail, 59 is one
  // exact record, 60 adds one stray byte, and the last is 300 records with the longest possible
  // tail.
  const std::size_t sizes[] = {0, 1, 58, 59, 60, 7 * 59 + 13, 40 * 59, 300 * 59 + 58};
  for (unsigned seed = 1; seed <= 3; ++seed) {
    for (std::size_t size : sizes) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(size) + " bytes");
      // Seed and size together fix the generator's state, and std::mt19937 gives the same sequence
      // everywhere, so the pair named in the trace is enough to reproduce a failing file.
      std::mt19937 random(seed * 7919 + static_cast<unsigned>(size));
      std::string bytes(size, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      WriteBytes(bytes);
      StartUp();
      const auto count = static_cast<std::int32_t>(size / kSize);
      const std::vector<std::string> records = RecordsOf(bytes);
      const std::string tail = TailOf(bytes);

      // The positions include the last record, the one just past it and one well beyond. With no
      // records count - 1 is -1, which the max below turns into 0.
      for (std::int32_t top : {0, count / 2, count - 1, count, count + 5}) {
        view::TopIndex = std::max(top, 0);
        ASSERT_EQ(Run([] { view::DrawTable(); }), script::kReturned);
      }
      view::TopIndex = 0;
      ASSERT_EQ(ReadBytes(), bytes) << "drawing changed the file";

      // Each sort starts from the order the previous one left. Comparing with the original records
      // still holds, since only the order may differ.
      for (Field column : store::kAllFields) {
        SCOPED_TRACE("sort by column " + std::to_string(static_cast<int>(column)));
        ASSERT_EQ(Run([column] { order::SortByColumn(column); }), script::kReturned);
        const std::string after = ReadBytes();
        EXPECT_EQ(Sorted(RecordsOf(after)), Sorted(records));
        EXPECT_EQ(TailOf(after), tail);
      }

      const std::string before_mark = ReadBytes();
      ASSERT_EQ(Run([] { order::SortByMark(); }), script::kReturned);
      const std::string by_mark = ReadBytes();
      EXPECT_EQ(Sorted(RecordsOf(by_mark)), Sorted(records));
      EXPECT_EQ(TailOf(by_mark), tail);
      // The records marked 1 keep their order among themselves.
      std::vector<std::string> marked_before, marked_after;
      // Equal sets of records would not show a changed order, so the marked ones are picked out in
      // file order before and after and compared as sequences.
      for (const std::string& r : RecordsOf(before_mark)) {
        if (r[58] == 1) marked_before.push_back(r);
      }
      for (const std::string& r : RecordsOf(by_mark)) {
        if (r[58] == 1) marked_after.push_back(r);
      }
      EXPECT_EQ(marked_after, marked_before);

      // A search by every column: every mark is cleared, exactly the matches are marked, and
      // they stand in front; nothing else of a record changes.
      for (Field column : store::kAllFields) {
        SCOPED_TRACE("search by column " + std::to_string(static_cast<int>(column)));
        const std::string searched = ReadBytes();
        // Every search gets a fresh table, then a scripted click on the column's title and a typed
        // answer, queued before SearchByCategory runs and reads them.
        view::DrawTable();
        script::Click(1, TitleColumn(column), 2);
        script::Type(store::IsTextField(column) ? "a" : "0");
        ASSERT_EQ(Run([] { order::SearchByCategory(app::ShowInfoPage); }), script::kReturned);
        const std::string after = ReadBytes();
        EXPECT_EQ(Unmarked(RecordsOf(after)), Unmarked(RecordsOf(searched)));
        EXPECT_EQ(TailOf(after), tail);
        // Set at the first unmarked record; a marked one after that means the matches are not all
        // in front.
        bool behind = false;
        for (const std::string& r : RecordsOf(after)) {
          ASSERT_TRUE(r[58] == 0 || r[58] == 1);
          if (r[58] == 0) behind = true;
          if (r[58] == 1) {
            EXPECT_FALSE(behind) << "a match behind an unmarked record";
          }
          TransistorRecord record{};
          std::memcpy(&record, r.data(), kSize);
          // One key holds the answer in every form, "a" for text columns and zero for the numeric
          // ones. The expected marks come from order::Matches, so this ties the search pass to
          // that function; the next test states its results literally.
          order::SearchKey key{column, "a", 0, testing_support::R6(0)};
          EXPECT_EQ(r[58] == 1, order::Matches(record, key));
        }
      }

      // Without a record there is no byte 58 to read as a mark. The casts to std::uint8_t keep a
      // mark above 127 from turning negative where char is signed.
      if (count > 0) {
        const std::string toggled = ReadBytes();
        const auto mark = static_cast<std::uint8_t>(toggled[58]);
        ASSERT_EQ(Run([] { edit::ToggleMark(0); }), script::kReturned);
        EXPECT_EQ(static_cast<std::uint8_t>(ReadBytes()[58]), mark == 0 ? 1 : 0);
      }
      EXPECT_FALSE(std::filesystem::exists(store::kJournalName));
    }
  }
}

// ---- Lengths above the capacity ----------------------------------------------------------

// Each text's length byte far above its capacity, and the bytes right behind each text chosen
// so that reading on past the capacity would make a match.
TransistorRecord OverlongTexts() {
  TransistorRecord r = Rec().Symbol("ABCDEFGHIJ").Type("PNP").Current(1).Power(2).Frequency(3)
      .Package("TO-92").Price(4).Company("KLMNOPQRST");
  // The symbol already fills its 10 characters, so a length of 200 reaches into the type's length
  // byte. That byte is set to 'K', which is 75 as a number and so is itself far above the type's 3
  // characters.
  r.Symbol.length = 200;
  r.Type.length = 'K';                 // the byte behind the symbol: "...IJK"
  // Reading the type two bytes too far would give "PNPNP", which contains "NPN" and would wrongly
  // match a search for it. These bytes are set after the builder has run, because its setters
  // would overwrite them.
  r.VoltageBytes[0] = 'N';             // behind the type: "PNPNP"
  r.VoltageBytes[1] = 'P';
  r.Package.length = 6;
  r.Price.bytes[0] = 'X';              // behind the package: "TO-92X"
  r.Company.length = 255;
  return r;
}

// The overlong record comes second, so it is drawn on row 4 and nothing follows it in the file.
// The display is checked first, then searches that succeed only within the capacity or only beyond
// it, then the sorts.
TEST_F(Hostile, LengthsAboveTheCapacityAreShownAndSearchedAsTheCapacity) {
  const TransistorRecord overlong = OverlongTexts();
  const TransistorRecord plain = Rec().Symbol("BC547").Type("NPN").Voltage(45).Current(0.1L)
      .Power(0.5L).Frequency(300).Package("TO-92").Price(0.25L).Company("ELFA");
  testing_support::WriteCatalogue({plain, overlong});  // the hostile record is the last one
  StartUp();
  ASSERT_EQ(Run([] { view::DrawTable(); }), script::kReturned);
  // The eleventh column must be blank: a symbol read past its capacity would put a further
  // character there.
  EXPECT_EQ(script::RowText(4, 1, 11), "ABCDEFGHIJ ");
  EXPECT_EQ(Trimmed(script::RowText(4, 12, 18)), "PNP");
  EXPECT_EQ(Trimmed(script::RowText(4, 51, 57)), "TO-92");
  EXPECT_EQ(Trimmed(script::RowText(4, 67, 78)), "KLMNOPQRST");

  struct SearchCase {
    Field column;
    const char* answer;
    bool marks_overlong, marks_plain;
  };
  // "HIJ" and "T" are the last characters within the capacity and must still be found, while "JK"
  // and "92X" exist only if the byte behind the text is read.
  const SearchCase cases[] = {
      {Field::Symbol, "HIJ", true, false},        {Field::Symbol, "JK", false, false},
      {Field::Type, "PNP", true, false},          {Field::Type, "NPN", false, true},
      {Field::Package, "92", true, true},         {Field::Package, "92X", false, false},
      {Field::Company, "KLMNOPQRST", true, false}, {Field::Company, "T", true, false},
  };
  const std::string overlong_bytes = testing_support::Bytes(overlong);
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(std::string("search ") + c.answer);
    // The previous search changed marks and possibly the order, so every case starts from a newly
    // written file.
    testing_support::WriteCatalogue({plain, overlong});
    StartUp();
    ASSERT_EQ(Run([] { view::DrawTable(); }), script::kReturned);
    script::Click(1, TitleColumn(c.column), 2);
    script::Type(c.answer);
    ASSERT_EQ(Run([] { order::SearchByCategory(app::ShowInfoPage); }), script::kReturned);
    const std::vector<std::string> records = RecordsOf(ReadBytes());
    ASSERT_EQ(records.size(), 2u);
    // A search may swap the two records, so the overlong one is recognised by its first 58 bytes,
    // leaving out the mark that the search sets.
    const std::size_t at = records[0].compare(0, 58, overlong_bytes, 0, 58) == 0 ? 0 : 1;
    EXPECT_EQ(records[at][58] == 1, c.marks_overlong);
    EXPECT_EQ(records[1 - at][58] == 1, c.marks_plain);
  }

  // The sorts move such records whole.
  for (Field column : store::kAllFields) {
    // The overlong record appears twice, so a sort that dropped or doubled one of two identical
    // records would change the count.
    testing_support::WriteCatalogue({overlong, plain, overlong});
    const std::vector<std::string> records = RecordsOf(ReadBytes());
    StartUp();
    ASSERT_EQ(Run([column] { order::SortByColumn(column); }), script::kReturned);
    EXPECT_EQ(Sorted(RecordsOf(ReadBytes())), Sorted(records));
  }
}

// ---- Marks other than 0 and 1 -------------------------------------------------------------

TEST_F(Hostile, MarksOtherThanZeroAndOneAreDrawnUnmarkedAndToggleToZero) {
  const std::uint8_t marks[] = {2, 1, 255, 0, 7};
  std::vector<TransistorRecord> records;
  for (std::uint8_t mark : marks) {
    TransistorRecord r = Rec().Symbol("M" + std::to_string(mark)).Type("NPN").Voltage(1).Current(1)
        .Power(1).Frequency(1).Package("TO-3").Price(1).Company("X");
    r.Mark = mark;
    records.push_back(r);
  }
  testing_support::WriteCatalogue(records);
  StartUp();
  ASSERT_EQ(Run([] { view::DrawTable(); }), script::kReturned);
  for (std::size_t k = 0; k < std::size(marks); ++k) {
    const int row = view::kFirstRecordRow + static_cast<int>(k);
    // Only a mark of exactly 1 gets attribute 14; 2, 255 and 7 are drawn like 0.
    EXPECT_EQ(script::AttrAt(1, row), marks[k] == 1 ? 14 : 15) << "mark " << int{marks[k]};
  }
  // These are the records marked 2, 255 and 7. Toggling treats any nonzero mark as set, unlike the
  // drawing, so each goes to 0 and not to 1.
  for (std::int32_t i : {0, 2, 4}) ASSERT_EQ(Run([i] { edit::ToggleMark(i); }), script::kReturned);
  const std::vector<TransistorRecord> toggled = testing_support::ReadCatalogue();
  EXPECT_EQ(toggled[0].Mark, 0);
  EXPECT_EQ(toggled[2].Mark, 0);
  EXPECT_EQ(toggled[4].Mark, 0);

  testing_support::WriteCatalogue(records);
  StartUp();
  const std::vector<std::string> before = RecordsOf(ReadBytes());
  ASSERT_EQ(Run([] { order::SortByMark(); }), script::kReturned);
  EXPECT_EQ(Sorted(RecordsOf(ReadBytes())), Sorted(before));
}

// ---- A million records --------------------------------------------------------------------

TEST_F(Hostile, AMillionRecordsAreDrawnAnywhereSortedByMarkAndSearched) {
  constexpr std::int32_t kCount = 1000000;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(kCount) * kSize);
  const char* companies[] = {"ELFA", "TME", "Conrad", "Farnell"};
  for (std::int32_t i = 0; i < kCount; ++i) {
    char symbol[16];
    // Seven padded digits make every symbol 8 characters long, so the checks below can find it at
    // bytes 1 to 8 of a record, behind the length byte.
    std::snprintf(symbol, sizeof symbol, "S%07d", i);
    TransistorRecord r{};
    r.Symbol.Assign(symbol);
    r.Type.Assign("NPN");
    // The cast keeps the low 16 bits, so voltages start again at 0 from record 65536.
    r.SetVoltage(static_cast<std::uint16_t>(i));
    r.Package.Assign("TO-92");
    // The multiplier leaves remainder 1 when divided by 4, and unsigned wrapping keeps that, so
    // the index equals i % 4: record 5 gets "TME", and 250,000 records get "ELFA".
    r.Company.Assign(companies[(i * 2654435761u) % 4]);
    // Marks records 999, 1999 and so on up to 999999, a thousand in all. Each has i % 4 == 3 and
    // so is a "Farnell" record, which means the later search for ELFA must clear every one of
    // these marks.
    r.Mark = static_cast<std::uint8_t>(i % 1000 == 999);
    bytes.append(reinterpret_cast<const char*>(&r), kSize);
  }
  WriteBytes(bytes);
  StartUp();
  // The last position is 999979, whose 21 rows end exactly at record 999999.
  for (std::int32_t top : {0, kCount / 2, kCount - 21}) {
    view::TopIndex = top;
    ASSERT_EQ(Run([] { view::DrawTable(); }), script::kReturned);
    char first[16], last[16];
    std::snprintf(first, sizeof first, "S%07d", top);
    std::snprintf(last, sizeof last, "S%07d", top + 20);
    EXPECT_EQ(script::RowText(view::kFirstRecordRow, 1, 8), first);
    EXPECT_EQ(script::RowText(view::kLastRecordRow, 1, 8), last);
  }

  // Sort by mark: the thousand marked records in front in their order, the others behind.
  view::TopIndex = 0;
  ASSERT_EQ(Run([] { order::SortByMark(); }), script::kReturned);
  const std::string sorted = ReadBytes();
  ASSERT_EQ(sorted.size(), bytes.size());
  for (std::int32_t k = 0; k < 1000; ++k) {
    char symbol[16];
    std::snprintf(symbol, sizeof symbol, "S%07d", k * 1000 + 999);
    ASSERT_EQ(sorted.substr(static_cast<std::size_t>(k) * kSize + 1, 8), symbol) << k;
  }
  for (std::size_t at = 1000 * kSize; at < sorted.size(); at += kSize) ASSERT_EQ(sorted[at + 58], 0) << at / kSize;
  EXPECT_EQ(Sorted(RecordsOf(sorted)), Sorted(RecordsOf(bytes)));

  // A search by company: exactly the ELFA records marked, and in front.
  ASSERT_EQ(Run([] { view::DrawTable(); }), script::kReturned);
  script::Click(1, TitleColumn(Field::Company), 2);
  script::Type("ELFA");
  ASSERT_EQ(Run([] { order::SearchByCategory(app::ShowInfoPage); }), script::kReturned);
  const std::string searched = ReadBytes();
  ASSERT_EQ(searched.size(), bytes.size());
  bool behind = false;
  std::int32_t hits = 0;
  for (std::size_t at = 0; at < searched.size(); at += kSize) {
    // Byte 47 is the company's length, so the comparison covers the length 4 and the text
    // together. The literal is split because E is a hexadecimal digit and would otherwise be read
    // as part of the \x04 escape.
    const bool elfa = searched.compare(at + 47, 5, "\x04" "ELFA") == 0;
    ASSERT_EQ(searched[at + 58] == 1, elfa) << at / kSize;
    if (!elfa) behind = true;
    if (elfa) {
      ASSERT_FALSE(behind) << at / kSize;
      ++hits;
    }
  }
  // With no hits the loop above would have had no order to check.
  EXPECT_GT(hits, 0);
  EXPECT_EQ(view::TopIndex, 0);
}

}  // namespace
