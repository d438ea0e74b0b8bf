// The habits of a terminal program, through the whole program on the scripted host: F10 on the
// table screen ends exactly as KONIEC does, and text pasted into the prompts comes as it stands
// (no Caps Lock swap), its line ends answering the prompts as Enter does, with the terminal's
// paste marking asked only while a line is read.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/shell.h"
#include "platform/host.h"
#include "platform/scripted.h"
#include "store/catalogue.h"
#include "tests/support.h"

namespace {

namespace script = platform::script;
using testing_support::Rec;

int RunProgram() { return script::Run([] { app::Run(); }); }

void ToTable() {
  script::Key(' ');
  script::Key(' ');
}

class TerminalHabits : public testing_support::ProgramTest {};

struct Ending {
  int code;
  std::vector<std::string> rows;
  bool cursor_visible;
  bool caps_lock;
  std::vector<int> keys_left;
  bool open;
  std::string file;
};

Ending EndWith(const std::function<void()>& end) {
  testing_support::Restart();
  testing_support::WriteCatalogue({Rec().Symbol("BC547").Type("NPN"), Rec().Symbol("BD139")});
  ToTable();
  end();
  Ending ending;
  ending.code = RunProgram();
  for (int row = 1; row <= 25; ++row) ending.rows.push_back(script::RowText(row));
  ending.cursor_visible = script::CursorVisible();
  ending.caps_lock = script::CapsLock();
  ending.keys_left = script::PendingKeys();
  ending.open = store::Catalogue.open;
  ending.file = testing_support::ReadBytes();
  return ending;
}

TEST_F(TerminalHabits, F10OnTheTableEndsExactlyAsKoniec) {
  // The title page comes, a key ends it and stays the user's.
  const Ending koniec = EndWith([] {
    script::Click(1, 67, 1);
    script::Key('7');
  });
  const Ending f10 = EndWith([] {
    script::Key(platform::kKeyF10);
    script::Key('7');
  });
  EXPECT_EQ(koniec.code, 0);
  EXPECT_EQ(f10.code, koniec.code);
  EXPECT_EQ(f10.rows, koniec.rows);
  EXPECT_EQ(f10.cursor_visible, koniec.cursor_visible);
  EXPECT_EQ(f10.caps_lock, koniec.caps_lock);
  EXPECT_EQ(f10.keys_left, koniec.keys_left);
  EXPECT_EQ(f10.keys_left, std::vector<int>{'7'});
  EXPECT_FALSE(f10.open);
  EXPECT_EQ(f10.file, koniec.file);

  // Before the end, the title page waits for its key.
  testing_support::Restart();
  testing_support::WriteCatalogue({Rec().Symbol("BC547")});
  ToTable();
  script::Key(platform::kKeyF10);
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  EXPECT_FALSE(store::Catalogue.open);
  EXPECT_NE(script::RowText(25, 1, 19), "STRONA INFORMACYJNA");

}

TEST_F(TerminalHabits, PastedTextAnswersThePromptsAsItStands) {
  testing_support::WriteCatalogue({});
  ToTable();
  script::Click(1, 40, 1);  // DOPISZ
  // Pasted, the letters stay as they are, and the line end answers; what follows it in the same
  // paste is dropped by the next prompt's box, as anything typed ahead is. Typed, Caps Lock
  // swaps the case as ever. CR LF, CR and LF each end one answer.
  script::Paste("2SC5200\r\nNPN\r\n");
  script::Type("npn");
  script::Paste("230\n");
  for (const char* answer : {"15", "150", "30", "to-264", "2.5"}) script::Type(answer);
  script::Paste("Toshiba\r");
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  const std::vector<store::TransistorRecord> file = testing_support::ReadCatalogue();
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0].Symbol.Text(), "2SC5200");
  EXPECT_EQ(file[0].Type.Text(), "NPN");
  EXPECT_EQ(file[0].Voltage(), 230);
  EXPECT_EQ(file[0].Package.Text(), "TO-26");
  EXPECT_EQ(file[0].Company.Text(), "Toshiba");
  // Every key of an answer was taken while the paste marking was on; it is off on the table.
  EXPECT_EQ(script::KeysTakenInPasteMode(), 8 + 4 + 4 + 3 + 4 + 3 + 7 + 4 + 8);
  EXPECT_FALSE(script::BracketedPaste());
  EXPECT_EQ(script::RowText(25, 1, 19), "STRONA INFORMACYJNA");
}

}  // namespace

namespace {

// Keys typed while "WYBIERZ KATEGORIĘ" waits for its click are dropped, as the wheel is: none
// of them acts on the table after the choice, a cancel included.
TEST_F(TerminalHabits, KeysTypedAtTheCategoryChoiceAreDropped) {
  std::vector<store::TransistorRecord> records;
  for (int i = 0; i < 30; ++i) records.push_back(Rec().Symbol("T" + std::to_string(i)).Type("NPN"));
  testing_support::WriteCatalogue(records);
  ToTable();
  script::Click(1, 10, 1);  // WYSZUKAJ
  script::Key(platform::kKeyDown);
  script::Key(platform::kKeyEnd);
  script::Key(platform::kKeyF10);
  script::Wheel(3);
  script::Click(1, 40, 10);  // no column: the cancel
  EXPECT_EQ(RunProgram(), script::kScriptEnded);
  EXPECT_TRUE(store::Catalogue.open);
  EXPECT_EQ(script::RowText(3, 1, 2), "T0");
  EXPECT_TRUE(script::PendingKeys().empty());
}

// The unusable-file box names the file as given while the message fits its window, and by the
// last path component when the whole path would push the message out.
TEST_F(TerminalHabits, ALongPathIsNamedByItsLastComponentInTheBox) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const std::string deep = "brak/katalog-o-bardzo-dlugiej-nazwie/podkatalog/";
  const Case cases[] = {
      {"brak/katalog.dat", "brak/katalog.dat"},
      {"brak/" + std::string(38, 'k'), "brak/" + std::string(38, 'k')},  // 30 + 43 = 73 cells: fits
      {"brak/" + std::string(39, 'k'), std::string(39, 'k')},
      {deep + "katalog.dat", "katalog.dat"},
      {deep + "katalog.dat/", "katalog.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::Restart();
    script::Key(' ');
    script::Key(' ');
    EXPECT_EQ(script::Run([&] { app::Run(c.name.c_str()); }), 1);
    const std::string message = "Problem z (o)tworzeniem pliku " + c.shown;
    const std::string window = script::RowText(12, 22, 58) + script::RowText(13, 22, 58);
    EXPECT_EQ(window, message + std::string(74 - message.size(), ' '));
    // Standard error names the whole path.
    EXPECT_EQ(script::ExitNotes().rfind("tranzyst: " + c.name + ": ", 0), 0u) << script::ExitNotes();
  }
}

}  // namespace
