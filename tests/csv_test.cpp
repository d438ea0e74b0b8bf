// tranzyst-csv: the conversion between records and CSV rows in process, and the tool itself as
// a process (exit codes, --force, nothing written on a bad row, an import killed before its
// rename).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
#include "csv/target.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "store/record.h"
#include "tests/records.h"
#include "ui/numbers.h"

namespace {

namespace fs = std::filesystem;
using store::Real6;
using store::TransistorRecord;

const std::string kHeaderLine = std::string(csv::kHeader) + "\n";

using testing_support::R6;
using testing_support::Rec;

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
      {"€uro", "U+20AC '€' nie należy do strony kodowej 852"},
      {"☺", "U+263A '☺' nie należy do strony kodowej 852"},  // shown for byte 1, but no character of it
      {"\xC3", "to nie jest UTF-8"},
      {"\xC0\xAF", "to nie jest UTF-8"},   // overlong
      {"\xED\xA0\x80", "to nie jest UTF-8"},  // surrogate
      {"a\xFF", "to nie jest UTF-8"},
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
      {"a,b\nc,d\"e\n", 2, "cudzysłów wewnątrz pola, które nie jest w cudzysłowie"},
      {"a,b\n\"c\"d,e\n", 2, "tekst po cudzysłowie zamykającym pole"},
      {"a,b\n\n\"open\nstill open\n", 3, "pole w cudzysłowie nie jest zamknięte"},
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
    // Each seed with its own delimiter, the decimal comma beside the semicolon included.
    const char delimiter = std::string(",;\t")[seed % 3];
    const std::string text = csv::CsvOfCatalogue(records, delimiter);
    const csv::ImportResult back = csv::CatalogueOfCsv(text);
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
  TransistorRecord r = Rec().Symbol("ABCDEFGHIJ").Type("NPN");
  r.Symbol.length = 200;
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
      {5, "symbol: 11 znaków, najwyżej 10"},
      {6, "firma: U+20AC '€' nie należy do strony kodowej 852"},
      {7, "prąd: '1.2.3' to nie liczba"},
      {8, "napięcie: '65536' jest poza zakresem 0-65535"},
      {9, "napięcie: '-1' jest poza zakresem 0-65535"},
      {9, "obudowa: 6 znaków, najwyżej 5"},
      {9, "cena: liczba '1e39' jest za duża"},
      {9, "zaznaczenie: '2' to nie 0 ani 1"},
      {10, "napięcie: '4 5' to nie jedna liczba"},
      {10, "moc: puste pole"},
      {10, "częstotliwość: '0x10' to nie liczba"},
      {11, "wiersz ma 4 pola, a powinien mieć 10"},
      {12, "napięcie: '$FFFFFFFFF' to nie liczba całkowita"},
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

// The exported header's English, the Polish names (any case, with or without Polish letters)
// and the titles of the table's columns on screen, in any mix; nothing else.
TEST(CsvImport, TheHeaderMayNameTheColumnsInPolishOrAsTheTableDoes) {
  const std::string row = "BC547B;NPN;45;0,1;0,5;300;TO-92;0,25;Elektron;0\r\n";
  struct Case {
    std::string header;
    bool accepted;
  } cases[] = {
      {"Symbol;Typ;Napięcie;Prąd;Moc;Częstotliwość;Obudowa;Cena;Firma;Zaznaczenie", true},
      {"symbol;typ;napiecie;prad;moc;czestotliwosc;obudowa;cena;firma;zaznaczenie", true},
      {"SYMBOL;TYP;NAPIĘCIE;PRĄD;MOC;CZĘSTOTLIWOŚĆ;OBUDOWA;CENA;FIRMA;ZAZNACZENIE", true},
      {"SYMBOL;TYP;NAP.;PRĄD;MOC;CZĘST.;OBUD.;CENA;FIRMA;ZAZNACZENIE", true},
      {"Symbol;Typ;Nap.;Prad;Moc;Czest.;Obud.;Cena;Firma;Zaznaczenie", true},
      {"symbol;type;napięcie;current;MOC;frequency;obud.;price;firma;mark", true},
      {" Symbol ; Typ ;Napięcie;Prąd;Moc;Częstotliwość;Obudowa;Cena;Firma;Zaznaczenie;;", true},
      {"Symbol;Typ;Napiecie;Prad;Moc;Czestotliwosc;Obudowa;Cena;Firma", false},
      {"Symbol;Typ;Napięcie;Prąd;Moc;Częstotliwość;Obudowa;Cena;Firma;Zaznaczenie;Uwagi", false},
      {"Typ;Symbol;Napięcie;Prąd;Moc;Częstotliwość;Obudowa;Cena;Firma;Zaznaczenie", false},
      {"Symbol;Typ;Napiecie\xFF;Prąd;Moc;Częstotliwość;Obudowa;Cena;Firma;Zaznaczenie", false},
      {"Symbol;Typ;Nap;Prąd;Moc;Częst;Obud;Cena;Firma;Zazn", false},
  };
  for (const auto& c : cases) {
    const csv::ImportResult result = csv::CatalogueOfCsv(c.header + "\r\n" + row);
    if (c.accepted) {
      ASSERT_TRUE(result.problems.empty()) << c.header << ": " << result.problems[0].reason;
      ASSERT_EQ(result.records.size(), 1u) << c.header;
      EXPECT_EQ(result.records[0].Company.Text(), "Elektron") << c.header;
    } else {
      ASSERT_EQ(result.problems.size(), 1u) << c.header;
      EXPECT_EQ(result.problems[0].line, 1) << c.header;
      EXPECT_EQ(result.problems[0].reason, "pierwszy wiersz musi być nagłówkiem " + csv::HeaderRow(';'))
          << c.header;
    }
  }
}

// Past the first 20 problems the rest are only counted, and not kept.
TEST(CsvImport, ProblemsPastTheFirstTwentyAreCountedOnly) {
  std::string text = kHeaderLine;
  for (int i = 0; i < 1000; ++i) text += "BC547B,NPN,45,0.1,0.5,300,TO-92,0.25,Elektron,2\n";
  const csv::ImportResult result = csv::CatalogueOfCsv(text);
  EXPECT_EQ(result.problem_count, 1000u);
  ASSERT_EQ(result.problems.size(), csv::kProblemsShown);
  EXPECT_EQ(result.problems.front().line, 2);
  EXPECT_EQ(result.problems.back().line, 21);
  EXPECT_EQ(result.problems.back().reason, "zaznaczenie: '2' to nie 0 ani 1");
  EXPECT_TRUE(result.records.empty());
}

// A row longer than any valid one (kRowMax) is refused as soon as it is, at the line where it
// starts, whether a quote is left open or not, the header's included; its bytes are passed
// over, not kept, and the rows after it are read as usual.
TEST(CsvReader, ARowLongerThanAnyValidOneIsRefusedAtOnceAndPassedOver) {
  const std::string too_long = "wiersz jest dłuższy niż 65536 bajtów";
  const std::string header_problem = "pierwszy wiersz musi być nagłówkiem " + csv::HeaderRow(',');
  const std::string good = "BC547B,NPN,45,0.1,0.5,300,TO-92,0.25,Elektron,0\n";
  const std::string bad = "BC547B,NPN,45,0.1,0.5,300,TO-92,0.25,Elektron,7\n";
  const std::string long_text(csv::kRowMax, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<long, std::string>> problems;
  } cases[] = {
      {"a quote left open", kHeaderLine + good + "\"" + long_text + "\n" + long_text,
       {{3, too_long}, {3, "pole w cudzysłowie nie jest zamknięte"}}},
      {"a closed quoted field spanning lines", kHeaderLine + "\"a\n" + long_text + "\",x\n" + good + bad,
       {{2, too_long}, {5, "zaznaczenie: '7' to nie 0 ani 1"}}},
      {"an unquoted field", kHeaderLine + long_text + "yy\r\n" + good + bad,
       {{2, too_long}, {4, "zaznaczenie: '7' to nie 0 ani 1"}}},
      {"many empty fields", kHeaderLine + std::string(csv::kRowMax + 1, ',') + "\n" + bad,
       {{2, too_long}, {3, "zaznaczenie: '7' to nie 0 ani 1"}}},
      {"the header", "\xEF\xBB\xBF" + long_text + long_text + "\n" + bad,
       {{1, too_long}, {1, header_problem}, {2, "zaznaczenie: '7' to nie 0 ani 1"}}},
      {"just within", kHeaderLine + "\"" + std::string(csv::kRowMax - 2, 'x') + "\"\n",
       {{2, "wiersz ma 1 pole, a powinien mieć 10"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {std::size_t{4096}, std::size_t{1} << 20}) {
      csv::CatalogueReader reader;
      std::vector<std::pair<long, std::string>> got;
      bool reported_while_fed = false;
      for (std::size_t at = 0; at < c.text.size(); at += piece) {
        reader.Feed(std::string_view(c.text).substr(at, piece));
        for (auto& p : reader.TakeProblems()) {
          got.emplace_back(p.line, p.reason);
          reported_while_fed = reported_while_fed || p.reason == too_long;
        }
      }
      reader.Finish();
      for (auto& p : reader.TakeProblems()) got.emplace_back(p.line, p.reason);
      EXPECT_EQ(got, c.problems) << piece;
      EXPECT_EQ(reported_while_fed, c.problems[0].second == too_long) << piece;
    }
  }
  // What a row too long held is let go, and nothing more is kept as the rest of it comes.
  csv::RowSplitter splitter;
  std::vector<csv::Problem> problems;
  const std::string quoted = "\"" + std::string(csv::kRowMax - 1, 'x');  // as long as may be
  std::string_view bytes = quoted;
  EXPECT_EQ(splitter.Next(bytes, problems), csv::RowSplitter::Step::kMore);
  EXPECT_EQ(splitter.Current().fields.at(0).size(), csv::kRowMax - 1);
  const std::string more(4096, 'y');
  bytes = more;
  EXPECT_EQ(splitter.Next(bytes, problems), csv::RowSplitter::Step::kTooLong);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].line, 1);
  for (int i = 0; i < 64; ++i) {
    while (!bytes.empty()) EXPECT_EQ(splitter.Next(bytes, problems), csv::RowSplitter::Step::kMore);
    EXPECT_EQ(splitter.Current().fields.capacity(), 0u);
    bytes = more;
  }
  EXPECT_EQ(splitter.End(problems), csv::RowSplitter::Step::kSkipped);
  EXPECT_EQ(problems.size(), 2u);
}

// ---- Delimiters, decimal commas, spreadsheet columns --------------------------------------

TEST(CsvDelimiter, IsToldByTheHeaderLine) {
  struct Case {
    std::string text;
    char delimiter;
  } cases[] = {
      {kHeaderLine, ','},
      {csv::HeaderRow(';') + "\r\n", ';'},
      {csv::HeaderRow('\t') + "\n", '\t'},
      {"\xEF\xBB\xBF" + csv::HeaderRow(';') + ";;;\r\n", ';'},
      {"\"a;b;c\",d\n", ','},        // inside quotes it does not count
      {"a;b\nc,d,e,f\n", ';'},       // the first line only
      {"a,b;c\n", ','},              // a tie: the comma
      {"symbol\n", ','},
      {"", ','},
  };
  for (const auto& c : cases) EXPECT_EQ(csv::DetectDelimiter(c.text), c.delimiter) << c.text;
}

TEST(CsvImport, ReadsSpreadsheetFilesOfEveryDelimiter) {
  const std::string semicolons = csv::HeaderRow(';') + "\r\n";
  struct Case {
    std::string text;
    std::string problem;  // the first, or empty
    const char* price;    // of the one row, when there is no problem
  } cases[] = {
      {semicolons + "BC547B;NPN;45;0,1;0,5;300;TO-92;0,25;A,B;0\r\n", "", "0.25"},
      {"\xEF\xBB\xBF" + csv::HeaderRow(';') + ";;\r\nBC547B;NPN;45;0,1;0,5;300;TO-92;3,;Z;1;;\r\n",
       "", "3"},
      {csv::HeaderRow('\t') + "\nBC547B\tNPN\t45\t0.1\t0.5\t300\tTO-92\t1.5e3\tZ\t0\t\n", "", "1500"},
      {kHeaderLine + "BC547B,NPN,45,0.1,0.5,300,TO-92,\",5\",Z,0,,,\n", "", "0.5"},
      {semicolons + "BC547B;NPN;45;0,1;0,5;300;TO-92;0,25;Z;0;x\r\n", "wiersz ma 11 pól, a powinien mieć 10",
       nullptr},
      {semicolons + "BC547B;NPN;45;0,1;0,5;300;TO-92;0,25;Z;0; \r\n", "wiersz ma 11 pól, a powinien mieć 10",
       nullptr},
      {semicolons + "BC547B;NPN;45;0,1,5;0,5;300;TO-92;0,25;Z;0\r\n", "prąd: '0,1,5' to nie liczba",
       nullptr},
      // A comma file read as one: the semicolons are text.
      {kHeaderLine + "BC;547,NPN,45,0.1,0.5,300,TO-92,0.25,Z,0\n", "", "0.25"},
  };
  for (const auto& c : cases) {
    const csv::ImportResult result = csv::CatalogueOfCsv(c.text);
    if (!c.problem.empty()) {
      ASSERT_FALSE(result.problems.empty()) << c.text;
      EXPECT_EQ(result.problems[0].line, 2) << c.text;
      EXPECT_EQ(result.problems[0].reason, c.problem) << c.text;
      continue;
    }
    ASSERT_TRUE(result.problems.empty()) << c.text << result.problems[0].reason;
    ASSERT_EQ(result.records.size(), 1u) << c.text;
    EXPECT_EQ(result.records[0].Price, ui::ParseRealWord(c.price).value) << c.text;
    EXPECT_EQ(result.records[0].Current, ui::ParseRealWord("0.1").value) << c.text;
  }
}

TEST(CsvExport, WritesDecimalCommasBesideTheSemicolonOnly) {
  TransistorRecord r = Rec().Symbol("A;B").Type("N,P").Voltage(45).Power(-2.5L).Frequency(1e6L)
      .Package("TO 92").Price(0.25L).Company("Z\x88\xA5" "cze").Mark(1);
  r.Current = ui::ParseRealWord("0.1").value;
  struct Case {
    char delimiter;
    const char* row;
  } cases[] = {
      {',', "A;B,\"N,P\",45,0.1,-2.5,1e+06,TO 92,0.25,Złącze,1"},
      {';', "\"A;B\";N,P;45;0,1;-2,5;1e+06;TO 92;0,25;Złącze;1"},
      {'\t', "A;B\tN,P\t45\t0.1\t-2.5\t1e+06\tTO 92\t0.25\tZłącze\t1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(csv::RowOfRecord(r, c.delimiter), c.row);
    const csv::ImportResult back =
        csv::CatalogueOfCsv(csv::CsvOfCatalogue({r}, c.delimiter));
    ASSERT_TRUE(back.problems.empty()) << c.row << ": " << back.problems[0].reason;
    ASSERT_EQ(back.records.size(), 1u);
    EXPECT_EQ(Bytes(back.records[0]), Bytes(r)) << c.row;
  }
  EXPECT_EQ(csv::FormatReal(R6(-1.5e-30L), ','), "-1,5e-30");
  EXPECT_EQ(csv::FormatReal(R6(0), ','), "0");
}

// A CSV read piece by piece, cut anywhere (inside a CR LF, a doubled quote, a field spanning
// lines, the byte order mark, the header), reads as the whole text does.
TEST(CsvReader, AnyCutIntoPiecesReadsAsTheWhole) {
  const std::string good =
      "\xEF\xBB\xBF" + csv::HeaderRow(';') + "\r\n"
      "BC547B;NPN;45;0,1;0,5;300;TO-92;0,25;Z\xC5\x82\xC4\x85\x63ze;0\r\n"
      "\r\n"
      "\"A;\"\"b\"\"\r\nc\";PNP;65535;1000;-2,5;0;SOT23;12345,678;Elektron;1\r"
      "2N3055;NPN;60;15;115;2,5;TO-3;3;Unitra;1;\r\n";
  const std::string bad = good +
                          "BC;NPN;4 5;0,1;0,5;300;TO-92;0,25;Z;0\n"
                          "BC;NPN;45;0,1;0,5;300;TO-92;0,25;Z;2;;\n"
                          "x\"y;NPN\r\n"
                          "\"open;NPN\r\n";
  const csv::ImportResult good_whole = csv::CatalogueOfCsv(good);
  ASSERT_TRUE(good_whole.problems.empty()) << good_whole.problems[0].reason;
  ASSERT_EQ(good_whole.records.size(), 3u);
  EXPECT_EQ(good_whole.records[1].Symbol.Text(), "A;\"b\"\r\nc");
  const csv::ImportResult bad_whole = csv::CatalogueOfCsv(bad);
  ASSERT_EQ(bad_whole.problems.size(), 4u);
  EXPECT_EQ(bad_whole.problems[3].line, 10);
  for (std::size_t size : {1, 2, 3, 5, 7, 13, 64}) {
    for (const std::string* text : {&good, &bad}) {
      csv::CatalogueReader reader;
      std::vector<csv::Problem> problems;
      for (std::size_t at = 0; at < text->size(); at += size) {
        reader.Feed(std::string_view(*text).substr(at, size));
        for (auto& p : reader.TakeProblems()) problems.push_back(p);
      }
      reader.Finish();
      for (auto& p : reader.TakeProblems()) problems.push_back(p);
      const csv::ImportResult& whole = text == &good ? good_whole : bad_whole;
      ASSERT_EQ(problems.size(), whole.problems.size()) << size;
      for (std::size_t i = 0; i < problems.size(); ++i) {
        EXPECT_EQ(problems[i].line, whole.problems[i].line) << size;
        EXPECT_EQ(problems[i].reason, whole.problems[i].reason) << size;
      }
      if (text != &good) continue;
      ASSERT_EQ(reader.Records().size(), whole.records.size()) << size;
      for (std::size_t i = 0; i < whole.records.size(); ++i) {
        EXPECT_EQ(Bytes(reader.Records()[i]), Bytes(whole.records[i])) << size << " " << i;
      }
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

// Whichever file call of an import fails, the catalogue is the old one or wholly the new one,
// and nothing is left beside it; an unnamed file that cannot be named is written again under
// its temporary name.
TEST(CsvFiles, AnImportWithAFailedFileCallReplacesWhollyOrNotAtAllAndLeavesNothing) {
  const fs::path dir =
      fs::temp_directory_path() / ("tranzyst-csv-faults-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string target = (dir / "cat.dat").string();
  const std::string old_bytes = "old";
  const csv::ImportResult rows = csv::CatalogueOfCsv(kHeaderLine + "BC547B,NPN,45,0.1,0.5,300,TO-92,0.25,E,0\n");
  ASSERT_TRUE(rows.problems.empty());
  const std::string new_bytes = Bytes(rows.records[0]);
  int survived = 0;
  long n = 1;
  for (;; ++n) {
    SCOPED_TRACE("file call " + std::to_string(n) + " fails");
    ASSERT_LT(n, 100);
    std::ofstream(target, std::ios::binary) << old_bytes;
    platform::fault::FailNthCall(n, platform::fault::Kind::kEio);
    int code = 1;
    {
      csv::TakenCatalogue taken;
      if (taken.TakeForImport(target, true) == 0) code = taken.Replace(rows.records.data(), store::kRecordSize);
    }
    const bool fired = platform::fault::Fired();
    platform::fault::Disarm();
    std::ifstream in(target, std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(now == old_bytes || now == new_bytes) << now;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
    if (!fired) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(now, new_bytes);
      break;
    }
    survived += code == 0;
  }
  // At least the unnamed file's making and its naming may fail without failing the import.
  EXPECT_GE(survived, 2);
  fs::remove_all(dir);
}

// ---- The tool as a process ---------------------------------------------------------------

class CsvTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tranzyst-csv-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The tool writes its messages in the locale's character set; these tests read them in
    // UTF-8, whatever locale (or none, as a fresh root login has) they were started in.
    ::setenv("LC_ALL", "C.UTF-8", 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs the tool in the temporary directory, its standard output into the file "stdout"
  // unless `redirect` says otherwise; returns the exit code, or 128 + the signal.
  int Run(const std::string& args, const std::string& redirect = ">stdout",
          const char* binary = TRANZYST_CSV_BINARY) {
    const std::string command = "cd '" + dir_.string() + "' && '" + binary + "' " + args + " " +
                                redirect + " 2>stderr";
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

  // The names of the directory that an import gives its new file.
  std::vector<std::string> ImportsLeft() const {
    std::vector<std::string> left;
    for (const std::string& name : Entries()) {
      if (name.find(".import-") != std::string::npos) left.push_back(name);
    }
    return left;
  }
  // Whether the file system of the directory makes files without a name.
  bool UnnamedFiles() const {
    const int fd = ::open(dir_.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  // Starts the tool on `args` in the temporary directory with in.fifo (made anew) to read from,
  // its standard error into "stderr"; returns its process.
  pid_t StartOnFifo(const std::string& args) {
    fs::remove(Path("in.fifo"));
    if (::mkfifo(Path("in.fifo").c_str(), 0600) != 0) return -1;
    const std::string command = "cd '" + dir_.string() + "' && exec '" + TRANZYST_CSV_BINARY + "' " + args + " 2>stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }
  // The writing end of in.fifo once the tool has opened it (the tool opens the CSV only once it
  // holds its target), or -1 after five seconds, the tool killed: one that ended without
  // opening it must not leave the test waiting.
  int FifoOnceOpened(pid_t pid) {
    int rows = -1;
    for (int tries = 0; rows < 0 && tries < 500; ++tries) {
      rows = ::open(Path("in.fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (rows < 0) ::usleep(10000);
    }
    if (rows < 0) ::kill(pid, SIGKILL);
    return rows;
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

TEST_F(CsvTool, SemicolonsAndDecimalCommasBothWays) {
  Write("in.csv", kTwoRows);
  ASSERT_EQ(Run("import in.csv"), 0) << err_;
  const std::string semicolons = csv::HeaderRow(';') +
                                 "\r\n"
                                 "BC547B;NPN;45;0,1;0,5;300;TO-92;0,25;Złącze;0\r\n"
                                 "\"A,\"\"b\"\"\nc\";PNP;65535;1000;-2,5;0;SOT23;12345,678;Elektron;1\r\n";
  for (const char* option : {"--delimiter ';'", "--delimiter=';'", "-d ';'", "-d';'"}) {
    ASSERT_EQ(Run(std::string("export ") + option), 0) << option << err_;
    EXPECT_EQ(out_, semicolons) << option;
  }
  ASSERT_EQ(Run("export -d tab"), 0) << err_;
  EXPECT_EQ(out_.substr(0, out_.find('\r')), csv::HeaderRow('\t'));
  EXPECT_NE(out_.find("\t0.25\t"), std::string::npos) << out_;
  // Each comes back as the same catalogue, the delimiter told by the header.
  for (const char* option : {"-d ';'", "-d tab", "-d ,"}) {
    ASSERT_EQ(Run(std::string("export ") + option), 0) << option << err_;
    Write("again.csv", out_);
    ASSERT_EQ(Run("import again.csv again.dat --force"), 0) << option << err_;
    EXPECT_EQ(Read("again.dat"), Read("tranzyst.dat")) << option;
  }
  // As a Polish spreadsheet saves it: a byte order mark, empty columns on the right, commas.
  Write("sheet.csv", "\xEF\xBB\xBF" + csv::HeaderRow(';') +
                         ";;\r\n"
                         "BC547B;NPN;45;0,1;0,5;300;TO-92;0,25;Złącze;0;;\r\n"
                         "\"A,\"\"b\"\"\nc\";PNP;65535;1000;-2,5;0;SOT23;12345,678;Elektron;1;;\r\n");
  ASSERT_EQ(Run("import sheet.csv sheet.dat"), 0) << err_;
  EXPECT_EQ(Read("sheet.dat"), Read("tranzyst.dat"));
}

TEST_F(CsvTool, StandardInputAndOutputOnEitherSide) {
  Write("in.csv", kTwoRows);
  ASSERT_EQ(Run("import in.csv"), 0) << err_;
  const std::string catalogue = Read("tranzyst.dat");
  ASSERT_EQ(Run("export"), 0) << err_;
  const std::string exported = out_;
  struct Case {
    const char* args;
    std::string out;
  } cases[] = {
      {"import in.csv - ", catalogue},
      {"import - - <in.csv", catalogue},
      {"export - <tranzyst.dat", exported},
      {"import -f -- - <in.csv", ""},  // "--" then "-": standard input into ./tranzyst.dat
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Run(c.args), 0) << c.args << "\n" << err_;
    EXPECT_EQ(out_, c.out) << c.args;
    EXPECT_EQ(err_, "") << c.args;
    EXPECT_EQ(Read("tranzyst.dat"), catalogue) << c.args;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"in.csv", "tranzyst.dat"})) << c.args;
  }
}

TEST_F(CsvTool, DoubleDashEndsTheOptions) {
  Write("-f.csv", kTwoRows);
  Write("tranzyst.dat", "old");
  // "-f.csv" is a file after "--", so there is no --force and the old catalogue stays.
  EXPECT_EQ(Run("import -- -f.csv"), 1);
  EXPECT_EQ(Read("tranzyst.dat"), "old");
  ASSERT_EQ(Run("import -- -f.csv --force"), 0) << err_;  // after "--", "--force" is a name
  EXPECT_EQ(fs::file_size(Path("--force")), 2u * store::kRecordSize);
  ASSERT_EQ(Run("export -- --force"), 0) << err_;
  EXPECT_NE(out_.find("Złącze"), std::string::npos);
}

TEST_F(CsvTool, ABadRowWritesNothingAndNamesItsFileAndLine) {
  Write("bad.csv", kTwoRows + "TOOLONGSYMBOL,NPN,45,0.1,0.5,300,TO-92,0.25,Elektron,0\n" +
                       "BC,NPN,45,0.1,0.5,300,TO-92,0.25,Elektron,7\n");
  struct Case {
    const char* args;
    const char* name;
  } cases[] = {{"import bad.csv", "bad.csv"}, {"import - <bad.csv", "(standardowe wejście)"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.args), 1);
    EXPECT_EQ(err_, "tranzyst-csv: " + std::string(c.name) +
                        ":5: symbol: 13 znaków, najwyżej 10\n"
                        "tranzyst-csv: " + c.name + ":6: zaznaczenie: '7' to nie 0 ani 1\n"
                        "tranzyst-csv: " + c.name + ": 2 błędy, nie zapisano nic\n");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"bad.csv"}));
  }
  // Nor does it touch an old catalogue, with --force either.
  Write("tranzyst.dat", "old");
  EXPECT_EQ(Run("import --force bad.csv"), 1);
  EXPECT_EQ(Read("tranzyst.dat"), "old");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"bad.csv", "tranzyst.dat"}));
  // Nor standard output.
  EXPECT_EQ(Run("import bad.csv -"), 1);
  EXPECT_EQ(out_, "");
}

// However many rows are bad, the first 20 are named and the rest counted in one line.
TEST_F(CsvTool, NamesTheFirstTwentyProblemsAndCountsTheRest) {
  std::string text = kHeaderLine;
  for (int i = 0; i < 124604; ++i) text += "BC,NPN,45,0.1,0.5,300,TO-92,0.25,Elektron\n";
  Write("bad.csv", text);
  EXPECT_EQ(Run("import bad.csv"), 1);
  std::string expected;
  for (int line = 2; line <= 21; ++line) {
    expected += "tranzyst-csv: bad.csv:" + std::to_string(line) + ": wiersz ma 9 pól, a powinien mieć 10\n";
  }
  expected += "tranzyst-csv: bad.csv: … i 124584 innych\n"
              "tranzyst-csv: bad.csv: 124604 błędy, nie zapisano nic\n";
  EXPECT_EQ(err_, expected);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"bad.csv"}));
}

TEST_F(CsvTool, ReplacesAnExistingCatalogueOnlyWithForce) {
  Write("in.csv", kTwoRows);
  Write("tranzyst.dat", std::string(store::kRecordSize, 'x'));
  EXPECT_EQ(Run("import in.csv"), 1);
  EXPECT_EQ(err_, "tranzyst-csv: tranzyst.dat istnieje; podaj --force, aby go zastąpić\n");
  EXPECT_EQ(Read("tranzyst.dat"), std::string(store::kRecordSize, 'x'));
  EXPECT_EQ(Run("import in.csv -f"), 0) << err_;
  EXPECT_EQ(fs::file_size(Path("tranzyst.dat")), 2u * store::kRecordSize);
  Write("tranzyst.dat", std::string(store::kRecordSize, 'x'));
  EXPECT_EQ(Run("import in.csv --force"), 0) << err_;
  EXPECT_EQ(fs::file_size(Path("tranzyst.dat")), 2u * store::kRecordSize);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"in.csv", "tranzyst.dat"}));
}

TEST_F(CsvTool, AnImportKilledBeforeItsRenameLeavesTheOldFileWhole) {
  const std::string old_bytes = std::string(3 * store::kRecordSize, 'o');
  Write("tranzyst.dat", old_bytes);
  Write("in.csv", kTwoRows);
  EXPECT_EQ(Run("import --force in.csv", ">stdout", TRANZYST_CSV_STOP_BINARY), 128 + SIGKILL);
  EXPECT_EQ(Read("tranzyst.dat"), old_bytes);
  // The new catalogue was complete, but had no name yet; without unnamed files it was complete
  // beside the target, and the next import removes it.
  if (UnnamedFiles()) {
    EXPECT_EQ(Entries(), (std::vector<std::string>{"in.csv", "tranzyst.dat"}));
  } else {
    const std::vector<std::string> left = ImportsLeft();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(fs::file_size(Path(left[0])), 2u * store::kRecordSize);
    ASSERT_EQ(Run("import --force in.csv"), 0) << err_;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"in.csv", "tranzyst.dat"}));
  }
  // Into a new file: the target was made empty to be locked while the CSV was read, and stays
  // an empty catalogue.
  EXPECT_EQ(Run("import in.csv new.dat", ">stdout", TRANZYST_CSV_STOP_BINARY), 128 + SIGKILL);
  EXPECT_EQ(Read("new.dat"), "");
}

// Killed before any of its file calls, an import leaves the old catalogue whole (or the new one
// whole, once renamed) and no new file beside it, but for a complete one when killed between
// naming it and the rename, which the next import removes.
TEST_F(CsvTool, AnImportKilledAtAnyFileCallLeavesTheOldCatalogueWholeAndNothingBehind) {
  std::string rows = kHeaderLine;
  for (int i = 0; i < 20000; ++i) {  // more than one block of writes
    rows += "T" + std::to_string(i) + ",NPN,45,0.1,0.5,300,TO-92,0.25,Elektron," + std::to_string(i % 2) + "\n";
  }
  Write("in.csv", rows);
  ASSERT_EQ(Run("import in.csv new.dat"), 0) << err_;
  const std::string new_bytes = Read("new.dat");
  fs::remove(Path("new.dat"));
  const std::string old_bytes = std::string(3 * store::kRecordSize, 'o');
  int complete_left = 0;
  long call = 1;
  for (;; ++call) {
    SCOPED_TRACE("killed before file call " + std::to_string(call));
    ASSERT_LT(call, 200) << "the import never ends";
    Write("tranzyst.dat", old_bytes);
    ::setenv("TRANZYST_CSV_TEST_KILL_AT_CALL", std::to_string(call).c_str(), 1);
    const int code = Run("import --force in.csv", ">stdout", TRANZYST_CSV_STOP_BINARY);
    ::unsetenv("TRANZYST_CSV_TEST_KILL_AT_CALL");
    const std::string now = Read("tranzyst.dat");
    EXPECT_TRUE(now == old_bytes || now == new_bytes) << now.size() << " bytes";
    const std::vector<std::string> left = ImportsLeft();
    if (code == 0) {
      EXPECT_EQ(now, new_bytes);
      EXPECT_EQ(left, std::vector<std::string>{});
      break;
    }
    ASSERT_EQ(code, 128 + SIGKILL) << err_;
    if (left.empty()) continue;
    ++complete_left;
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(Read(left[0]), new_bytes);
    EXPECT_EQ(now, old_bytes);
    ASSERT_EQ(Run("import --force in.csv"), 0) << err_;
    EXPECT_EQ(ImportsLeft(), std::vector<std::string>{});
  }
  EXPECT_GT(call, 10) << "too few file calls to have killed it while it wrote";
  if (UnnamedFiles()) {
    EXPECT_LE(complete_left, 1);
  }
}

// What killed imports left beside the target is removed by the next import, under the lock;
// nothing else is.
TEST_F(CsvTool, TheNextImportRemovesWhatKilledImportsLeft) {
  Write("in.csv", kTwoRows);
  fs::create_directory(Path("real"));
  Write("real/cat.dat", "old");
  fs::create_symlink("real/cat.dat", Path("link.dat"));
  const std::vector<std::string> left = {"real/cat.dat.import-0123456789abcdef",
                                         "real/cat.dat.import-fedcba9876543210"};
  const std::vector<std::string> kept = {"real/cat.dat.import-0123", "real/cat.dat.import-0123456789ABCDEF",
                                         "real/cat.dat.import-0123456789abcdefa", "real/other.dat.import-0123456789abcdef",
                                         "link.dat.import-0123456789abcdef", "real/cat.dat.imported"};
  for (const auto& name : left) Write(name, "left");
  for (const auto& name : kept) Write(name, "kept");
  fs::create_directory(Path("real/cat.dat.import-00000000000000aa"));
  ASSERT_EQ(Run("import --force in.csv link.dat"), 0) << err_;
  for (const auto& name : left) EXPECT_FALSE(fs::exists(Path(name))) << name;
  for (const auto& name : kept) EXPECT_EQ(Read(name), "kept") << name;
  EXPECT_TRUE(fs::is_directory(Path("real/cat.dat.import-00000000000000aa")));
  EXPECT_EQ(fs::file_size(Path("real/cat.dat")), 2u * store::kRecordSize);
  // An import refused for want of --force leaves them.
  Write(left[0], "left");
  EXPECT_EQ(Run("import in.csv link.dat"), 1);
  EXPECT_EQ(Read(left[0]), "left");
}

// The target is taken before a row is read: created when missing, locked, and held until the
// new catalogue has replaced it, so that no program can start on it (and leave a journal, or
// write to a file about to be replaced) meanwhile; a program that holds it refuses the import.
TEST_F(CsvTool, TheTargetIsLockedFromBeforeTheCsvIsReadUntilItIsReplaced) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "an existing catalogue" : "no catalogue yet");
    fs::remove(Path("tranzyst.dat"));
    if (existing) Write("tranzyst.dat", std::string(store::kRecordSize, 'o'));
    const pid_t pid = StartOnFifo("import --force in.fifo");
    ASSERT_GT(pid, 0);
    const int rows = FifoOnceOpened(pid);
    ASSERT_GE(rows, 0) << Read("stderr");
    const int program = ::open(Path("tranzyst.dat").c_str(), O_RDWR);
    ASSERT_GE(program, 0);
    EXPECT_EQ(::flock(program, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(program);
    ASSERT_EQ(::write(rows, kTwoRows.data(), kTwoRows.size()), static_cast<ssize_t>(kTwoRows.size()));
    ::close(rows);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0) << Read("stderr");
    EXPECT_EQ(fs::file_size(Path("tranzyst.dat")), 2u * store::kRecordSize);
  }
  // While a program holds the catalogue, neither command touches it.
  const int program = ::open(Path("tranzyst.dat").c_str(), O_RDWR);
  ASSERT_EQ(::flock(program, LOCK_EX | LOCK_NB), 0);
  const std::string held = Read("tranzyst.dat");
  Write("in.csv", kTwoRows);
  EXPECT_EQ(Run("import --force in.csv"), 1);
  EXPECT_EQ(err_, "tranzyst-csv: tranzyst.dat: jest w użyciu przez działający tranzyst\n");
  EXPECT_EQ(Run("export"), 1);
  EXPECT_EQ(Read("tranzyst.dat"), held);
  ::close(program);
  // A FIFO or a device is no catalogue: refused, never waited on.
  EXPECT_EQ(Run("export /dev/null"), 1);
  EXPECT_EQ(err_, "tranzyst-csv: /dev/null: to nie jest zwykły plik\n");
  EXPECT_EQ(Run("import --force in.csv in.fifo"), 1);
}

// An import into a new file interrupted while it reads the CSV (Ctrl-C, a kill, a hang-up)
// takes away the empty catalogue it made to hold the lock, so that the same import can be
// run again as it was.
TEST_F(CsvTool, AnImportEndedBySignalWhileReadingLeavesNoEmptyTarget) {
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signo);
    const pid_t pid = StartOnFifo("import in.fifo new.dat");
    ASSERT_GT(pid, 0);
    const int rows = FifoOnceOpened(pid);
    ASSERT_GE(rows, 0) << Read("stderr");
    ASSERT_TRUE(fs::exists(Path("new.dat")));
    ASSERT_EQ(::write(rows, kHeaderLine.data(), kHeaderLine.size()), static_cast<ssize_t>(kHeaderLine.size()));
    ::kill(pid, signo);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(rows);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signo);
    EXPECT_FALSE(fs::exists(Path("new.dat")));
    fs::remove(Path("new.dat"));
  }
  Write("in.csv", kTwoRows);
  EXPECT_EQ(Run("import in.csv new.dat"), 0) << err_;
  EXPECT_EQ(fs::file_size(Path("new.dat")), 2u * store::kRecordSize);
}

// What the user set on the catalogue survives its replacement: the mode (a private catalogue
// stays private), the owner and group, and a symbolic link, whose target is replaced in its
// own directory.
TEST_F(CsvTool, ReplacingKeepsModeOwnerAndTheLink) {
  Write("in.csv", kTwoRows);
  fs::create_directory(Path("real"));
  Write("real/cat.dat", "old");
  ASSERT_EQ(::chmod(Path("real/cat.dat").c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(Path("real/cat.dat").c_str(), 1234, 5678), 0);
  }
  fs::create_symlink("real/cat.dat", Path("link.dat"));
  ASSERT_EQ(Run("import --force in.csv link.dat"), 0) << err_;
  EXPECT_TRUE(fs::is_symlink(Path("link.dat")));
  EXPECT_EQ(fs::file_size(Path("real/cat.dat")), 2u * store::kRecordSize);
  struct stat st {};
  ASSERT_EQ(::stat(Path("real/cat.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"in.csv", "link.dat", "real"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("real")), fs::directory_iterator{}), 1);
  // The journal of a link's catalogue lies beside the real file, and is found there.
  Write("real/cat.dat-journal", "pending");
  EXPECT_EQ(Run("import --force in.csv link.dat"), 1);
  EXPECT_NE(err_.find("real/cat.dat-journal istnieje"), std::string::npos) << err_;
}

TEST_F(CsvTool, TheInstalledToolHasNoWayToKillItself) {
  Write("tranzyst.dat", "old");
  Write("in.csv", kTwoRows);
  // The variable that once made it kill itself is nothing to it now.
  ::setenv("TRANZYST_CSV_TEST_STOP_BEFORE_RENAME", "1", 1);
  EXPECT_EQ(Run("import --force in.csv"), 0) << err_;
  ::unsetenv("TRANZYST_CSV_TEST_STOP_BEFORE_RENAME");
  EXPECT_EQ(fs::file_size(Path("tranzyst.dat")), 2u * store::kRecordSize);
  std::ifstream binary(TRANZYST_CSV_BINARY, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(binary)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find("TRANZYST_CSV_TEST"), std::string::npos);
}

TEST_F(CsvTool, RefusesACatalogueWithAJournalBesideIt) {
  Write("in.csv", kTwoRows);
  Write("tranzyst.dat", "old");
  Write("tranzyst.dat-journal", "pending");
  EXPECT_EQ(Run("import --force in.csv"), 1);
  EXPECT_NE(err_.find("tranzyst.dat-journal istnieje"), std::string::npos) << err_;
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
      {"export -f", 2},
      {"import --quiet a.csv", 2},
      {"import -q a.csv", 2},
      {"export -d", 2},
      {"export -d x", 2},
      {"export --delimiter=::", 2},
      {"import -d ';' a.csv", 2},
      {"--help", 0},
      {"-h", 0},
      {"export -h", 0},
      {"--version", 0},
      {"-V", 0},
      {"export missing.dat", 1},
      {"import missing.csv", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.args), c.code) << c.args << "\n" << err_;
    if (c.code == 2) {
      EXPECT_EQ(err_.rfind("tranzyst-csv: ", 0), 0u) << c.args;
      EXPECT_NE(err_.find("\nUżycie: tranzyst-csv"), std::string::npos) << c.args;
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{}) << c.args;
  }
  EXPECT_EQ(Run("import -q a.csv"), 2);
  EXPECT_EQ(err_.substr(0, err_.find('\n')), "tranzyst-csv: nieznana opcja -q");
  EXPECT_EQ(Run("export missing.dat"), 1);
  EXPECT_EQ(err_, "tranzyst-csv: missing.dat: nie ma takiego pliku ani katalogu\n");
  EXPECT_EQ(Run("-V"), 0);
  EXPECT_EQ(out_.rfind("tranzyst-csv ", 0), 0u);
  EXPECT_EQ(Run("-h"), 0);
  EXPECT_EQ(out_.rfind("Użycie: tranzyst-csv", 0), 0u);
  // Every line fits a terminal of 80 columns: characters, not bytes, are counted.
  std::size_t column = 0;
  for (unsigned char c : out_) {
    if (c == '\n') {
      column = 0;
    } else if ((c & 0xC0) != 0x80 && ++column >= 80) {
      ADD_FAILURE() << "a line of the help is wider than 79 columns:\n" << out_;
      break;
    }
  }
}

// The texts must reach standard output; a full disk there is a failure, not a success.
TEST_F(CsvTool, AFailedWriteOfStandardOutputExitsWithOne) {
  Write("in.csv", kTwoRows);
  ASSERT_EQ(Run("import in.csv"), 0) << err_;
  for (const char* args : {"--help", "-h", "--version", "-V", "export", "import in.csv -"}) {
    EXPECT_EQ(Run(args, ">/dev/full"), 1) << args;
    EXPECT_EQ(err_, "tranzyst-csv: (standardowe wyjście): brak miejsca na urządzeniu\n") << args;
  }
}

}  // namespace
