// Files that cannot be a catalogue are refused at start-up, and no file this system writes is:
// tables of foreign files (CSV, text, PNG, an ELF binary, random bytes) and of valid ones
// (every kind of record and size, a torn tail, what tranzyst-csv imports), a property test over
// random valid catalogues, and the whole start-up on a refused file.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/shell.h"
#include "csv/csv.h"
#include "platform/scripted.h"
#include "store/catalogue.h"
#include "store/plausible.h"
#include "tests/support.h"

namespace {

namespace script = platform::script;
using store::kRecordSize;
using testing_support::Rec;

// Judges a whole file's bytes as the start-up does: the extents it reads, and nothing else.
store::Judgement Judge(const std::string& bytes) {
  const auto extents = store::JudgedExtents(static_cast<std::int64_t>(bytes.size()));
  auto part = [&](const store::ByteExtent& e) {
    return std::string_view(bytes).substr(static_cast<std::size_t>(e.offset), static_cast<std::size_t>(e.length));
  };
  return store::JudgeCatalogue(part(extents[0]), part(extents[1]), extents[1].offset / kRecordSize);
}

std::string ReadFile(const std::string& path) { return testing_support::ReadBytes(path.c_str()); }

std::string RandomBytes(unsigned seed, std::size_t size) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string ExampleCsv() { return ReadFile(std::string(TRANZYST_SOURCE_DIR) + "/examples/tranzystory.csv"); }

// A valid record of random content: each length up to its capacity, any bytes past it and in
// the numbers, a mark of 0 or 1.
store::TransistorRecord RandomValidRecord(std::mt19937& random) {
  store::TransistorRecord r{};
  auto* bytes = reinterpret_cast<std::uint8_t*>(&r);
  for (int i = 0; i < kRecordSize; ++i) bytes[i] = static_cast<std::uint8_t>(random());
  r.Symbol.length = static_cast<std::uint8_t>(random() % 11);
  r.Type.length = static_cast<std::uint8_t>(random() % 4);
  r.Package.length = static_cast<std::uint8_t>(random() % 6);
  r.Company.length = static_cast<std::uint8_t>(random() % 11);
  r.Mark = static_cast<std::uint8_t>(random() % 2);
  return r;
}

std::string ValidCatalogue(unsigned seed, std::size_t records) {
  std::mt19937 random(seed);
  std::vector<store::TransistorRecord> all;
  for (std::size_t i = 0; i < records; ++i) all.push_back(RandomValidRecord(random));
  return testing_support::CatalogueBytes(all);
}

TEST(Plausible, ForeignFilesAreRefusedAndTextIsPointedToTheImport) {
  // The start of a PNG: its signature and an IHDR chunk, then compressed data.
  constexpr char kPngStart[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0\0\0\x01\0\x08\x06\0\0\0";
  std::string png(kPngStart, sizeof kPngStart - 1);
  png += RandomBytes(3, 2000);
  const std::string text =
      "Lista zakupów na sobotę:\n- tranzystory BC547 (10 sztuk)\n- lutownica\n"
      "- cyna i kalafonia\nZadzwonić do Zenka w sprawie wzmacniacza.\n";
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "wiersz numer " + std::to_string(i) + " pliku tekstowego\r\n";
  const std::string semicolons =
      "Symbol;Typ;Napięcie;Prąd;Moc;Częstotliwość;Obudowa;Cena;Firma;Zaznaczenie\n"
      "BC547;NPN;45;0,1;0,5;300;TO-92;0,25;Elfa;0\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool points_to_import;
  };
  const std::vector<Case> cases = {
      {"the example CSV", ExampleCsv(), true},
      {"a CSV with semicolons and Polish letters", semicolons, true},
      {"the same CSV in a one-byte code page", std::string("Symbol;Typ;Napi\xEA" "cie;Pr\xB9" "d;Moc;Cz\xEAstotliwo\x9C\xE6\r\n"
                                                           "BC547;NPN;45;0,1;0,5;300\r\nBD139;NPN;80;1,5;12,5;190\r\n"), true},
      {"a short text", text, true},
      {"a long text with CR LF", long_text, true},
      {"a PNG", png, false},
      {"this ELF binary", ReadFile("/proc/self/exe"), false},
      {"random bytes, 2 records", RandomBytes(1, 2 * kRecordSize), false},
      {"random bytes, 1000 records and a tail", RandomBytes(2, 1000 * kRecordSize + 7), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const store::Judgement judged = Judge(c.bytes);
    EXPECT_TRUE(judged.refused);
    EXPECT_EQ(judged.reason.rfind("to nie wygląda na katalog tranzystorów: ", 0), 0u) << judged.reason;
    EXPECT_EQ(judged.reason.find("tranzyst-csv import") != std::string::npos, c.points_to_import)
        << judged.reason;
  }
  // The reason names what it found, with the record's number as the user counts.
  const std::string reason = Judge(ExampleCsv()).reason;
  EXPECT_EQ(reason.rfind("to nie wygląda na katalog tranzystorów: długość symbolu 115 w rekordzie 1 "
                         "(najwyżej 10), długość typu 44 w rekordzie 1 (najwyżej 3) i jeszcze ", 0), 0u)
      << reason;
  EXPECT_NE(reason.find("; to wygląda na plik CSV: "), std::string::npos) << reason;
}

TEST(Plausible, EveryFileThisSystemWritesIsAccepted) {
  std::vector<store::TransistorRecord> full;
  for (int i = 0; i < 100; ++i) {
    full.push_back(Rec().Symbol("ABCDEFGHIJ").Type("NPN").Voltage(65535).Current(1e30L).Power(1)
                       .Frequency(300).Package("TO-3P").Price(0.25L).Company("ĄĆĘŁŃÓŚŹŻ!").Mark(static_cast<std::uint8_t>(i % 2)));
  }
  // Lengths shortened by an edit leave the longer text's bytes behind them.
  std::vector<store::TransistorRecord> edited = full;
  for (auto& r : edited) {
    r.Symbol.Assign("A");
    r.Company.Assign("");
  }
  const std::vector<store::TransistorRecord> placeholders(3, Rec()
      .Symbol("\xFE").Type("\xFE").Package("\xFE").Company("\xFE"));
  const csv::ImportResult imported = csv::CatalogueOfCsv(ExampleCsv());
  ASSERT_TRUE(imported.problems.empty());
  ASSERT_FALSE(imported.records.empty());
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"an empty file", ""},
      {"one zero record", std::string(kRecordSize, '\0')},
      {"texts at their capacity, both marks", testing_support::CatalogueBytes(full)},
      {"leftover bytes past shortened texts", testing_support::CatalogueBytes(edited)},
      {"placeholders of added records", testing_support::CatalogueBytes(placeholders)},
      {"the example imported by tranzyst-csv", testing_support::CatalogueBytes(imported.records)},
  };
  // A torn append of every length, or any bytes shorter than a record, behind the records.
  const std::string record = testing_support::Bytes(full[1]);
  for (std::size_t cut = 1; cut < kRecordSize; ++cut) {
    cases.push_back({"a torn tail", record.substr(0, cut)});
    cases.push_back({"a torn tail after 70 records", testing_support::CatalogueBytes(full).substr(0, 70 * kRecordSize) + record.substr(0, cut)});
    cases.push_back({"random bytes after 3 records", testing_support::CatalogueBytes(edited).substr(0, 3 * kRecordSize) + RandomBytes(static_cast<unsigned>(cut), cut)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.bytes.size()) + " bytes");
    const store::Judgement judged = Judge(c.bytes);
    EXPECT_FALSE(judged.refused) << judged.reason;
  }
}

TEST(Plausible, OneImpossibleByteIsToleratedTwoAreNot) {
  const std::string good = ValidCatalogue(7, 200);
  struct Case {
    const char* name;
    std::vector<std::size_t> offsets;  // bytes made impossible
    bool refused;
  };
  const std::size_t mark = kRecordSize - 1;
  const std::size_t last = 199 * kRecordSize;
  const std::vector<Case> cases = {
      {"one over-long symbol length", {0}, false},
      {"one over-long company length in the last record", {last + 47}, false},
      {"one odd mark", {5 * kRecordSize + mark}, false},
      {"two in one record", {0, mark}, true},
      {"the first and the last record", {11, last + 35}, true},
      {"record 64 and the last", {63 * kRecordSize, last + mark}, true},
      // Between the first 64 and the last nothing is read.
      {"two in the middle, unseen", {100 * kRecordSize, 150 * kRecordSize + mark}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    for (std::size_t at : c.offsets) bytes[at] = static_cast<char>(at % kRecordSize == mark ? 2 : 200);
    EXPECT_EQ(Judge(bytes).refused, c.refused) << Judge(bytes).reason;
  }
  // A tail shorter than a record is never judged, whatever it holds.
  EXPECT_FALSE(Judge(good.substr(0, 10 * kRecordSize) + "tail of an unfinished w").refused);
  EXPECT_FALSE(Judge("a text shorter than one record\nof 59 bytes\n").refused);
}

// The property: whatever valid records, whatever size around the judged extents, and whatever
// tail shorter than a record, the file is accepted.
TEST(Plausible, RandomValidCataloguesAreNeverRefused) {
  const std::size_t counts[] = {0, 1, 2, 63, 64, 65, 66, 129, 1000};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    for (std::size_t count : counts) {
      std::string bytes = ValidCatalogue(seed * 1000 + static_cast<unsigned>(count), count);
      std::mt19937 random(seed);
      const std::size_t cut = random() % kRecordSize;
      bytes += RandomBytes(seed + 17, cut);
      const store::Judgement judged = Judge(bytes);
      ASSERT_FALSE(judged.refused) << "seed " << seed << ", " << count << " records, tail " << cut
                                   << ": " << judged.reason;
    }
  }
}

class PlausibleStartUp : public testing_support::ProgramTest {};

// The whole start-up on a CSV given as the catalogue: the box, exit code 1, the reason on
// standard error, not a byte changed and no information page.
TEST_F(PlausibleStartUp, ACsvFileIsRefusedBeforeAnythingIsWrittenAndTheFileAccepted) {
  const std::string csv = ExampleCsv();
  testing_support::WriteBytes(csv);
  script::Key(' ');  // ends the title page
  script::Click(1, 40, 3);  // would be a click on a record, were the table shown
  script::Key(' ');
  EXPECT_EQ(script::Run([] { app::Run(); }), 1);
  EXPECT_EQ((script::RowText(12, 22, 58) + script::RowText(13, 22, 58)).find("Problem z (o)tworzeniem pliku tranzyst.dat"), 0u);
  EXPECT_EQ(testing_support::ReadBytes(), csv);
  EXPECT_FALSE(store::Catalogue.open);
  const std::string& notes = script::ExitNotes();
  EXPECT_EQ(notes.rfind("tranzyst: tranzyst.dat: to nie wygląda na katalog tranzystorów: ", 0), 0u) << notes;
  EXPECT_NE(notes.find("tranzyst-csv import"), std::string::npos) << notes;
  EXPECT_EQ(notes.back(), '\n');

  // One odd byte alone opens as ever: the information page comes.
  testing_support::Restart();
  std::string one_odd = testing_support::Bytes(Rec().Symbol("BC547").Type("NPN"));
  one_odd[0] = static_cast<char>(200);
  testing_support::WriteBytes(one_odd);
  script::Key(' ');
  EXPECT_EQ(script::Run([] { app::Run(); }), script::kScriptEnded);
  EXPECT_EQ(script::RowText(1).find("INFORMACJE O PROGRAMIE"), 29u);
  EXPECT_EQ(script::ExitNotes(), "");
}

}  // namespace
