// The race of every file operation against its floors, interleaved: each round runs every
// operation of ours, its tight floor, its crash-safe floor and SQLite's statement for the same
// work once, in a shuffled order, each on a fresh copy of its catalogue flushed to the disk
// before the clock starts (wall clock, flushes included). A machine that is busy for a while
// slows all sides of that while alike, and the minimum over the rounds is what the code costs
// when nothing else is in the way; the spread beside it says how noisy the run was.
//
// Before the rounds, each operation runs once on a copy so that the crash-safe floor knows the
// bytes its change overwrites (bench::CompareFiles of the file before and after).
//
//   tranzyst_bench_rounds OUT.json
//   TRANZYST_BENCH_SIZES   catalogue sizes (default "100000,1000000")
//   TRANZYST_BENCH_ROUNDS  rounds (default 5)
//   TRANZYST_BENCH_OPS     only the operations whose names begin with one of these (comma list)
//   TRANZYST_BENCH_SQL     0: no SQLite (for trials)
// Exit code 1 when any measurement failed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/catalogue_gen.h"
#include "bench/harness.h"
#include "bench/sql.h"
#include "edit/edit.h"
#include "order/replace.h"
#include "order/search.h"
#include "order/sort.h"
#include "platform/scripted.h"
#include "store/catalogue.h"
#include "store/change.h"

namespace {

namespace fs = std::filesystem;
using store::Field;
using Clock = std::chrono::steady_clock;

std::string g_root;  // the run's temporary directory
std::string WorkDir() { return g_root + "/work"; }

// Master catalogues, written once per run and copied for every measurement: the same seeds
// and shapes as tranzyst_bench's.
std::string Master(std::int32_t records, double marked, std::uint32_t seed = 7, bool ties = false) {
  static std::map<std::string, std::string> made;
  const std::string name = "cat-" + std::to_string(records) + "-" + std::to_string(static_cast<int>(marked * 100)) +
                           "-" + std::to_string(seed) + (ties ? "-ties" : "") + ".dat";
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  const std::string path = g_root + "/" + name;
  bench::CatalogueShape shape{records, marked, seed};
  shape.symbols_tie_on_eight = ties;
  if (!bench::WriteRandomCatalogue(path, shape)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  made[name] = path;
  return path;
}

std::string SortMaster(std::int32_t n) { return Master(n, 0.1); }
std::string TiesMaster(std::int32_t n) { return Master(n, 0.1, 7, true); }
std::string SearchMaster(std::int32_t n) { return Master(n, 0.3); }  // its marks are cleared first
std::string DeleteMaster(std::int32_t n) { return Master(n, 0.01); }

// The replacement search's catalogue: every hundredth record of the type "ZZZ", which no other
// record has, and record 0 of that type with a zero voltage, current, power and frequency, so
// that it is replaced by exactly the 1 % of its type.
std::string ReplaceMaster(std::int32_t n) {
  static std::map<std::int32_t, std::string> made;
  if (auto it = made.find(n); it != made.end()) return it->second;
  const std::string from = Master(n, 0.3);
  const std::string path = g_root + "/cat-" + std::to_string(n) + "-replace.dat";
  std::error_code error;
  fs::copy_file(from, path, fs::copy_options::overwrite_existing, error);
  std::FILE* f = error ? nullptr : std::fopen(path.c_str(), "r+b");
  if (f == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  const unsigned char type[4] = {3, 'Z', 'Z', 'Z'};
  for (std::int32_t i = 0; i < n; i += 100) {
    std::fseek(f, static_cast<long>(std::int64_t{i} * store::kRecordSize + 11), SEEK_SET);
    std::fwrite(type, 1, sizeof type, f);
  }
  const unsigned char zeros[20] = {};
  std::fseek(f, 15, SEEK_SET);
  std::fwrite(zeros, 1, 2 + 6 * 3, f);
  std::fclose(f);
  made[n] = path;
  return path;
}


bool Run(const std::function<void()>& body) { return bench::RunOperation(body); }
bool Undo() { return Run([] { store::UndoLastChange(); }); }

// SQLite's best single pass for each: a sort as one CREATE ... ORDER BY, a search and a move to
// the front as two INSERT ... SELECT (the matching rows, then the others), each replacing t.
const char* kColumns = "symbol, type, voltage, current, power, frequency, package, price, company";
std::string SqlSort(Field column) {
  return std::string("BEGIN; CREATE TABLE t2 AS SELECT * FROM t ORDER BY ") + bench::SqlColumn(column) + "; " +
         bench::kSqlReplace;
}
std::string SqlFront(const std::string& condition, bool set_marks) {
  const std::string marked = set_marks ? std::string(kColumns) + ", 1" : "*";
  const std::string others = set_marks ? std::string(kColumns) + ", 0" : "*";
  return "BEGIN; CREATE TABLE t2 AS SELECT * FROM t WHERE 0; INSERT INTO t2 SELECT " + marked + " FROM t WHERE " +
         condition + "; INSERT INTO t2 SELECT " + others + " FROM t WHERE NOT (" + condition + "); " +
         bench::kSqlReplace;
}

// ---- The operations ------------------------------------------------------------------------

// One row of the table: our operation on the open fresh copy, the work its floors do, and
// SQLite's statement for the same work (none when empty). prepare runs on the fresh copy
// before the clock starts, on every side but SQLite's: the change that an undo undoes, say.
struct Operation {
  std::string name;
  std::function<std::string(std::int32_t)> master;
  std::function<bool()> ours;
  bench::FloorWork floor;
  std::string sql;
  std::function<bool()> prepare;
};

// Every operation measured, in one place: a new row here is a new row of the table (and
// bench/report.py's TARGETS says what it is held to).
std::vector<Operation> Operations(std::int32_t n) {
  std::vector<Operation> ops;
  for (Field column : store::kAllFields) {
    ops.push_back({std::string("sort/") + bench::ColumnName(column), SortMaster,
                   [=] { return Run([=] { order::SortByColumn(column); }); }, {column, true}, SqlSort(column), {}});
  }
  ops.push_back({"sort/Symbol-ties8", TiesMaster, [] { return Run([] { order::SortByColumn(Field::Symbol); }); },
                 {Field::Symbol, true}, SqlSort(Field::Symbol), {}});
  struct Share {
    const char* name;
    double marked;
    const char* answer;
  };
  for (const Share& share : {Share{"1pct", 0.01, bench::kRareSymbol}, Share{"50pct", 0.50, bench::kCommonSymbol}}) {
    const std::string answer = share.answer;
    ops.push_back({std::string("search/") + share.name, SearchMaster, [=] { return bench::SearchSymbol(answer); },
                   {std::nullopt, true}, SqlFront(bench::SqlContains(answer), true), {}});
    const double marked = share.marked;
    ops.push_back({std::string("sortbymark/") + share.name, [=](std::int32_t size) { return Master(size, marked); },
                   [] { return Run([] { order::SortByMark(); }); }, {std::nullopt, true}, SqlFront("mark = 1", false),
                   {}});
  }
  ops.push_back({"delete", DeleteMaster, [] { return Run([] { edit::DeleteRecord(0); }); }, {std::nullopt, true},
                 "DELETE FROM t WHERE rowid = (SELECT min(rowid) FROM t)", {}});
  const std::int32_t middle = n / 2;
  ops.push_back({"toggle", DeleteMaster, [=] { return Run([=] { edit::ToggleMark(middle); }); }, {std::nullopt, false},
                 "UPDATE t SET mark = 1 - mark WHERE rowid = " + std::to_string(middle + 1), {}});
  // A record added at the end (its nine answers typed first), and one field of the middle one
  // edited in place.
  ops.push_back({"add", DeleteMaster,
                 [] {
                   for (const char* answer : {"BC999", "PNP", "65", "0.2", "0.625", "250", "SOT23", "0.05", "Mouser"}) {
                     platform::script::Type(answer);
                   }
                   return Run([] { edit::AddRecord(); });
                 },
                 {std::nullopt, false},
                 "INSERT INTO t VALUES ('BC999', 'PNP', 65, 0.2, 0.625, 250, 'SOT23', 0.05, 'Mouser', 0)", {}});
  ops.push_back({"edit", DeleteMaster,
                 [=] {
                   platform::script::Type("ZX84");
                   return Run([=] { edit::EditField(Field::Symbol, middle); });
                 },
                 {std::nullopt, false},
                 "UPDATE t SET symbol = 'ZX84' WHERE rowid = " + std::to_string(middle + 1), {}});
  // The undo of a change (made, untimed, by prepare) against that change.
  ops.push_back({"undo/sort/Symbol", SortMaster, Undo, {std::nullopt, true}, "",
                 [] { return Run([] { order::SortByColumn(Field::Symbol); }); }});
  ops.push_back({"undo/search/50pct", SearchMaster, Undo, {std::nullopt, true}, "",
                 [] { return bench::SearchSymbol(bench::kCommonSymbol); }});
  ops.push_back({"undo/delete", DeleteMaster, Undo, {std::nullopt, true}, "",
                 [] { return Run([] { edit::DeleteRecord(0); }); }});
  // The replacement search (Z): one pass to mark, the hits sorted by price, one move.
  ops.push_back({"replace/1pct", ReplaceMaster, [] { return Run([] { order::FindReplacements(0); }); },
                 {std::nullopt, true}, "", {}});
  return ops;
}

// ---- The rounds ----------------------------------------------------------------------------

enum Side { kOurs, kTight, kSafe, kSqlite, kSides };
constexpr const char* kSideNames[kSides] = {"ours", "tight", "safe", "sqlite"};

struct Row {
  std::int32_t n;
  Operation op;
  bench::ChangeShape shape;
  std::vector<double> seconds[kSides];
  bool failed = false;
};

bool Prepared(const Row& row) {
  return bench::OpenFreshCopy(row.op.master(row.n), WorkDir()) && (!row.op.prepare || row.op.prepare());
}

// One measurement; negative when it failed.
double Measure(Row& row, Side side) {
  if (side == kSqlite) {
    sqlite3* db = bench::OpenSqliteCopy(bench::SqliteMaster(row.op.master(row.n)), WorkDir());
    if (db == nullptr) return -1;
    const auto start = Clock::now();
    const bool ok = bench::Exec(db, row.op.sql);
    const auto end = Clock::now();
    sqlite3_close(db);
    fs::remove(WorkDir() + "/catalogue.sqlite");
    return ok ? std::chrono::duration<double>(end - start).count() : -1;
  }
  if (!Prepared(row)) {
    bench::CloseCatalogue();
    return -1;
  }
  const auto start = Clock::now();
  const bool ok = side == kOurs    ? row.op.ours()
                  : side == kTight ? bench::TightFloor(row.op.floor, row.shape)
                                   : bench::CrashSafeFloor(row.op.floor, row.shape);
  const auto end = Clock::now();
  bench::CloseCatalogue();
  return ok ? std::chrono::duration<double>(end - start).count() : -1;
}

// The bytes our operation changes, from one run of it on a copy.
bool Shape(Row& row) {
  const std::string before = g_root + "/before.dat";
  if (!Prepared(row)) return false;
  bench::CloseCatalogue();
  std::error_code error;
  fs::copy_file(WorkDir() + "/" + store::kDataFileName, before, fs::copy_options::overwrite_existing, error);
  if (error || !Prepared(row) || !row.op.ours()) return false;
  bench::CloseCatalogue();
  const bool ok = bench::CompareFiles(before, WorkDir() + "/" + store::kDataFileName, row.shape);
  fs::remove(before, error);
  return ok;
}

std::vector<std::string> List(const char* variable, const char* otherwise) {
  const char* text = std::getenv(variable);
  std::stringstream in(text != nullptr && *text != '\0' ? text : otherwise);
  std::vector<std::string> items;
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

void PrintSeconds(std::FILE* out, const std::vector<double>& seconds) {
  std::fprintf(out, "[");
  for (std::size_t k = 0; k < seconds.size(); ++k) std::fprintf(out, "%s%.6f", k == 0 ? "" : ", ", seconds[k]);
  std::fprintf(out, "]");
}

void PrintLoad(std::FILE* out, const char* name, const std::vector<double>& load) {
  std::fprintf(out, "  \"%s\": [%.2f, %.2f, %.2f],\n", name, load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.json\n", argv[0]);
    return 2;
  }
  g_root = bench::MakeTempDir("tranzyst-rounds-");
  if (g_root.empty()) {
    std::fprintf(stderr, "cannot make a temporary directory\n");
    return 1;
  }
  const fs::path start = fs::current_path();
  const std::vector<double> load_before = bench::LoadAverages();
  const int rounds = std::max(1, std::atoi(List("TRANZYST_BENCH_ROUNDS", "5").front().c_str()));
  const char* sql_env = std::getenv("TRANZYST_BENCH_SQL");
  const bool sql = sql_env == nullptr || std::string(sql_env) != "0";
  const std::vector<std::string> only = List("TRANZYST_BENCH_OPS", "");

  std::vector<Row> rows;
  for (const std::string& size : List("TRANZYST_BENCH_SIZES", "100000,1000000")) {
    const std::int32_t n = std::stoi(size);
    for (Operation& op : Operations(n)) {
      const bool wanted = only.empty() || std::any_of(only.begin(), only.end(), [&](const std::string& prefix) {
                            return op.name.rfind(prefix, 0) == 0;
                          });
      if (wanted) rows.push_back({n, std::move(op), {}, {}, false});
    }
  }
  bool ok = true;
  for (Row& row : rows) {
    if (!Shape(row)) {
      std::fprintf(stderr, "%s at %d records: the operation failed\n", row.op.name.c_str(), row.n);
      row.failed = true;
      ok = false;
    }
    if (sql && !row.op.sql.empty()) bench::SqliteMaster(row.op.master(row.n));
  }
  struct Item {
    std::size_t row;
    Side side;
  };
  std::vector<Item> items;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].failed) continue;
    for (int side = 0; side < kSides; ++side) {
      if (side == kSqlite && (!sql || rows[r].op.sql.empty())) continue;
      items.push_back({r, static_cast<Side>(side)});
    }
  }
  for (int round = 0; round < rounds; ++round) {
    std::mt19937 shuffle(static_cast<std::uint32_t>(1000 + round));
    std::shuffle(items.begin(), items.end(), shuffle);
    const auto began = Clock::now();
    for (const Item& item : items) {
      Row& row = rows[item.row];
      const double seconds = Measure(row, item.side);
      if (seconds < 0) {
        std::fprintf(stderr, "%s/%s at %d records failed\n", row.op.name.c_str(), kSideNames[item.side], row.n);
        ok = false;
        continue;
      }
      row.seconds[item.side].push_back(seconds);
    }
    const std::vector<double> load = bench::LoadAverages();
    std::fprintf(stderr, "round %d of %d: %.1f s, load %.2f\n", round + 1, rounds,
                 std::chrono::duration<double>(Clock::now() - began).count(), load[0]);
  }
  fs::current_path(start);

  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "{\n  \"rounds\": %d,\n", rounds);
  PrintLoad(out, "load_before", load_before);
  PrintLoad(out, "load_after", bench::LoadAverages());
  std::fprintf(out, "  \"rows\": [\n");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    std::int64_t written = 0;
    for (const auto& [begin, end] : row.shape.written) written += end - begin;
    std::fprintf(out, "    {\"op\": \"%s\", \"n\": %d, \"saved_bytes\": %lld, \"written_bytes\": %lld", row.op.name.c_str(),
                 row.n, static_cast<long long>(row.shape.saved_bytes), static_cast<long long>(written));
    for (int side = 0; side < kSides; ++side) {
      std::fprintf(out, ", \"%s\": ", kSideNames[side]);
      PrintSeconds(out, row.seconds[side]);
    }
    std::fprintf(out, "}%s\n", r + 1 < rows.size() ? "," : "");
  }
  std::fprintf(out, "  ]\n}\n");
  ok = std::fclose(out) == 0 && ok;
  fs::remove_all(g_root);
  return ok ? 0 : 1;
}
