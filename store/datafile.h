// Finding and taking a data file: its name, its journal's name beside its real path, and the
// one way a run (of the program or of tranzyst-csv) takes it: open or create, lock, verify.
// Always: what it hands back is a regular file under this process's exclusive lock, still
// named by the path; an existing file is never truncated. On failure: a refusal that says why
// (in words for standard error), nothing left open.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace store {

inline constexpr const char* kDataFileName = "tranzyst.dat";
inline constexpr const char* kJournalSuffix = "-journal";
inline constexpr const char* kJournalName = "tranzyst.dat-journal";  // of ./tranzyst.dat
inline constexpr const char* kStaleSuffix = ".stale";

// The journal of a data file lives beside its real path (symbolic links resolved), so that
// every name that leads to the file finds the same journal. A name that does not resolve
// (a missing file) keeps its journal beside the name itself.
std::string JournalPathOf(const std::string& data_file);
// Every name a journal of the data file may have (the first, then the ones a change takes when
// what holds the first cannot be removed), and the name of its kept undo, all beside its real
// path.
std::vector<std::string> JournalNamesOf(const std::string& data_file);
// The same names from the first one.
std::vector<std::string> JournalNamesFrom(const std::string& first);
std::string UndoPathOf(const std::string& data_file);

// An import of tranzyst-csv writes its new catalogue under a temporary name beside the real
// path (FILE.import- and 16 hexadecimal digits) when the file system cannot make it without a
// name. Under the data file's lock no import is under way: such a file is what a killed one
// left, and goes (regular files of exactly that form only; a failure to remove one is none).
inline constexpr std::string_view kImportInfix = ".import-";
inline constexpr std::size_t kImportDigits = 16;
bool IsImportName(std::string_view name, std::string_view base);
void RemoveLeftImports(const std::string& real_path);

enum class Refusal {
  kNone,
  kSystem,          // the operating system refused: error holds errno
  kInUse,           // another run holds the lock
  kNotRegular,      // a FIFO, a device, a directory, ...
  kDanglingLink,    // a symbolic link to nothing, which creating must not follow
  kKeepsChanging,   // the name kept naming another file between opening and locking
  kTooManyRecords,  // more records than a 32-bit signed index reaches
};
struct Refused {
  Refusal what = Refusal::kNone;
  int error = 0;
  explicit operator bool() const { return what != Refusal::kNone; }
};
// Why, in Polish, for the line on standard error ("brak uprawnień", ...).
std::string RefusalText(const Refused& refused);
// Why a system call failed, in Polish; an error number without a text of its own is named by
// its number and the C library's text.
std::string SystemErrorText(int error);

struct TakenFile {
  int fd = -1;
  bool created = false;        // this call made it, empty
  platform::FileInfo info;     // of the locked file, taken after the lock
};
// Opens name (read-write or read-only), creating it empty when missing if create is set,
// takes the exclusive lock without waiting and verifies the path against the locked file,
// starting over when another process replaced the file in between.
Refused TakeFile(const char* name, bool write, bool create, TakenFile& taken);

}  // namespace store
