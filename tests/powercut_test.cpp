// Power cuts: every writing operation run through the whole program with the power cut before
// each call that changes the disk in turn, and once more after the operation has ended; the
// disk that the cut leaves (nothing of the unflushed writes, all of them, every prefix, all but
// one file's, torn sector subsets; names since the last directory flush forgotten) is then
// started on afresh. The catalogue found must be byte for byte the one before the operation
// or the one after it (the one after only, once the operation has ended), with no journal
// left. Recovery itself is cut the same way. A change of one record made in place, its journal
// refused, may instead mix that record's old and new bytes, and nothing else. A cut after a
// call that changes nothing on the disk leaves what the cut before the next change leaves, so
// these are all the cuts there are.
//
// The quick suite runs a representative part; TRANZYST_POWERCUT_FULL=1 runs all of it (the
// ctest label "slow").
#include <algorithm>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/shell.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/scripted.h"
#include "store/catalogue.h"
#include "tests/powercut.h"
#include "tests/support.h"
#include "view/table.h"

namespace {

namespace script = platform::script;
using powercut::Choice;
using powercut::Directory;
using powercut::DiskState;
using powercut::Persist;
using powercut::PowerLost;
using powercut::Simulation;
using store::Field;
using testing_support::Rec;

const std::string kData = store::kDataFileName;

bool Full() {
  const char* value = std::getenv("TRANZYST_POWERCUT_FULL");
  return value != nullptr && *value != '\0' && *value != '0';
}

std::string Summary(const Directory& directory) {
  std::string text;
  for (const auto& [name, bytes] : directory) text += " " + name + " (" + std::to_string(bytes.size()) + " bytes)";
  return text.empty() ? " nothing" : text;
}

// ---- Catalogues --------------------------------------------------------------------------

// Nine records, some marked, each column in an order of its own (so that every sort moves
// records), with leftover characters behind shortened texts; record 8 crosses the first
// 512-byte sector; a tail shorter than a record.
std::string SmallCatalogue() {
  constexpr int kOrder[9] = {3, 7, 0, 5, 8, 1, 6, 2, 4};
  const char* symbols[] = {"AC128", "BC547", "BC557", "BD139", "BF245", "BFR91", "MJ2955", "TIP142", "2N3055"};
  const char* companies[] = {"Allegro", "Conrad", "ELFA", "ELFA", "Farnell", "Mouser", "TME", "TME", "ZETEX"};
  std::vector<store::TransistorRecord> records;
  for (int i = 0; i < 9; ++i) {
    auto key = [&](int column) { return kOrder[(i + 2 * column) % 9]; };
    records.push_back(Rec()
                          .Symbol(symbols[key(0)])
                          .Type(key(1) % 3 == 0 ? "N" : key(1) % 2 ? "PNP" : "NPN")
                          .Voltage(static_cast<std::uint16_t>(10 + 10 * key(2)))
                          .Current(0.05L * (key(3) + 1))
                          .Power(0.3L + key(4))
                          .Frequency(2.5L * key(5))
                          .Package(std::string("TO-") + std::to_string(key(6) * 7))
                          .Price(0.25L * (key(7) + 1))
                          .Company(companies[key(8)])
                          .Mark(static_cast<std::uint8_t>(i % 3 == 0)));
  }
  records[1].Symbol.length = 3;
  records[4].Company.length = 4;
  records[6].Package.length = 0;
  return testing_support::CatalogueBytes(records) + std::string("tail of an unfinished w", 23);
}

// More records than one block of the passes that go a block at a time (kBlockRecords), so that
// its journal also spans many of the journal's 64 KiB writes.
std::string LargeCatalogue() {
  std::vector<store::TransistorRecord> records;
  const char* companies[] = {"ELFA", "TME", "Conrad", "Mouser"};
  constexpr int kRecords = store::kBlockRecords + 300;
  for (int i = 0; i < kRecords; ++i) {
    char symbol[16];
    std::snprintf(symbol, sizeof symbol, "T%05d", (i * 7919) % kRecords);
    records.push_back(Rec()
                          .Symbol(symbol)
                          .Type(i % 2 ? "NPN" : "PNP")
                          .Voltage(static_cast<std::uint16_t>((i * 37) % 997))
                          .Current(static_cast<long double>((i * 29) % 211) / 8)
                          .Power((i * 31) % 307)
                          .Frequency((i * 53) % 1009)
                          .Package(std::string("TO-") + std::to_string((i * 11) % 263))
                          .Price(static_cast<long double>((i * 13) % 101) / 4)
                          .Company(companies[(i * 7) % 4])
                          .Mark(static_cast<std::uint8_t>(i % 3 == 0)));
  }
  return testing_support::CatalogueBytes(records) + std::string("tail", 4);
}

// 80,000 records (4.7 MB), every 16,000th marked.
std::string CatalogueAboveTheGathering() {
  std::vector<store::TransistorRecord> records;
  constexpr int kRecords = 80'000;
  for (int i = 0; i < kRecords; ++i) {
    char symbol[16];
    std::snprintf(symbol, sizeof symbol, "T%05d", (i * 7919) % kRecords);
    records.push_back(Rec().Symbol(symbol).Price(static_cast<long double>(i % 101)).Mark(i % 16'000 == 15'999 ? 1 : 0));
  }
  return testing_support::CatalogueBytes(records);
}

// 3,000 records, every 60th marked and of the company "ELx" (which the search finds), the rest
// unmarked: a move to the front writes the few records that change in calls of many, the bytes
// between them as they are.
std::string ScatteredMarksCatalogue() {
  std::vector<store::TransistorRecord> records;
  for (int i = 0; i < 3000; ++i) {
    char symbol[16];
    std::snprintf(symbol, sizeof symbol, "S%05d", (i * 7919) % 3000);
    const bool marked = i % 60 == 59;
    records.push_back(Rec().Symbol(symbol).Company(marked ? "ELx" : "TME").Mark(marked ? 1 : 0));
  }
  return testing_support::CatalogueBytes(records);
}

// ---- Operations, as the user makes them on the table screen ------------------------------

struct Operation {
  std::string name;
  std::function<void()> steps;
  bool several_changes = false;  // the search: each of its changes is an end state of its own
};

int Click(Field column) { return view::Info(column).first_click; }
std::string NameOf(Field column) {
  constexpr const char* kNames[] = {"symbol", "type",    "voltage", "current", "power",
                                    "frequency", "package", "price",   "company"};
  return kNames[static_cast<int>(column)];
}
int Row(int record) { return view::kFirstRecordRow + record; }

Operation Add() {
  return {"add", [] {
            script::Click(1, 40, 1);
            // Caps Lock is on: letters arrive with their case swapped.
            for (const char* a : {"bc999", "pnp", "65", "0.2", "0.625", "250", "sot23", "0.05", "mouser"}) {
              script::Type(a);
            }
          }};
}
Operation Edit(Field column, int record, const char* answer) {
  return {"edit " + NameOf(column) + " of " + std::to_string(record), [=] {
            script::Click(1, Click(column), Row(record));
            script::Type(answer);
          }};
}
Operation Toggle(int record) {
  return {"toggle " + std::to_string(record), [=] { script::Click(1, 79, Row(record)); }};
}
Operation Delete(int record) {
  return {"delete " + std::to_string(record), [=] { script::Click(2, 40, Row(record)); }};
}
Operation Sort(Field column) {
  return {"sort by " + NameOf(column), [=] { script::Click(1, Click(column), 2); }};
}
Operation SortByMark() {
  return {"sort by mark", [] { script::Click(1, 40, 25); }};
}
Operation Search() {
  return {"search company", [] {
            script::Click(1, 10, 1);
            script::Click(1, Click(Field::Company), 2);
            script::Type("el");
          }, true};
}
// Z with the pointer on a record row: the replacements of that record.
Operation Replacements(int record) {
  return {"replacements of " + std::to_string(record), [=] {
            script::Move(5, Row(record));
            script::Key('z');
          }};
}
// A search given no column: the marks are cleared and nothing is found.
Operation ClearMarks() {
  return {"clear marks", [] {
            script::Click(1, 10, 1);
            script::Click(1, 40, 1);
          }, true};
}

// How much of the search space a run covers.
struct Budget {
  int torn_subsets = 3;
  bool every_prefix = true;
  bool cut_recovery = false;
};

// The directory less the kept undo of the last change, which every committed change leaves and
// which the undo's own tests judge.
Directory WithoutUndo(Directory directory) {
  for (auto it = directory.begin(); it != directory.end();) {
    const std::string& name = it->first;
    it = name.size() > 5 && name.compare(name.size() - 5, 5, "-undo") == 0 ? directory.erase(it) : std::next(it);
  }
  return directory;
}
std::vector<std::string> WithoutUndo(std::vector<std::string> names) {
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return n.size() > 5 && n.compare(n.size() - 5, 5, "-undo") == 0; }),
              names.end());
  return names;
}

class PowerCut : public testing_support::ProgramTest {
 protected:
  // The whole program started afresh on the directory and driven through the title page,
  // the start-up and the information page, then by the steps; arm (a fault) just before it
  // starts. PowerLost comes through.
  static int RunProgram(const std::function<void()>& steps, const std::function<void()>& arm = nullptr) {
    testing_support::ResetAll();
    script::Key(' ');  // the title page
    if (steps) {
      script::Key(' ');  // the information page
      steps();
    }
    if (arm) arm();
    return script::Run([] { app::Run(); });
  }

  // A fresh start-up on the disk: what it leaves in the directory.
  Directory Recover(const Directory& disk) {
    auto found = recovered_.find(disk);
    if (found != recovered_.end()) return found->second;
    powercut::WriteDirectory(dir_, disk);
    EXPECT_EQ(RunProgram(nullptr), script::kScriptEnded) << "the start-up after the power cut failed";
    testing_support::ResetAll();
    Directory left = powercut::ReadDirectory(dir_);
    recovered_.emplace(disk, left);
    return left;
  }

  // The steps run on the directory with the power cut before change n: the disk at the cut,
  // or at the end with cut false when the steps ended first.
  DiskState CutRun(const Directory& start, const std::function<void()>& steps, long n, bool& cut) {
    powercut::WriteDirectory(dir_, start);
    Simulation simulation(dir_);
    simulation.CutBefore(n);
    cut = false;
    int code = 0;
    try {
      code = RunProgram(steps, steps ? arm_ : nullptr);
    } catch (const PowerLost&) {
      cut = true;
    }
    if (!cut) {
      EXPECT_EQ(code, script::kScriptEnded) << "the run failed";
    }
    testing_support::ResetAll();
    simulation.CloseLeftDescriptors();
    return simulation.State();
  }

  std::vector<Choice> ChoicesFor(const DiskState& state, const Budget& budget) {
    std::vector<Choice> choices;
    for (const Choice& choice : state.Choices(budget.torn_subsets)) {
      if (choice.persist == Persist::kPrefix && !budget.every_prefix && choice.n != 1 &&
          choice.n + 1 != static_cast<long>(state.PendingCount())) {
        continue;  // the first and the last prefix stand for the rest
      }
      choices.push_back(choice);
    }
    return choices;
  }

  // The operation cut everywhere; returns the number of disks started on.
  long CutEverywhere(const Directory& before, const Operation& op, const Budget& budget) {
    SCOPED_TRACE(op.name);
    // A start-up on no catalogue makes an empty one.
    const std::string catalogue = before.count(kData) ? before.at(kData) : std::string();
    // The clean run, and the catalogues it passes through with no journal beside them: the
    // states the operation may be found in.
    std::set<std::string> consistent = {catalogue};
    std::string after;
    {
      powercut::WriteDirectory(dir_, before);
      Simulation simulation(dir_);
      simulation.AtEveryChange([&] {
        if (WithoutUndo(simulation.VisibleNames()) == std::vector<std::string>{kData}) {
          consistent.insert(testing_support::ReadBytes());
        }
      });
      EXPECT_EQ(RunProgram(op.steps, arm_), script::kScriptEnded);
      after = testing_support::ReadBytes();
      EXPECT_TRUE(WithoutUndo(powercut::ReadDirectory(dir_)) == (Directory{{kData, after}})) << "the clean run left" << Summary(powercut::ReadDirectory(dir_));
      testing_support::ResetAll();
    }
    consistent.insert(after);
    EXPECT_TRUE(after != catalogue) << "the operation must change the catalogue";
    if (!op.several_changes) {
      EXPECT_EQ(consistent.size(), 2u) << "a catalogue changed without a journal";
    }

    long disks = 0;
    bool recovery_cut = !budget.cut_recovery;
    for (long n = 1;; ++n) {
      SCOPED_TRACE("power cut before change " + std::to_string(n));
      if (n > 10000) {
        ADD_FAILURE() << "the operation never ends";
        break;
      }
      bool cut = false;
      const DiskState state = CutRun(before, op.steps, n, cut);
      for (const Choice& choice : ChoicesFor(state, budget)) {
        SCOPED_TRACE(cut ? Describe(choice) : "after the end, " + Describe(choice));
        const Directory disk = state.AfterPowerCut(choice);
        const Directory left = WithoutUndo(Recover(disk));
        ++disks;
        const auto data = left.find(kData);
        EXPECT_TRUE(left.size() == 1 && data != left.end()) << "left:" << Summary(left) << "; the cut left:" << Summary(disk);
        if (data == left.end()) continue;
        if (cut && arm_) {
          EXPECT_TRUE(MixOf(data->second, catalogue, after)) << "a record lost or duplicated; the cut left:" << Summary(disk);
        } else if (cut) {
          EXPECT_TRUE(consistent.count(data->second)) << "the catalogue is neither before nor after; the cut left:" << Summary(disk);
        } else {
          EXPECT_TRUE(data->second == after) << "the ended operation was lost; the cut left:" << Summary(disk);
        }
        // Recovery cut in its turn, from the first disk on which it has to undo a change.
        if (!recovery_cut && choice.persist == Persist::kEverything && WithoutUndo(disk).size() > 1 &&
            disk.count(kData) && disk.at(kData) != catalogue) {
          recovery_cut = true;
          disks += CutRecoveryEverywhere(disk, budget);
        }
      }
      if (::testing::Test::HasFailure() || !cut) break;
    }
    EXPECT_TRUE(recovery_cut) << "no power cut left a change to undo";
    return disks;
  }

  // The start-up on a disk with a journal to roll back, cut everywhere: once started again,
  // every cut ends where the uncut recovery does.
  long CutRecoveryEverywhere(const Directory& crashed, const Budget& budget) {
    SCOPED_TRACE("recovery of" + Summary(crashed));
    const Directory expected = Recover(crashed);
    long disks = 0;
    for (long n = 1;; ++n) {
      SCOPED_TRACE("recovery cut before change " + std::to_string(n));
      bool cut = false;
      const DiskState state = CutRun(crashed, nullptr, n, cut);
      for (const Choice& choice : ChoicesFor(state, budget)) {
        SCOPED_TRACE((cut ? "" : "after the end, ") + Describe(choice));
        const Directory disk = state.AfterPowerCut(choice);
        ++disks;
        EXPECT_TRUE(Recover(disk) == expected) << "left:" << Summary(Recover(disk)) << "; the cut left:" << Summary(disk);
      }
      if (::testing::Test::HasFailure() || !cut || n > 10000) break;
    }
    return disks;
  }

  // Every byte is that of one of the two catalogues, and the size that of one: what a torn write
  // of one record in place may leave, no record lost or duplicated.
  static bool MixOf(const std::string& bytes, const std::string& a, const std::string& b) {
    if (bytes.size() != a.size() && bytes.size() != b.size()) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (!(i < a.size() && bytes[i] == a[i]) && !(i < b.size() && bytes[i] == b[i])) return false;
    }
    return true;
  }

  std::map<Directory, Directory> recovered_;
  std::function<void()> arm_;  // a fault for every run of the operation
};

// ---- The layer itself --------------------------------------------------------------------

// Through the platform's own calls: what is flushed stays, what is not may go, names stand
// only from their directory's flush on, and a torn write keeps whole sectors only.
TEST_F(PowerCut, TheLayerKeepsWhatIsFlushedAndLosesWhatIsNot) {
  testing_support::WriteBytes("old", "kept");
  testing_support::WriteBytes("flushed", "removed");
  Simulation simulation(dir_);
  int a = -1, b = -1;
  std::size_t done = 0;
  ASSERT_EQ(platform::FileOpen("new", true, a), 0);
  ASSERT_EQ(platform::FileWrite(a, 0, "abc", 3, done), 0);
  ASSERT_EQ(platform::FileSync(a), 0);
  ASSERT_EQ(platform::DirectorySync("new"), 0);  // "new" stands, "abc" in it
  ASSERT_EQ(platform::FileWrite(a, 1, "XY", 2, done), 0);
  ASSERT_EQ(platform::FileOpen("kept", false, b), 0);
  const std::string sectors(1500, 's');
  ASSERT_EQ(platform::FileWrite(b, 100, sectors.data(), sectors.size(), done), 0);
  ASSERT_EQ(platform::FileTruncate(a, 2), 0);
  ASSERT_EQ(platform::FileRemove("removed"), 0);
  ASSERT_EQ(platform::FileRename("new", "renamed"), 0);
  int c = -1;
  ASSERT_EQ(platform::FileOpen("unnamed", true, c), 0);
  ASSERT_EQ(platform::FileSync(c), 0);
  for (int fd : {a, b, c}) platform::FileClose(fd);
  const DiskState state = simulation.State();
  ASSERT_EQ(state.PendingCount(), 3u);

  const std::string grown = "old" + std::string(97, '\0') + sectors;
  Directory nothing = {{"kept", "old"}, {"new", "abc"}, {"removed", "flushed"}};
  EXPECT_EQ(state.AfterPowerCut({Persist::kNothing, 0}), nothing);
  EXPECT_EQ(state.AfterPowerCut({Persist::kEverything, 0}),
            (Directory{{"kept", grown}, {"new", "aX"}, {"removed", "flushed"}}));
  EXPECT_EQ(state.AfterPowerCut({Persist::kPrefix, 1}), (Directory{{"kept", "old"}, {"new", "aXY"}, {"removed", "flushed"}}));
  EXPECT_EQ(state.AfterPowerCut({Persist::kPrefix, 2}), (Directory{{"kept", grown}, {"new", "aXY"}, {"removed", "flushed"}}));
  // Sectors [100, 512), [512, 1024), [1024, 1536), [1536, 1600) of "kept" come whole or not at all.
  std::set<std::string> torn;
  for (long seed = 1; seed <= 40; ++seed) {
    const std::string kept = state.AfterPowerCut({Persist::kTornSubset, seed}).at("kept");
    for (std::int64_t at = 100; at < 1600; at = (at / 512 + 1) * 512) {
      const std::int64_t end = std::min<std::int64_t>(1600, (at / 512 + 1) * 512);
      const std::string sector = kept.size() >= static_cast<std::size_t>(end)
                                     ? kept.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(end - at))
                                     : std::string();
      EXPECT_TRUE(sector.empty() || sector == std::string(static_cast<std::size_t>(end - at), 's') ||
                  sector == std::string(static_cast<std::size_t>(end - at), '\0'))
          << "seed " << seed << " at " << at;
    }
    torn.insert(kept);
  }
  EXPECT_GT(torn.size(), 4u) << "the torn subsets hardly differ";
  const auto choices = state.Choices(2);
  EXPECT_EQ(choices.size(), 1u + 1u + 2u + 2u + 2u);  // nothing, everything, 2 prefixes, 2 files, 2 torn
}

// The power cut stops the run at the chosen change: the call does nothing, and the layer
// keeps the disk as it was then.
TEST_F(PowerCut, TheCutStopsTheRunBeforeTheChosenChange) {
  Simulation simulation(dir_);
  simulation.CutBefore(2);
  int fd = -1;
  std::size_t done = 0;
  ASSERT_EQ(platform::FileOpen("file", true, fd), 0);
  EXPECT_THROW(platform::FileWrite(fd, 0, "x", 1, done), PowerLost);
  EXPECT_TRUE(simulation.PowerWentOff());
  EXPECT_EQ(testing_support::ReadBytes("file"), "");
  EXPECT_EQ(simulation.State().AfterPowerCut({Persist::kEverything, 0}), Directory{});
  platform::FileClose(fd);
}

// ---- The operations ----------------------------------------------------------------------

struct Case {
  Directory before;
  Operation op;
};

class PowerCutOperation : public PowerCut, public ::testing::WithParamInterface<int> {};

std::vector<Case> SmallCases() {
  const Directory small = {{kData, SmallCatalogue()}};
  const Directory one = {{kData, SmallCatalogue().substr(59 * 2, 59)}};
  std::vector<Case> cases = {
      {small, Add()},
      {{}, {"add into a new catalogue", Add().steps}},
      {small, Edit(Field::Symbol, 8, "zx84")},
      {small, Edit(Field::Price, 4, "1.75")},
      {small, Toggle(8)},
      {small, Toggle(0)},
      {small, Delete(0)},
      {small, Delete(8)},
      {one, Delete(0)},
      {small, SortByMark()},
      {small, Search()},
      {small, ClearMarks()},
      {small, Replacements(4)},
  };
  for (Field column : store::kAllFields) cases.push_back({small, Sort(column)});
  return cases;
}

TEST_P(PowerCutOperation, OnASmallCatalogueEveryCutLeavesTheCatalogueBeforeOrAfter) {
  const Case c = SmallCases()[static_cast<std::size_t>(GetParam())];
  Budget budget;
  budget.cut_recovery = Full() || c.op.name == "delete 0" || c.op.name == "sort by mark" ||
                        c.op.name == "search company" || c.op.name == "replacements of 4";
  const long disks = CutEverywhere(c.before, c.op, budget);
  std::printf("[ powercut ] %s: %ld disks started on\n", c.op.name.c_str(), disks);
}

INSTANTIATE_TEST_SUITE_P(All, PowerCutOperation,
                         ::testing::Range(0, static_cast<int>(SmallCases().size())),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           std::string name = SmallCases()[static_cast<std::size_t>(param_info.param)].op.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name + "_" + std::to_string(param_info.param);
                         });

// A catalogue that crosses the block and the journal's write sizes: cuts between the blocks
// of one change and between the writes of one journal. The quick run takes the passes that go
// a block at a time with fewer persistence choices; the full run all of them, and three on a
// catalogue larger than a change gathers at once.
TEST_F(PowerCut, OnALargeCatalogueEveryCutLeavesTheCatalogueBeforeOrAfter) {
  const Directory large = {{kData, LargeCatalogue()}};
  std::vector<Operation> ops = {Delete(0), Sort(Field::Company), Search(), Replacements(0)};
  Budget budget{1, false, false};
  if (Full()) {
    ops = {Add(), Toggle(8), Edit(Field::Symbol, 8, "zx84"), Edit(Field::Price, 20, "9.5"), Delete(0), Delete(20)};
    for (Field column : store::kAllFields) ops.push_back(Sort(column));
    ops.push_back(SortByMark());
    ops.push_back(Search());
    ops.push_back(ClearMarks());
    ops.push_back(Replacements(0));
    budget = Budget{3, true, true};
  }
  for (const Operation& op : ops) {
    const long disks = CutEverywhere(large, op, budget);
    std::printf("[ powercut ] %s on %zu records: %ld disks started on\n", op.name.c_str(), large.at(kData).size() / 59, disks);
    recovered_.clear();
    if (HasFailure()) break;
  }
  if (HasFailure()) return;
  // Larger than a megabyte: a sort's writes of a block go in calls of about a megabyte each, a
  // write split where a piece ends; any prefix of those calls on the disk, the rest lost, is
  // rolled back whole.
  if (!Full()) {
    const Directory larger = {{kData, CatalogueAboveTheGathering()}};
    const long disks = CutEverywhere(larger, Sort(Field::Price), Budget{1, true, false});
    std::printf("[ powercut ] every prefix of sort by price on %zu records: %ld disks started on\n",
                larger.at(kData).size() / 59, disks);
    recovered_.clear();
    if (HasFailure()) return;
  }
  const Directory scattered = {{kData, ScatteredMarksCatalogue()}};
  for (const Operation& op : {SortByMark(), Search()}) {
    const long disks = CutEverywhere(scattered, op, budget);
    std::printf("[ powercut ] %s on %zu scattered marks: %ld disks started on\n", op.name.c_str(),
                scattered.at(kData).size() / 59, disks);
    recovered_.clear();
    if (HasFailure()) return;
  }
  if (!Full()) return;
  // Larger than a change gathers at once (4 MB): the writes go in batches, the first with room
  // for the others' pieces, and a sparse move (five marked records, one in each block) leaves
  // most pages alone.
  const Directory larger = {{kData, CatalogueAboveTheGathering()}};
  for (const Operation& op : {SortByMark(), Sort(Field::Price), Delete(0)}) {
    const long disks = CutEverywhere(larger, op, Budget{1, false, false});
    std::printf("[ powercut ] %s on %zu records: %ld disks started on\n", op.name.c_str(), larger.at(kData).size() / 59, disks);
    recovered_.clear();
    if (HasFailure()) break;
  }
}

// The undo of a sort, a delete and a search (the key U after the operation, its undo beside the
// file) and its redo, on the small catalogue and on one that crosses the block and the journal's
// write sizes: every cut of the undo leaves the catalogue as the operation left it or as it was
// before it, never a mix, and the next start recovers it. The quick run cuts the recovery of
// the sort's undo on the small catalogue; the full one of all of them.
TEST_F(PowerCut, EveryCutOfAnUndoLeavesTheCatalogueBeforeOrAfterIt) {
  for (const Directory& start : {Directory{{kData, SmallCatalogue()}}, Directory{{kData, LargeCatalogue()}}}) {
    const bool large = start.at(kData).size() > 59 * 100;
    for (const Operation& op : {Sort(Field::Price), Delete(4), Search()}) {
      SCOPED_TRACE(large ? "large catalogue" : "small catalogue");
      powercut::WriteDirectory(dir_, start);
      ASSERT_EQ(RunProgram(op.steps), script::kScriptEnded);
      testing_support::ResetAll();
      const Directory done = powercut::ReadDirectory(dir_);
      ASSERT_EQ(done.size(), 2u) << "no undo kept beside the catalogue:" << Summary(done);
      Budget budget = large ? Budget{1, false, Full()} : Budget{};
      budget.cut_recovery = budget.cut_recovery || Full() || (!large && op.name == "sort by price");
      const Operation undo{"undo of " + op.name, [] { script::Key('U'); }};
      const long disks = CutEverywhere(done, undo, budget);
      std::printf("[ powercut ] %s on %zu records: %ld disks started on\n", undo.name.c_str(), start.at(kData).size() / 59,
                  disks);
      recovered_.clear();
      if (HasFailure()) return;
      // The redo, U once more, from the undone state: on the large catalogue too, where the
      // delete brings itself back from its own undo a block at a time and the sort and the
      // search are made again in batches with the undo that brings them back kept until their
      // commit.
      powercut::WriteDirectory(dir_, done);
      ASSERT_EQ(RunProgram([] { script::Key('U'); }), script::kScriptEnded);
      testing_support::ResetAll();
      const Directory undone = powercut::ReadDirectory(dir_);
      ASSERT_TRUE(undone.size() == 2u && undone.at(kData) == start.at(kData)) << Summary(undone);
      const long redo_disks = CutEverywhere(undone, {"redo of " + op.name, undo.steps}, Budget{});
      std::printf("[ powercut ] redo of %s: %ld disks started on\n", op.name.c_str(), redo_disks);
      recovered_.clear();
      if (HasFailure()) return;
    }
  }
}

// An undo refused because another program changed the file after the change has written the
// journal of what it would overwrite while it judged the file: a cut anywhere in it leaves the
// catalogue and the kept undo as they are, and the next start applies nothing.
TEST_F(PowerCut, ARefusedUndoLeavesTheCatalogueAsItIsWhereverItIsCut) {
  powercut::WriteDirectory(dir_, {{kData, SmallCatalogue()}});
  ASSERT_EQ(RunProgram(Delete(4).steps), script::kScriptEnded);
  testing_support::ResetAll();
  Directory tampered = powercut::ReadDirectory(dir_);
  ASSERT_EQ(tampered.size(), 2u) << Summary(tampered);
  std::string& data = tampered.at(kData);
  data[59 * 7 + 2] = static_cast<char>(data[59 * 7 + 2] ^ 0x20);  // a byte the delete moved
  for (long n = 1;; ++n) {
    SCOPED_TRACE("power cut before change " + std::to_string(n));
    ASSERT_LT(n, 10000) << "the undo never ends";
    bool cut = false;
    const DiskState state = CutRun(tampered, [] { script::Key('U'); }, n, cut);
    for (const Choice& choice : ChoicesFor(state, Budget{})) {
      SCOPED_TRACE(cut ? Describe(choice) : "after the end, " + Describe(choice));
      const Directory disk = state.AfterPowerCut(choice);
      const Directory left = Recover(disk);
      EXPECT_TRUE(left == tampered) << "left:" << Summary(left) << "; the cut left:" << Summary(disk);
    }
    if (HasFailure() || !cut) break;
  }
}

// A change of one record whose journal cannot be written (no permission for the journal, no
// space for it) goes ahead in place: a power cut then may mix the record's old and new bytes,
// but loses or duplicates no record, and the change stays once it has ended.
TEST_F(PowerCut, AOneRecordChangeWithoutItsJournalLosesNoRecord) {
  const Directory small = {{kData, SmallCatalogue()}};
  for (const Operation& op : {Toggle(8), Edit(Field::Symbol, 8, "zx84"), Add()}) {
    for (platform::fault::Kind kind : {platform::fault::Kind::kEacces, platform::fault::Kind::kEnospc}) {
      SCOPED_TRACE(op.name + (kind == platform::fault::Kind::kEacces ? ", journal refused" : ", no space for the journal"));
      // The refused call that sends the change down the path without a journal: the change
      // is made, and no directory is flushed for a journal.
      long refused = 0;
      for (long n = 1; refused == 0 && n < 200; ++n) {
        powercut::WriteDirectory(dir_, small);
        Simulation simulation(dir_);
        const int code = RunProgram(op.steps, [&] { platform::fault::FailNthCall(n, kind); });
        const bool fired = platform::fault::Fired();
        testing_support::ResetAll();
        if (!fired) break;
        if (code == script::kScriptEnded && testing_support::ReadBytes() != small.at(kData) &&
            simulation.DirectoryFlushes() == 0) {
          refused = n;
        }
      }
      ASSERT_NE(refused, 0) << "no refused call lets the change go ahead without its journal";
      arm_ = [&] { platform::fault::FailNthCall(refused, kind); };
      const long disks = CutEverywhere(small, op, Budget{3, true, false});
      std::printf("[ powercut ] %s without its journal (call %ld refused): %ld disks started on\n", op.name.c_str(), refused, disks);
      arm_ = nullptr;
      recovered_.clear();
    }
  }
}

}  // namespace
