// What every benchmark does around a measured operation: a fresh copy of a catalogue in a
// working directory of its own (the journal lies beside the data file), every module reset as
// at start-up, and the system's operations run on the scripted host so that a failed file call
// comes back as an exit code instead of ending the benchmark process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

// The floor of an operation on the open catalogue: the file read into memory, written once and
// flushed once; with a column, the records sorted in memory by that column's comparison between.
bool Floor(std::optional<store::Field> column);

const char* ColumnName(store::Field column);

// A fresh temporary directory for the run (under TMPDIR or /tmp); empty on failure.
std::string MakeTempDir(const char* prefix);

}  // namespace bench
