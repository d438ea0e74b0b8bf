// tranzyst-csv: a catalogue file to CSV and back.
// export writes the catalogue to standard output; import builds a catalogue from a CSV and
// replaces the target in one rename, so that an interrupted import leaves the old file whole.
// Exit codes: 0 done, 1 a bad row, an existing target without --force or a failed file
// operation (nothing written then), 2 a usage error.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "csv/csv.h"
#include "platform/host.h"
#include "store/record.h"

namespace {

constexpr const char* kProgram = "tranzyst-csv";
constexpr const char* kDefaultCatalogue = "tranzyst.dat";
// The test hook: the process kills itself after the new catalogue is complete and flushed but
// before it replaces the old one, as a power cut or a kill at the worst moment would.
constexpr const char* kStopBeforeRename = "TRANZYST_CSV_TEST_STOP_BEFORE_RENAME";

constexpr const char* kUsage =
    "Usage: tranzyst-csv export [FILE]\n"
    "       tranzyst-csv import [--force] CSV [FILE]\n"
    "       tranzyst-csv --help | --version\n";

void PrintHelp() {
  std::printf(
      "%s"
      "Converts a tranzyst catalogue to CSV and back.\n"
      "\n"
      "  export [FILE]        write the catalogue FILE (default ./tranzyst.dat) to standard\n"
      "                       output as UTF-8 CSV with the header\n"
      "                       %s\n"
      "  import CSV [FILE]    build the catalogue FILE (default ./tranzyst.dat) from CSV\n"
      "                       (- for standard input); every bad row is reported and nothing\n"
      "                       is written unless all rows are good\n"
      "  --force              let import replace an existing catalogue\n"
      "\n"
      "Exit status: 0 done, 1 bad rows or a failed file operation, 2 usage error.\n"
      "See tranzyst-csv(1).\n",
      kUsage, std::string(csv::kHeader).c_str());
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n%s", kProgram, message.c_str(), kUsage);
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return 1;
}

std::string Reason(int error) { return std::strerror(error); }

std::string JournalOf(const std::string& catalogue) { return catalogue + "-journal"; }

// A rollback journal beside the catalogue holds bytes of an interrupted change that the next
// start of the program puts back; reading past it, or replacing the file under it, would be
// wrong either way. 0, or 1 after the message.
int RefusePendingJournal(const std::string& catalogue) {
  bool exists = false;
  if (int e = platform::FileExists(JournalOf(catalogue).c_str(), exists); e != 0) {
    return Fail(JournalOf(catalogue) + ": " + Reason(e));
  }
  if (!exists) return 0;
  return Fail(JournalOf(catalogue) + " exists: an interrupted change of " + catalogue +
              " waits to be rolled back; start tranzyst in its directory first");
}

// Takes the lock that a running program holds on its catalogue for its whole run.
int LockOrRefuse(int fd, const std::string& catalogue) {
  int e = platform::FileLockExclusive(fd);
  if (e == 0) return 0;
  if (e == EWOULDBLOCK) return Fail(catalogue + " is in use by a running tranzyst");
  return Fail(catalogue + ": " + Reason(e));
}

int ReadRecords(int fd, const std::string& catalogue,
                std::vector<store::TransistorRecord>& records) {
  if (int code = LockOrRefuse(fd, catalogue); code != 0) return code;
  std::int64_t size = 0;
  if (int e = platform::FileSize(fd, size); e != 0) return Fail(catalogue + ": " + Reason(e));
  // A tail shorter than a record is no record.
  records.resize(static_cast<std::size_t>(size / store::kRecordSize));
  const std::size_t bytes = records.size() * store::kRecordSize;
  std::size_t done = 0;
  if (int e = platform::FileRead(fd, 0, records.data(), bytes, done); e != 0) {
    return Fail(catalogue + ": " + Reason(e));
  }
  if (done != bytes) return Fail(catalogue + ": the file became shorter while it was read");
  return 0;
}

int Export(const std::string& catalogue) {
  if (int code = RefusePendingJournal(catalogue); code != 0) return code;
  int fd = -1;
  if (int e = platform::FileOpenReadOnly(catalogue.c_str(), fd); e != 0) {
    return Fail(catalogue + ": " + Reason(e));
  }
  std::vector<store::TransistorRecord> records;
  const int code = ReadRecords(fd, catalogue, records);
  platform::FileClose(fd);  // opened for reading only: nothing to lose
  if (code != 0) return code;
  const std::string text = csv::CsvOfCatalogue(records);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return Fail(std::string("standard output: ") + Reason(errno));
  }
  return 0;
}

bool ReadCsv(const std::string& name, std::string& text) {
  if (name == "-") {
    std::ostringstream all;
    all << std::cin.rdbuf();
    text = all.str();
    return !std::cin.bad();
  }
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Beside the target, so that the rename stays within one file system.
std::string TemporaryName(const std::string& catalogue) {
  std::random_device device;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".import-%08x%08x", device(), device());
  return catalogue + suffix;
}

// Writes the records to a new file beside the target, flushes it, and renames it over the
// target; the directory is flushed last so that the rename itself survives a power cut.
int WriteCatalogue(const std::string& catalogue,
                   const std::vector<store::TransistorRecord>& records, bool force) {
  const std::string temporary = TemporaryName(catalogue);
  int fd = -1;
  if (int e = platform::FileOpen(temporary.c_str(), true, fd); e != 0) {
    return Fail(temporary + ": " + Reason(e));
  }
  const std::size_t bytes = records.size() * store::kRecordSize;
  std::size_t done = 0;
  int e = platform::FileWrite(fd, 0, records.data(), bytes, done);
  if (e == 0 && done != bytes) e = ENOSPC;
  if (e == 0) e = platform::FileSync(fd);
  if (int c = platform::FileClose(fd); e == 0) e = c;
  if (e == 0 && !force) {
    // Checked again at the last moment: a catalogue may have appeared since the start.
    bool exists = false;
    e = platform::FileExists(catalogue.c_str(), exists);
    if (e == 0 && exists) {
      platform::FileRemove(temporary.c_str());
      return Fail(catalogue + " exists; give --force to replace it");
    }
  }
  if (e != 0) {
    platform::FileRemove(temporary.c_str());
    return Fail(temporary + ": " + Reason(e));
  }
  if (std::getenv(kStopBeforeRename) != nullptr) std::raise(SIGKILL);
  if (int r = platform::FileRename(temporary.c_str(), catalogue.c_str()); r != 0) {
    platform::FileRemove(temporary.c_str());
    return Fail("cannot replace " + catalogue + ": " + Reason(r));
  }
  if (int s = platform::DirectorySync(catalogue.c_str()); s != 0) {
    return Fail(catalogue + " is replaced, but its directory could not be flushed: " + Reason(s));
  }
  return 0;
}

int Import(const std::string& csv_name, const std::string& catalogue, bool force) {
  bool exists = false;
  if (int e = platform::FileExists(catalogue.c_str(), exists); e != 0) {
    return Fail(catalogue + ": " + Reason(e));
  }
  if (exists && !force) return Fail(catalogue + " exists; give --force to replace it");
  if (int code = RefusePendingJournal(catalogue); code != 0) return code;

  std::string text;
  if (!ReadCsv(csv_name, text)) return Fail(csv_name + ": " + Reason(errno));
  csv::ImportResult result = csv::CatalogueOfCsv(text);
  if (!result.problems.empty()) {
    for (const auto& problem : result.problems) {
      std::fprintf(stderr, "%s:%d: %s\n", csv_name.c_str(), problem.line, problem.reason.c_str());
    }
    return Fail(csv_name + ": " + std::to_string(result.problems.size()) +
                (result.problems.size() == 1 ? " problem" : " problems") + ", nothing written");
  }

  // The old catalogue stays locked until it is replaced, so that no program runs on it.
  int lock_fd = -1;
  if (exists) {
    if (int e = platform::FileOpenReadOnly(catalogue.c_str(), lock_fd); e != 0) {
      return Fail(catalogue + ": " + Reason(e));
    }
    if (int code = LockOrRefuse(lock_fd, catalogue); code != 0) {
      platform::FileClose(lock_fd);
      return code;
    }
  }
  int code = WriteCatalogue(catalogue, result.records, force);
  if (lock_fd >= 0) platform::FileClose(lock_fd);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no command");
  const std::string command = args[0];
  if (command == "--help" || command == "-h") {
    PrintHelp();
    return 0;
  }
  if (command == "--version") {
    std::printf("tranzyst-csv %s\n", TRANZYST_VERSION);
    return 0;
  }
  bool force = false;
  std::vector<std::string> operands;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--force" && command == "import") {
      force = true;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return UsageError("unknown option " + args[i]);
    } else {
      operands.push_back(args[i]);
    }
  }
  if (command == "export") {
    if (operands.size() > 1) return UsageError("export takes at most one FILE");
    return Export(operands.empty() ? kDefaultCatalogue : operands[0]);
  }
  if (command == "import") {
    if (operands.empty() || operands.size() > 2) return UsageError("import takes CSV and FILE");
    return Import(operands[0], operands.size() == 2 ? operands[1] : kDefaultCatalogue, force);
  }
  return UsageError("unknown command " + command);
}
