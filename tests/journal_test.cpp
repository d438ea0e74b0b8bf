// The journal belongs to one file, and nothing odd gets past the start-up: a journal is
// applied only to the file it was written for, lives beside the file's real path, and is
// moved aside (never applied, never in the way) when it does not belong; the data file is
// taken under a lock that is verified against its path; FIFOs, devices, links and files of
// too many records are refused with a reason for standard error; a cut of a mapped file by
// another process ends the operation with a short read; a change of one record goes ahead
// where its journal cannot be written.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.h"
#include "order/replace.h"
#include "order/search.h"
#include "order/sort.h"
#include "platform/fault.h"
#include "platform/scripted.h"
#include "store/catalogue.h"
#include "edit/edit.h"
#include "store/change.h"
#include "store/journal.h"
#include "tests/support.h"
#include "ui/input.h"
#include "ui/prompt.h"

namespace {

namespace fs = std::filesystem;
namespace script = platform::script;
namespace fault = platform::fault;
using store::Field;
using testing_support::Rec;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

std::string Catalogue(int count, int seed = 0) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    char symbol[16];
    std::snprintf(symbol, sizeof symbol, "T%05d", (i * 7919 + seed) % 100003);
    bytes += testing_support::Bytes(Rec()
                                        .Symbol(symbol)
                                        .Type("NPN")
                                        .Voltage(static_cast<std::uint16_t>(i))
                                        .Current(1)
                                        .Package("TO-3")
                                        .Company(i % 3 ? "TME" : "ELFA")
                                        .Mark(static_cast<std::uint8_t>(i % 2)));
  }
  return bytes;
}

class Journal : public testing_support::ProgramTest {
 protected:
  static void Restart() { testing_support::Restart(); }
  // The start-up of the data file as the program makes it: the run's code (kReturned when it
  // got the file, else the code it ended with), or -1 when it refused the file.
  static int StartUp(const char* name = store::kDataFileName) {
    Restart();
    int opened = 0;
    const int code = script::Run([&] { opened = store::OpenDataFile(name); });
    return code == script::kReturned && opened != 0 ? -1 : code;
  }
  // Runs a change and stops it at the last moment its journal is still there (the change
  // written and flushed, the journal not yet removed), as a crash would: the file changed,
  // the journal complete beside it.
  static void CrashAfterJournal(const std::function<void()>& change) {
    const std::string before = ReadBytes();
    long last = 0;
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 1000);
      WriteBytes(before);
      ASSERT_EQ(StartUp(), script::kReturned);
      fault::FailNthCall(n, fault::Kind::kEio);
      script::Run(change);
      const bool fired = fault::Fired();
      fault::Disarm();
      if (!fired) break;
      if (fs::exists(store::JournalPath())) last = n;
    }
    ASSERT_NE(last, 0);
    WriteBytes(before);
    ASSERT_EQ(StartUp(), script::kReturned);
    fault::FailNthCall(last, fault::Kind::kEio);
    ASSERT_NE(script::Run(change), script::kReturned);
    fault::Disarm();
    ASSERT_TRUE(fs::exists(store::JournalPath()));
  }
  static std::vector<fs::path> StaleFiles(const fs::path& dir = ".") {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().find("-journal.stale") != std::string::npos) found.push_back(entry.path());
    }
    return found;
  }
};

// ---- Case 1: a complete journal meets another file -----------------------------------------

// A crashed toggle on 100 records, then a 150-record backup copied over the file (the same
// inode, another size) or renamed over it (another inode, the same size as before): neither
// is rolled back; the journal is kept aside, named on standard error, and the next start is
// clean.
TEST_F(Journal, JournalOfAnotherFileIsKeptAsideNotApplied) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> replace;
    std::string backup;
  };
  const std::vector<Case> cases = {
      {"copied over (same inode, more records)", [](const std::string& b) { WriteBytes(b); }, Catalogue(150, 7)},
      {"renamed over (another inode, same size)",
       [](const std::string& b) {
         WriteBytes(b, "backup.dat");
         fs::rename("backup.dat", store::kDataFileName);
       },
       Catalogue(100, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& stale : StaleFiles()) fs::remove(stale);
    WriteBytes(Catalogue(100));
    CrashAfterJournal([] { edit::ToggleMark(5); });
    const std::string journal = ReadBytes(store::kJournalName);
    c.replace(c.backup);
    ASSERT_EQ(StartUp(), script::kReturned);
    EXPECT_EQ(ReadBytes(), c.backup);
    EXPECT_FALSE(fs::exists(store::kJournalName));
    ASSERT_EQ(StaleFiles().size(), 1u);
    EXPECT_EQ(ReadBytes(StaleFiles()[0].c_str()), journal);
    EXPECT_NE(script::ExitNotes().find("tranzyst.dat-journal.stale"), std::string::npos) << script::ExitNotes();
    ASSERT_EQ(StartUp(), script::kReturned);
    EXPECT_EQ(script::ExitNotes(), "");
    EXPECT_EQ(ReadBytes(), c.backup);
  }
}

// The journal of the same file, as it was left, is still rolled back; a second stale journal
// gets a number instead of replacing the first.
TEST_F(Journal, OwnJournalRollsBackAndStaleNamesAreNumbered) {
  const std::string before = Catalogue(100);
  WriteBytes(before);
  CrashAfterJournal([] { edit::DeleteRecord(3); });
  ASSERT_EQ(StartUp(), script::kReturned);
  EXPECT_EQ(ReadBytes(), before);
  EXPECT_EQ(script::ExitNotes(), "");

  for (int round = 0; round < 2; ++round) {
    CrashAfterJournal([] { edit::ToggleMark(1); });
    WriteBytes(Catalogue(120));  // does not fit the toggle
    ASSERT_EQ(StartUp(), script::kReturned);
    WriteBytes(before);
  }
  EXPECT_TRUE(fs::exists("tranzyst.dat-journal.stale"));
  EXPECT_TRUE(fs::exists("tranzyst.dat-journal.stale.1"));
}

// The device number of a file may change from one boot to the next (a subvolume, the order
// the disks are found in): a journal of the same inode and a fitting size is still the file's
// own, and a power cut in the middle of a delete is still rolled back.
TEST_F(Journal, JournalOfTheSameInodeOnAnotherDeviceNumberRollsBack) {
  const std::string before = Catalogue(100);
  WriteBytes(before);
  CrashAfterJournal([] { edit::DeleteRecord(3); });
  std::string journal = ReadBytes(store::kJournalName);
  ASSERT_EQ(journal.substr(0, 8), "TRZJRNL3");
  ASSERT_GT(journal.size(), 32u);
  // The device is the header's first field; the checksum, the 8 bytes before the body's end
  // mark, covers all that comes before it (the records behind the body have their own).
  journal[8] = static_cast<char>(journal[8] ^ 0x5A);
  const std::size_t end_at = journal.find("TRZJEND3");
  ASSERT_NE(end_at, std::string::npos);
  const std::size_t sum_at = end_at - 8;
  const std::uint64_t sum = XXH3_64bits(journal.data(), sum_at);
  for (int i = 0; i < 8; ++i) journal[sum_at + static_cast<std::size_t>(i)] = static_cast<char>(sum >> (8 * i));
  WriteBytes(journal, store::kJournalName);
  ASSERT_EQ(StartUp(), script::kReturned);
  EXPECT_EQ(ReadBytes(), before);
  EXPECT_FALSE(fs::exists(store::kJournalName));
  EXPECT_TRUE(StaleFiles().empty());
  EXPECT_EQ(script::ExitNotes(), "");
}

// ---- Case 2: journals that do not fit never lock the user out -----------------------------

// A mark pass's journal beside a shorter file, and a journal beside a data file made anew:
// the start opens the catalogue as it is.
TEST_F(Journal, JournalThatCannotFitTheFileDoesNotLockTheUserOut) {
  WriteBytes(Catalogue(40));
  CrashAfterJournal([] { order::ClearAllMarks(); });
  const std::string shorter = Catalogue(10);
  WriteBytes(shorter);
  ASSERT_EQ(StartUp(), script::kReturned);
  EXPECT_EQ(ReadBytes(), shorter);
  EXPECT_EQ(StaleFiles().size(), 1u);
  EXPECT_NE(script::ExitNotes().find("rozmiar"), std::string::npos) << script::ExitNotes();

  // The file removed: the start creates it empty and keeps the journal aside.
  CrashAfterJournal([] { edit::ToggleMark(2); });
  fs::remove(store::kDataFileName);
  ASSERT_EQ(StartUp(), script::kReturned);
  EXPECT_EQ(ReadBytes(), "");
  EXPECT_EQ(StaleFiles().size(), 2u);
}

// A data file that is no regular file (a device, a FIFO, a link to either) is refused at once
// with the reason, never opened for a change, never waited on.
TEST_F(Journal, DataFileThatIsNoRegularFileIsRefusedWithItsReason) {
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  for (const char* target : {"/dev/null", "/dev/full", "fifo"}) {
    SCOPED_TRACE(target);
    fs::remove(store::kDataFileName);
    fs::create_symlink(target, store::kDataFileName);
    EXPECT_EQ(StartUp(), -1);
    EXPECT_EQ(script::ExitNotes(), "tranzyst: tranzyst.dat: to nie jest zwykły plik\n");
    EXPECT_FALSE(store::Catalogue.open);
    EXPECT_FALSE(fs::exists(store::kJournalName));
  }
  fs::remove(store::kDataFileName);
  ASSERT_EQ(::mkfifo(store::kDataFileName, 0600), 0);
  EXPECT_EQ(StartUp(), -1);
  // A link to nothing: creating must not follow it.
  fs::remove(store::kDataFileName);
  fs::create_symlink("missing/elsewhere.dat", store::kDataFileName);
  EXPECT_EQ(StartUp(), -1);
  EXPECT_NE(script::ExitNotes().find("dowiązanie"), std::string::npos) << script::ExitNotes();
}

// ---- Case 3: the journal lives beside the real file -----------------------------------------

// B/tranzyst.dat is a link to A/tranzyst.dat: a change crashed in B leaves its journal in A,
// where a start in A (or in B again) rolls it back; nothing is left in B.
TEST_F(Journal, JournalFollowsTheLinkToTheRealFile) {
  fs::create_directory("A");
  fs::create_directory("B");
  const std::string before = Catalogue(50);
  WriteBytes(before, "A/tranzyst.dat");
  fs::create_symlink("../A/tranzyst.dat", "B/tranzyst.dat");
  for (const char* start_in : {"A", "B"}) {
    SCOPED_TRACE(std::string("recovered from ") + start_in);
    fs::current_path("B");
    CrashAfterJournal([] { order::SortByColumn(Field::Symbol); });
    EXPECT_FALSE(fs::exists("tranzyst.dat-journal"));
    EXPECT_TRUE(fs::exists("../A/tranzyst.dat-journal"));
    EXPECT_NE(ReadBytes(), before);
    fs::current_path(std::string("../") + start_in);
    ASSERT_EQ(StartUp(), script::kReturned);
    EXPECT_EQ(ReadBytes(), before);
    EXPECT_FALSE(fs::exists("../A/tranzyst.dat-journal"));
    fs::current_path("..");
  }
  EXPECT_TRUE(StaleFiles("A").empty());
}

// ---- Case 4: races around the lock ----------------------------------------------------------

// Another process replaces the file by a rename between the open and the lock (an import), or
// creates and fills it between a failed open and the create (a second start): the start ends
// up on the file the path names, and never empties a file it did not create.
TEST_F(Journal, LockIsVerifiedAgainstThePath) {
  const std::string old_file = Catalogue(5);
  const std::string imported = Catalogue(9, 3);
  WriteBytes(old_file);
  // The calls of the start: open, fstat, lock, ...: the replacement just before the lock.
  static std::string replacement;
  replacement = imported;
  for (long n = 1; n <= 4; ++n) {
    SCOPED_TRACE("replaced before call " + std::to_string(n));
    WriteBytes(old_file);
    Restart();
    fault::ActBeforeNthCall(n, [] {
      WriteBytes(replacement, "new.dat");
      fs::rename("new.dat", store::kDataFileName);
    });
    int opened = -1;
    ASSERT_EQ(script::Run([&] { opened = store::OpenDataFile(store::kDataFileName); }), script::kReturned);
    ASSERT_TRUE(fault::Fired());
    fault::Disarm();
    ASSERT_EQ(opened, 0);
    struct stat locked {}, named {};
    ASSERT_EQ(::fstat(store::Catalogue.fd, &locked), 0);
    ASSERT_EQ(::stat(store::kDataFileName, &named), 0);
    EXPECT_EQ(locked.st_ino, named.st_ino) << "the lock is on a file the path no longer names";
    EXPECT_EQ(store::RecordCount(), 9);
  }

  // Two starts on a missing file: the other one creates it, fills it and holds it.
  fs::remove(store::kDataFileName);
  static int winner = -1;
  Restart();
  fault::ActBeforeNthCall(2, [] {  // after the open that found nothing, before the create
    winner = ::open(store::kDataFileName, O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_EQ(::flock(winner, LOCK_EX | LOCK_NB), 0);
    WriteBytes(replacement);
  });
  int opened = 0;
  ASSERT_EQ(script::Run([&] { opened = store::OpenDataFile(store::kDataFileName); }), script::kReturned);
  EXPECT_TRUE(fault::Fired());
  fault::Disarm();
  EXPECT_NE(opened, 0);
  EXPECT_EQ(ReadBytes(), imported) << "the loser emptied the winner's file";
  EXPECT_EQ(script::ExitNotes(),
            "tranzyst: tranzyst.dat: plik jest używany przez inny uruchomiony program tranzyst\n");
  ::close(winner);

  // A lock let go of a moment after the start asks for it (as a process killed just before
  // lets go of its own): taken, not refused as held by a running program.
  Restart();
  WriteBytes(replacement);
  const int holder = ::open(store::kDataFileName, O_RDWR);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  std::thread letting_go([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(holder);
  });
  opened = -1;
  const int run = script::Run([&] { opened = store::OpenDataFile(store::kDataFileName); });
  letting_go.join();
  ASSERT_EQ(run, script::kReturned);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(store::RecordCount(), 9);
}

// ---- Case 5: more records than an index reaches ---------------------------------------------

TEST_F(Journal, MoreRecordsThanAnIndexReachesAreRefusedUntouched) {
  const std::int64_t too_big = std::int64_t{59} * (std::int64_t{1} << 31);  // a sparse file
  for (std::int64_t size : {too_big, too_big - 59}) {
    SCOPED_TRACE(size);
    fs::remove(store::kDataFileName);
    WriteBytes("");
    ASSERT_EQ(::truncate(store::kDataFileName, size), 0);
    const int code = StartUp();
    if (size == too_big) {
      EXPECT_EQ(code, -1);
      EXPECT_EQ(script::ExitNotes(), "tranzyst: tranzyst.dat: więcej niż 2147483647 rekordów\n");
    } else {
      EXPECT_EQ(code, script::kReturned);
      EXPECT_EQ(store::RecordCount(), 2147483647);
    }
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(store::kDataFileName)), size);
  }
  fs::remove(store::kDataFileName);
}

// ---- Case 6: odd journals -------------------------------------------------------------------

// A FIFO in the journal's place neither hangs the start nor takes a change; a link in its
// place is never followed: its target stays as it was.
TEST_F(Journal, FifoOrLinkInTheJournalsPlaceIsNeverOpenedThrough) {
  const std::string before = Catalogue(8);
  WriteBytes(before);
  WriteBytes("precious", "victim");
  ASSERT_EQ(::mkfifo(store::kJournalName, 0600), 0);
  ASSERT_EQ(StartUp(), script::kReturned);
  EXPECT_EQ(StaleFiles().size(), 1u);
  EXPECT_NE(script::ExitNotes().find("to nie jest zwykły plik"), std::string::npos);
  fs::create_symlink("victim", store::kJournalName);
  ASSERT_EQ(StartUp(), script::kReturned);
  EXPECT_EQ(StaleFiles().size(), 2u);
  EXPECT_EQ(ReadBytes("victim"), "precious");

  // Planted while the program runs, between two changes.
  fs::create_symlink("victim", store::kJournalName);
  EXPECT_EQ(script::Run([] { edit::DeleteRecord(0); }), script::kReturned);
  EXPECT_EQ(ReadBytes("victim"), "precious");
  EXPECT_FALSE(fs::exists(store::kJournalName));
  EXPECT_EQ(ReadBytes(), before.substr(59));
}

// A journal that does not belong and cannot be moved aside (here a directory takes the stale
// name just before the rename) is left where it is, unapplied, and the catalogue opens all the
// same.
TEST_F(Journal, JournalThatCannotBeMovedAsideStillDoesNotLockTheUserOut) {
  const std::string before = Catalogue(8);
  bool left_in_place = false;
  for (long n = 1;; ++n) {
    SCOPED_TRACE("directory made before call " + std::to_string(n));
    ASSERT_LT(n, 50);
    WriteBytes(before);
    for (const auto& stale : StaleFiles()) fs::remove_all(stale);
    fs::remove(store::kJournalName);
    ASSERT_EQ(::mkfifo(store::kJournalName, 0600), 0);
    Restart();
    fault::ActBeforeNthCall(n, [] {
      std::error_code taken;  // the stale name may hold the journal by now
      if (fs::create_directory("tranzyst.dat-journal.stale", taken)) {
        WriteBytes("x", "tranzyst.dat-journal.stale/x");
      }
    });
    int opened = -1;
    EXPECT_EQ(script::Run([&] { opened = store::OpenDataFile(store::kDataFileName); }), script::kReturned);
    const bool fired = fault::Fired();
    fault::Disarm();
    if (!fired) break;
    EXPECT_EQ(opened, 0);
    if (fs::exists(store::kJournalName)) {
      left_in_place = true;
      EXPECT_NE(script::ExitNotes().find("nie można go przenieść"), std::string::npos) << script::ExitNotes();
    }
    EXPECT_EQ(ReadBytes(), before);
  }
  EXPECT_TRUE(left_in_place);
}

// ---- Case 7: a mapped file cut by another process -------------------------------------------

// The file is cut to nothing at every file call of a pass over the mapping: the pass ends
// with the short read's run-time error (or, cut before it looked, finds nothing to do), and
// the next start opens the catalogue without a lock-out and leaves no journal. A pass that
// finds nothing to write ends so too: its last look at the mapping is its end.
TEST_F(Journal, FileCutUnderAMappingEndsWithAShortReadAndStartsAgain) {
  struct Pass {
    const char* name;
    std::function<void()> body;
    int caller;
    bool unmarked = false;  // on the catalogue with no mark, where the sort by mark moves nothing
  };
  const std::vector<Pass> passes = {
      {"SortByColumn", [] { order::SortByColumn(Field::Company); }, 8},
      {"SortByMark", [] { order::SortByMark(); }, 11},
      {"SortByMark, nothing to move", [] { order::SortByMark(); }, 11, true},
      {"ClearAllMarks", [] { order::ClearAllMarks(); }, 9},
      // Every record replaces record 0: each one's mark is rewritten, in place.
      {"FindReplacements", [] { order::FindReplacements(0); }, 13},
  };
  const std::string marked = Catalogue(3000);
  std::string unmarked = marked;
  for (std::size_t at = 58; at < unmarked.size(); at += 59) unmarked[at] = '\0';
  // To nothing, and by ten records: inside the mapping's last page, where no signal comes.
  static off_t cut_to;  // for the action, which captures nothing
  for (const off_t cut : {off_t{0}, off_t{2990 * 59}}) {
  cut_to = cut;
  for (const Pass& pass : passes) {
    SCOPED_TRACE(std::string(pass.name) + ", cut to " + std::to_string(cut_to) + " bytes");
    const std::string& before = pass.unmarked ? unmarked : marked;
    bool short_read_seen = false;
    for (long n = 1;; ++n) {
      SCOPED_TRACE("cut before call " + std::to_string(n));
      ASSERT_LT(n, 500);
      WriteBytes(before);
      ASSERT_EQ(StartUp(), script::kReturned);
      fault::ActBeforeNthCall(n, [] { ASSERT_EQ(::truncate(store::kDataFileName, cut_to), 0); });
      const int code = script::Run(pass.body);
      const bool fired = fault::Fired();
      fault::Disarm();
      if (!fired) break;
      EXPECT_TRUE(code == script::kReturned || code == 100) << code;
      // Whatever the pass got to, no record of zeros read past the cut went into the file.
      const std::string after = ReadBytes();
      for (std::size_t at = 0; at + 59 <= after.size(); at += 59) {
        ASSERT_NE(after.substr(at, 59), std::string(59, '\0')) << "record " << at / 59;
      }
      if (pass.unmarked) {
        EXPECT_EQ(after, before.substr(0, static_cast<std::size_t>(cut_to)));
      }
      if (code == 100) {
        // A read of the mapping (0003), or of the originals the journal kept of the file as
        // it was once cut (0007).
        char line[40];
        std::snprintf(line, sizeof line, ":%04X.", pass.caller);
        std::string page;
        for (int row = 1; row <= 25; ++row) page += script::RowText(row);
        const bool mapped = page.find(std::string("Runtime error 100 at 0003") + line) != std::string::npos;
        const bool originals = page.find(std::string("Runtime error 100 at 0007") + line) != std::string::npos;
        EXPECT_TRUE(mapped || originals) << page;
        short_read_seen = true;
      }
      ASSERT_EQ(StartUp(), script::kReturned);
      EXPECT_FALSE(fs::exists(store::kJournalName));
      ASSERT_EQ(StartUp(), script::kReturned);
    }
    EXPECT_TRUE(short_read_seen);
  }
  }
}

// ---- Case 8: a change of one record without its journal -------------------------------------

// Where the journal cannot be created or written (a directory the user may not write, a full
// disk), an edit, a toggle and an add still store their record; a delete, which moves many,
// still needs its journal.
TEST_F(Journal, OneRecordChangesGoAheadWithoutTheirJournal) {
  struct Change {
    const char* name;
    std::function<void()> answers;
    std::function<void()> body;
    bool one_record;
  };
  const std::vector<Change> changes = {
      {"ToggleMark", [] {}, [] { edit::ToggleMark(2); }, true},
      {"EditField", [] { script::Type("ZX84"); }, [] { edit::EditField(Field::Symbol, 1); }, true},
      {"AddRecord",
       [] {
         for (const char* a : {"BC999", "PNP", "65", "0.2", "0.625", "250", "SOT23", "0.05", "Mouser"}) script::Type(a);
       },
       [] { edit::AddRecord(); }, true},
      {"DeleteRecord", [] {}, [] { edit::DeleteRecord(0); }, false},
  };
  const std::string before = Catalogue(6) + "tail";
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    WriteBytes(before);
    ASSERT_EQ(StartUp(), script::kReturned);
    change.answers();
    ASSERT_EQ(script::Run(change.body), script::kReturned);
    const std::string after = ReadBytes();
    for (fault::Kind kind : {fault::Kind::kEacces, fault::Kind::kEnospc}) {
      bool went_ahead = false;
      for (long n = 1;; ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n));
        ASSERT_LT(n, 100);
        WriteBytes(before);
        ASSERT_EQ(StartUp(), script::kReturned);
        change.answers();
        fault::FailNthCall(n, kind);
        const int code = script::Run(change.body);
        const bool fired = fault::Fired();
        fault::Disarm();
        if (!fired) break;
        if (code == script::kReturned) {
          EXPECT_EQ(ReadBytes(), after);
          EXPECT_FALSE(fs::exists(store::kJournalName));
          // Made without its journal, a change leaves no undo; a call that may fail without
          // harm (the removal of the old undo) leaves the change journalled.
          went_ahead = went_ahead || store::LastChangeUnjournalled();
        }
        ASSERT_EQ(StartUp(), script::kReturned);
        const std::string now = ReadBytes();
        EXPECT_TRUE(now == before || now == after);
      }
      EXPECT_EQ(went_ahead, change.one_record);
    }
  }
}

// ---- The stderr line of the unusable-file message ------------------------------------------

// The program's start on a file it cannot use: the message box as ever, and one line for
// standard error that says why.
TEST_F(Journal, UnusableFileMessageComesWithItsReason) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* reason;
  };
  static int holder = -1;
  const std::vector<Case> cases = {
      {"in use",
       [] {
         WriteBytes(Catalogue(2));
         holder = ::open(store::kDataFileName, O_RDWR);
         ::flock(holder, LOCK_EX);
       },
       "plik jest używany przez inny uruchomiony program tranzyst"},
      {"permission", [] { WriteBytes(Catalogue(2)); fault::FailNthCall(1, fault::Kind::kEacces, true); },
       "brak uprawnień"},
      {"a directory", [] { fs::create_directory(store::kDataFileName); }, "to nie jest zwykły plik"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    c.prepare();
    script::Key(' ');  // ends the title page
    script::Key('a');  // ends the message
    EXPECT_EQ(script::Run([] { app::Run(); }), 1);
    fault::Disarm();
    EXPECT_EQ((script::RowText(12, 22, 58) + script::RowText(13, 22, 58)).find("Problem z (o)tworzeniem pliku tranzyst.dat"), 0u);
    EXPECT_EQ(script::ExitNotes(), std::string("tranzyst: tranzyst.dat: ") + c.reason + "\n");
    if (holder >= 0) ::close(holder);
    holder = -1;
    fs::remove_all(store::kDataFileName);
  }
}

// ---- Formats --------------------------------------------------------------------------------

std::string U64(std::uint64_t v) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  return bytes;
}

// A journal of the first format (checksum FNV-1a, no identity), as an earlier version left it
// in the middle of a delete, is rolled back after an upgrade.
TEST_F(Journal, JournalOfTheFirstFormatIsStillRolledBack) {
  const std::string before = Catalogue(12);
  std::string changed = before.substr(0, 59 * 4) + before.substr(59 * 5);
  std::string journal = "TRZJRNL1" + U64(before.size()) + U64(1) + U64(59 * 4) +
                        U64(before.size() - 59 * 4) + U64(0) + before.substr(59 * 4);
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : journal) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  journal += U64(h) + "TRZJEND1";
  WriteBytes(changed);
  WriteBytes(journal, store::kJournalName);
  ASSERT_EQ(StartUp(), script::kReturned);
  EXPECT_EQ(ReadBytes(), before);
  EXPECT_FALSE(fs::exists(store::kJournalName));
  EXPECT_EQ(script::ExitNotes(), "");

  // Damaged by one byte, it is discarded as an incomplete one is.
  journal[30] ^= 1;
  WriteBytes(changed);
  WriteBytes(journal, store::kJournalName);
  ASSERT_EQ(StartUp(), script::kReturned);
  EXPECT_EQ(ReadBytes(), changed);
}

// The saved originals are found by place in the change's first extent, which must be
// contiguous; any other open change is refused rather than read at the wrong place.
TEST_F(Journal, OriginalsNeedOneContiguousExtent) {
  WriteBytes(Catalogue(10));
  ASSERT_EQ(StartUp(), script::kReturned);
  const int code = script::Run([] {
    store::CallerScope caller(store::Caller::kSortByColumn);
    store::BeginChange({store::MarkExtent(0, 5), store::RecordExtent(5, 2)});
    store::JournalOriginals originals;
  });
  EXPECT_EQ(code, 22);
  std::string page;
  for (int row = 1; row <= 25; ++row) page += script::RowText(row);
  EXPECT_NE(page.find("Runtime error 022 at 0007:0008."), std::string::npos);
}

}  // namespace

namespace {

// A start takes the lock, and under it no import of tranzyst-csv is under way: the temporary
// file that a killed import left beside the catalogue goes; names of another form stay.
TEST_F(Journal, StartRemovesWhatAKilledImportLeftBeside) {
  WriteBytes(Catalogue(3));
  WriteBytes("half an import", "tranzyst.dat.import-0123456789abcdef");
  WriteBytes("a file of the user's", "tranzyst.dat.import-notours");
  fs::create_directory("tranzyst.dat.import-fedcba9876543210");
  ASSERT_EQ(StartUp(), script::kReturned);
  EXPECT_FALSE(fs::exists("tranzyst.dat.import-0123456789abcdef"));
  EXPECT_TRUE(fs::exists("tranzyst.dat.import-notours"));
  EXPECT_TRUE(fs::is_directory("tranzyst.dat.import-fedcba9876543210"));
  EXPECT_EQ(ReadBytes(), Catalogue(3));
}

}  // namespace

namespace {

// The change is the one way to write: each misuse ends the run with error 22 at the journal's
// place, and the file is as it was (the next start rolls back what a change had written).
TEST_F(Journal, EveryWriteOutsideTheRulesOfAChangeIsRefused) {
  struct Case {
    const char* name;
    std::function<void()> body;
  };
  static const store::TransistorRecord other = Rec().Symbol("OTHER").Mark(1);
  const std::vector<Case> cases = {
      {"a write outside a change", [] {
         store::SeekRecord(0);
         store::WriteRecord(other);
       }},
      {"a cut outside a change", [] {
         store::SeekRecord(1);
         store::TruncateHere();
       }},
      {"a commit outside a change", [] { store::CommitChange(); }},
      {"a change inside a change", [] {
         store::BeginChange({store::RecordExtent(0)});
         store::BeginChange({store::RecordExtent(1)});
       }},
      {"a write outside the plan", [] {
         store::BeginChange({store::RecordExtent(0)});
         store::WriteRecords(1, 1, &other);
       }},
      {"a write that changes a byte the plan does not save", [] {
         store::BeginChange({store::MarkExtent(0, 3)});
         store::WriteRecords(0, 1, &other);
       }},
      {"a write in place that changes a byte the plan does not save", [] {
         store::BeginChange({store::MarkExtent(0, 3)});
         std::memcpy(store::WriteRecordsInPlace(0, 1), &other, sizeof other);
         store::CommitChange();
       }},
      {"a write in place outside a change", [] {
         std::memcpy(store::WriteRecordsInPlace(0, 1), &other, sizeof other);
       }},
      {"a write behind the change's last one", [] {
         store::BeginChange({store::RecordExtent(0, 3)});
         store::WriteRecords(2, 1, &other);
         store::WriteRecords(0, 1, &other);
       }},
      {"a write after the cut", [] {
         store::BeginChange({store::FromRecordToEnd(1)});
         store::SeekRecord(2);
         store::TruncateHere();
         store::WriteRecords(1, 1, &other);
       }},
  };
  const std::string before = Catalogue(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(before);
    ASSERT_EQ(StartUp(), script::kReturned);
    const int code = script::Run([&] {
      store::CallerScope caller(store::Caller::kToggleMark);
      c.body();
    });
    EXPECT_EQ(code, 22);
    std::string page;
    for (int row = 1; row <= 25; ++row) page += script::RowText(row);
    EXPECT_NE(page.find("Runtime error 022 at 0007:0006."), std::string::npos) << page;
    ASSERT_EQ(StartUp(), script::kReturned);
    EXPECT_EQ(ReadBytes(), before);
  }
}

// The marks a pass kept as it read them are saved as a change's originals only while the file
// still holds them: after a write (a toggle here, made while the pass's map lives) a change
// saves the marks the file holds, so that its undo brings back the file as it was before it.
TEST_F(Journal, MarksKeptBeforeAWriteAreNeverSavedAsAChangesOriginals) {
  WriteBytes(Catalogue(40));
  ASSERT_EQ(StartUp(), script::kReturned);
  std::string toggled, changed;
  const int code = script::Run([&] {
    store::RecordMap map(40);
    map.KeepMarks();
    for (int i = 0; i < 40; ++i) map.Mark(i);
    edit::ToggleMark(3);
    toggled = ReadBytes();
    store::CallerScope caller(store::Caller::kSearchColumn);
    store::BeginChange({store::MarkExtent(0, 40)});
    const std::uint8_t one = 1;
    store::ChangeWrite(6 * 59 + 58, &one, 1);
    store::CommitChange();
    changed = ReadBytes();
    map.Finish();
    EXPECT_EQ(store::UndoLastChange().outcome, store::UndoOutcome::kDone);
  });
  ASSERT_EQ(code, script::kReturned);
  ASSERT_NE(changed, toggled);
  EXPECT_EQ(ReadBytes(), toggled);
}

}  // namespace

// ---- Names that go while their files are freed elsewhere -----------------------------------

class FreeingAway : public testing_support::ProgramTest {
 protected:
  static int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  }
};

// Removing or replacing a name does what the plain calls do, whatever stands there: a large
// file (held and let go of by a thread), a small one, a link (removed, never followed), a FIFO
// (never opened, which would block), nothing at all; and every descriptor it held is let go of.
TEST_F(FreeingAway, RemovesAndReplacesAsThePlainCallsDoAndLetsGoOfWhatItHeld) {
  const int descriptors = OpenDescriptors();
  const std::string large(std::size_t{6} << 20, 'L');
  struct Case {
    const char* name;
    std::function<void()> make;  // puts something at "it"
  };
  const Case cases[] = {
      {"large file", [&] { testing_support::WriteBytes(large, "it"); }},
      {"small file", [] { testing_support::WriteBytes("small", "it"); }},
      {"link to a large file", [&] {
         testing_support::WriteBytes(large, "target");
         fs::create_symlink("target", "it");
       }},
      {"FIFO", [] { ASSERT_EQ(mkfifo("it", 0600), 0); }},
      {"nothing", [] {}},
  };
  for (const Case& c : cases) {
    for (bool rename : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (rename ? ", replaced" : ", removed"));
      c.make();
      const bool existed = fs::exists(fs::symlink_status("it"));
      if (rename) {
        testing_support::WriteBytes("new", "from");
        EXPECT_EQ(platform::FileRenameFreeingAway("from", "it"), 0);
        EXPECT_EQ(testing_support::ReadBytes("it"), "new");
        EXPECT_FALSE(fs::exists("from"));
        fs::remove("it");
      } else {
        EXPECT_EQ(platform::FileRemoveFreeingAway("it"), existed ? 0 : ENOENT);
        EXPECT_FALSE(fs::exists(fs::symlink_status("it")));
      }
      if (fs::exists("target")) {
        EXPECT_EQ(fs::file_size("target"), large.size());
        fs::remove("target");
      }
    }
  }
  // The threads let go of the large files soon; nothing is held for good.
  for (int tries = 0; tries < 1000 && OpenDescriptors() != descriptors; ++tries) usleep(10000);
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// ---- Writes of many segments in one call -----------------------------------------------------

// The segments land one behind the other from the offset, more of them than one call of the
// system takes and empty ones among them; a file cut below the offset is not written at all,
// and a write that stores half its bytes says how many it stored, wherever they end.
class SegmentWrites : public testing_support::ProgramTest {};

TEST_F(SegmentWrites, LandOneBehindTheOtherAndAShortWriteCountsWhatLanded) {
  std::vector<std::string> pieces;
  std::vector<platform::WriteSegment> segments;
  std::string expected(100, '.');
  for (int k = 0; k < 1500; ++k) pieces.push_back(k % 7 == 3 ? std::string() : std::string(1 + k % 5, static_cast<char>('a' + k % 26)));
  for (const std::string& p : pieces) {
    segments.push_back({p.data(), p.size()});
    expected += p;
  }
  const std::size_t total = expected.size() - 100;
  for (const bool short_write : {false, true}) {
    SCOPED_TRACE(short_write ? "half stored" : "whole");
    testing_support::WriteBytes(std::string(100, '.'), "file");
    int fd = -1;
    ASSERT_EQ(platform::FileOpen("file", false, fd), 0);
    if (short_write) platform::fault::FailNthCall(1, platform::fault::Kind::kShortWrite);
    std::size_t done = 0;
    EXPECT_EQ(platform::FileWriteSegmentsWithin(fd, 100, segments.data(), segments.size(), done), 0);
    platform::fault::Disarm();
    EXPECT_EQ(done, short_write ? total / 2 : total);
    EXPECT_EQ(testing_support::ReadBytes("file"), expected.substr(0, 100 + done));
    EXPECT_EQ(platform::FileWriteSegmentsWithin(fd, 100 + static_cast<std::int64_t>(done) + 1, segments.data(), 2, done),
              ESPIPE);
    EXPECT_EQ(done, 0u);
    platform::FileClose(fd);
  }
}
