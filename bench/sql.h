// SQLite's side of the benchmarks: the same rows as a table of ten columns, copies of it for
// each measurement and the statements that do our operations' work. Texts are BLOBs of their
// counted characters (compared byte by byte, as ours are), reals their exact values. A
// statement that fails prints SQLite's message and returns false; a master that cannot be
// written ends the run.
#pragma once

#include <sqlite3.h>

#include <string>

#include "store/record.h"

namespace bench {

const char* SqlColumn(store::Field column);
bool Exec(sqlite3* db, const std::string& sql);

// The database of the catalogue's rows, written once per run beside it (catalogue + ".sqlite").
std::string SqliteMaster(const std::string& catalogue);
// A fresh copy of the database in workdir, flushed, opened with SQLite's defaults (rollback
// journal, full synchronous flushes); nullptr on failure.
sqlite3* OpenSqliteCopy(const std::string& master, const std::string& workdir);

// instr() compares bytes, as the system's search does; LIKE would not match a BLOB at all.
std::string SqlContains(const std::string& answer);

// The end of a statement that built t2 in t's place, committed.
inline constexpr const char* kSqlReplace = "DROP TABLE t; ALTER TABLE t2 RENAME TO t; COMMIT;";

}  // namespace bench
