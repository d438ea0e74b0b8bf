// What every benchmark does around a measured operation: a fresh copy of a catalogue in a
// working directory of its own (the journal lies beside the data file), every module reset as
// at start-up, and the system's operations run on the scripted host so that a failed file call
// comes back as an exit code instead of ending the benchmark process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/journal.h"
#include "store/record.h"

namespace bench {

// Resets every module of the system as a fresh start of the program finds it, with the console
// window inside the prompt box.
void ResetSystem();

// Flushes a file's data to the disk, so that a clock started afterwards does not pay for it.
bool FlushFile(const std::string& path);

// Copies master to workdir/tranzyst.dat (workdir created if needed, any journal removed) and
// flushes the copy, makes workdir the working directory and opens the copy as the catalogue.
// False on any failure.
bool OpenFreshCopy(const std::string& master, const std::string& workdir);
void CloseCatalogue();

// Runs the body on the scripted host: true when it returned normally.
bool RunOperation(const std::function<void()>& body);

// The system's own search: leave marked the records whose symbol holds the answer (typed on
// the scripted host) and move them to the front, in one change.
bool SearchSymbol(const std::string& answer);

// What a change overwrote, found by comparing the file before and after it, record by record:
// the records that changed more than their mark (runs of whole records), the marks that alone
// changed (strided runs of mark bytes), and the file's 4 kB pages that hold any of them.
struct ChangeShape {
  std::vector<store::Extent> saved;                            // what a journal must hold
  std::vector<std::pair<std::int64_t, std::int64_t>> written;  // [begin, end) of whole pages
  std::int64_t saved_bytes = 0;
  std::int64_t size_before = 0;
  std::int64_t size_after = 0;
};
// False when either file cannot be read.
bool CompareFiles(const std::string& before, const std::string& after, ChangeShape& shape);

// The work an operation needs whatever its design: with a column, the keys of every record
// sorted in memory as (key, index) entries of 16 bytes and the records gathered in that order;
// scans: every record read (a sort, a search, a move, a delete), else only the pages changed.
struct FloorWork {
  std::optional<store::Field> column;
  bool scans = true;
};

// The tight floor on the open catalogue: the file streamed through a buffer of one block of
// records (read, one write in place, one fdatasync), the sort's entries and gather between;
// without a scan, only the changed pages read and written.
bool TightFloor(const FloorWork& work, const ChangeShape& shape);
// The crash-safe floor: a journal of exactly the bytes the change overwrites (their places and
// their originals) and the old size written and flushed with its directory (none where nothing
// is overwritten and the file does not grow), then the tight floor's work writing
// only the changed pages, the file flushed, the journal removed and the directory flushed.
// The least that any design which rolls back a change made in place can do.
bool CrashSafeFloor(const FloorWork& work, const ChangeShape& shape);
// The load averages of /proc/loadavg (1, 5 and 15 minutes), zeros when unreadable.
std::vector<double> LoadAverages();

const char* ColumnName(store::Field column);

// A fresh temporary directory for the run (under TMPDIR or /tmp); empty on failure.
std::string MakeTempDir(const char* prefix);

}  // namespace bench
