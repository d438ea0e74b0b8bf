// Power cuts during an import of tranzyst-csv: the import run in process on the simulated disk
// with the power cut before each call that changes the disk in turn, and once more after it has
// ended; the disk that each cut leaves (every persistence choice) is then started on by the
// program. The catalogue found must be byte for byte the old one or the new one (the new one
// only, once the import has ended), and nothing may be left beside it but what lay there
// before. Both ways of making the new file are cut: without a name until it is complete, and,
// as on a file system that cannot make such a file, under its temporary name from the start.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "app/shell.h"
#include "csv/csv.h"
#include "csv/target.h"
#include "platform/fault.h"
#include "platform/host.h"
#include "platform/scripted.h"
#include "store/datafile.h"
#include "tests/powercut.h"
#include "tests/support.h"

namespace {

namespace script = platform::script;
using powercut::Choice;
using powercut::Directory;
using powercut::DiskState;
using powercut::PowerLost;
using powercut::Simulation;

const std::string kData = store::kDataFileName;
const std::string kLeft = kData + ".import-0123456789abcdef";  // what a killed import left

std::string Summary(const Directory& directory) {
  std::string text;
  for (const auto& [name, bytes] : directory) text += " " + name + " (" + std::to_string(bytes.size()) + " bytes)";
  return text.empty() ? " nothing" : text;
}

// Rows of a CSV; more than 17,772 make more than one block of the import's writes.
std::string Csv(int rows) {
  std::string text = std::string(csv::kHeader) + "\r\n";
  for (int i = 0; i < rows; ++i) {
    char row[96];
    std::snprintf(row, sizeof row, "T%05d,%s,%d,0.%d,%d.5,%d,TO-%d,\"%d,25\",Firma%d,%d\r\n", i,
                  i % 2 ? "NPN" : "PNP", i % 600, i % 97, i % 300, i % 1000, i % 100, i % 50, i % 7, i % 2);
    text += row;
  }
  return text;
}

class PowerCutImport : public testing_support::ProgramTest {
 protected:
  // The import as tranzyst-csv makes it: the target taken, the CSV read, the target replaced.
  static int Import(const std::string& text) {
    csv::TakenCatalogue target;
    if (int code = target.TakeForImport(kData, true); code != 0) return code;
    csv::CatalogueReader reader;
    reader.Feed(text);
    reader.Finish();
    if (reader.ProblemCount() != 0) return 1;
    return target.Replace(reader.Records().data(), reader.Records().size() * store::kRecordSize);
  }

  // The import on the directory with the power cut before change n (0: never); the disk at the
  // cut, or at the end with cut false when the import ended first.
  DiskState CutRun(const Directory& start, long n, bool& cut) {
    powercut::WriteDirectory(dir_, start);
    Simulation simulation(dir_);
    simulation.CutBefore(n);
    cut = false;
    int code = 0;
    try {
      if (arm_unnamed_refused_ != 0) platform::fault::FailNthCall(arm_unnamed_refused_, platform::fault::Kind::kEio);
      code = Import(csv_);
    } catch (const PowerLost&) {
      cut = true;
    }
    platform::fault::Disarm();
    platform::ForgetRemoveIfEnded(0);
    platform::ForgetRemoveIfEnded(1);
    if (!cut) {
      EXPECT_EQ(code, 0) << "the import failed";
    }
    simulation.CloseLeftDescriptors();
    return simulation.State();
  }

  // A fresh start of the program on the disk: what it leaves in the directory.
  Directory Recover(const Directory& disk) {
    powercut::WriteDirectory(dir_, disk);
    testing_support::ResetAll();
    script::Key(' ');  // the title page
    EXPECT_EQ(script::Run([] { app::Run(); }), script::kScriptEnded) << "the start-up after the power cut failed";
    testing_support::ResetAll();
    return powercut::ReadDirectory(dir_);
  }

  // The import cut everywhere, on a directory holding before.
  void CutEverywhere(const Directory& before) {
    // A start-up on no catalogue makes an empty one.
    const std::string old = before.count(kData) ? before.at(kData) : std::string();
    bool cut = false;
    CutRun(before, 0, cut);
    ASSERT_FALSE(cut);
    // The clean run, as the running program sees its end.
    const Directory ended = powercut::ReadDirectory(dir_);
    ASSERT_EQ(ended.size(), 1u) << "the import left" << Summary(ended);
    const std::string after = ended.at(kData);
    ASSERT_NE(after, old);
    long disks = 0;
    for (long n = 1;; ++n) {
      SCOPED_TRACE("power cut before change " + std::to_string(n));
      ASSERT_LT(n, 1000) << "the import never ends";
      const DiskState state = CutRun(before, n, cut);
      for (const Choice& choice : state.Choices(3)) {
        SCOPED_TRACE((cut ? "" : "after the end, ") + powercut::Describe(choice));
        const Directory disk = state.AfterPowerCut(choice);
        const Directory left = Recover(disk);
        ++disks;
        const auto data = left.find(kData);
        ASSERT_TRUE(data != left.end()) << "left:" << Summary(left) << "; the cut left:" << Summary(disk);
        if (cut) {
          EXPECT_TRUE(data->second == old || data->second == after)
              << "the catalogue is neither before nor after; the cut left:" << Summary(disk);
          for (const auto& entry : left) {
            EXPECT_TRUE(entry.first == kData || before.count(entry.first)) << "left: " << entry.first;
          }
        } else {
          EXPECT_TRUE(left == (Directory{{kData, after}})) << "the ended import was lost; left:" << Summary(left);
        }
      }
      if (::testing::Test::HasFailure() || !cut) break;
    }
    std::printf("[ powercut ] import of %zu bytes of CSV over%s: %ld disks started on\n", csv_.size(),
                Summary(before).c_str(), disks);
  }

  // The call that makes the new file without a name, refused so that the import falls back on a
  // named one: the first refused call the import survives without having made an unnamed file.
  long UnnamedCreateCall(const Directory& before) {
    for (long n = 1; n < 200; ++n) {
      powercut::WriteDirectory(dir_, before);
      Simulation simulation(dir_);
      platform::fault::FailNthCall(n, platform::fault::Kind::kEio);
      const int code = Import(csv_);
      const bool fired = platform::fault::Fired();
      platform::fault::Disarm();
      if (!fired) break;
      if (code == 0 && simulation.UnnamedOpens() == 0) return n;
    }
    return 0;
  }

  std::string csv_;
  long arm_unnamed_refused_ = 0;
};

TEST_F(PowerCutImport, EveryCutLeavesTheOldCatalogueOrTheNewOneAndNothingBeside) {
  const std::string old = std::string(5 * store::kRecordSize, 'o') + "tail";
  struct Case {
    const char* name;
    Directory before;
    int rows;
  } cases[] = {
      {"over a catalogue", {{kData, old}}, 40},
      {"into no catalogue", {}, 40},
      {"over a catalogue, beside what a killed import left", {{kData, old}, {kLeft, "left"}}, 40},
      {"of more than one block of writes", {{kData, old}}, 18000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    csv_ = Csv(c.rows);
    for (bool unnamed : {true, false}) {
      SCOPED_TRACE(unnamed ? "the new file unnamed until complete" : "the new file named from the start");
      arm_unnamed_refused_ = 0;
      if (!unnamed) {
        arm_unnamed_refused_ = UnnamedCreateCall(c.before);
        ASSERT_NE(arm_unnamed_refused_, 0) << "no refused call makes the import name its file from the start";
      }
      CutEverywhere(c.before);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
