// The undo of the last change, through the whole program on the scripted host: U on the table
// screen puts back the exact bytes of before (the size included), U again the bytes of after,
// in one run and across restarts; it is refused, with nothing written, once the file is not
// exactly as the change left it; row 24 says what was done; a failed call of an undo leaves one
// state or the other. Also what stands in the journal's or the undo's place, a catalogue
// replaced while the table is shown, a backup restored after a crash, and the journal of a
// user who may not write the catalogue.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "csv/csv.h"
#include "app/shell.h"
#include "edit/edit.h"
#include "order/search.h"
#include "order/sort.h"
#include "platform/cp852.h"
#include "platform/fault.h"
#include "platform/host.h"
#include "platform/scripted.h"
#include "store/catalogue.h"
#include "store/change.h"
#include "store/journal.h"
#include "tests/support.h"
#include "ui/prompt.h"
#include "view/table.h"

namespace {

namespace fs = std::filesystem;
namespace script = platform::script;
using store::Field;
using testing_support::ReadBytes;
using testing_support::Rec;
using testing_support::WriteBytes;

const char* const kData = store::kDataFileName;
const std::string kUndo = std::string(store::kDataFileName) + "-undo";

// Twenty records, all on the screen at once, every column in an order of its own, some marked,
// three of company ELFA (one of them marked), across three sectors, with a tail shorter than
// a record.
std::string Catalogue() {
  constexpr int kOrder[20] = {13, 7, 0, 5, 18, 1, 16, 2, 4, 11, 19, 3, 9, 14, 6, 17, 10, 8, 15, 12};
  const char* companies[] = {"Allegro", "Conrad", "TME", "Farnell", "Mouser"};
  std::vector<store::TransistorRecord> records;
  for (int i = 0; i < 20; ++i) {
    auto key = [&](int column) { return kOrder[(i + 3 * column) % 20]; };
    char symbol[16];
    std::snprintf(symbol, sizeof symbol, "S%02d", key(0));
    records.push_back(Rec()
                          .Symbol(symbol)
                          .Type(key(1) % 2 ? "PNP" : "NPN")
                          .Voltage(static_cast<std::uint16_t>(10 + 10 * key(2)))
                          .Current(0.05L * (key(3) + 1))
                          .Power(0.5L + key(4))
                          .Frequency(2.5L * key(5))
                          .Package(std::string("TO-") + std::to_string(key(6) * 7))
                          .Price(0.25L * (key(7) + 1))
                          .Company(i % 7 == 3 ? "ELFA" : companies[key(8) % 5])
                          .Mark(static_cast<std::uint8_t>(i % 3 == 0)));
  }
  return testing_support::CatalogueBytes(records) + std::string("partial", 7);
}

std::string SymbolOf(const std::string& bytes, int record) {
  store::TransistorRecord r{};
  std::memcpy(&r, bytes.data() + 59 * record, 59);
  return std::string(r.Symbol.Text());
}

int Row(int record) { return view::kFirstRecordRow + record; }
int ClickOf(Field column) { return view::Info(column).first_click; }

// Row 24 as the page shows it, the blanks after the text dropped (code page 852).
// Row 24's line, which begins in column 2.
std::string Status() {
  std::string row = script::RowText(24);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  if (!row.empty() && row.front() == ' ') row.erase(0, 1);
  return row;
}

// The whole program started afresh, past the title and the information page, then the steps.
int RunProgram(const std::function<void()>& steps) {
  testing_support::ResetAll();
  script::Key(' ');
  script::Key(' ');
  if (steps) steps();
  return script::Run([] { app::Run(); });
}

void U(int times = 1) {
  for (int i = 0; i < times; ++i) script::Key('U');
}

struct ChangeCase {
  std::string name;
  std::function<void()> steps;
  std::string status;  // row 24 after it (UTF-8), "" for none
  std::string noun;    // what the undo line calls it (UTF-8)
  std::optional<std::string> catalogue = std::nullopt;  // else Catalogue()
};

std::vector<ChangeCase> Changes() {
  const std::string c = Catalogue();
  std::vector<ChangeCase> cases = {
      {"add",
       [] {
         script::Click(1, 40, 1);
         for (const char* a : {"bc999", "pnp", "65", "0.2", "0.625", "250", "sot23", "0.05", "mouser"}) script::Type(a);
       },
       "", "dopisanie BC999"},
      {"edit symbol", [] { script::Click(1, ClickOf(Field::Symbol), Row(5)); script::Type("zx84"); }, "", "zmiana ZX84"},
      {"edit price", [] { script::Click(1, ClickOf(Field::Price), Row(19)); script::Type("1.75"); }, "",
       "zmiana " + SymbolOf(c, 19)},
      {"toggle first", [] { script::Click(1, 79, Row(0)); }, "", "zmiana zaznaczenia " + SymbolOf(c, 0)},
      {"toggle last", [] { script::Click(1, 79, Row(19)); }, "", "zmiana zaznaczenia " + SymbolOf(c, 19)},
      {"delete first", [] { script::Click(2, 40, Row(0)); }, "Usunięto " + SymbolOf(c, 0) + ".  U ─ cofnij",
       "usunięcie " + SymbolOf(c, 0)},
      {"delete middle", [] { script::Click(2, 40, Row(10)); }, "Usunięto " + SymbolOf(c, 10) + ".  U ─ cofnij",
       "usunięcie " + SymbolOf(c, 10)},
      {"delete last", [] { script::Click(2, 40, Row(19)); }, "Usunięto " + SymbolOf(c, 19) + ".  U ─ cofnij",
       "usunięcie " + SymbolOf(c, 19)},
      {"search with hits",
       [] {
         script::Click(1, 10, 1);
         script::Click(1, ClickOf(Field::Company), 2);
         script::Type("elfa");
       },
       "Znaleziono 3.  U ─ cofnij", "wyszukiwanie"},
      {"search with no hit",
       [] {
         script::Click(1, 10, 1);
         script::Click(1, ClickOf(Field::Company), 2);
         script::Type("qqq");
       },
       "Nie znaleziono.  U ─ cofnij", "wyszukiwanie"},  // the marks it cleared are a change
      {"search narrowing",
       [] {
         script::Click(1, 10, 1);
         script::Click(1, ClickOf(Field::Company), 2);
         script::Type("&elfa");
       },
       "Znaleziono 1.  U ─ cofnij", "wyszukiwanie"},
      {"sort by mark", [] { script::Click(1, 40, 25); }, "Zaznaczone na początku.  U ─ cofnij",
       "sortowanie wg zaznaczenia"},
      {"clear marks", [] { script::Click(1, 10, 1); script::Click(1, 40, 1); }, "Zaznaczenia usunięte.  U ─ cofnij", "usunięcie zaznaczeń"},
  };
  // The first record of a new catalogue, and the only record of one.
  const std::string one = c.substr(59 * 6, 59);
  cases.push_back({"add to an empty catalogue", cases[0].steps, "", "dopisanie BC999", std::string()});
  cases.push_back({"delete the only record", [] { script::Click(2, 40, Row(0)); },
                   "Usunięto " + SymbolOf(one, 0) + ".  U ─ cofnij", "usunięcie " + SymbolOf(one, 0), one});
  for (Field column : store::kAllFields) {
    const std::string title = csv::Utf8FromText(view::Info(column).title);
    cases.push_back({std::string("sort by ") + title, [column] { script::Click(1, ClickOf(column), 2); },
                     "Posortowano wg " + title + ".  U ─ cofnij", "sortowanie wg " + title});
  }
  return cases;
}

std::string Undone(const ChangeCase& c) { return ui::Cp852("Cofnięto: " + c.noun + ".  U ─ przywróć"); }
std::string Redone(const ChangeCase& c) { return ui::Cp852("Przywrócono: " + c.noun + ".  U ─ cofnij"); }

class Undo : public testing_support::ProgramTest {};

// Every kind of change: U takes it back to the bytes of before, U again brings the bytes of
// after, a third U the bytes of before; in one run, and with the program started anew between
// the keys.
TEST_F(Undo, EveryChangeIsUndoneAndRedoneByteForByte) {
  for (const ChangeCase& c : Changes()) {
    SCOPED_TRACE(c.name);
    const std::string before = c.catalogue.value_or(Catalogue());
    fs::remove(kUndo);
    WriteBytes(before);
    ASSERT_EQ(RunProgram(c.steps), script::kScriptEnded);
    const std::string after = ReadBytes();
    ASSERT_NE(after, before);
    EXPECT_EQ(Status(), ui::Cp852(c.status));
    ASSERT_TRUE(fs::exists(kUndo));

    // In one run.
    const std::string states[] = {before, after, before};
    for (int times = 1; times <= 3; ++times) {
      SCOPED_TRACE(std::to_string(times) + " U in one run");
      fs::remove(kUndo);
      WriteBytes(before);
      ASSERT_EQ(RunProgram([&] { c.steps(); U(times); }), script::kScriptEnded);
      EXPECT_TRUE(ReadBytes() == states[times - 1]) << "size " << ReadBytes().size();
      EXPECT_EQ(Status(), times % 2 ? Undone(c) : Redone(c));
    }

    // Across restarts: the undo stays beside the file.
    fs::remove(kUndo);
    WriteBytes(before);
    ASSERT_EQ(RunProgram(c.steps), script::kScriptEnded);
    for (int times = 1; times <= 3; ++times) {
      SCOPED_TRACE(std::to_string(times) + " U, each in a run of its own");
      ASSERT_EQ(RunProgram([] { U(); }), script::kScriptEnded);
      EXPECT_TRUE(ReadBytes() == states[times - 1]) << "size " << ReadBytes().size();
      EXPECT_EQ(Status(), times % 2 ? Undone(c) : Redone(c));
      EXPECT_FALSE(fs::exists(store::kJournalName));
    }
  }
}

// An undo whose body no longer holds what its checksum says (a saved byte or the checksum
// itself changed on the disk) is no undo: nothing is written, and the undo says so; the same
// undo whole still works.
TEST_F(Undo, AnUndoWhoseSavedBytesAreDamagedIsNeverApplied) {
  const std::vector<ChangeCase> changes = Changes();
  // The delete of the first record saves the whole file in one extent.
  const auto del = std::find_if(changes.begin(), changes.end(), [](const ChangeCase& c) { return c.name == "delete first"; });
  ASSERT_NE(del, changes.end());
  const std::string before = Catalogue();
  // The body: the magic and six header fields, each extent's three fields and its bytes, the
  // checksum. Its fields are covered as its bytes are: damaged where the body's layout stays,
  // they plan nothing either.
  const std::size_t first_saved = 8 + 6 * 8 + 3 * 8;
  struct Damage {
    const char* where;
    std::size_t at;      // the first of the eight bytes it is xored into, little-endian
    std::uint64_t mask;
  };
  const Damage damages[] = {
      {"a saved byte", first_saved + 100, 0x40},
      {"the checksum", first_saved + before.size(), 0x40},
      {"the original size, made negative", 8 + 2 * 8, std::uint64_t{1} << 63},
      {"the extent's place, made negative", 8 + 6 * 8, std::uint64_t{1} << 63},
      {"the extent's place, a page before the file", 8 + 6 * 8, ~std::uint64_t{4095}},
      {"the extent's stride", 8 + 6 * 8 + 2 * 8, 59},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.where);
    fs::remove(kUndo);
    WriteBytes(before);
    ASSERT_EQ(RunProgram(del->steps), script::kScriptEnded);
    const std::string after = ReadBytes();
    std::string undo = ReadBytes(kUndo.c_str());
    ASSERT_LE(d.at + 8, undo.size());
    auto damage = [&] {
      for (int i = 0; i < 8; ++i) undo[d.at + i] = static_cast<char>(undo[d.at + i] ^ (d.mask >> (8 * i)));
    };
    damage();
    WriteBytes(undo, kUndo.c_str());
    EXPECT_EQ(RunProgram([] { U(); }), script::kScriptEnded);
    EXPECT_EQ(Status(), ui::Cp852("Nie ma czego cofnąć"));
    EXPECT_TRUE(ReadBytes() == after);
    EXPECT_FALSE(fs::exists(store::kJournalName));
    damage();
    WriteBytes(undo, kUndo.c_str());
    ASSERT_EQ(RunProgram([] { U(); }), script::kScriptEnded);
    EXPECT_TRUE(ReadBytes() == before);
  }
}

// U is a key of the table screen only: typed into a question it is a letter; the line in row
// 24 lasts until the next click or key.
TEST_F(Undo, UIsALetterInAQuestionAndTheLineLastsUntilTheNextKey) {
  WriteBytes(Catalogue());
  ASSERT_EQ(RunProgram([] { script::Click(2, 40, Row(0)); }), script::kScriptEnded);
  ASSERT_EQ(RunProgram([] {
              script::Click(1, ClickOf(Field::Symbol), Row(2));
              script::Type("u1");
            }),
            script::kScriptEnded);
  EXPECT_EQ(testing_support::ReadCatalogue().at(2).Symbol.Text(), "U1");
  ASSERT_EQ(RunProgram([] {
              script::Click(2, 40, Row(0));
              script::Key(platform::kKeyDown);
            }),
            script::kScriptEnded);
  EXPECT_EQ(Status(), "");
  EXPECT_EQ(testing_support::ReadCatalogue().size(), 18u);
}

// Known fault: the key that ends the information page stays pending, and the table takes it
// when it is one of its keys: a U pressed to leave the page (shown at the start, by F1 or by a
// right click on the command rows) also undoes the last change. Enable once the table no longer takes the
// key that ended the page.
TEST_F(Undo, UThatEndsTheInformationPageUndoesNothing) {
  WriteBytes(Catalogue());
  ASSERT_EQ(RunProgram([] { script::Click(2, 40, Row(0)); }), script::kScriptEnded);
  const std::string deleted = ReadBytes();
  for (const std::function<void()>& show : std::vector<std::function<void()>>{
           [] { script::Key(platform::kKeyF1); }, [] { script::Click(2, 40, 25); }}) {
    ASSERT_EQ(RunProgram([&] {
                show();
                script::Key('U');  // ends the information page
              }),
              script::kScriptEnded);
    EXPECT_TRUE(ReadBytes() == deleted);
    EXPECT_EQ(Status(), "");
  }
  // The page of the start: U pressed to pass it would undo the last run's change.
  testing_support::ResetAll();
  script::Key(' ');
  script::Key('U');
  ASSERT_EQ(script::Run([] { app::Run(); }), script::kScriptEnded);
  EXPECT_TRUE(ReadBytes() == deleted);
}

// The undo outlasts the end command: the next run takes the change back.
TEST_F(Undo, TheUndoOutlastsTheEndCommand) {
  const std::string before = Catalogue();
  WriteBytes(before);
  ASSERT_EQ(RunProgram([] {
              script::Click(2, 40, Row(5));
              script::Click(1, 67, 1);  // KONIEC
              script::Key(' ');         // ends the title page
            }),
            0);
  EXPECT_FALSE(store::Catalogue.open);
  ASSERT_TRUE(fs::exists(kUndo));
  ASSERT_EQ(RunProgram([] { U(); }), script::kScriptEnded);
  EXPECT_TRUE(ReadBytes() == before);
}

// Kept beside the real file: a change made through a link leaves its undo beside the file the
// link names, and U from either place finds it.
TEST_F(Undo, TheUndoLivesBesideTheRealFile) {
  const std::string before = Catalogue();
  fs::create_directory("A");
  fs::create_directory("B");
  WriteBytes(before, "A/tranzyst.dat");
  fs::create_symlink("../A/tranzyst.dat", "B/tranzyst.dat");
  fs::current_path("B");
  ASSERT_EQ(RunProgram([] { script::Click(2, 40, Row(5)); }), script::kScriptEnded);
  const std::string after = ReadBytes();
  EXPECT_FALSE(fs::exists(kUndo));
  EXPECT_TRUE(fs::exists("../A/tranzyst.dat-undo"));
  ASSERT_EQ(RunProgram([] { U(); }), script::kScriptEnded);
  EXPECT_TRUE(ReadBytes() == before);
  fs::current_path("../A");
  ASSERT_EQ(RunProgram([] { U(); }), script::kScriptEnded);
  EXPECT_TRUE(ReadBytes() == after);
  fs::current_path("..");
}

// Without an undo there is nothing to take back: the bell, the line, nothing written. The
// lower-case key does the same as the capital.
TEST_F(Undo, WithoutAnUndoThereIsNothingToTakeBack) {
  const std::string before = Catalogue();
  for (int key : {'U', 'u'}) {
    WriteBytes(before);
    ASSERT_EQ(RunProgram([key] { script::Key(key); }), script::kScriptEnded);
    EXPECT_EQ(Status(), ui::Cp852("Nie ma czego cofnąć"));
    EXPECT_EQ(script::BellCount(), 2);  // the start's, and the refusal's
    EXPECT_EQ(ReadBytes(), before);
    EXPECT_FALSE(fs::exists(kUndo));
  }
  // The lower-case key undoes too.
  ASSERT_EQ(RunProgram([] { script::Click(2, 40, Row(3)); script::Key('u'); }), script::kScriptEnded);
  EXPECT_EQ(ReadBytes(), before);
}

// An operation that finds nothing to change (a search with no hit and no marks to clear, a
// clearing of no marks, a sort by mark or by a column the file is already in) writes nothing,
// offers no U, and leaves the undo of the change before it.
TEST_F(Undo, AnOperationThatChangesNothingKeepsTheUndoOfTheLastChange) {
  struct Case {
    const char* name;
    std::function<void()> steps;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"search with no hit", [] {
         script::Click(1, 10, 1);
         script::Click(1, ClickOf(Field::Company), 2);
         script::Type("qqq");
       }, "Nie znaleziono."},
      {"clear marks", [] { script::Click(1, 10, 1); script::Click(1, 40, 1); }, ""},
      {"sort by mark", [] { script::Click(1, 40, 25); }, "Zaznaczone na początku."},
      {"sort by the same column", [] { script::Click(1, ClickOf(Field::Symbol), 2); }, "Posortowano wg SYMBOL."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Catalogue());
    fs::remove(kUndo);
    // No marks left, then sorted by symbol: the undo is the sort's.
    ASSERT_EQ(RunProgram([] {
                script::Click(1, 10, 1);
                script::Click(1, 40, 1);
                script::Click(1, ClickOf(Field::Symbol), 2);
              }),
              script::kScriptEnded);
    const std::string sorted = ReadBytes();
    ASSERT_EQ(RunProgram(c.steps), script::kScriptEnded);
    EXPECT_EQ(Status(), ui::Cp852(c.status));
    EXPECT_TRUE(ReadBytes() == sorted);
    ASSERT_EQ(RunProgram([] { U(); }), script::kScriptEnded);
    EXPECT_EQ(Status(), ui::Cp852("Cofnięto: sortowanie wg SYMBOL.  U ─ przywróć"));
  }
}

// What another program may do to the file between the change and U, each case with the change
// it is done after.
struct Tamper {
  const char* name;
  std::size_t change;  // index into Changes()
  std::function<void(const std::string& before, const std::string& after)> act;
  bool refused;  // else the undo goes ahead
};

std::size_t ChangeNamed(const std::string& name) {
  const auto cases = Changes();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].name == name) return i;
  }
  ADD_FAILURE() << "no change " << name;
  return 0;
}

// Writes bytes over the file in place (its inode kept), the size as given.
void RewriteInPlace(const std::string& bytes) {
  const int fd = ::open(kData, O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}
std::string Flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x21);
  return bytes;
}
void RenameOver(const std::string& bytes) {
  WriteBytes(bytes, "other.dat");
  fs::rename("other.dat", kData);
}
void RemoveAndCopy(const std::string& bytes) {
  fs::remove(kData);
  WriteBytes(bytes);
}

std::vector<Tamper> Tampers() {
  const std::size_t sort = ChangeNamed("sort by CENA"), del = ChangeNamed("delete middle"),
                    toggle = ChangeNamed("toggle last"), search = ChangeNamed("search with hits");
  return {
      // Same size, same inode: a byte the change wrote, and a byte it saved but did not change
      // (the symbol of the toggled record; a byte of the record the delete left in place).
      {"sort: a rewritten byte of a moved record", sort, [](auto&, auto& a) { RewriteInPlace(Flipped(a, 59 * 4 + 3)); }, true},
      {"toggle: its mark rewritten back", toggle, [](auto& b, auto&) { RewriteInPlace(b); }, true},
      {"toggle: a byte of the record it saved", toggle, [](auto&, auto& a) { RewriteInPlace(Flipped(a, 59 * 19 + 1)); }, true},
      {"delete: a byte of the tail it moved", del, [](auto&, auto& a) { RewriteInPlace(Flipped(a, a.size() - 2)); }, true},
      {"search: a byte of an unmoved record", search, [](auto&, auto& a) { RewriteInPlace(Flipped(a, 59 * 19 + 2)); }, true},
      // Another size.
      {"sort: cut by one byte", sort, [](auto&, auto& a) { RewriteInPlace(a.substr(0, a.size() - 1)); }, true},
      {"delete: cut by a record", del, [](auto&, auto& a) { RewriteInPlace(a.substr(0, a.size() - 59)); }, true},
      {"toggle: grown by a record", toggle, [](auto&, auto& a) { RewriteInPlace(a.substr(0, 59) + a); }, true},
      // Another file in its place.
      {"sort: the same bytes renamed over", sort, [](auto&, auto& a) { RenameOver(a); }, true},
      {"delete: the bytes of before renamed over", del, [](auto& b, auto&) { RenameOver(b); }, true},
      {"toggle: removed and another file copied", toggle, [](auto&, auto& a) { RemoveAndCopy(Flipped(a, 7)); }, true},
      // Nothing the change's state differs in: a file rewritten with the very bytes it left.
      {"sort: its own bytes written again", sort, [](auto&, auto& a) { RewriteInPlace(a); }, false},
  };
}

// Each tamper found by the next start: U is refused with the bell and its line, the file and
// the undo stay as they are; a change made after it works as ever.
TEST_F(Undo, RefusedOnceAnotherProgramChangedTheFile) {
  const std::string before = Catalogue();
  const auto changes = Changes();
  for (const Tamper& t : Tampers()) {
    SCOPED_TRACE(t.name);
    const ChangeCase& c = changes[t.change];
    fs::remove(kUndo);
    WriteBytes(before);
    ASSERT_EQ(RunProgram(c.steps), script::kScriptEnded);
    const std::string after = ReadBytes();
    t.act(before, after);
    const std::string tampered = ReadBytes();
    const std::string undo = ReadBytes(kUndo.c_str());
    ASSERT_EQ(RunProgram([] { U(); }), script::kScriptEnded);
    if (t.refused) {
      EXPECT_EQ(Status(), ui::Cp852("Nie można cofnąć: plik zmienił się od tej zmiany"));
      EXPECT_EQ(script::BellCount(), 2);
      EXPECT_TRUE(ReadBytes() == tampered);
      EXPECT_TRUE(ReadBytes(kUndo.c_str()) == undo);
    } else {
      EXPECT_EQ(Status(), Undone(c));
      EXPECT_TRUE(ReadBytes() == before);
    }
    EXPECT_FALSE(fs::exists(store::kJournalName));
  }
}

// rm and a copy of exactly the bytes the change left may get the same inode back: then the
// file is the state the undo was made for, and U works; another inode is refused. Either way
// the file stays whole.
TEST_F(Undo, RemovedAndCopiedBackIsUndoneOnlyWhereTheInodeCameBack) {
  const std::string before = Catalogue();
  const ChangeCase c = Changes()[ChangeNamed("delete first")];
  WriteBytes(before);
  ASSERT_EQ(RunProgram(c.steps), script::kScriptEnded);
  const std::string after = ReadBytes();
  struct stat old_stat {};
  ASSERT_EQ(::stat(kData, &old_stat), 0);
  RemoveAndCopy(after);
  struct stat new_stat {};
  ASSERT_EQ(::stat(kData, &new_stat), 0);
  ASSERT_EQ(RunProgram([] { U(); }), script::kScriptEnded);
  if (new_stat.st_ino == old_stat.st_ino) {
    EXPECT_EQ(Status(), Undone(c));
    EXPECT_TRUE(ReadBytes() == before);
  } else {
    EXPECT_EQ(Status(), ui::Cp852("Nie można cofnąć: plik zmienił się od tej zmiany"));
    EXPECT_TRUE(ReadBytes() == after);
  }
}

// In the middle of a run: the file rewritten in place under the open catalogue is refused by
// the store's undo as it is at the next start.
TEST_F(Undo, RefusedInTheSameRunAfterAnInPlaceRewrite) {
  const std::string before = Catalogue();
  WriteBytes(before);
  ASSERT_EQ(RunProgram([] { script::Click(1, ClickOf(Field::Price), 2); }), script::kScriptEnded);
  const std::string after = ReadBytes();
  ASSERT_NE(after, before);
  RewriteInPlace(Flipped(after, 59 * 2 + 10));
  const std::string tampered = ReadBytes();
  store::UndoResult result;
  ASSERT_EQ(script::Run([&] { result = store::UndoLastChange(); }), script::kReturned);
  EXPECT_EQ(result.outcome, store::UndoOutcome::kChanged);
  EXPECT_TRUE(ReadBytes() == tampered);
  // Put back as the change left it, the same run's undo goes ahead.
  RewriteInPlace(after);
  ASSERT_EQ(script::Run([&] { result = store::UndoLastChange(); }), script::kReturned);
  EXPECT_EQ(result.outcome, store::UndoOutcome::kDone);
  EXPECT_FALSE(result.redone);
  EXPECT_EQ(result.label.kind, store::ChangeKind::kSort);
  EXPECT_TRUE(ReadBytes() == before);
}

// An undo is applied only when its owner could have written the catalogue: one owned by a
// user who may not write it (the catalogue root's, mode 644) is not there for U.
TEST_F(Undo, UndoOfAUserWhoMayNotWriteTheCatalogueIsNotApplied) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the undo to another user";
  const std::string before = Catalogue();
  WriteBytes(before);
  ASSERT_EQ(RunProgram([] { script::Click(2, 40, Row(2)); }), script::kScriptEnded);
  const std::string after = ReadBytes();
  constexpr uid_t kOther = 54321;
  ASSERT_EQ(::chmod(kData, 0644), 0);
  ASSERT_EQ(::chown(kData, 0, 0), 0);
  ASSERT_EQ(::chown(kUndo.c_str(), kOther, kOther), 0);
  ASSERT_EQ(RunProgram([] { U(); }), script::kScriptEnded);
  EXPECT_EQ(Status(), ui::Cp852("Nie ma czego cofnąć"));
  EXPECT_TRUE(ReadBytes() == after);
  // The catalogue given to that user: now its undo is one it could have made.
  ASSERT_EQ(::chown(kData, kOther, kOther), 0);
  ASSERT_EQ(RunProgram([] { U(); }), script::kScriptEnded);
  EXPECT_EQ(Status().rfind(ui::Cp852("Cofnięto: usunięcie "), 0), 0u) << Status();
  EXPECT_TRUE(ReadBytes() == before);
}


// ---- What stands in the journal's place -------------------------------------------------

// Sets or clears the immutable flag of a file or directory; false where the file system or
// the rights do not allow it.
bool SetImmutable(const char* name, bool on) {
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// The calls of a start up to the table shown, so that an action can be armed just before the
// first call of the operation that follows.
long CallsUpToTheTable() {
  testing_support::ResetAll();
  script::Key(' ');
  script::Key(' ');
  platform::fault::FailNthCall(LONG_MAX, platform::fault::Kind::kEio);
  EXPECT_EQ(script::Run([] { app::Run(); }), script::kScriptEnded);
  const long calls = platform::fault::CallCount();
  platform::fault::Disarm();
  return calls;
}

// U on the table of a catalogue holding data, its undo beside it, with the call'th file call
// after the start failing as kind says: how the run ended and what the failure was.
struct FailedUndo {
  int code = 0;
  bool fired = false;
  bool short_write = false;
};
FailedUndo UndoWithAFailingCall(const std::string& data, const std::string& undo, long call,
                                platform::fault::Kind kind) {
  RewriteInPlace(data);
  fs::remove(store::kJournalName);
  WriteBytes(undo, kUndo.c_str());
  testing_support::ResetAll();
  script::Key(' ');
  script::Key(' ');
  U();
  platform::fault::FailNthCall(call, kind);
  FailedUndo run;
  run.code = script::Run([] { app::Run(); });
  run.fired = platform::fault::Fired();
  run.short_write = platform::fault::FiredShort();
  platform::fault::Disarm();
  return run;
}

struct Place {
  const char* name;
  std::function<bool()> plant;  // false: cannot be staged here
  std::function<void()> clean;
  enum Sort { kUndoable, kNoUndo, kRefused } sort;  // no undo kept; no name left for its journal
};

class JournalPlace : public Undo {
 protected:
  void TearDown() override {
    SetImmutable(".", false);
    SetImmutable(store::kJournalName, false);
    SetImmutable(kUndo.c_str(), false);
    Undo::TearDown();
  }
};

// A directory, a FIFO, an unremovable file or directory in the journal's place (the first two
// are moved aside at the start, the others stay), a directory where no file can be made, a directory or an unremovable file in the undo's place: the start works; a
// toggle is stored (with its journal under another name, or without one); a sort works under
// another name (undoable where the undo's place is free) or is refused with the reason in the
// box, nothing written.
TEST_F(JournalPlace, WhatCannotBeRemovedNeverStopsAToggleAndASortIsCleanlyDoneOrRefused) {
  const std::vector<Place> places = {
      {"a directory", [] { return fs::create_directory(store::kJournalName); }, [] { fs::remove_all(store::kJournalName); }, Place::kUndoable},
      {"a FIFO", [] { return ::mkfifo(store::kJournalName, 0600) == 0; }, [] { fs::remove(store::kJournalName); }, Place::kUndoable},
      {"an immutable file",
       [] {
         WriteBytes("not a journal", store::kJournalName);
         return SetImmutable(store::kJournalName, true);
       },
       [] {
         SetImmutable(store::kJournalName, false);
         fs::remove(store::kJournalName);
       },
       Place::kUndoable},
      {"an immutable directory",
       [] { return fs::create_directory(store::kJournalName) && SetImmutable(store::kJournalName, true); },
       [] {
         SetImmutable(store::kJournalName, false);
         fs::remove_all(store::kJournalName);
       },
       Place::kUndoable},
      {"a directory where nothing can be made", [] { return SetImmutable(".", true); }, [] { SetImmutable(".", false); }, Place::kRefused},
      // The undo's place: a change still goes ahead, and keeps no undo there.
      {"a directory in the undo's place", [] { return fs::create_directory(kUndo); }, [] { fs::remove_all(kUndo); },
       Place::kNoUndo},
      {"an immutable file in the undo's place",
       [] {
         WriteBytes("not an undo", kUndo.c_str());
         return SetImmutable(kUndo.c_str(), true);
       },
       [] {
         SetImmutable(kUndo.c_str(), false);
         fs::remove(kUndo);
       },
       Place::kNoUndo},
  };
  const std::string before = Catalogue();
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    WriteBytes(before);
    if (!place.plant()) {
      std::printf("[ skipped  ] %s: cannot be staged here\n", place.name);
      place.clean();
      continue;
    }
    ASSERT_EQ(RunProgram(nullptr), script::kScriptEnded) << "the start failed";
    ASSERT_EQ(ReadBytes(), before);

    ASSERT_EQ(RunProgram([] { script::Click(1, 79, Row(4)); }), script::kScriptEnded);
    const auto toggled = testing_support::ReadCatalogue();
    ASSERT_EQ(toggled.size(), 20u);
    EXPECT_EQ(toggled[4].Mark, 1) << "the toggle was not stored";
    const std::string now = ReadBytes();

    ASSERT_EQ(RunProgram([] { script::Click(1, ClickOf(Field::Price), 2); }), script::kScriptEnded) << script::RowText(12);
    const std::string sorted = ReadBytes();
    EXPECT_EQ(sorted == now, place.sort == Place::kRefused);
    if (sorted == now) {
      // Refused: the reason shown, nothing written.
      std::string box;
      for (int row = 10; row <= 15; ++row) box += script::RowText(row, 22, 58);
      EXPECT_NE(box.find(ui::Cp852("nic nie zapisano")), std::string::npos) << box;
    } else {
      EXPECT_EQ(Status(), ui::Cp852("Posortowano wg CENA.  U ─ cofnij"));
      ASSERT_EQ(RunProgram([] { U(); }), script::kScriptEnded);
      if (place.sort == Place::kUndoable) {
        EXPECT_TRUE(ReadBytes() == now) << "the sort's undo";
      } else {
        EXPECT_EQ(Status(), ui::Cp852("Nie ma czego cofnąć"));
        EXPECT_TRUE(ReadBytes() == sorted);
      }
    }
    // No journal is left under any name.
    for (const auto& entry : fs::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == kData || name == kUndo || name == store::kJournalName || name.find(".stale") != std::string::npos)
          << "left: " << name;
    }
    place.clean();
  }
}

// ---- A catalogue replaced while the table is shown ----------------------------------------

// Another file renamed over the catalogue after the table was drawn: a toggle, a delete, a
// sort and an undo write nothing to either file; the box says the catalogue was replaced and
// the program ends with 1.
TEST_F(Undo, ReplacedCatalogueIsNeverWrittenAndEndsTheRun) {
  struct Operation {
    const char* name;
    std::function<void()> steps;
  };
  const std::vector<Operation> ops = {
      {"toggle", [] { script::Click(1, 79, Row(4)); }},
      {"delete", [] { script::Click(2, 40, Row(4)); }},
      {"sort", [] { script::Click(1, ClickOf(Field::Price), 2); }},
      {"edit", [] { script::Click(1, ClickOf(Field::Symbol), Row(4)); script::Type("zx84"); }},
      {"undo", [] { U(); }},
  };
  const std::string before = Catalogue();
  static const std::string replacement = before.substr(59);
  for (const Operation& op : ops) {
    SCOPED_TRACE(op.name);
    fs::remove(kUndo);
    WriteBytes(before);
    ASSERT_EQ(RunProgram([] { script::Click(1, ClickOf(Field::Symbol), 2); }), script::kScriptEnded);  // an undo to try
    const std::string old_bytes = ReadBytes();
    const std::string undo = ReadBytes(kUndo.c_str());
    const long calls = CallsUpToTheTable();
    testing_support::ResetAll();
    script::Key(' ');
    script::Key(' ');
    op.steps();
    script::Key(' ');  // ends the box
    fs::remove("held.dat");
    platform::fault::ActBeforeNthCall(calls + 1, [] {
      fs::create_hard_link(kData, "held.dat");  // the replaced file, still open in the program
      RenameOver(replacement);
    });
    const int code = script::Run([] { app::Run(); });
    EXPECT_TRUE(platform::fault::Fired());
    platform::fault::Disarm();
    EXPECT_EQ(code, 1);
    std::string box;
    for (int row = 10; row <= 15; ++row) box += script::RowText(row, 22, 58);
    EXPECT_NE(box.find(ui::Cp852("zastąpiony")), std::string::npos) << box;
    EXPECT_TRUE(ReadBytes() == replacement);
    EXPECT_TRUE(ReadBytes("held.dat") == old_bytes);
    EXPECT_TRUE(ReadBytes(kUndo.c_str()) == undo);
    EXPECT_FALSE(fs::exists(store::kJournalName));
  }
}


// ---- A backup restored after a crash --------------------------------------------------------

// The start-up of the data file as the program makes it: kReturned when it got the file.
int StartUp() {
  testing_support::Restart();
  int opened = 0;
  const int code = script::Run([&] { opened = store::OpenDataFile(kData); });
  return code == script::kReturned && opened != 0 ? -1 : code;
}

std::vector<fs::path> Stale() {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(".")) {
    if (entry.path().filename().string().find("-journal.stale") != std::string::npos) found.push_back(entry.path());
  }
  return found;
}

class Backup : public testing_support::ProgramTest {};

// A sort and an edit stopped by a failed call at every point where their journal is left
// with the file changed: restored from a backup of the same size (copied over, keeping the
// inode, or removed and copied, which may get it back), the journal is set aside, never
// applied, and the backup stays byte for byte; not restored, the start puts back the bytes of
// before. The device number is not compared (it may change between boots), so a copy over and
// a removal that gets the inode back look alike to the start.
void RestoreBackupsAfterEveryCrash(const std::string& before, const std::vector<std::string>& names,
                                   const std::vector<std::string>& backups) {
  struct Change {
    const char* name;
    std::function<void()> body;
  };
  const std::vector<Change> changes = {
      {"sort", [] { order::SortByColumn(Field::Price); }},
      {"edit", [] {
         script::Type("ZX84");
         edit::EditField(Field::Symbol, 7);
       }},
  };
  struct Restore {
    const char* name;
    void (*restore)(const std::string&);
  };
  const Restore restores[] = {{"copied over", RewriteInPlace}, {"removed and copied", RemoveAndCopy}};
  for (const Change& change : changes) {
    if (std::find(names.begin(), names.end(), change.name) == names.end()) continue;
    SCOPED_TRACE(change.name);
    int crashes = 0;
    for (long n = 1;; ++n) {
      SCOPED_TRACE("failed call " + std::to_string(n));
      ASSERT_LT(n, 500);
      for (const auto& stale : Stale()) fs::remove(stale);
      fs::remove(kUndo);
      WriteBytes(before);
      ASSERT_EQ(StartUp(), script::kReturned);
      platform::fault::FailNthCall(n, platform::fault::Kind::kEio);
      script::Run(change.body);
      const bool fired = platform::fault::Fired();
      platform::fault::Disarm();
      if (!fired) break;
      if (!fs::exists(store::kJournalName) || ReadBytes() == before) continue;
      ++crashes;
      const std::string crashed = ReadBytes();
      const std::string journal = ReadBytes(store::kJournalName);
      // Not restored: rolled back exactly.
      ASSERT_EQ(StartUp(), script::kReturned);
      EXPECT_TRUE(ReadBytes() == before);
      EXPECT_FALSE(fs::exists(store::kJournalName));
      EXPECT_TRUE(Stale().empty());
      for (const Restore& r : restores) {
        for (std::size_t b = 0; b < backups.size(); ++b) {
          const std::string* backup = &backups[b];
          SCOPED_TRACE(std::string(r.name) + ", backup " + std::to_string(b));
          for (const auto& stale : Stale()) fs::remove(stale);
          WriteBytes(crashed);
          WriteBytes(journal, store::kJournalName);
          r.restore(*backup);
          ASSERT_EQ(StartUp(), script::kReturned);
          EXPECT_TRUE(ReadBytes() == *backup) << "the journal was applied to the backup";
          EXPECT_FALSE(fs::exists(store::kJournalName));
          // Set aside, or, where the backup holds every byte the journal saved as it was saved
          // (an edit's one record), put back with no effect.
          ASSERT_LE(Stale().size(), 1u);
          if (!Stale().empty()) {
            EXPECT_TRUE(ReadBytes(Stale()[0].c_str()) == journal);
          }
        }
      }
    }
    EXPECT_GT(crashes, 0) << "no failed call left the journal with the file changed";
  }
}

// Yesterday's backup (one price other, in the second sector of the file), and another
// catalogue of the same size (the same records in another order).
TEST_F(Backup, BackupRestoredAfterACrashIsNeverRolledBack) {
  const std::string before = Catalogue();
  std::string older = before;
  older[59 * 12 + 50] = static_cast<char>(older[59 * 12 + 50] ^ 0x04);
  const std::string other = before.substr(59 * 10, 59 * 10) + before.substr(0, 59 * 10) + before.substr(59 * 20);
  RestoreBackupsAfterEveryCrash(before, {"sort"}, {older, other});
  RestoreBackupsAfterEveryCrash(before, {"edit"}, {older});
}

// Known fault: a backup that differs from the bytes of before only inside the first piece of
// a write (the file's first sector for the sort; the edited record, which lies in one sector,
// for the edit, whatever the backup holds there) is taken for a write that stopped short in
// that piece with its cut unrecorded, and the journal is applied over it. Enable once
// recovery no longer guesses a short write it has no record of.
TEST_F(Backup, BackupDifferingOnlyInsideTheFirstPieceOfAWriteIsNeverRolledBack) {
  const std::string before = Catalogue();
  std::string near = before;
  near[59 * 7 + 50] = static_cast<char>(near[59 * 7 + 50] ^ 0x04);
  const std::string other = before.substr(59 * 10, 59 * 10) + before.substr(0, 59 * 10) + before.substr(59 * 20);
  RestoreBackupsAfterEveryCrash(before, {"sort", "edit"}, {near});
  RestoreBackupsAfterEveryCrash(before, {"edit"}, {other});
}


// ---- Journals of another user -------------------------------------------------------------

// Whether a user could have written a file, from its owner, group and mode: the owner, root,
// anyone for a file all may write, a member of the file's group (by the primary group or the
// group list) for a group-writable one; no one else, nor a user the system does not know.
TEST(UserMayWrite, OwnerGroupAndOthersByTheFilesMode) {
  const struct passwd* daemon_user = ::getpwnam("daemon");
  if (daemon_user == nullptr) GTEST_SKIP() << "no user daemon here";
  const std::uint32_t user = daemon_user->pw_uid, group = daemon_user->pw_gid;
  struct Case {
    std::uint32_t user, owner, group, mode;
    bool may;
  };
  const Case cases[] = {
      {user, user, 0, 0644, true},         // the owner
      {user, 0, 0, 0644, false},           // another's file, not writable by the group or all
      {user, 0, 0, 0666, true},            // writable by all
      {user, 0, group, 0664, true},        // the user's primary group
      {user, 0, group, 0644, false},       // the group, but not writable by it
      {user, 0, group + 1000, 0664, false},  // a group the user is not in
      {0, 12345, 12345, 0600, true},       // root
      {54321, 0, 0, 0664, false},          // a user the system does not know
  };
  for (const Case& c : cases) {
    platform::FileInfo file;
    file.owner = c.owner;
    file.group = c.group;
    file.mode = c.mode;
    file.regular = true;
    const bool own = c.user == ::geteuid();  // the running user may always write its own files' journals
    EXPECT_EQ(platform::UserMayWrite(c.user, file), c.may || own)
        << "user " << c.user << ", owner " << c.owner << ", group " << c.group << ", mode " << std::oct << c.mode;
  }
}

// A crashed delete's journal given to a user who may not write the catalogue (root's, 644) is
// set aside, never applied; given to one who may (the catalogue that user's), it is rolled back.
TEST_F(Backup, JournalOfAUserWhoMayNotWriteTheFileIsSetAside) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the journal to another user";
  constexpr uid_t kOther = 54321;
  const std::string before = Catalogue();
  for (const bool catalogue_theirs : {false, true}) {
    SCOPED_TRACE(catalogue_theirs ? "the catalogue theirs" : "the catalogue root's");
    for (const auto& stale : Stale()) fs::remove(stale);
    fs::remove(kUndo);
    WriteBytes(before);
    ASSERT_EQ(::chown(kData, 0, 0), 0);
    ASSERT_EQ(::chmod(kData, 0644), 0);
    // The last failing call that leaves the journal with the file changed.
    long last = 0;
    for (long n = 1; n < 500; ++n) {
      RewriteInPlace(before);
      fs::remove(store::kJournalName);
      ASSERT_EQ(StartUp(), script::kReturned);
      platform::fault::FailNthCall(n, platform::fault::Kind::kEio);
      script::Run([] { edit::DeleteRecord(3); });
      const bool fired = platform::fault::Fired();
      platform::fault::Disarm();
      if (!fired) break;
      if (fs::exists(store::kJournalName) && ReadBytes() != before) last = n;
    }
    ASSERT_NE(last, 0);
    RewriteInPlace(before);
    fs::remove(store::kJournalName);
    ASSERT_EQ(StartUp(), script::kReturned);
    platform::fault::FailNthCall(last, platform::fault::Kind::kEio);
    script::Run([] { edit::DeleteRecord(3); });
    platform::fault::Disarm();
    const std::string crashed = ReadBytes();
    ASSERT_TRUE(fs::exists(store::kJournalName));
    ASSERT_EQ(::chown(store::kJournalName, kOther, kOther), 0);
    if (catalogue_theirs) {
      ASSERT_EQ(::chown(kData, kOther, kOther), 0);
    }
    ASSERT_EQ(StartUp(), script::kReturned);
    EXPECT_TRUE(ReadBytes() == (catalogue_theirs ? before : crashed));
    EXPECT_FALSE(fs::exists(store::kJournalName));
    EXPECT_EQ(Stale().size(), catalogue_theirs ? 0u : 1u);
  }
}

// ---- Failures of the undo's own file calls ------------------------------------------------

// Each file call of an undo (of a sort and of a delete, and of their redos) failing in turn, as EIO, as a write
// that stores half its bytes and as a full disk: the run ends as a failed file operation does
// (or U is refused with nothing written), the next start leaves the catalogue as the change
// left it or as it was before it, no journal beside it, and U then brings the other state
// (or, where the failure came as the undo's own undo was kept, finds nothing to take back).
TEST_F(Undo, AFailedCallOfTheUndoLeavesOneStateOrTheOtherAndTheUndoStillWorks) {
  const std::string catalogue = Catalogue();
  struct Case {
    const char* change;
    bool redo;  // the failing U brings the change back (its undo made by a U before)
  };
  for (const Case& k : {Case{"sort by CENA", false}, Case{"sort by CENA", true}, Case{"delete middle", false},
                        Case{"delete middle", true}}) {
    const char* change = k.change;
    const ChangeCase c = Changes()[ChangeNamed(change)];
    WriteBytes(catalogue);
    fs::remove(kUndo);
    ASSERT_EQ(RunProgram(c.steps), script::kScriptEnded);
    const std::string changed = ReadBytes();
    if (k.redo) {
      ASSERT_EQ(RunProgram([] { U(); }), script::kScriptEnded);
    }
    // The state the failing U starts from, and the one it makes.
    const std::string after = ReadBytes();
    const std::string before = k.redo ? changed : catalogue;
    ASSERT_TRUE(!k.redo || after == catalogue);
    const std::string undo = ReadBytes(kUndo.c_str());
    const long start = CallsUpToTheTable();
    for (platform::fault::Kind kind :
         {platform::fault::Kind::kEio, platform::fault::Kind::kShortWrite, platform::fault::Kind::kEnospc}) {
      for (long n = 1;; ++n) {
        SCOPED_TRACE(std::string(change) + (k.redo ? " (redo)" : "") + ", failing call " + std::to_string(n) + " of the undo, kind " +
                     std::to_string(static_cast<int>(kind)));
        ASSERT_LT(n, 500);
        const FailedUndo run = UndoWithAFailingCall(after, undo, start + n, kind);
        const int code = run.code;
        const bool fired = run.fired;
        if (!fired) {
          EXPECT_EQ(code, script::kScriptEnded);
          EXPECT_TRUE(ReadBytes() == before);
          break;
        }
        EXPECT_NE(code, 0);
        ASSERT_EQ(RunProgram(nullptr), script::kScriptEnded) << "the start after the failure";
        const std::string now = ReadBytes();
        ASSERT_TRUE(now == before || now == after) << "neither state, " << now.size() << " bytes";
        EXPECT_FALSE(fs::exists(store::kJournalName));
        ASSERT_EQ(RunProgram([] { U(); }), script::kScriptEnded);
        if (Status() == ui::Cp852("Nie ma czego cofnąć")) {
          // The failure came as the undo was kept: done, it keeps no undo of itself.
          EXPECT_TRUE(now == before);
          EXPECT_TRUE(ReadBytes() == now);
          EXPECT_FALSE(fs::exists(kUndo));
        } else {
          EXPECT_TRUE(ReadBytes() == (now == before ? after : before)) << "U after the failure: " << Status();
        }
      }
    }
  }
}

// An undo refused (the file changed in place since the change, or its saved bytes damaged) is
// refused whatever call fails meanwhile: the file and the undo stay as they are, no journal is
// left, and a write that fails (of the journal the judging proves needless) changes nothing of
// what the user is told, nor ends the run.
TEST_F(Undo, ARefusedUndoIsRefusedWhateverCallFailsMeanwhile) {
  const std::string before = Catalogue();
  const ChangeCase c = Changes()[ChangeNamed("sort by CENA")];
  struct Case {
    const char* name;
    bool damage_undo;  // else a byte the change wrote is changed in the file
    const char* status;
  };
  for (const Case& k : {Case{"the file changed in place", false, "Nie można cofnąć: plik zmienił się od tej zmiany"},
                        Case{"a saved byte damaged", true, "Nie ma czego cofnąć"}}) {
    WriteBytes(before);
    fs::remove(kUndo);
    ASSERT_EQ(RunProgram(c.steps), script::kScriptEnded);
    std::string data = ReadBytes();
    std::string undo = ReadBytes(kUndo.c_str());
    if (k.damage_undo) {
      undo[8 + 6 * 8 + 3 * 8 + 10] = static_cast<char>(undo[8 + 6 * 8 + 3 * 8 + 10] ^ 0x40);
    } else {
      data = Flipped(data, 59 * 4 + 3);
    }
    const long start = CallsUpToTheTable();
    for (long n = 1;; ++n) {
      SCOPED_TRACE(std::string(k.name) + ", failing call " + std::to_string(n) + " of the undo");
      ASSERT_LT(n, 500);
      const FailedUndo run = UndoWithAFailingCall(data, undo, start + n, platform::fault::Kind::kShortWrite);
      const int code = run.code;
      const bool fired = run.fired, write = run.short_write;
      if (!fired || write) {
        EXPECT_EQ(code, script::kScriptEnded);
        EXPECT_EQ(Status(), ui::Cp852(k.status));
      }
      if (!fired) break;
      ASSERT_EQ(RunProgram(nullptr), script::kScriptEnded) << "the start after the failure";
      EXPECT_TRUE(ReadBytes() == data);
      EXPECT_TRUE(ReadBytes(kUndo.c_str()) == undo);
      EXPECT_FALSE(fs::exists(store::kJournalName));
    }
  }
}

// The kept undo cut short by another process while the undo reads it (through a mapping,
// where the pages cut away read as zeros): none of those zeros reaches the catalogue. The
// undo ends with a short read or is done, and a start then finds the catalogue as the change
// left it or as it was before, never anything else. More records than a block of the
// change's writes, so that whole blocks go back from where the undo holds them. A delete's
// undo takes the undo for its journal: from then on it no longer lies under the undo's name.
TEST_F(Undo, AnUndoCutShortWhileItIsReadWritesNoneOfItsZeros) {
  std::vector<store::TransistorRecord> records;
  for (int i = 0; i < 20000; ++i) {
    char symbol[16];
    std::snprintf(symbol, sizeof symbol, "S%05d", (i * 7919) % 20000);
    records.push_back(Rec().Symbol(symbol).Type("NPN").Voltage(static_cast<std::uint16_t>(i % 90)).Company("TME"));
  }
  const std::string before = testing_support::CatalogueBytes(records);
  struct Case {
    const char* name;
    void (*change)();
  };
  for (const Case& c : {Case{"a delete", [] { edit::DeleteRecord(0); }},
                        Case{"a sort", [] { order::SortByColumn(store::Field::Symbol); }}}) {
    WriteBytes(before);
    fs::remove(kUndo);
    ASSERT_EQ(StartUp(), script::kReturned);
    ASSERT_EQ(script::Run(c.change), script::kReturned);
    const std::string after = ReadBytes();
    const std::string undo = ReadBytes(kUndo.c_str());
    ASSERT_NE(after, before);
    bool short_read_seen = false;
    for (long n = 1;; ++n) {
      SCOPED_TRACE(std::string(c.name) + ", cut before call " + std::to_string(n));
      ASSERT_LT(n, 500);
      RewriteInPlace(after);
      WriteBytes(undo, kUndo.c_str());
      ASSERT_EQ(StartUp(), script::kReturned);
      platform::fault::ActBeforeNthCall(n, [] {
        if (fs::exists(kUndo)) {
          ASSERT_EQ(::truncate(kUndo.c_str(), 4096), 0);
        }
      });
      const int code = script::Run([] { store::UndoLastChange(); });
      const bool fired = platform::fault::Fired();
      platform::fault::Disarm();
      if (!fired) break;
      EXPECT_TRUE(code == script::kReturned || code == 100) << code;
      short_read_seen = short_read_seen || code == 100;
      const std::string left = ReadBytes();
      for (std::size_t at = 0; at + 59 <= left.size(); at += 59) {
        ASSERT_NE(left.substr(at, 59), std::string(59, '\0')) << "record " << at / 59;
      }
      ASSERT_EQ(StartUp(), script::kReturned);
      const std::string now = ReadBytes();
      EXPECT_TRUE(now == before || now == after) << "neither state, " << now.size() << " bytes";
      EXPECT_FALSE(fs::exists(store::kJournalName));
    }
    EXPECT_TRUE(short_read_seen) << c.name << ": no cut met the undo while it read";
  }
}

// From the catalogue before, the change c made, then U four times, each in a run of its own: the
// catalogue goes back and forth between its two states, the undo stays byte for byte as the
// change kept it and the directory holds nothing else. Then a run cut with the undo made the
// journal, in either state of the catalogue: the start leaves the catalogue as before the change
// and keeps the undo, whose U brings the change back.
void ExpectBackAndForthByItsOwnUndo(const ChangeCase& c, const std::string& before) {
  fs::remove(kUndo);
  WriteBytes(before);
  ASSERT_EQ(RunProgram(c.steps), script::kScriptEnded);
  const std::string after = ReadBytes();
  const std::string undo = ReadBytes(kUndo.c_str());
  ASSERT_NE(after, before);
  for (int times = 1; times <= 4; ++times) {
    SCOPED_TRACE(std::to_string(times) + " U");
    ASSERT_EQ(RunProgram([] { U(); }), script::kScriptEnded);
    EXPECT_TRUE(ReadBytes() == (times % 2 ? before : after)) << "size " << ReadBytes().size();
    EXPECT_EQ(Status(), times % 2 ? Undone(c) : Redone(c));
    EXPECT_TRUE(ReadBytes(kUndo.c_str()) == undo);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kData, fs::path(kUndo).filename().string()}));
  }
  for (const bool taken_back : {false, true}) {
    SCOPED_TRACE(taken_back ? "cut as the undo took it back" : "cut as the change kept its undo");
    RewriteInPlace(taken_back ? before : after);
    fs::remove(kUndo);
    WriteBytes(undo, store::kJournalName);
    ASSERT_EQ(RunProgram(nullptr), script::kScriptEnded);
    EXPECT_TRUE(ReadBytes() == before);
    EXPECT_FALSE(fs::exists(store::kJournalName));
    EXPECT_TRUE(ReadBytes(kUndo.c_str()) == undo);
    ASSERT_EQ(RunProgram([] { U(); }), script::kScriptEnded);
    EXPECT_TRUE(ReadBytes() == after);
    EXPECT_EQ(Status(), Redone(c));
  }
}

// A delete is taken back and brought back by its own undo, which holds all that either needs:
// no other journal is written, the undo stays byte for byte as the delete kept it, and the
// catalogue goes back and forth between its two states; a tail shorter than a record, which the
// delete cut away, comes back with the rest. A start after a crash of either way (its journal
// left under the journal's name) puts the catalogue back as it was before the delete and keeps
// the undo, whose U then brings the delete back.
TEST_F(Undo, ADeleteIsTakenBackAndBroughtBackByItsOwnUndo) {
  const std::vector<ChangeCase> changes = Changes();
  for (const char* name : {"delete first", "delete middle", "delete last", "delete the only record"}) {
    const ChangeCase& c = changes[ChangeNamed(name)];
    for (const bool tail : {false, true}) {
      SCOPED_TRACE(std::string(name) + (tail ? ", a tail behind the last record" : ""));
      const std::string before = c.catalogue.value_or(Catalogue()) + (tail ? std::string("partial tail") : std::string());
      ExpectBackAndForthByItsOwnUndo(c, before);
      EXPECT_EQ(ReadBytes().size() % 59, 0u);  // the delete took the tail away with the record
    }
  }
}

// A sort, a search or a replacement search is taken back by its own undo, and brought back by
// making it again (the same column and answer, the same record): no other journal is written for
// the undo, the undo stays byte for byte as the change kept it (the change made again keeps the
// same one), and the catalogue goes back and forth between its two states. A start after a crash
// of the undo (its journal left under the journal's name), or of the change between its commit
// and the keeping of its undo, puts the catalogue back as it was before the change and keeps the
// undo, whose U then makes the change again.
TEST_F(Undo, AChangeThatCanBeMadeAgainIsTakenBackByItsOwnUndoAndBroughtBackByMakingItAgain) {
  std::vector<ChangeCase> cases;
  const std::vector<ChangeCase> changes = Changes();
  for (const char* name : {"sort by SYMBOL", "sort by CENA", "sort by FIRMA", "sort by mark", "search with hits",
                           "search narrowing", "search with no hit"}) {
    cases.push_back(changes[ChangeNamed(name)]);
  }
  cases.push_back({"search by voltage",
                   [] {
                     script::Click(1, 10, 1);
                     script::Click(1, ClickOf(Field::Voltage), 2);
                     script::Type("100");
                   },
                   "", "wyszukiwanie"});
  cases.push_back({"replacements of the record on row 4",
                   [] {
                     script::Move(40, Row(4));
                     script::Key('z');
                   },
                   "", "zamienniki " + SymbolOf(Catalogue(), 4)});
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectBackAndForthByItsOwnUndo(c, Catalogue());
  }
}

// A write of a delete's undo or redo, or of a sort's or a search's undo, that stores only part of
// its bytes ends the run; the next start still knows the piece it stopped in and leaves the
// catalogue as it was before the change, never a mix. Records with their texts full (a zero in
// place of a byte is taken as a hole of a file grown again), each unlike its neighbours, so that
// a piece half put back differs from both.
TEST_F(Undo, AShortWriteOfAnUndoOrRedoByItsOwnJournalLeavesOneStateOrTheOther) {
  std::vector<store::TransistorRecord> records;
  auto text = [](int r, int field, int capacity) {
    std::string t;
    for (int k = 0; k < capacity; ++k) t += static_cast<char>('A' + (r * 7 + field * 5 + k * 3) % 26);
    return t;
  };
  for (int r = 0; r < 300; ++r) {
    records.push_back(Rec()
                          .Symbol(text(r, 0, store::TextCapacity(Field::Symbol)))
                          .Type(text(r, 1, store::TextCapacity(Field::Type)))
                          .Voltage(static_cast<std::uint16_t>(100 + r))
                          .Current(1.5L + r)
                          .Power(2.25L + r)
                          .Frequency(300.5L + r)
                          .Package(text(r, 2, store::TextCapacity(Field::Package)))
                          .Price(0.75L + r)
                          .Company(text(r, 3, store::TextCapacity(Field::Company)))
                          .Mark(static_cast<std::uint8_t>(r % 2)));
  }
  const std::string before = testing_support::CatalogueBytes(records);
  struct Case {
    const char* name;
    void (*change)();
    bool redo;
  };
  for (const Case& k : {Case{"a delete's undo", [] { edit::DeleteRecord(3); }, false},
                        Case{"a delete's redo", [] { edit::DeleteRecord(3); }, true},
                        Case{"a sort's undo", [] { order::SortByColumn(Field::Package); }, false},
                        Case{"a search's undo",
                             [] {
                               script::Type("ab");
                               order::SearchColumn(Field::Symbol);
                             },
                             false}}) {
    const bool redo = k.redo;
    WriteBytes(before);
    fs::remove(kUndo);
    ASSERT_EQ(StartUp(), script::kReturned);
    ASSERT_EQ(script::Run(k.change), script::kReturned);
    const std::string after = ReadBytes();
    const std::string undo = ReadBytes(kUndo.c_str());
    ASSERT_NE(after, before);
    bool cut_seen = false;
    for (long n = 1;; ++n) {
      SCOPED_TRACE(std::string(k.name) + ", call " + std::to_string(n) + " stores half its bytes");
      ASSERT_LT(n, 500);
      RewriteInPlace(redo ? before : after);
      WriteBytes(undo, kUndo.c_str());
      ASSERT_EQ(StartUp(), script::kReturned);
      platform::fault::FailNthCall(n, platform::fault::Kind::kShortWrite);
      const int code = script::Run([] { store::UndoLastChange(); });
      const bool fired = platform::fault::Fired();
      const bool short_write = platform::fault::FiredShort();
      platform::fault::Disarm();
      if (!fired) {
        EXPECT_TRUE(ReadBytes() == (redo ? after : before));
        break;
      }
      // A call failed in the middle leaves the catalogue between the states, its journal beside
      // it: the next start takes it back to before the delete.
      const std::string left = ReadBytes();
      const bool between = left != before && left != after;
      EXPECT_TRUE(!between || code != script::kReturned);
      cut_seen = cut_seen || (between && short_write);
      ASSERT_EQ(StartUp(), script::kReturned);
      const std::string now = ReadBytes();
      EXPECT_TRUE(now == before || (!between && now == after)) << "neither state, " << now.size() << " bytes";
      EXPECT_FALSE(fs::exists(store::kJournalName));
    }
    EXPECT_TRUE(cut_seen) << "no write stopped short in the middle of the catalogue";
  }
}

}  // namespace
