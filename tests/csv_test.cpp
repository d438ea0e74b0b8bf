// tranzyst-csv: the conversion between records and CSV rows in process, and the tool itself as
// a process (exit codes, --force, nothing written on a bad row, an import killed before its
// rename).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "csv/csv.h"
#include "platform/fault.h"
#include "platform/host.h"
#include "store/record.h"
#include "ui/numbers.h"

namespace {

namespace fs = std::filesystem;
using store::Real6;
using store::TransistorRecord;

const std::string kHeaderLine = std::string(csv::kHeader) + "\n";

Real6 R6(long double value) { return *Real6::Encode(value); }

// ---- Random catalogues -------------------------------------------------------------------

template <int kCapacity>
void RandomText(std::mt19937& rng, store::TextField<kCapacity>& field) {
  // Every byte value, and garbage past the length, as files written by the program hold it.
  for (auto& c : field.chars) c = static_cast<std::uint8_t>(rng());
  field.length = static_cast<std::uint8_t>(rng() % (kCapacity + 1));
}

Real6 RandomReal(std::mt19937& rng) {
  Real6 r;
  if (rng() % 8 == 0) return r;  // zero
  for (auto& b : r.bytes) b = static_cast<std::uint8_t>(rng());
  if (r.bytes[0] == 0) r.bytes[0] = 129;
  // Mostly values a catalogue holds; now and then any exponent at all.
  if (rng() % 4 != 0) r.bytes[0] = static_cast<std::uint8_t>(100 + rng() % 60);
  return r;
}

TransistorRecord RandomRecord(std::mt19937& rng) {
  TransistorRecord r{};
  RandomText(rng, r.Symbol);
  RandomText(rng, r.Type);
  r.SetVoltage(static_cast<std::uint16_t>(rng()));
  r.Current = RandomReal(rng);
  r.Power = RandomReal(rng);
  r.Frequency = RandomReal(rng);
  RandomText(rng, r.Package);
  r.Price = RandomReal(rng);
  RandomText(rng, r.Company);
  r.Mark = static_cast<std::uint8_t>(rng() % 2);
  return r;
}

// The record as import gives it back: the bytes past each text's length zero.
template <int kCapacity>
void ClearPastLength(store::TextField<kCapacity>& field) {
  for (std::size_t i = field.length; i < field.chars.size(); ++i) field.chars[i] = 0;
}
TransistorRecord WithoutLeftovers(TransistorRecord r) {
  ClearPastLength(r.Symbol);
  ClearPastLength(r.Type);
  ClearPastLength(r.Package);
  ClearPastLength(r.Company);
  return r;
}

std::string Bytes(const TransistorRecord& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// ---- Writing values ----------------------------------------------------------------------

TEST(CsvFormatReal, WritesTheShortestDecimalInItsShortestForm) {
  struct Case {
    long double value;
    const char* text;
  } cases[] = {
      {0.0L, "0"},          {1.0L, "1"},           {0.1L, "0.1"},       {-2.5L, "-2.5"},
      {0.25L, "0.25"},      {120.0L, "120"},       {300.0L, "300"},     {1000000.0L, "1e+06"},
      {0.0001L, "0.0001"},  {0.00001L, "1e-05"},   {12345.678L, "12345.678"},
      {0.145L, "0.145"},    {1e38L, "1e+38"},      {-1.5e-30L, "-1.5e-30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(csv::FormatReal(R6(c.value)), c.text) << static_cast<double>(c.value);
  }
}

TEST(CsvFormatReal, EveryRealReadsBackThroughTheProgramsReader) {
  std::mt19937 rng(852);
  for (int i = 0; i < 20000; ++i) {
    Real6 r = RandomReal(rng);
    if (i % 2 == 0 && !r.IsZero()) r.bytes[0] = static_cast<std::uint8_t>(1 + rng() % 255);
    const std::string text = csv::FormatReal(r);
    const ui::ParsedReal back = ui::ParseRealWord(text);
    ASSERT_EQ(back.error, 0) << text;
    ASSERT_EQ(back.value, r) << text;
    // Shortest: one significant digit less no longer reads back.
    std::string digits;
    for (char c : text.substr(0, text.find('e'))) {
      if (c >= '0' && c <= '9' && (c != '0' || !digits.empty())) digits.push_back(c);
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    const int significant = static_cast<int>(digits.size());
    if (significant > 1) {
      char shorter[5000];
      std::snprintf(shorter, sizeof shorter, "%.*Lg", significant - 1, r.Decode());
      ASSERT_NE(ui::ParseRealWord(shorter).value, r) << text << " vs " << shorter;
    }
  }
}

TEST(CsvText, ControlBytesAndPolishLettersSurviveTheWayThroughUtf8) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string error;
  EXPECT_EQ(csv::TextFromUtf8(csv::Utf8FromText(all), error), all);
  EXPECT_EQ(error, "");
  // Code page 852: 0xA5 is ą, 0x88 is ł, 0xFE the placeholder square.
  EXPECT_EQ(csv::Utf8FromText("\xA5\x88\xFE"), "ą\u0142■");
  EXPECT_EQ(csv::Utf8FromText("a\nb"), "a\nb");
}

TEST(CsvText, CharactersThatCodePage852LacksAndBrokenUtf8AreErrors) {
  struct Case {
    const char* utf8;
    const char* error;
  } cases[] = {
      {"€uro", "U+20AC '€' is not in code page 852"},
      {"☺", "U+263A '☺' is not in code page 852"},  // shown for byte 1, but no character of it
      {"\xC3", "not UTF-8"},
      {"\xC0\xAF", "not UTF-8"},   // overlong
      {"\xED\xA0\x80", "not UTF-8"},  // surrogate
      {"a\xFF", "not UTF-8"},
  };
  for (const auto& c : cases) {
    std::string error;
    csv::TextFromUtf8(c.utf8, error);
    EXPECT_EQ(error, c.error) << c.utf8;
  }
}

// ---- Quoting and splitting ---------------------------------------------------------------

TEST(CsvQuoting, QuotesOnlyWhatNeedsItAndSplitsItBackWhole) {
  struct Case {
    std::string field, quoted;
  } cases[] = {
      {"BC547B", "BC547B"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r\nlf", "\"cr\r\nlf\""},
      {"lone\rcr", "\"lone\rcr\""},
      {" lead", "\" lead\""},
      {"trail ", "\"trail \""},
      {"in side", "in side"},
      {std::string("nul\0x", 5), std::string("\"nul\0x\"", 7)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(csv::QuoteField(c.field), c.quoted);
    std::vector<csv::Problem> problems;
    const std::string line = csv::QuoteField(c.field) + "," + csv::QuoteField(c.field) + "\r\n";
    auto rows = csv::SplitRows(line, problems);
    ASSERT_TRUE(problems.empty()) << c.quoted;
    ASSERT_EQ(rows.size(), 1u) << c.quoted;
    EXPECT_EQ(rows[0].fields, (std::vector<std::string>{c.field, c.field})) << c.quoted;
  }
}

TEST(CsvSplitting, CountsLinesInsideQuotedFieldsAndSkipsEmptyLines) {
  std::vector<csv::Problem> problems;
  auto rows = csv::SplitRows("\xEF\xBB\xBF" "a,b\r\n\"x\ny\",z\n\nlast,\"\"\"\"\rend", problems);
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].line, 1);
  EXPECT_EQ(rows[0].fields, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rows[1].line, 2);
  EXPECT_EQ(rows[1].fields, (std::vector<std::string>{"x\ny", "z"}));
  EXPECT_EQ(rows[2].line, 5);
  EXPECT_EQ(rows[2].fields, (std::vector<std::string>{"last", "\""}));
  EXPECT_EQ(rows[3].line, 6);
  EXPECT_EQ(rows[3].fields, (std::vector<std::string>{"end"}));
}

TEST(CsvSplitting, BrokenQuotingIsReportedAtItsRowsLine) {
  struct Case {
    const char* text;
    int line;
    const char* reason;
  } cases[] = {
      {"a,b\nc,d\"e\n", 2, "a quote inside an unquoted field"},
      {"a,b\n\"c\"d,e\n", 2, "text after a closing quote"},
      {"a,b\n\n\"open\nstill open\n", 3, "a quoted field is not closed"},
  };
  for (const auto& c : cases) {
    std::vector<csv::Problem> problems;
    csv::SplitRows(c.text, problems);
    ASSERT_EQ(problems.size(), 1u) << c.text;
    EXPECT_EQ(problems[0].line, c.line) << c.text;
    EXPECT_EQ(problems[0].reason, c.reason) << c.text;
  }
}

// ---- Whole catalogues --------------------------------------------------------------------

TEST(CsvRoundTrip, RandomCataloguesComeBackRecordForRecord) {
  for (unsigned seed : {1u, 2u, 3u, 47u, 2024u}) {
    std::mt19937 rng(seed);
    std::vector<TransistorRecord> records(rng() % 200);
    for (auto& r : records) r = RandomRecord(rng);
    const csv::ImportResult back = csv::CatalogueOfCsv(csv::CsvOfCatalogue(records));
    ASSERT_TRUE(back.problems.empty()) << "seed " << seed << ": line " << back.problems[0].line
                                       << ": " << back.problems[0].reason;
    ASSERT_EQ(back.records.size(), records.size()) << "seed " << seed;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const TransistorRecord& a = records[i];
      const TransistorRecord& b = back.records[i];
      SCOPED_TRACE("seed " + std::to_string(seed) + " record " + std::to_string(i));
      EXPECT_EQ(b.Symbol.Text(), a.Symbol.Text());
      EXPECT_EQ(b.Type.Text(), a.Type.Text());
      EXPECT_EQ(b.Voltage(), a.Voltage());
      EXPECT_EQ(b.Current, a.Current);
      EXPECT_EQ(b.Power, a.Power);
      EXPECT_EQ(b.Frequency, a.Frequency);
      EXPECT_EQ(b.Package.Text(), a.Package.Text());
      EXPECT_EQ(b.Price, a.Price);
      EXPECT_EQ(b.Company.Text(), a.Company.Text());
      EXPECT_EQ(b.Mark, a.Mark);
      EXPECT_EQ(Bytes(b), Bytes(WithoutLeftovers(a)));
    }
  }
}

TEST(CsvRoundTrip, ALengthAboveTheCapacityComesBackAsTheCapacity) {
  TransistorRecord r{};
  r.Symbol.Assign("ABCDEFGHIJ");
  r.Symbol.length = 200;
  r.Type.Assign("NPN");
  r.Type.length = 4;
  const csv::ImportResult back = csv::CatalogueOfCsv(csv::CsvOfCatalogue({r}));
  ASSERT_TRUE(back.problems.empty());
  ASSERT_EQ(back.records.size(), 1u);
  EXPECT_EQ(back.records[0].Symbol.length, 10);
  EXPECT_EQ(back.records[0].Symbol.Text(), "ABCDEFGHIJ");
  EXPECT_EQ(back.records[0].Type.length, 3);
}

TEST(CsvImport, ReadsNumbersAsTheProgramReadsTypedAnswers) {
  const csv::ImportResult result = csv::CatalogueOfCsv(
      kHeaderLine +
      "BC547B,NPN,45,0.1,\"0,5\",300,TO-92,\",25\",Elektron,0\n"
      "2N3055,NPN,$3C, 15 ,115,2.5E0,TO-3,\"3,\",Złącze,1\n"
      "MAX,PNP,+65535,1e-45,-0,.5,SOT23,1.7e38,Tranzpol,0\n");
  ASSERT_TRUE(result.problems.empty()) << result.problems[0].reason;
  ASSERT_EQ(result.records.size(), 3u);
  const auto& a = result.records[0];
  EXPECT_EQ(a.Symbol.Text(), "BC547B");
  EXPECT_EQ(a.Voltage(), 45);
  EXPECT_EQ(a.Current, ui::ParseRealWord("0.1").value);
  EXPECT_EQ(a.Power, R6(0.5L));
  EXPECT_EQ(a.Frequency, R6(300));
  EXPECT_EQ(a.Price, ui::ParseRealWord("0.25").value);
  EXPECT_EQ(a.Mark, 0);
  const auto& b = result.records[1];
  EXPECT_EQ(b.Voltage(), 60);
  EXPECT_EQ(b.Current, R6(15));
  EXPECT_EQ(b.Frequency, R6(2.5L));
  EXPECT_EQ(b.Price, R6(3));
  EXPECT_EQ(b.Company.Text(), "Z\x88\xA5" "cze");
  EXPECT_EQ(b.Mark, 1);
  const auto& c = result.records[2];
  EXPECT_EQ(c.Voltage(), 65535);
  EXPECT_TRUE(c.Current.IsZero());
  EXPECT_EQ(Bytes(c).substr(23, 6), std::string(6, '\0'));  // -0 is stored as 0
  EXPECT_EQ(c.Frequency, R6(0.5L));
  EXPECT_EQ(c.Price, ui::ParseRealWord("1.7e38").value);
}

TEST(CsvImport, ReportsEveryBadFieldWithTheLineOfItsRow) {
  const std::string text = kHeaderLine +
                           "BC547B,NPN,45,0.1,0.5,300,TO-92,0.25,Elektron,0\n"  // 2: good
                           "\"two\nlines\",NPN,45,0.1,0.5,300,TO-92,0.25,Elektron,0\n"  // 3-4
                           "BC547BXXXXX,NPN,45,0.1,0.5,300,TO-92,0.25,Elektron,0\n"  // 5
                           "BC547B,NPN,45,0.1,0.5,300,TO-92,0.25,Elektro€,0\n"  // 6
                           "BC547B,NPN,45,1.2.3,0.5,300,TO-92,0.25,Elektron,0\n"  // 7
                           "BC547B,NPN,65536,0.1,0.5,300,TO-92,0.25,Elektron,0\n"  // 8
                           "BC547B,NPN,-1,0.1,0.5,300,TO-220,1e39,Elektron,2\n"  // 9
                           "BC547B,NPN,4 5,0.1,,0x10,TO-92,0.25,Elektron,0\n"  // 10
                           "BC547B,NPNP,1e3,0.1\n"  // 11
                           "BC547B,NPN,$FFFFFFFFF,0.1,0.5,300,TO-92,0.25,Elektron,0\n";  // 12
  const csv::ImportResult result = csv::CatalogueOfCsv(text);
  const std::vector<std::pair<int, std::string>> expected = {
      {5, "symbol: 11 characters, at most 10"},
      {6, "company: U+20AC '€' is not in code page 852"},
      {7, "current: '1.2.3' is not a number"},
      {8, "voltage: '65536' is outside 0-65535"},
      {9, "voltage: '-1' is outside 0-65535"},
      {9, "package: 6 characters, at most 5"},
      {9, "price: '1e39' is too large"},
      {9, "mark: '2' is not 0 or 1"},
      {10, "voltage: '4 5' is not one number"},
      {10, "power: empty"},
      {10, "frequency: '0x10' is not a number"},
      {11, "4 fields where a row has 10"},
      {12, "voltage: '$FFFFFFFFF' is not an integer"},
  };
  std::vector<std::pair<int, std::string>> got;
  for (const auto& p : result.problems) got.emplace_back(p.line, p.reason);
  EXPECT_EQ(got, expected);
}

TEST(CsvImport, TheHeaderRowIsRequired) {
  const std::string row = "BC547B,NPN,45,0.1,0.5,300,TO-92,0.25,Elektron,0\n";
  struct Case {
    std::string text;
    std::size_t problems;
    std::size_t records;
  } cases[] = {
      {"", 1, 0},
      {row, 1, 0},
      {"symbol,type,voltage,current,power,frequency,package,price,company\n" + row, 1, 0},
      {kHeaderLine, 0, 0},
      {"SYMBOL, Type ,voltage,current,power,frequency,package,price,company,mark\r\n" + row, 0, 1},
  };
  for (const auto& c : cases) {
    const csv::ImportResult result = csv::CatalogueOfCsv(c.text);
    EXPECT_EQ(result.problems.size(), c.problems) << c.text;
    if (c.problems == 0) {
      EXPECT_EQ(result.records.size(), c.records) << c.text;
    } else {
      EXPECT_EQ(result.problems[0].line, 1) << c.text;
    }
  }
}

TEST(CsvFiles, RenameGoesThroughTheFaultLayer) {
  const fs::path dir =
      fs::temp_directory_path() / ("tranzyst-csv-rename-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string from = (dir / "a").string(), to = (dir / "b").string();
  std::ofstream(from) << "x";
  platform::fault::FailNthCall(1, platform::fault::Kind::kEio);
  EXPECT_EQ(platform::FileRename(from.c_str(), to.c_str()), EIO);
  EXPECT_TRUE(platform::fault::Fired());
  platform::fault::Disarm();
  EXPECT_TRUE(fs::exists(from));
  EXPECT_EQ(platform::FileRename(from.c_str(), to.c_str()), 0);
  EXPECT_FALSE(fs::exists(from));
  EXPECT_TRUE(fs::exists(to));
  EXPECT_EQ(platform::FileRename(from.c_str(), to.c_str()), ENOENT);
  fs::remove_all(dir);
}

// ---- The tool as a process ---------------------------------------------------------------

class CsvTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tranzyst-csv-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs the tool in the temporary directory; returns the exit code, or 128 + the signal.
  int Run(const std::string& args, const std::string& env = "") {
    const std::string command = "cd '" + dir_.string() + "' && " + env + " '" +
                                TRANZYST_CSV_BINARY + "' " + args + " >stdout 2>stderr";
    const int status = std::system(command.c_str());
    out_ = Read("stdout");
    err_ = Read("stderr");
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
  }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name != "stdout" && name != "stderr") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::string out_, err_;
};

const std::string kTwoRows =
    kHeaderLine +
    "BC547B,NPN,45,0.1,0.5,300,TO-92,\"0,25\",Złącze,0\n"
    "\"A,\"\"b\"\"\nc\",PNP,65535,1000,-2.5,0,SOT23,12345.678,Elektron,1\n";

TEST_F(CsvTool, ImportsThenExportsTheSameRows) {
  Write("in.csv", kTwoRows);
  ASSERT_EQ(Run("import in.csv"), 0) << err_;
  EXPECT_EQ(err_, "");
  EXPECT_EQ(fs::file_size(Path("tranzyst.dat")), 2u * store::kRecordSize);
  ASSERT_EQ(Run("export"), 0) << err_;
  EXPECT_EQ(out_, std::string(csv::kHeader) +
                      "\r\n"
                      "BC547B,NPN,45,0.1,0.5,300,TO-92,0.25,Złącze,0\r\n"
                      "\"A,\"\"b\"\"\nc\",PNP,65535,1000,-2.5,0,SOT23,12345.678,Elektron,1\r\n");
  // Through a file of another name, and standard input.
  Write("out.csv", out_);
  ASSERT_EQ(Run("import - other.dat <out.csv"), 0) << err_;
  EXPECT_EQ(Read("other.dat"), Read("tranzyst.dat"));
  // A tail shorter than a record is no record.
  Write("tail.dat", Read("tranzyst.dat") + "short");
  ASSERT_EQ(Run("export tail.dat"), 0) << err_;
  EXPECT_EQ(Read("stdout"), Read("out.csv"));
}

TEST_F(CsvTool, ABadRowWritesNothingAndNamesItsLine) {
  Write("bad.csv", kTwoRows + "TOOLONGSYMBOL,NPN,45,0.1,0.5,300,TO-92,0.25,Elektron,0\n");
  EXPECT_EQ(Run("import bad.csv"), 1);
  EXPECT_NE(err_.find("bad.csv:5: symbol: 13 characters, at most 10\n"), std::string::npos) << err_;
  EXPECT_EQ(Entries(), (std::vector<std::string>{"bad.csv"}));
  // Nor does it touch an old catalogue, with --force either.
  Write("tranzyst.dat", "old");
  EXPECT_EQ(Run("import --force bad.csv"), 1);
  EXPECT_EQ(Read("tranzyst.dat"), "old");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"bad.csv", "tranzyst.dat"}));
}

TEST_F(CsvTool, ReplacesAnExistingCatalogueOnlyWithForce) {
  Write("in.csv", kTwoRows);
  Write("tranzyst.dat", std::string(store::kRecordSize, 'x'));
  EXPECT_EQ(Run("import in.csv"), 1);
  EXPECT_NE(err_.find("tranzyst.dat exists; give --force to replace it"), std::string::npos)
      << err_;
  EXPECT_EQ(Read("tranzyst.dat"), std::string(store::kRecordSize, 'x'));
  EXPECT_EQ(Run("import in.csv --force"), 0) << err_;
  EXPECT_EQ(fs::file_size(Path("tranzyst.dat")), 2u * store::kRecordSize);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"in.csv", "tranzyst.dat"}));
}

TEST_F(CsvTool, AnImportKilledBeforeItsRenameLeavesTheOldFileWhole) {
  const std::string old_bytes = std::string(3 * store::kRecordSize, 'o');
  Write("tranzyst.dat", old_bytes);
  Write("in.csv", kTwoRows);
  EXPECT_EQ(Run("import --force in.csv", "TRANZYST_CSV_TEST_STOP_BEFORE_RENAME=1"), 128 + SIGKILL);
  EXPECT_EQ(Read("tranzyst.dat"), old_bytes);
  // The new catalogue was complete beside it: only the rename was missing.
  std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].rfind("tranzyst.dat.import-", 0), 0u) << entries[2];
  EXPECT_EQ(fs::file_size(Path(entries[2])), 2u * store::kRecordSize);
  // Into a new file: nothing at the target at all.
  EXPECT_EQ(Run("import in.csv new.dat", "TRANZYST_CSV_TEST_STOP_BEFORE_RENAME=1"), 128 + SIGKILL);
  EXPECT_FALSE(fs::exists(Path("new.dat")));
}

TEST_F(CsvTool, RefusesACatalogueWithAJournalBesideIt) {
  Write("in.csv", kTwoRows);
  Write("tranzyst.dat", "old");
  Write("tranzyst.dat-journal", "pending");
  EXPECT_EQ(Run("import --force in.csv"), 1);
  EXPECT_NE(err_.find("tranzyst.dat-journal exists"), std::string::npos) << err_;
  EXPECT_EQ(Read("tranzyst.dat"), "old");
  EXPECT_EQ(Run("export"), 1);
  EXPECT_EQ(out_, "");
}

TEST_F(CsvTool, UsageErrorsExitWithTwo) {
  struct Case {
    const char* args;
    int code;
  } cases[] = {
      {"", 2},
      {"frobnicate", 2},
      {"import", 2},
      {"import a.csv b.dat c", 2},
      {"export a.dat b.dat", 2},
      {"export --force", 2},
      {"import --quiet a.csv", 2},
      {"--help", 0},
      {"--version", 0},
      {"export missing.dat", 1},
      {"import missing.csv", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.args), c.code) << c.args << "\n" << err_;
    if (c.code == 2) {
      EXPECT_NE(err_.find("Usage: tranzyst-csv"), std::string::npos) << c.args;
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{}) << c.args;
  }
  EXPECT_EQ(Run("--version"), 0);
  EXPECT_EQ(out_.rfind("tranzyst-csv ", 0), 0u);
}

}  // namespace
