// Kills the crash program (crash_main.cpp) with SIGKILL at random moments while it works on a
// catalogue of more than 20,000 records, restarts it to recover, and checks that the file is
// exactly the file before the interrupted operation or exactly the file after it, the latter
// computed by a clean replay of the same operation on the saved copy. Sometimes the recovery
// itself is killed too, and recovered again.
//
// A SIGKILL loses nothing that reached the page cache, so this checks the order of the
// journal, the changes and the journal's removal, not the flushes to the disk.
//
// TRANZYST_CRASH_KILLS (default 5) and TRANZYST_CRASH_SEED set the number of kills and the seed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr long kRecords = 21000;

long EnvNumber(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atol(value) : fallback;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

pid_t Start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = TRANZYST_CRASH_PROGRAM;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Runs the program to its end; its exit code, or -1 when a signal ended it.
int RunToEnd(const std::vector<std::string>& args) {
  const pid_t pid = Start(args);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the program and kills it after the delay; true when the kill ended it.
bool RunAndKill(const std::vector<std::string>& args, std::chrono::microseconds delay) {
  const pid_t pid = Start(args);
  if (pid < 0) return false;
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Where two files first differ, for a failure message that does not print a megabyte.
std::string Difference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(at) + " (record " + std::to_string(at / 59) + ")";
}

struct Note {
  std::string state;
  long op = -1;
};
Note ReadNote(const fs::path& dir) {
  Note note;
  std::ifstream in(dir / "note");
  in >> note.state >> note.op;
  return note;
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tranzyst-crash-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The file that operation op leaves when it runs cleanly on these bytes.
  std::string Replay(const std::string& before, unsigned long seed, long op) {
    const fs::path replay = dir_ / "replay";
    fs::remove_all(replay);
    fs::create_directory(replay);
    Write(replay / "tranzyst.dat", before);
    EXPECT_EQ(RunToEnd({"replay", replay.string(), std::to_string(seed), std::to_string(op)}), 0);
    EXPECT_FALSE(fs::exists(replay / "tranzyst.dat-journal"));
    return Read(replay / "tranzyst.dat");
  }

  fs::path dir_;
};

TEST_F(CrashTest, KilledAnywhereTheCatalogueIsBeforeOrAfterTheInterruptedOperation) {
  const long kills = EnvNumber("TRANZYST_CRASH_KILLS", 5);
  const auto seed = static_cast<unsigned long>(EnvNumber("TRANZYST_CRASH_SEED", 20261222));
  std::printf("[ crash    ] %ld kills, seed %lu, %ld records\n", kills, seed, kRecords);
  std::mt19937_64 random(seed);
  ASSERT_EQ(RunToEnd({"create", dir_.string(), std::to_string(kRecords), std::to_string(seed)}), 0);

  long next_op = 0;
  int before_kept = 0, after_kept = 0, untouched = 0, recoveries_killed = 0;
  for (long kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const auto delay = std::chrono::microseconds(random() % 300000);
    ASSERT_TRUE(RunAndKill({"run", dir_.string(), std::to_string(seed), std::to_string(next_op)}, delay))
        << "the program ended before the kill";
    if (random() % 3 == 0) {
      // The recovery killed as well, at once or a little later.
      const auto soon = std::chrono::microseconds(random() % 4000);
      recoveries_killed += RunAndKill({"recover", dir_.string()}, soon) ? 1 : 0;
    }
    ASSERT_EQ(RunToEnd({"recover", dir_.string()}), 0);
    ASSERT_FALSE(fs::exists(dir_ / "tranzyst.dat-journal"));
    const std::string recovered = Read(dir_ / "tranzyst.dat");
    const Note note = ReadNote(dir_);
    SCOPED_TRACE("note: " + note.state + " " + std::to_string(note.op));
    if (note.state == "base") {
      const std::string base = Read(dir_ / "base.dat");
      EXPECT_TRUE(recovered == base) << Difference(recovered, base);
      ++untouched;
    } else if (note.state == "prepared") {
      // The copy is whole and the operation has not begun.
      const fs::path copy = fs::exists(dir_ / "before.tmp") ? dir_ / "before.tmp" : dir_ / "before.dat";
      const std::string before = Read(copy);
      EXPECT_TRUE(recovered == before) << Difference(recovered, before);
      ++untouched;
    } else {
      ASSERT_TRUE(note.state == "running" || note.state == "done") << note.state;
      const std::string before = Read(dir_ / "before.dat");
      const std::string after = Replay(before, seed, note.op);
      if (note.state == "done") {
        EXPECT_TRUE(recovered == after) << "a finished operation was lost: " << Difference(recovered, after);
        ++after_kept;
      } else if (recovered == before) {
        ++before_kept;
      } else {
        EXPECT_TRUE(recovered == after) << "the file is neither before nor after operation " << note.op
                                        << ": " << Difference(recovered, after);
        ++after_kept;
      }
      next_op = note.op + 1;
    }
    EXPECT_EQ(recovered.size() % 59, 0u);
    if (::testing::Test::HasFailure()) break;
    // The next run starts from what recovery left, noted as the new base.
    Write(dir_ / "base.dat", recovered);
    std::ofstream(dir_ / "note", std::ios::trunc) << "base     " << next_op << "\n";
    fs::remove(dir_ / "before.tmp");
  }
  std::printf("[ crash    ] killed before the operation began %d, undone %d, kept done %d; "
              "recoveries killed %d; %ld operations numbered\n",
              untouched, before_kept, after_kept, recoveries_killed, next_op);
}

}  // namespace
