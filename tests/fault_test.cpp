// Fault injection over every operation that writes the catalogue: the Nth file call fails (an
// I/O error, a full disk, a short read, a short write; once, or from then on), the run ends
// with the run-time error, and a fresh start-up must find the file exactly as it was before
// the operation, or exactly as the operation leaves it when the failure came after its
// journal was gone. Also the journal itself: recovery interrupted and repeated, and journals
// cut short or damaged, which must be discarded without touching the file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/pages.h"
#include "app/shell.h"
#include "edit/edit.h"
#include "order/replace.h"
#include "order/search.h"
#include "order/sort.h"
#include "platform/fault.h"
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
namespace fault = platform::fault;
using store::Caller;
using store::Field;
using store::TransistorRecord;
using testing_support::Rec;
using testing_support::ReadBytes;
using testing_support::Restart;
using testing_support::WriteBytes;

bool JournalExists() { return std::filesystem::exists(store::kJournalName); }

// Seven records with marks, with leftover characters past the texts' lengths, and a tail
// shorter than a record behind them.
std::string PreparedCatalogue() {
  std::vector<TransistorRecord> records = {
      Rec().Symbol("BC547").Type("NPN").Voltage(45).Current(0.1L).Power(0.5L).Frequency(300)
          .Package("TO-92").Price(0.25L).Company("ELFA").Mark(1),
      Rec().Symbol("2N3055").Type("NPN").Voltage(60).Current(15).Power(115).Frequency(2.5L)
          .Package("TO-3").Price(4.5L).Company("TME"),
      Rec().Symbol("BD139").Type("NPN").Voltage(80).Current(1.5L).Power(12.5L).Frequency(190)
          .Package("TO126").Price(1.2L).Company("ELFA"),
      Rec().Symbol("BC557").Type("PNP").Voltage(45).Current(0.1L).Power(0.5L).Frequency(150)
          .Package("TO-92").Price(0.22L).Company("Conrad").Mark(1),
      Rec().Symbol("TIP142").Type("NPN").Voltage(100).Current(10).Power(125)
          .Package("TO220").Price(3.9L).Company("Farnell"),
      Rec().Symbol("BF245").Type("N").Voltage(30).Current(0.025L).Power(0.3L).Frequency(700)
          .Package("TO-92").Price(0.8L).Company("ELFA").Mark(1),
      Rec().Symbol("AC128").Type("PNP").Voltage(32).Current(1).Power(1).Frequency(0.01L)
          .Package("TO-1").Price(12).Company("Allegro"),
  };
  // Leftovers: a shortened text keeps the characters of a longer one it replaced.
  records[1].Symbol.length = 3;   // "2N3" shown, "055" behind it
  records[4].Company.length = 4;  // "Farn" shown, "ell" behind it
  records[6].Package.length = 0;  // blank, "TO-1" behind it
  return testing_support::CatalogueBytes(records) + std::string("tail of an unfinished w", 23);
}

class Fault : public testing_support::ProgramTest {
 protected:
  // Opens the catalogue as start-up does: the file, its lock, the recovery of the journal.
  static void StartUp() {
    Restart();
    ASSERT_EQ(store::OpenCatalogue(store::kDataFileName), 0);
    ASSERT_EQ(store::LockCatalogue(), 0);
    ASSERT_EQ(script::Run([] { store::RecoverJournal(false); }), script::kReturned);
    EXPECT_FALSE(JournalExists());
  }

  // The journal of a delete of record 2 on a catalogue holding the bytes given, as it stands
  // at the delete's last moment (every write made, its pieces recorded, not yet kept as the
  // undo), left on disk beside the file.
  static std::string JournalOfADelete(const std::string& before) {
    static std::string last;
    last.clear();
    for (long n = 1;; ++n) {
      WriteBytes(before);
      StartUp();
      fault::ActBeforeNthCall(n, [] {
        if (JournalExists()) last = ReadBytes(store::kJournalName);
      });
      script::Run([] { edit::DeleteRecord(2); });
      const bool fired = fault::Fired();
      fault::Disarm();
      if (!fired) break;
    }
    Restart();
    EXPECT_FALSE(last.empty());
    WriteBytes(last, store::kJournalName);
    return last;
  }

  static std::string PageText() {
    std::string text;
    for (int row = 1; row <= 25; ++row) text += script::RowText(row);
    return text;
  }
};

// One journalled change of the file, run on its own to learn the state it leaves.
struct Step {
  Caller caller;
  std::function<void()> answers;  // queued before the step runs
  std::function<void()> body;
};

// An operation as the dispatch runs it, and the journalled changes it is made of in order.
struct Operation {
  const char* name;
  std::function<void()> answers;
  std::function<void()> body;
  std::vector<Step> steps;
  bool one_record = false;  // a change of one record, which may go ahead without its journal
};

void NoAnswers() {}

Operation Single(const char* name, Caller caller, std::function<void()> answers,
                 std::function<void()> body) {
  return {name, answers, body, {{caller, answers, body}}};
}

Operation OneRecord(const char* name, Caller caller, std::function<void()> answers,
                    std::function<void()> body) {
  Operation op = Single(name, caller, answers, body);
  op.one_record = true;
  return op;
}

// The file between before and after: its length between theirs, each byte one of the two.
bool TornBetween(const std::string& before, const std::string& after, const std::string& got) {
  if (got.size() < std::min(before.size(), after.size()) || got.size() > std::max(before.size(), after.size())) {
    return false;
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    const bool old_byte = i < before.size() && got[i] == before[i];
    const bool new_byte = i < after.size() && got[i] == after[i];
    if (!old_byte && !new_byte) return false;
  }
  return true;
}

std::vector<Operation> Operations() {
  auto add_answers = [] {
    for (const char* a : {"BC999", "PNP", "65", "0.2", "0.625", "250", "SOT23", "0.05", "Mouser"}) {
      script::Type(a);
    }
  };
  std::vector<Operation> ops = {
      OneRecord("AddRecord", Caller::kAddRecord, add_answers, [] { edit::AddRecord(); }),
      OneRecord("EditField Symbol", Caller::kEditField, [] { script::Type("ZX84"); },
                [] { edit::EditField(Field::Symbol, 3); }),
      OneRecord("EditField Price", Caller::kEditField, [] { script::Type("1.75"); },
                [] { edit::EditField(Field::Price, 4); }),
      OneRecord("ToggleMark", Caller::kToggleMark, NoAnswers, [] { edit::ToggleMark(2); }),
      Single("DeleteRecord first", Caller::kDeleteRecord, NoAnswers, [] { edit::DeleteRecord(0); }),
      Single("DeleteRecord middle", Caller::kDeleteRecord, NoAnswers, [] { edit::DeleteRecord(3); }),
      Single("DeleteRecord last", Caller::kDeleteRecord, NoAnswers, [] { edit::DeleteRecord(6); }),
      Single("SortByColumn Company", Caller::kSortByColumn, NoAnswers,
             [] { order::SortByColumn(Field::Company); }),
      Single("SortByColumn Price", Caller::kSortByColumn, NoAnswers,
             [] { order::SortByColumn(Field::Price); }),
      Single("ClearAllMarks", Caller::kClearAllMarks, NoAnswers, [] { order::ClearAllMarks(); }),
      Single("SortByMark", Caller::kSortByMark, NoAnswers, [] { order::SortByMark(); }),
      Single("FindReplacements of 2N3055", Caller::kFindReplacements, NoAnswers,
             [] { order::FindReplacements(1); }),
  };
  // The search: a click on a column title and a typed answer, then its one change (the marks
  // and the move to the front together); a click that picks no column clears the marks.
  struct SearchOp {
    const char* name;
    int title_column;
    Field column;
    const char* answer;
  };
  for (const SearchOp& s : {SearchOp{"SearchByCategory Company", 70, Field::Company, "EL"},
                            SearchOp{"SearchByCategory narrowing voltage", 20, Field::Voltage, "& >=45"}}) {
    const std::string answer = s.answer;
    ops.push_back({s.name,
                   [=] {
                     script::Click(1, s.title_column, 2);
                     script::Type(answer);
                   },
                   [] { order::SearchByCategory(app::ShowInfoPage); },
                   {{Caller::kSearchColumn, [=] { script::Type(answer); },
                     [=] { order::SearchColumn(s.column); }}}});
  }
  ops.push_back({"SearchByCategory cancelled", [] { script::Click(1, 40, 25); },
                 [] { order::SearchByCategory(app::ShowInfoPage); },
                 {{Caller::kClearAllMarks, NoAnswers, [] { order::ClearAllMarks(); }},
                  {Caller::kSortByMark, NoAnswers, [] { order::SortByMark(); }}}});
  return ops;
}

struct KindCase {
  const char* name;
  fault::Kind kind;
  int own_error;  // the error number when the failing call is of the kind's own sort
};
constexpr KindCase kKinds[] = {
    {"EIO", fault::Kind::kEio, 5},
    {"ENOSPC", fault::Kind::kEnospc, 101},
    {"short write", fault::Kind::kShortWrite, 101},
    {"short read", fault::Kind::kShortRead, 100},
};

// The run-time error line on the page: "Runtime error NNN at FFFF:CCCC.".
struct ErrorLine {
  int number = -1, file_op = -1, caller = -1;
};
ErrorLine FindErrorLine(const std::string& page) {
  ErrorLine line;
  const std::size_t at = page.find("Runtime error ");
  if (at == std::string::npos || page.size() < at + 31) return line;
  const std::string text = page.substr(at + 14, 17);  // "NNN at FFFF:CCCC."
  auto all = [&](std::size_t from, std::size_t n, const char* digits) {
    return text.substr(from, n).find_first_not_of(digits) == std::string::npos;
  };
  if (!all(0, 3, "0123456789") || text.substr(3, 4) != " at " || !all(7, 4, "0123456789ABCDEF") ||
      text[11] != ':' || !all(12, 4, "0123456789ABCDEF") || text[16] != '.') {
    return line;
  }
  line.number = std::stoi(text.substr(0, 3));
  line.file_op = std::stoi(text.substr(7, 4), nullptr, 16);
  line.caller = std::stoi(text.substr(12, 4), nullptr, 16);
  return line;
}

class FaultRuns : public Fault {
 protected:
  // Runs the operation on the catalogue with each file call in turn made to fail in each of
  // the ways, until the operation makes no call of that number; checks the run and the file
  // that a fresh start-up finds. Returns the number of failure points tried.
  static long TryEveryFailurePoint(const std::string& before, const Operation& op,
                                   const std::vector<KindCase>& kinds, const std::vector<bool>& stickies) {
    SCOPED_TRACE(op.name);
    long failure_points = 0;
    // The states between the operation's changes, each from a clean run of one change.
    std::vector<std::string> states = {before};
    WriteBytes(before);
    StartUp();
    view::DrawTable();  // RecordBuffer as the table leaves it, as in the program
    for (const Step& step : op.steps) {
      step.answers();
      EXPECT_EQ(script::Run(step.body), script::kReturned);
      states.push_back(ReadBytes());
    }
    EXPECT_NE(states.back(), before) << "the operation must change the file";
    // The whole operation, clean, ends in the last state.
    WriteBytes(before);
    StartUp();
    view::DrawTable();
    op.answers();
    EXPECT_EQ(script::Run(op.body), script::kReturned);
    EXPECT_EQ(ReadBytes(), states.back());
    EXPECT_FALSE(JournalExists());

    for (const KindCase& kind : kinds) {
      for (bool sticky : stickies) {
        SCOPED_TRACE(std::string(kind.name) + (sticky ? ", from then on" : ", once"));
        bool own_error_seen = false;
        bool short_fired = false;
        for (long n = 1;; ++n) {
          SCOPED_TRACE("failing call " + std::to_string(n));
          if (n > 100000) {
            ADD_FAILURE() << "the fault never stops firing";
            break;
          }
          WriteBytes(before);
          StartUp();
          view::DrawTable();
          op.answers();
          fault::FailNthCall(n, kind.kind, sticky);
          const int code = script::Run(op.body);
          const bool fired = fault::Fired();
          short_fired = short_fired || fault::FiredShort();
          fault::Disarm();
          if (!fired) {
            EXPECT_EQ(code, script::kReturned);
            EXPECT_EQ(ReadBytes(), states.back());
            EXPECT_FALSE(JournalExists());
            break;
          }
          ++failure_points;
          if (code == script::kReturned) {
            // A failure the operation may live with (a mapping refused): it ran to its end.
            EXPECT_EQ(ReadBytes(), states.back());
            EXPECT_FALSE(JournalExists());
            continue;
          }
          EXPECT_TRUE(code == 5 || code == kind.own_error) << "exit code " << code;
          own_error_seen = own_error_seen || code == kind.own_error;
          const ErrorLine line = FindErrorLine(PageText());
          EXPECT_EQ(line.number, code) << PageText();
          EXPECT_TRUE(line.file_op >= 1 && line.file_op <= 7) << line.file_op;
          std::size_t k = 0;
          while (k < op.steps.size() && static_cast<int>(op.steps[k].caller) != line.caller) ++k;
          if (k == op.steps.size()) {
            ADD_FAILURE() << "failure placed in no change of the operation: " << line.caller;
            continue;
          }
          // The failed run's own leftovers, then a fresh start.
          const bool journal_left = JournalExists();
          const std::string left = ReadBytes();
          StartUp();
          const std::string recovered = ReadBytes();
          if (journal_left) {
            // Unless it was a part of a journal that a change of one record could not write nor
            // remove, and went ahead without.
            // One more exception: a write that stopped short inside its first piece, and then
            // every later write short too, the journal's record of the cut included. The piece
            // is then neither what the change found nor what it wrote, as a file put back
            // would be, and the journal is kept aside rather than risk writing into a backup:
            // the file stays as the failed run left it, and the start says so.
            const bool cut_unrecorded = sticky && kind.kind == fault::Kind::kShortWrite &&
                                        script::ExitNotes().find(".stale") != std::string::npos;
            EXPECT_TRUE(recovered == states[k] ||
                        ((op.one_record || cut_unrecorded) && TornBetween(states[k], states[k + 1], recovered)))
                << "a journal was left: the change must be undone";
          } else {
            // No journal: the file was never touched, or the change was complete and
            // flushed when the journal went.
            EXPECT_EQ(recovered, left);
            // A change of one record that went ahead without its journal (the disk full) and
            // then failed in its own write may leave that record torn, each byte old or new.
            EXPECT_TRUE(recovered == states[k] || recovered == states[k + 1] ||
                        (op.one_record && TornBetween(states[k], states[k + 1], recovered)))
                << "the file is neither before nor after the change";
          }
        }
        // An operation that makes no call of the kind's own sort (it reads through its mapping
        // alone) has none to fail.
        EXPECT_TRUE(own_error_seen || kind.own_error == 5 || !short_fired) << "no call of the kind's own sort failed";
      }
    }
    return failure_points;
  }
};

TEST_F(FaultRuns, EveryFailurePointOfEveryWritingOperationLeavesTheFileBeforeOrAfter) {
  long failure_points = 0;
  for (const Operation& op : Operations()) {
    failure_points += TryEveryFailurePoint(PreparedCatalogue(), op,
                                           std::vector<KindCase>(std::begin(kKinds), std::end(kKinds)),
                                           {false, true});
  }
  std::printf("[ fault    ] %ld failure points tried\n", failure_points);
}

// records records, every fifth of ELFA, the marks every mark_every records.
std::string LargeCatalogue(int records, int mark_every) {
  std::string before;
  for (int i = 0; i < records; ++i) {
    char symbol[16];
    std::snprintf(symbol, sizeof symbol, "T%05d", (i * 7919) % records);
    before += testing_support::Bytes(
        Rec().Symbol(symbol).Type("NPN").Voltage(static_cast<std::uint16_t>(i % 97))
            .Current(1).Power(1).Frequency(1).Package("TO-3").Price(1)
            .Company(i % 5 == 0 ? "ELFA" : "TME").Mark(static_cast<std::uint8_t>(i % mark_every == 0)));
  }
  return before;
}

// A catalogue of more records than one block of the passes that go a block at a time, so that
// a failure can fall between the blocks of one change.
TEST_F(FaultRuns, FailuresBetweenTheBlocksOfALargeChange) {
  constexpr int kRecords = store::kBlockRecords + 300;
  const std::string before = LargeCatalogue(kRecords, 3);
  // The passes that go a block at a time; the sorts are left to the crash test, since a
  // refused mapping sends them down the record-by-record path, quadratic at this size.
  const std::vector<Operation> ops = {
      Single("DeleteRecord first", Caller::kDeleteRecord, NoAnswers, [] { edit::DeleteRecord(0); }),
      Single("ClearAllMarks", Caller::kClearAllMarks, NoAnswers, [] { order::ClearAllMarks(); }),
      Single("SearchColumn Company", Caller::kSearchColumn, [] { script::Type("EL"); },
             [] { order::SearchColumn(Field::Company); }),
      Single("FindReplacements, half the records", Caller::kFindReplacements, NoAnswers,
             [] { order::FindReplacements(50); }),
  };
  long failure_points = 0;
  for (const Operation& op : ops) {
    failure_points += TryEveryFailurePoint(before, op, {kKinds[0], kKinds[3]}, {false});
  }
  std::printf("[ fault    ] %ld failure points tried on %d records\n", failure_points, kRecords);
}

// A catalogue larger than a change gathers at once (4 MB), so that its writes are made in
// batches: the first journals room for the others' pieces, a batch may leave pages that hold
// what it would write alone, and the commit cuts the room that is left. A failure falls
// anywhere among them. The search marks a few records and the move to the front moves the
// four marked (sparse changes), the delete moves them all; the delete and the sort by symbol
// build every block in place, so their first batch is made beside while the second is
// gathered, and a failure there ends the operation as it would in turn.
TEST_F(FaultRuns, FailuresBetweenTheBatchesOfAChangeLargerThanItsGathering) {
  constexpr int kRecords = 80'000;
  const std::string before = LargeCatalogue(kRecords, 20'000);
  const std::vector<Operation> ops = {
      Single("DeleteRecord first", Caller::kDeleteRecord, NoAnswers, [] { edit::DeleteRecord(0); }),
      Single("SearchColumn Symbol, a few", Caller::kSearchColumn, [] { script::Type("T0000"); },
             [] { order::SearchColumn(Field::Symbol); }),
      Single("SortByMark", Caller::kSortByMark, NoAnswers, [] { order::SortByMark(); }),
      Single("SortByColumn Symbol", Caller::kSortByColumn, NoAnswers, [] { order::SortByColumn(Field::Symbol); }),
  };
  long failure_points = 0;
  for (const Operation& op : ops) {
    failure_points += TryEveryFailurePoint(before, op, {kKinds[0], kKinds[3]}, {false});
  }
  std::printf("[ fault    ] %ld failure points tried on %d records\n", failure_points, kRecords);
}

// Every 60th record marked (and of ELFA): the moves write the few records that change, many
// in one vectored call with the bytes between them as the file holds them. A failure or a short
// write may stop such a call anywhere, in a record or between two.
TEST_F(FaultRuns, FailuresInsideACallOfManyScatteredWrites) {
  std::string before;
  for (int i = 0; i < 3000; ++i) {
    char symbol[16];
    std::snprintf(symbol, sizeof symbol, "S%05d", (i * 7919) % 3000);
    const bool marked = i % 60 == 59;
    before += testing_support::Bytes(Rec().Symbol(symbol).Type("NPN").Company(marked ? "ELFA" : "TME")
                                         .Mark(static_cast<std::uint8_t>(marked)));
  }
  const std::vector<Operation> ops = {
      Single("SortByMark", Caller::kSortByMark, NoAnswers, [] { order::SortByMark(); }),
      Single("SearchColumn Company", Caller::kSearchColumn, [] { script::Type("ELFA"); },
             [] { order::SearchColumn(Field::Company); }),
  };
  for (const Operation& op : ops) {
    TryEveryFailurePoint(before, op, std::vector<KindCase>(std::begin(kKinds), std::end(kKinds)), {false, true});
  }
}

// A change interrupted with its journal left behind, and its recovery interrupted at every
// file call in turn: every later start-up still undoes the change, and starting again after a
// complete recovery changes nothing.
TEST_F(Fault, RecoveryInterruptedAnywhereAndRepeatedStillUndoesTheChange) {
  const std::string before = PreparedCatalogue();
  // The first failure point of a delete at which the file has changed with the journal left.
  long at = 0;
  for (long n = 1; at == 0; ++n) {
    ASSERT_LT(n, 1000);
    WriteBytes(before);
    StartUp();
    fault::FailNthCall(n, fault::Kind::kEio);
    const int code = script::Run([] { edit::DeleteRecord(1); });
    ASSERT_TRUE(fault::Fired()) << "no failure point leaves a changed file and a journal";
    if (code == script::kReturned) continue;  // a mapping refused: the delete read instead
    ASSERT_EQ(code, 5);
    if (JournalExists() && ReadBytes() != before) at = n;
  }
  Restart();
  const std::string journal = ReadBytes(store::kJournalName);
  const std::string changed = ReadBytes();
  for (long m = 1;; ++m) {
    SCOPED_TRACE("recovery's failing call " + std::to_string(m));
    WriteBytes(changed);
    WriteBytes(journal, store::kJournalName);
    Restart();
    ASSERT_EQ(store::OpenCatalogue(store::kDataFileName), 0);
    ASSERT_EQ(store::LockCatalogue(), 0);
    fault::FailNthCall(m, fault::Kind::kEio);
    const int code = script::Run([] { store::RecoverJournal(false); });
    const bool fired = fault::Fired();
    fault::Disarm();
    EXPECT_TRUE(code == 5 || code == script::kReturned) << code;
    StartUp();
    EXPECT_EQ(ReadBytes(), before);
    StartUp();
    EXPECT_EQ(ReadBytes(), before);
    if (!fired) break;
  }
}

// A journal that is not whole: cut short at every length, or with any one byte damaged. It
// was being written when the run stopped, so the file was never touched: it goes, and the file
// stays as it is, even where rolling the journal back would have changed it.
TEST_F(Fault, IncompleteOrDamagedJournalIsDiscardedAndTheFileLeftAsItIs) {
  const std::string before = PreparedCatalogue();
  const std::string journal = JournalOfADelete(before);
  Restart();
  WriteBytes(before);
  StartUp();
  ASSERT_EQ(script::Run([] { edit::DeleteRecord(2); }), script::kReturned);
  const std::string after = ReadBytes();
  ASSERT_NE(after, before);

  // Whole, the journal rolls the delete back.
  WriteBytes(after);
  WriteBytes(journal, store::kJournalName);
  StartUp();
  ASSERT_EQ(ReadBytes(), before);

  // The last record, the commit, is what makes it an undo; the rollback needs only what comes
  // before it: the saved bytes and the pieces of every write.
  const std::size_t commit_at = journal.rfind("TRZJCMT3");
  ASSERT_NE(commit_at, std::string::npos);
  for (std::size_t length = 0; length < journal.size(); ++length) {
    SCOPED_TRACE("journal cut at " + std::to_string(length) + " of " + std::to_string(journal.size()));
    WriteBytes(after);
    WriteBytes(journal.substr(0, length), store::kJournalName);
    StartUp();
    EXPECT_EQ(ReadBytes(), length >= commit_at ? before : after);
  }
  for (std::size_t at = 0; at < journal.size(); ++at) {
    SCOPED_TRACE("journal byte " + std::to_string(at) + " damaged");
    std::string damaged = journal;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
    WriteBytes(after);
    WriteBytes(damaged, store::kJournalName);
    StartUp();
    EXPECT_EQ(ReadBytes(), at >= commit_at ? before : after);
  }
  // Behind the saved bytes the journal grows by records, the last of which a cut may tear: a
  // stray byte there is such a torn record, and the journal whole before it still rolls back.
  WriteBytes(after);
  WriteBytes(journal + '\0', store::kJournalName);
  StartUp();
  EXPECT_EQ(ReadBytes(), before);
}

// ---- The lock ----------------------------------------------------------------------------

// A second run in the same directory: while one holds the catalogue, another descriptor of the
// file cannot take the lock, and the whole program, started then, stops with its message and
// touches neither the file nor the journal of the run in progress.
TEST_F(Fault, LockedCatalogueKeepsASecondRunOffTheFileAndItsJournal) {
  const std::string before = PreparedCatalogue();
  WriteBytes(before);
  StartUp();
  const int other = ::open(store::kDataFileName, O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  errno = 0;
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  Restart();  // the catalogue's descriptor closed: its lock goes with it
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::flock(other, LOCK_UN), 0);

  // The test's descriptor now holds the lock, as a run in the middle of a delete would, with
  // its journal beside the file.
  const std::string journal = JournalOfADelete(before);
  Restart();
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  std::string changed = before;
  changed.resize(before.size() - 59);  // the run in progress has cut the file already
  WriteBytes(changed);

  script::Key(' ');  // ends the title page
  script::Key('a');  // ends the message
  EXPECT_EQ(script::Run([] { app::Run(); }), 1);
  // The message fills the console window of the prompt box and wraps at its right edge.
  EXPECT_EQ((script::RowText(12, 22, 58) + script::RowText(13, 22, 58)).find("Problem z (o)tworzeniem pliku tranzyst.dat"), 0u);
  EXPECT_EQ(ReadBytes(), changed);
  EXPECT_EQ(ReadBytes(store::kJournalName), journal);
  EXPECT_FALSE(store::Catalogue.open);

  // Once the other run has gone, start-up takes the lock and undoes its unfinished change.
  ::close(other);
  Restart();
  script::Key(' ');
  EXPECT_EQ(script::Run([] { app::Run(); }), script::kScriptEnded);  // at the information page
  EXPECT_EQ(ReadBytes(), before);
  EXPECT_FALSE(JournalExists());
}

// The page a test reads after a fatal error is the terminal's last page: the program ends at
// the failure, so a sort that fails while its progress shows leaves the bar in row 24 beside
// the run-time error line; nothing the program's frames would do on their way out (the
// progress row blanked at its end) reaches the page.
TEST_F(Fault, AFatalErrorDuringLongWorkLeavesItsProgressOnThePage) {
  std::vector<TransistorRecord> records;
  for (int k = 0; k < 3000; ++k) {
    records.push_back(Rec().Symbol("S" + std::to_string(3000 - k)).Mark(k % 3 == 0 ? 1 : 0));
  }
  const std::string before = testing_support::CatalogueBytes(records);
  auto sort_by_mark = [] { order::SortByMark(); };
  // The sort's file calls, counted on a clean run.
  WriteBytes(before);
  StartUp();
  fault::FailNthCall(1 << 30, fault::Kind::kEio);
  ASSERT_EQ(script::Run(sort_by_mark), script::kReturned);
  const long calls = fault::CallCount();
  fault::Disarm();
  // From the last call back, the first failure that comes while the progress shows.
  bool checked = false;
  for (long n = calls; n >= 1 && !checked; --n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    WriteBytes(before);
    StartUp();
    view::DrawTable();
    script::SetClockStep(7);
    fault::FailNthCall(n, fault::Kind::kEio);
    const int code = script::Run(sort_by_mark);
    fault::Disarm();
    const auto& shown = script::PagesShown();
    if (code != 5 || shown.empty()) continue;
    const std::string last_shown_row = script::RowText(shown.back().page, 24);
    if (last_shown_row.find("Sortowanie wg zaznaczenia") == std::string::npos) continue;
    checked = true;
    EXPECT_EQ(FindErrorLine(PageText()).number, 5) << PageText();
    EXPECT_TRUE(script::LastPageShown());
    const std::string row = script::RowText(24);
    EXPECT_EQ(row.substr(0, 27), " Sortowanie wg zaznaczenia ");
    const int percent = std::stoi(row.substr(69, 3));
    EXPECT_EQ(row.substr(28, 40), std::string(percent * 40 / 100, '\xDB') +
                                      std::string(40 - percent * 40 / 100, '\xB0'));
  }
  EXPECT_TRUE(checked) << "no failure of the sort's " << calls << " calls came while its progress showed";
}

}  // namespace
