// The search for replacements: the records marked and their order against a record-by-record
// transcription of the rule, the move against a plain stable partition on a catalogue of
// several blocks, and the key Z through the whole program (the record under the pointer, the
// pointer off the records, the line in row 24).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/shell.h"
#include "order/replace.h"
#include "platform/host.h"
#include "platform/scripted.h"
#include "tests/catalogue_fixture.h"
#include "ui/input.h"
#include "ui/prompt.h"
#include "view/table.h"

namespace {

using store::Real6;
using store::TransistorRecord;
using testing_support::Bytes;
using testing_support::CatalogueBytes;
using testing_support::ReadBytes;
using testing_support::Rec;
using testing_support::Restart;
namespace script = platform::script;

// The rule written out plainly, one record at a time, every number decoded.
bool Replaces(const TransistorRecord& r, const TransistorRecord& original) {
  return r.Type.Text() == original.Type.Text() && r.Voltage() >= original.Voltage() &&
         r.Current.Decode() >= original.Current.Decode() && r.Power.Decode() >= original.Power.Decode() &&
         r.Frequency.Decode() >= original.Frequency.Decode();
}

// The catalogue after the search for the replacements of record index: the hits with mark 1,
// cheapest first (a stable sort keeps equal prices in file order), then the others with
// mark 0 in file order.
std::vector<TransistorRecord> Transcribed(std::vector<TransistorRecord> records, std::size_t index) {
  const TransistorRecord original = records[index];
  std::vector<TransistorRecord> hits, others;
  for (TransistorRecord r : records) {
    const bool hit = Replaces(r, original);
    r.Mark = hit ? 1 : 0;
    (hit ? hits : others).push_back(r);
  }
  std::stable_sort(hits.begin(), hits.end(), [](const TransistorRecord& a, const TransistorRecord& b) {
    return a.Price.Decode() < b.Price.Decode();
  });
  hits.insert(hits.end(), others.begin(), others.end());
  return hits;
}

std::int32_t HitCount(const std::vector<TransistorRecord>& records, std::size_t index) {
  return static_cast<std::int32_t>(
      std::count_if(records.begin(), records.end(), [&](const TransistorRecord& r) { return Replaces(r, records[index]); }));
}

TransistorRecord Npn(const char* symbol, std::uint16_t voltage, long double current, long double power,
                     long double frequency, long double price) {
  return Rec().Symbol(symbol).Type("NPN").Voltage(voltage).Current(current).Power(power).Frequency(frequency)
      .Price(price);
}

// The characters past a text's length differ from the record's, the counted ones do not.
TransistorRecord WithLeftover(TransistorRecord r, const char* stored, std::uint8_t length) {
  r.Type.Assign(stored);
  r.Type.length = length;
  return r;
}

TransistorRecord Marked(TransistorRecord r, std::uint8_t mark) {
  r.Mark = mark;
  return r;
}

struct Case {
  const char* name;
  std::vector<TransistorRecord> records;
  std::size_t index;           // R
  std::vector<int> hits;       // the records marked, in their order at the front
};

std::vector<Case> Cases() {
  const TransistorRecord r = Npn("BC547B", 45, 0.1L, 0.5L, 300, 0.25L);
  const Real6 dirty_zero{{0x00, 0x55, 0x55, 0x55, 0x55, 0xD5}};
  TransistorRecord dirty = Npn("DIRTY0", 50, 1, 1, 300, 0.1L);
  dirty.Current = dirty_zero;
  return {
      {"hits and their order by price",
       {Npn("A", 60, 0.2L, 0.6L, 300, 0.5L), r, Npn("B", 44, 1, 1, 1000, 0.01L), Npn("C", 45, 0.1L, 0.5L, 300, 0.1L),
        Rec().Symbol("D").Type("PNP").Voltage(100).Current(1).Power(1).Frequency(1000).Price(0.01L),
        Npn("E", 100, 0.1L, 0.4L, 300, 0.05L), Npn("F", 80, 0.5L, 1, 299, 0.02L), Npn("G", 65535, 9, 9, 9999, 1)},
       1, {3, 1, 0, 7}},
      {"equal prices keep file order",
       {Npn("A", 50, 1, 1, 300, 0.3L), Npn("B", 50, 1, 1, 300, 0.2L), r, Npn("C", 50, 1, 1, 300, 0.3L),
        Npn("D", 50, 1, 1, 300, 0.2L), Npn("E", 50, 1, 1, 300, 0.25L)},
       2, {1, 4, 2, 5, 0, 3}},
      {"a zero field of R is reached by anything",
       {Npn("Z", 10, 0, 0, 0, 1), Npn("A", 10, 0, 2, 0, 0.5L), Npn("B", 0, 1, 1, 1, 0.1L), Npn("C", 10, 5, 0, 5, 0.2L)},
       0, {3, 1, 0}},
      {"a zero field of a record reaches only a zero",
       {Npn("R", 10, 1, 1, 1, 1), dirty, Npn("Y", 10, 1, 0, 1, 0.5L), Npn("X", 10, 1, 1, 1, 0.2L)},
       0, {3, 0}},
      {"a zero price is the cheapest, a negative one cheaper still",
       {Npn("A", 45, 1, 1, 300, 0.01L), Npn("B", 45, 1, 1, 300, 0), r, Npn("C", 45, 1, 1, 300, -1)},
       2, {3, 1, 0, 2}},
      {"voltages above 32767 are large, not negative",
       {Npn("A", 40000, 1, 1, 1000, 1), Npn("B", 39999, 1, 1, 1000, 1), Npn("C", 65535, 1, 1, 1000, 2),
        Npn("D", 100, 1, 1, 1000, 0.5L), Npn("E", 40000, 1, 1, 1000, 0.5L)},
       0, {4, 0, 2}},
      {"a voltage of 100 is reached by 40000",
       {Npn("A", 100, 1, 1, 1000, 1), Npn("B", 40000, 1, 1, 1000, 2), Npn("C", 99, 1, 1, 1000, 0.1L)},
       0, {0, 1}},
      {"R with the largest values: only R",
       {Npn("A", 65534, 99, 99, 9999, 0.1L), Npn("MAX", 65535, 100, 100, 10000, 9), Npn("B", 65535, 100, 100, 9999, 0.1L),
        Npn("C", 65535, 100, 99, 10000, 0.1L), Npn("D", 65535, 99, 100, 10000, 0.1L), Npn("E", 65534, 100, 100, 10000, 0.1L)},
       1, {1}},
      {"a type no other record has: only R",
       {Npn("A", 60, 1, 1, 1000, 0.1L), Rec().Symbol("BF245").Type("N").Voltage(30).Price(0.8L), Npn("B", 60, 1, 1, 1000, 0.2L)},
       1, {1}},
      {"the type byte for byte over its length",
       {r, WithLeftover(Npn("A", 60, 1, 1, 1000, 0.2L), "NPX", 2), WithLeftover(Npn("B", 60, 1, 1, 1000, 0.1L), "NPN", 3),
        Rec().Symbol("C").Type("npn").Voltage(60).Current(1).Power(1).Frequency(1000).Price(0.1L),
        WithLeftover(Npn("D", 60, 1, 1, 1000, 0.15L), "NP", 2)},
       0, {2, 0}},
      {"leftovers behind the texts travel with their records",
       {WithLeftover(Npn("A", 60, 1, 1, 1000, 0.2L), "NPQ", 2), WithLeftover(Npn("B", 60, 1, 1, 1000, 0.1L), "NPR", 2),
        WithLeftover(Npn("C", 60, 1, 1, 1000, 0.3L), "NPS", 3)},
       0, {1, 0}},
      {"marks of the others cleared",
       {Marked(Npn("A", 1, 1, 1, 1, 1), 1), Marked(r, 0), Marked(Npn("B", 45, 1, 1, 300, 1), 7)},
       1, {1, 2}},
      {"one record", {r}, 0, {0}},
  };
}

class Replace : public testing_support::CatalogueTest {};

TEST_F(Replace, MarksTheReplacementsAndBringsThemToTheFrontCheapestFirst) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Restart();
    Open(c.records);
    view::TopIndex = static_cast<std::int32_t>(c.records.size()) - 1;
    std::int32_t hits = 0;
    ASSERT_EQ(RunBody([&] { hits = order::FindReplacements(static_cast<std::int32_t>(c.index)); }), script::kReturned);
    const std::vector<TransistorRecord> expected = Transcribed(c.records, c.index);
    EXPECT_EQ(ReadBytes(), CatalogueBytes(expected));
    EXPECT_EQ(hits, static_cast<std::int32_t>(c.hits.size()));
    EXPECT_EQ(hits, HitCount(c.records, c.index));
    // The listed hits, a check on the transcription itself.
    for (std::size_t k = 0; k < c.hits.size(); ++k) {
      TransistorRecord hit = c.records[static_cast<std::size_t>(c.hits[k])];
      hit.Mark = 1;
      EXPECT_EQ(Bytes(expected[k]), Bytes(hit)) << "position " << k;
    }
    EXPECT_EQ(view::TopIndex, 0);
  }
}

TEST_F(Replace, AnIndexThatIsNoRecordDoesNothing) {
  const std::vector<TransistorRecord> records = {Npn("A", 1, 1, 1, 1, 1), Marked(Npn("B", 1, 1, 1, 1, 0.5L), 1)};
  for (std::int32_t index : {-1, 2, 3}) {
    SCOPED_TRACE(index);
    Restart();
    Open(records);
    view::TopIndex = 1;
    std::int32_t hits = -1;
    ASSERT_EQ(RunBody([&] { hits = order::FindReplacements(index); }), script::kReturned);
    EXPECT_EQ(hits, 0);
    EXPECT_EQ(ReadBytes(), CatalogueBytes(records));
    EXPECT_EQ(view::TopIndex, 1);
  }
}

// Random records of a few types and values, many of them equal, with random bytes past every
// text's length, over more than one block of the passes.
std::vector<TransistorRecord> RandomCatalogue(int count, std::uint32_t seed) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
  std::vector<TransistorRecord> records;
  const char* types[] = {"NPN", "PNP", "N", "NPN"};
  for (int i = 0; i < count; ++i) {
    TransistorRecord r{};
    auto* bytes = reinterpret_cast<std::uint8_t*>(&r);
    for (int k = 0; k < store::kRecordSize; ++k) bytes[k] = static_cast<std::uint8_t>(random());
    r.Symbol.Assign("T" + std::to_string(i));
    r.Type.Assign(types[pick(4)]);
    r.SetVoltage(static_cast<std::uint16_t>(pick(4) * 20000));
    for (Real6* real : {&r.Current, &r.Power, &r.Frequency}) *real = testing_support::R6(pick(4));
    r.Price = testing_support::R6(static_cast<long double>(pick(40)) / 4);
    if (pick(10) == 0) r.Price.bytes[0] = 0;  // a zero with other bytes behind its exponent
    r.Package.Assign("TO-92");
    r.Company.Assign("ELFA");
    r.Mark = static_cast<std::uint8_t>(pick(3));
    records.push_back(r);
  }
  return records;
}

TEST_F(Replace, TheMoveIsAPlainStablePartitionByteForByte) {
  std::vector<TransistorRecord> records = RandomCatalogue(store::kBlockRecords + 700, 18);
  const std::size_t indices[] = {0, 5, store::kBlockRecords + 3, records.size() - 1};
  // Middling needs, so that thousands of records meet them.
  for (std::size_t index : indices) {
    records[index].SetVoltage(20000);
    for (Real6* real : {&records[index].Current, &records[index].Power, &records[index].Frequency}) {
      *real = testing_support::R6(1);
    }
  }
  for (std::size_t index : indices) {
    SCOPED_TRACE(index);
    Restart();
    Open(records);
    ASSERT_EQ(RunBody([&] { order::FindReplacements(static_cast<std::int32_t>(index)); }), script::kReturned);
    // The plain way: each record's mark, a stable partition, a stable sort of the front.
    std::vector<TransistorRecord> plain = records;
    for (TransistorRecord& r : plain) r.Mark = Replaces(r, records[index]) ? 1 : 0;
    const auto end = std::stable_partition(plain.begin(), plain.end(), [](const TransistorRecord& r) { return r.Mark == 1; });
    std::stable_sort(plain.begin(), end, [](const TransistorRecord& a, const TransistorRecord& b) {
      return a.Price.Decode() < b.Price.Decode();
    });
    EXPECT_GT(end - plain.begin(), 1000) << "too few hits to tell";
    EXPECT_EQ(ReadBytes(), CatalogueBytes(plain));
  }
}

// ---- The key Z through the whole program -------------------------------------------------

int RunProgram() { return script::Run([] { app::Run(); }); }

void ToTable() {
  script::Key(' ');
  script::Key(' ');
}

// Thirty records: R types shared in pairs, so that every record has a replacement or more.
std::vector<TransistorRecord> ThirtyRecords() {
  std::vector<TransistorRecord> records;
  for (int i = 0; i < 30; ++i) {
    records.push_back(Rec()
                          .Symbol("T" + std::to_string(i))
                          .Type(i % 3 == 0 ? "PNP" : "NPN")
                          .Voltage(static_cast<std::uint16_t>(10 * (i % 7)))
                          .Current(i % 5)
                          .Power(1)
                          .Frequency(100)
                          .Price(static_cast<long double>((i * 7) % 11))
                          .Mark(static_cast<std::uint8_t>(i % 4 == 0)));
  }
  return records;
}

class ReplaceKey : public testing_support::ProgramTest {};

// The record under the pointer, in either case of the letter, also after scrolling.
TEST_F(ReplaceKey, ZTakesTheRecordUnderThePointer) {
  struct KeyCase {
    const char* name;
    int scroll;         // Down keys first
    int column, row;    // the pointer
    int key;            // as typed; Caps Lock swaps its case
    std::size_t index;  // R
  };
  const KeyCase cases[] = {
      {"z on row 3", 0, 1, 3, 'z', 0},
      {"Z (Shift) on row 10, last column", 0, 80, 10, 'Z', 7},
      {"the last visible row after scrolling", 5, 40, 23, 'z', 25},
      {"the last record, scrolled to the end", 9, 12, 23, 'z', 29},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ResetAll();
    const std::vector<TransistorRecord> records = ThirtyRecords();
    testing_support::WriteCatalogue(records);
    ToTable();
    for (int k = 0; k < c.scroll; ++k) script::Key(platform::kKeyDown);
    script::Move(c.column, c.row);
    script::Key(c.key);
    EXPECT_EQ(RunProgram(), script::kScriptEnded);
    EXPECT_EQ(ReadBytes(), CatalogueBytes(Transcribed(records, c.index)));
    EXPECT_EQ(view::TopIndex, 0);
    // Marked and cheapest first on the first row, in yellow.
    EXPECT_EQ(script::AttrAt(1, 3), 14);
    EXPECT_EQ(script::PendingKeys(), std::vector<int>{' '});  // the key that ended the page
  }
}

TEST_F(ReplaceKey, ThePointerOffTheRecordsRingsTheBellAndChangesNothing) {
  struct OffCase {
    const char* name;
    int records;
    bool move;  // no move at all: the terminal has not said where the mouse is
    int column, row;
  };
  const OffCase cases[] = {
      {"the blank row below the last record", 5, true, 10, 8},
      {"row 3 of an empty catalogue", 0, true, 10, 3},
      {"row 1", 30, true, 10, 1},
      {"row 2", 30, true, 10, 2},
      {"row 24", 30, true, 10, 24},
      {"row 25", 30, true, 10, 25},
      {"right of the page", 30, true, 81, 5},
      {"below the page", 30, true, 10, 26},
      {"no report of the mouse yet", 30, false, 0, 0},
  };
  for (const OffCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TransistorRecord> records = ThirtyRecords();
    records.resize(static_cast<std::size_t>(c.records));
    // The same steps without the key, for the bells that the start-up rings.
    int bells_before = 0;
    for (bool with_key : {false, true}) {
      testing_support::ResetAll();
      testing_support::WriteCatalogue(records);
      ToTable();
      if (c.move) script::Move(c.column, c.row);
      if (with_key) script::Key('z');
      EXPECT_EQ(RunProgram(), script::kScriptEnded);
      if (!with_key) bells_before = script::BellCount();
    }
    EXPECT_EQ(script::BellCount(), bells_before + 1);
    EXPECT_EQ(ReadBytes(), CatalogueBytes(records));
    EXPECT_FALSE(script::KeysPending() && script::PendingKeys().back() == 'Z') << "the key is taken";
    EXPECT_EQ(script::RowText(24), std::string(80, ' '));
  }
}

// The cell a key points at: only while the pointer is shown on the page.
TEST_F(ReplaceKey, ThePointerCellIsKnownOnlyWhileThePointerIsShownOnThePage) {
  testing_support::Restart();
  int column = 0, row = 0;
  ui::ShowPointer();
  EXPECT_FALSE(ui::PointerCell(column, row)) << "no report of the mouse yet";
  script::Move(80, 25);
  ASSERT_EQ(script::Run([] { ui::AwaitInput(false); }), script::kReturned);
  ASSERT_TRUE(ui::PointerCell(column, row));
  EXPECT_EQ(column, 80);
  EXPECT_EQ(row, 25);
  ui::HidePointer();
  EXPECT_FALSE(ui::PointerCell(column, row)) << "hidden";
  ui::ShowPointer();
  script::Move(81, 25);
  // The first move read, the second handed over.
  ASSERT_EQ(script::Run([] {
              ui::GetClick(ui::SharedClick);
              ui::AwaitInput(false);
            }),
            script::kReturned);
  EXPECT_FALSE(ui::PointerCell(column, row)) << "outside the page";
}

TEST_F(ReplaceKey, Row24TellsTheSymbolAndTheNumberUntilTheNextKeyOrClick) {
  std::vector<TransistorRecord> records = ThirtyRecords();
  records[4].Symbol.Assign("BC547B");
  records[4].Symbol.chars[6] = 'X';  // past its length: not shown
  const std::int32_t hits = HitCount(records, 4);
  ASSERT_GT(hits, 1);
  const std::string line = " " + ui::Cp852("Zamienniki BC547B: " + std::to_string(hits) + ".  U ─ cofnij");
  struct NextCase {
    const char* name;
    void (*next)();
    bool cleared;
  };
  const NextCase cases[] = {
      {"nothing yet", [] {}, false},
      {"a key the table does not take", [] { script::Key('q'); }, false},
      {"a key", [] { script::Key(platform::kKeyDown); }, true},
      {"a click that does nothing", [] { script::Click(1, 40, 24); }, true},
      {"a wheel notch", [] { script::Wheel(1); }, true},
      {"Z with the pointer off the records", [] {
         script::Move(30, 1);
         script::Key('z');
       }, true},
  };
  for (const NextCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ResetAll();
    testing_support::WriteCatalogue(records);
    ToTable();
    script::Move(30, 7);
    script::Key('z');
    c.next();
    EXPECT_EQ(RunProgram(), script::kScriptEnded);
    EXPECT_EQ(script::RowText(24), c.cleared ? std::string(80, ' ') : line + std::string(80 - line.size(), ' '));
    if (!c.cleared) {
      for (int column = 1; column <= 80; ++column) EXPECT_EQ(script::AttrAt(column, 24), 15) << column;
    }
  }
}

}  // namespace
