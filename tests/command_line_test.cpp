// The command line: which arguments run the program on which file, and which are refused with
// the usage line (exit code 2 in main) before anything else happens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace {

using Action = app::CommandLine::Action;

// Takes the vector by value so that the program's name can go in front as argv[0]:
// Parse({"a.dat"}) passes a count of 2. No null pointer follows the last argument, so the parser
// has to stop at the count.
app::CommandLine Parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "tranzyst");
  return app::ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLine, RunsOnTheFileGivenOrOnTranzystDat) {
  struct Case {
    std::vector<const char*> arguments;
    std::string data_file;
  };
  // The first case has no arguments at all, so the count is 1 and the default name is expected.
  const Case cases[] = {
      {{}, "tranzyst.dat"},
      {{"other.dat"}, "other.dat"},
      {{"/tmp/x/katalog"}, "/tmp/x/katalog"},
      {{"--", "-x"}, "-x"},          // after "--" a name may begin with "-"
      {{"--", "--help"}, "--help"},
      {{"a.dat", "--"}, "a.dat"},
  };
  for (const Case& c : cases) {
    const app::CommandLine line = Parse(c.arguments);
    // ASSERT ends the whole test at the first wrong action, so later cases are not tried.
    ASSERT_EQ(line.action, Action::kRun) << c.data_file;
    EXPECT_EQ(line.data_file, c.data_file);
  }
}

TEST(CommandLine, HelpAndVersionWinOverFiles) {
  EXPECT_EQ(Parse({"--help"}).action, Action::kHelp);
  EXPECT_EQ(Parse({"-h"}).action, Action::kHelp);
  EXPECT_EQ(Parse({"a.dat", "-h"}).action, Action::kHelp);
  EXPECT_EQ(Parse({"--version"}).action, Action::kVersion);
  // Two files alone are refused as too many in the next test; with --help beside them the help is
  // still expected.
  EXPECT_EQ(Parse({"a", "b", "--help"}).action, Action::kHelp);
  EXPECT_EQ(Parse({"--version", "--help"}).action, Action::kHelp);
}

TEST(CommandLine, AnythingElseIsTheOneUsageLine) {
  struct Case {
    std::vector<const char*> arguments;
    std::string reason;
  };
  // Each reason is compared whole, with the option as it was typed, so a change of wording in the
  // parser must be made here too.
  const Case cases[] = {
      {{"-x"}, "nieznana opcja -x"},
      {{"-"}, "nieznana opcja -"},
      {{"--hel"}, "nieznana opcja --hel"},
      {{"--help=x"}, "nieznana opcja --help=x"},
      {{"--help", "-x"}, "nieznana opcja -x"},  // a bad option is refused even beside --help
      {{"a", "b"}, "za dużo argumentów"},
      {{"a", "--", "b"}, "za dużo argumentów"},
      {{""}, "pusta nazwa pliku"},
  };
  for (const Case& c : cases) {
    const app::CommandLine line = Parse(c.arguments);
    ASSERT_EQ(line.action, Action::kUsage) << c.reason;
    EXPECT_EQ(line.usage_line,
              "tranzyst: " + c.reason + "; użycie: tranzyst [PLIK] | --help | --version\n");
  }
}

TEST(CommandLine, TextsEndInALineEndAndFitEightyColumns) {
  for (const std::string& text : {app::HelpText(), app::VersionText()}) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      std::size_t columns = 0;  // UTF-8: count the bytes that begin a character
      // "ż" is the bytes C5 BC: C5 & C0 is C0 and counts, BC & C0 is 80 and does not, so it takes
      // one column.
      for (std::size_t i = start; i < end; ++i) columns += (text[i] & 0xC0) != 0x80;
      EXPECT_LE(columns, 79u) << text.substr(start, end - start);
      // Steps over the line end; after the last line start equals the size and the loop stops.
      start = end + 1;
    }
  }
  EXPECT_EQ(app::VersionText(), std::string("tranzyst ") + TRANZYST_VERSION + "\n");
}

}  // namespace
