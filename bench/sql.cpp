/*
 * Gives the benchmarks an SQLite database with the same rows as a catalogue file, and the SQL
 * pieces to query it. SqliteMaster builds the database once per catalogue path; OpenSqliteCopy
 * then copies it for a single measurement and hands over a connection that the caller closes. Exec
 * runs statements on such a connection, while SqlColumn and SqlContains supply text that must
 * agree with the column names and BLOB types of SqliteMaster's table.
 */
#include "bench/sql.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "bench/harness.h"

namespace bench {

namespace fs = std::filesystem;

namespace {
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

const char* SqlColumn(store::Field column) {
  switch (column) {
    case store::Field::Symbol: return "symbol";
    case store::Field::Type: return "type";
    case store::Field::Voltage: return "voltage";
    case store::Field::Current: return "current";
    case store::Field::Power: return "power";
    case store::Field::Frequency: return "frequency";
    case store::Field::Package: return "package";
    case store::Field::Price: return "price";
    case store::Field::Company: return "company";
  }
  return "symbol";
}

bool Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  // Statements separated by semicolons run in order up to the first that fails; the ones before it
  // keep their effect.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql.c_str(), message != nullptr ? message : "?");
    sqlite3_free(message);
    return false;
  }
  return true;
}

// The same rows as a table of the ten columns: texts as their counted characters (BLOBs,
// compared byte by byte), reals as their exact values, voltage and mark as integers.
std::string SqliteMaster(const std::string& catalogue) {
  // Keyed by path alone: a catalogue rewritten under the same name would still get the database
  // made first.
  static std::map<std::string, std::string> made;
  auto it = made.find(catalogue);
  if (it != made.end()) return it->second;
  const std::string path = catalogue + ".sqlite";
  // A file left at this path would already hold table t, and CREATE TABLE would fail.
  fs::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
  Exec(db, "CREATE TABLE t(symbol BLOB, type BLOB, voltage INTEGER, current REAL, power REAL, "
           "frequency REAL, package BLOB, price REAL, company BLOB, mark INTEGER)");
  // One transaction around all inserts; otherwise each row would be committed on its own.
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
  const std::string bytes = ReadFile(catalogue);
  const std::size_t n = bytes.size() / store::kRecordSize;
  // Rows go in by file order, so record k gets rowid k + 1; the toggle and edit statements in
  // bench/rounds.cpp count on this.
  for (std::size_t k = 0; k < n; ++k) {
    store::TransistorRecord r;
    std::memcpy(&r, bytes.data() + k * store::kRecordSize, store::kRecordSize);
    auto blob = [&](int slot, std::string_view text) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the text need not outlive
      // it.
      sqlite3_bind_blob(insert, slot, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    };
    blob(1, r.Symbol.Text());
    blob(2, r.Type.Text());
    sqlite3_bind_int(insert, 3, r.Voltage());
    sqlite3_bind_double(insert, 4, static_cast<double>(r.Current.Decode()));
    sqlite3_bind_double(insert, 5, static_cast<double>(r.Power.Decode()));
    sqlite3_bind_double(insert, 6, static_cast<double>(r.Frequency.Decode()));
    blob(7, r.Package.Text());
    sqlite3_bind_double(insert, 8, static_cast<double>(r.Price.Decode()));
    blob(9, r.Company.Text());
    sqlite3_bind_int(insert, 10, r.Mark);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  // An unfinalized statement would make sqlite3_close refuse to close the database.
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  sqlite3_close(db);
  made[catalogue] = path;
  return path;
}

// A fresh copy of the database in the working directory, flushed, opened with SQLite's
// defaults (rollback journal, full synchronous flushes).
sqlite3* OpenSqliteCopy(const std::string& master, const std::string& workdir) {
  fs::create_directories(workdir);
  const std::string path = workdir + "/catalogue.sqlite";
  // SQLite could take a journal left from an earlier copy for an interrupted transaction and roll
  // it back into the new file.
  fs::remove(path + "-journal");
  fs::copy_file(master, path, fs::copy_options::overwrite_existing);
  if (!FlushFile(path)) return nullptr;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return nullptr;
  Exec(db, "PRAGMA case_sensitive_like=ON");
  return db;
}

// Writing the answer as a hex BLOB literal keeps quotes in it from ending the SQL string, and
// matches the column's type so that instr compares bytes. "BC" gives instr(symbol, X'4243') > 0.
std::string SqlContains(const std::string& answer) {
  std::string hex;
  // Unsigned, since a negative char would widen to FFFFFFxx and be cut to FF.
  for (unsigned char c : answer) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", c);
    hex += digits;
  }
  return "instr(symbol, X'" + hex + "') > 0";
}

}  // namespace bench
