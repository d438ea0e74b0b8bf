// The benchmarks of the catalogue's operations: the system's own (ours), the plain algorithms
// one record call at a time (plain), SQLite doing the same work on a table of the same rows
// (sqlite), and the floor of the same work on this machine (floor: read the file, write it once,
// one flush, plus an in-memory sort of the records for a column sort). File operations are timed
// by the wall clock, flushes included, each on a fresh copy of its catalogue flushed to disk
// before the clock starts; the table screen is timed by CPU. Before any timing, the plain
// algorithms and ours must leave byte-identical files on small catalogues, and SQLite's search
// must match as many rows as ours.
//
// TRANZYST_BENCH_SIZES (default "100000,1000000") picks the catalogue sizes; above 1,000,000
// records only the Symbol and Price sorts run. TRANZYST_BENCH_REPS (default 3) the repetitions.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <optional>
#include <sstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/catalogue_gen.h"
#include "bench/harness.h"
#include "bench/literal.h"
#include "edit/edit.h"
#include "order/search.h"
#include "order/sort.h"
#include "platform/host.h"
#include "store/catalogue.h"
#include "view/table.h"

namespace {

namespace fs = std::filesystem;
using store::Field;
using Clock = std::chrono::steady_clock;

std::string g_root;  // the run's temporary directory

std::string WorkDir() { return g_root + "/work"; }

// Master catalogues, written once per run and copied for every measurement.
std::string Master(std::int32_t records, double marked, std::uint32_t seed = 7) {
  static std::map<std::string, std::string> made;
  const std::string name = "cat-" + std::to_string(records) + "-" + std::to_string(static_cast<int>(marked * 100)) +
                           "-" + std::to_string(seed) + ".dat";
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  const std::string path = g_root + "/" + name;
  if (!bench::WriteRandomCatalogue(path, {records, marked, seed})) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  made[name] = path;
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- SQLite ------------------------------------------------------------------------------

const char* SqlColumn(Field column) {
  switch (column) {
    case Field::Symbol: return "symbol";
    case Field::Type: return "type";
    case Field::Voltage: return "voltage";
    case Field::Current: return "current";
    case Field::Power: return "power";
    case Field::Frequency: return "frequency";
    case Field::Package: return "package";
    case Field::Price: return "price";
    case Field::Company: return "company";
  }
  return "symbol";
}

bool Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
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
  static std::map<std::string, std::string> made;
  auto it = made.find(catalogue);
  if (it != made.end()) return it->second;
  const std::string path = catalogue + ".sqlite";
  fs::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
  Exec(db, "CREATE TABLE t(symbol BLOB, type BLOB, voltage INTEGER, current REAL, power REAL, "
           "frequency REAL, package BLOB, price REAL, company BLOB, mark INTEGER)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
  const std::string bytes = ReadFile(catalogue);
  const std::size_t n = bytes.size() / store::kRecordSize;
  for (std::size_t k = 0; k < n; ++k) {
    store::TransistorRecord r;
    std::memcpy(&r, bytes.data() + k * store::kRecordSize, store::kRecordSize);
    auto blob = [&](int slot, std::string_view text) {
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
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  sqlite3_close(db);
  made[catalogue] = path;
  return path;
}

// A fresh copy of the database in the working directory, flushed, opened with SQLite's
// defaults (rollback journal, full synchronous flushes).
sqlite3* OpenSqliteCopy(const std::string& master) {
  fs::create_directories(WorkDir());
  const std::string path = WorkDir() + "/catalogue.sqlite";
  fs::remove(path + "-journal");
  fs::copy_file(master, path, fs::copy_options::overwrite_existing);
  if (!bench::FlushFile(path)) return nullptr;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return nullptr;
  Exec(db, "PRAGMA case_sensitive_like=ON");
  return db;
}

const char* kReplace = "DROP TABLE t; ALTER TABLE t2 RENAME TO t; COMMIT;";

// ---- Benchmarks --------------------------------------------------------------------------

// Times body on a fresh copy of the catalogue; the copy and the open are not timed.
template <typename Body>
void TimeOnCopy(benchmark::State& state, const std::string& master, Body body) {
  for (auto _ : state) {
    if (!bench::OpenFreshCopy(master, WorkDir())) {
      state.SkipWithError("cannot copy the catalogue");
      return;
    }
    const auto start = Clock::now();
    const bool ok = body();
    const auto end = Clock::now();
    bench::CloseCatalogue();
    if (!ok) {
      state.SkipWithError("the operation ended the program");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

template <typename Body>
void TimeSqlite(benchmark::State& state, const std::string& master, Body body) {
  for (auto _ : state) {
    sqlite3* db = OpenSqliteCopy(master);
    if (db == nullptr) {
      state.SkipWithError("cannot open the database");
      return;
    }
    const auto start = Clock::now();
    const bool ok = body(db);
    const auto end = Clock::now();
    sqlite3_close(db);
    if (!ok) {
      state.SkipWithError("SQL failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

int g_repetitions = 3;

void Wall(const std::string& name, const std::function<void(benchmark::State&)>& body, int repetitions = g_repetitions) {
  benchmark::RegisterBenchmark(name.c_str(), body)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(repetitions > 1);
}

void Ours(const std::string& name, const std::function<std::string()>& master, const std::function<bool()>& body) {
  Wall(name, [=](benchmark::State& s) { TimeOnCopy(s, master(), body); });
}
// SQLite takes half a minute an operation on the largest catalogues: once there, not three times.
void Sql(const std::string& name, const std::function<std::string()>& master, const std::string& sql) {
  const bool largest = name.size() > 9 && name.compare(name.size() - 9, 9, "/10000000") == 0;
  Wall(name, [=](benchmark::State& s) { TimeSqlite(s, SqliteMaster(master()), [=](sqlite3* db) { return Exec(db, sql); }); },
       largest ? 1 : g_repetitions);
}
void FloorOf(const std::string& name, const std::function<std::string()>& master, std::optional<Field> column) {
  Wall(name, [=](benchmark::State& s) { TimeOnCopy(s, master(), [=] { return bench::Floor(column); }); });
}
bool Run(const std::function<void()>& body) { return bench::RunOperation(body); }

constexpr std::int32_t kPlainSizes[] = {2000, 5000};

struct Share {
  const char* name;
  double marked;
  const char* answer;
};
constexpr Share kShares[] = {{"1pct", 0.01, bench::kRareSymbol}, {"50pct", 0.50, bench::kCommonSymbol}};

// The catalogues of each family of operations.
std::string SortMaster(std::int32_t n) { return Master(n, 0.1); }
std::string SearchMaster(std::int32_t n) { return Master(n, 0.3); }  // its marks are cleared first
std::string DeleteMaster(std::int32_t n) { return Master(n, 0.01); }

void RegisterSorts(std::int32_t n, bool plain) {
  const std::string size = "/" + std::to_string(n);
  for (Field column : store::kAllFields) {
    if (n > 1000000 && column != Field::Symbol && column != Field::Price) continue;
    const std::string col = bench::ColumnName(column);
    auto master = [=] { return SortMaster(n); };
    FloorOf("sort/floor/" + col + size, master, column);
    Ours("sort/ours/" + col + size, master, [=] { return Run([=] { order::SortByColumn(column); }); });
    Sql("sort/sqlite/" + col + size, master,
        std::string("BEGIN; CREATE TABLE t2 AS SELECT * FROM t ORDER BY ") + SqlColumn(column) + "; " + kReplace);
    if (!plain) continue;
    for (std::int32_t small : kPlainSizes) {
      // The plain sort reads n^2 / 2 records; the larger size only for one column of each family.
      if (small > 2000 && column != Field::Symbol && column != Field::Price) continue;
      Wall("sort/plain/" + col + "/" + std::to_string(small),
           [=](benchmark::State& s) {
             TimeOnCopy(s, SortMaster(small), [=] { return Run([=] { plain::SortByColumn(column); }); });
           },
           1);
    }
  }
}

// instr() compares bytes, as the system's search does; LIKE would not match a BLOB at all.
std::string SqlContains(const std::string& answer) {
  std::string hex;
  for (unsigned char c : answer) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", c);
    hex += digits;
  }
  return "instr(symbol, X'" + hex + "') > 0";
}

const char* kSqlMoveOrderBy = "CREATE TABLE t2 AS SELECT * FROM t ORDER BY mark DESC; ";
// The move to the front as a user of SQL writes it: the marked rows, then the others.
const char* kSqlMoveInserts =
    "CREATE TABLE t2 AS SELECT * FROM t WHERE 0; INSERT INTO t2 SELECT * FROM t WHERE mark = 1; "
    "INSERT INTO t2 SELECT * FROM t WHERE mark = 0; ";

void RegisterSearches(std::int32_t n, bool plain) {
  const std::string size = "/" + std::to_string(n);
  auto search_master = [=] { return SearchMaster(n); };
  FloorOf("io/floor" + size, search_master, std::nullopt);
  for (const Share& share : kShares) {
    const std::string answer = share.answer;
    const std::string tail = std::string(share.name) + size;
    Ours("search/ours/" + tail, search_master, [=] { return bench::SearchSymbol(answer); });
    Sql("search/sqlite/" + tail, search_master,
        "BEGIN; UPDATE t SET mark = 0; UPDATE t SET mark = 1 WHERE " + SqlContains(answer) + "; " + kSqlMoveOrderBy +
            kReplace);
    if (plain) {
      for (std::int32_t small : kPlainSizes) {
        const order::SearchKey key{Field::Symbol, answer, 0, {}};
        Wall("search/plain/" + std::string(share.name) + "/" + std::to_string(small),
             [=](benchmark::State& s) {
               TimeOnCopy(s, SearchMaster(small), [=] {
                 return Run([=] {
                   plain::ClearAllMarks();
                   plain::MarkMatches(key);
                   plain::SortByMark();
                 });
               });
             },
             1);
      }
    }
  }
  for (const Share& share : kShares) {
    const double marked = share.marked;
    auto master = [=] { return Master(n, marked); };
    const std::string tail = std::string(share.name) + size;
    Ours("sortbymark/ours/" + tail, master, [] { return Run([] { order::SortByMark(); }); });
    Sql("sortbymark/sqlite/" + tail, master, std::string("BEGIN; ") + kSqlMoveOrderBy + kReplace);
    Sql("sortbymark/sqlite-inserts/" + tail, master, std::string("BEGIN; ") + kSqlMoveInserts + kReplace);
    if (plain) {
      for (std::int32_t small : kPlainSizes) {
        Wall("sortbymark/plain/" + std::string(share.name) + "/" + std::to_string(small),
             [=](benchmark::State& s) {
               TimeOnCopy(s, Master(small, marked), [] { return Run([] { plain::SortByMark(); }); });
             },
             1);
      }
    }
  }
}

void RegisterDelete(std::int32_t n, bool plain) {
  auto master = [=] { return DeleteMaster(n); };
  const std::string size = "/" + std::to_string(n);
  Ours("delete/ours" + size, master, [] { return Run([] { edit::DeleteRecord(0); }); });
  Sql("delete/sqlite" + size, master, "DELETE FROM t WHERE rowid = (SELECT min(rowid) FROM t)");
  // The plain delete reads and writes every record once: measured up to a million records.
  if (plain && n <= 1000000) {
    Wall("delete/plain" + size,
         [=](benchmark::State& s) { TimeOnCopy(s, master(), [] { return Run([] { plain::DeleteRecord(0); }); }); }, 1);
  }
}

// DrawTable by CPU time on one open catalogue, at a few first rows.
void RegisterDraw(std::int32_t n) {
  auto master = [=] { return DeleteMaster(n); };
  for (std::int32_t top : {0, n / 2, n - 10}) {
    for (bool ours : {true, false}) {
      const std::string name = std::string("draw/") + (ours ? "ours" : "plain") + "/top" + std::to_string(top) + "/" +
                               std::to_string(n);
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
        if (!bench::OpenFreshCopy(master(), WorkDir())) {
          s.SkipWithError("cannot copy the catalogue");
          return;
        }
        view::TopIndex = top;
        bool ok = true;
        for (auto _ : s) {
          ok = Run(ours ? std::function<void()>(view::DrawTable) : std::function<void()>(plain::DrawTable));
          if (!ok) break;
          benchmark::DoNotOptimize(platform::Page[0]);
        }
        bench::CloseCatalogue();
        if (!ok) s.SkipWithError("the operation ended the program");
      })->Unit(benchmark::kMicrosecond)->MinTime(0.2);
    }
  }
}

// SQLite's search must mark the rows that ours marks: the counts of matches are compared on
// each searched catalogue before anything is timed.
bool CheckSqliteMatches(std::int32_t n) {
  bool ok = true;
  for (const Share& share : kShares) {
    std::int64_t ours = -1;
    if (bench::OpenFreshCopy(SearchMaster(n), WorkDir()) && bench::SearchSymbol(share.answer)) {
      ours = 0;
      const store::RecordMap map(store::RecordCount());
      for (std::int32_t i = 0, count = store::RecordCount(); i < count; ++i) ours += map[i].Mark;
    }
    bench::CloseCatalogue();
    sqlite3* db = nullptr;
    std::int64_t theirs = -2;
    if (sqlite3_open(SqliteMaster(SearchMaster(n)).c_str(), &db) == SQLITE_OK) {
      sqlite3_stmt* count = nullptr;
      const std::string sql = "SELECT count(*) FROM t WHERE " + SqlContains(share.answer);
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr) == SQLITE_OK && sqlite3_step(count) == SQLITE_ROW) {
        theirs = sqlite3_column_int64(count, 0);
      }
      sqlite3_finalize(count);
    }
    sqlite3_close(db);
    std::fprintf(stderr, "search %s at %d records: ours marks %lld, SQLite matches %lld\n", share.answer, n,
                 static_cast<long long>(ours), static_cast<long long>(theirs));
    if (ours != theirs || ours <= 0) ok = false;
  }
  return ok;
}

std::vector<std::int32_t> Sizes() {
  const char* text = std::getenv("TRANZYST_BENCH_SIZES");
  std::stringstream in(text != nullptr && *text != '\0' ? text : "100000,1000000");
  std::vector<std::int32_t> sizes;
  for (std::string item; std::getline(in, item, ',');) sizes.push_back(std::stoi(item));
  return sizes;
}

// ---- Checks before timing ----------------------------------------------------------------

// The file (and RecordBuffer) that an operation leaves, on a fresh copy.
std::string After(const std::string& master, const std::function<void()>& body) {
  if (!bench::OpenFreshCopy(master, WorkDir()) || !bench::RunOperation(body)) return "failed";
  std::string result(reinterpret_cast<const char*>(&store::RecordBuffer), store::kRecordSize);
  bench::CloseCatalogue();
  return result + ReadFile(WorkDir() + "/" + store::kDataFileName);
}

// Ours and the plain algorithms must agree byte for byte; prints each disagreement.
bool CheckAgreement() {
  bool ok = true;
  auto same = [&](const std::string& what, const std::string& a, const std::string& b) {
    if (a != b || a == "failed") {
      std::fprintf(stderr, "check failed: %s\n", what.c_str());
      ok = false;
    }
  };
  const std::string small = Master(700, 0.3, 11);
  for (Field column : store::kAllFields) {
    same(std::string("sort ") + bench::ColumnName(column),
         After(small, [=] { order::SortByColumn(column); }), After(small, [=] { plain::SortByColumn(column); }));
  }
  for (const Share& share : kShares) {
    const std::string marked = Master(700, share.marked, 11);
    same(std::string("sort by mark ") + share.name, After(marked, [] { order::SortByMark(); }),
         After(marked, [] { plain::SortByMark(); }));
    const order::SearchKey key{Field::Symbol, share.answer, 0, {}};
    std::string ours = "failed";
    if (bench::OpenFreshCopy(small, WorkDir()) && bench::SearchSymbol(share.answer)) {
      bench::CloseCatalogue();
      ours = ReadFile(WorkDir() + "/" + store::kDataFileName);
    }
    std::string theirs = After(small, [&] {
      plain::ClearAllMarks();
      plain::MarkMatches(key);
      plain::SortByMark();
    });
    same(std::string("search ") + share.name, ours, theirs.substr(store::kRecordSize));
  }
  same("delete 0", After(small, [] { edit::DeleteRecord(0); }), After(small, [] { plain::DeleteRecord(0); }));
  for (std::int32_t top : {0, 650, 690}) {
    auto page = [&](bool ours) {
      std::string result = After(small, [&] {
        view::TopIndex = top;
        ours ? view::DrawTable() : plain::DrawTable();
      });
      return result + std::string(reinterpret_cast<const char*>(platform::Page), platform::kPageBytes);
    };
    same("table at " + std::to_string(top), page(true), page(false));
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_root = bench::MakeTempDir("tranzyst-bench-");
  if (g_root.empty()) {
    std::fprintf(stderr, "cannot make a temporary directory\n");
    return 1;
  }
  const fs::path start = fs::current_path();
  const bool agree = CheckAgreement();
  fs::current_path(start);
  const std::vector<std::int32_t> sizes = Sizes();
  bool counts = true;
  for (std::int32_t n : sizes) counts = CheckSqliteMatches(n) && counts;
  fs::current_path(start);
  benchmark::AddCustomContext("plain_agrees", agree ? "yes" : "no");
  benchmark::AddCustomContext("sqlite_counts_agree", counts ? "yes" : "no");
  const char* quick = std::getenv("TRANZYST_BENCH_QUICK");
  const char* reps = std::getenv("TRANZYST_BENCH_REPS");
  g_repetitions = quick != nullptr && *quick != '\0' ? 1 : reps != nullptr && *reps != '\0' ? std::atoi(reps) : 3;
  // The plain runs and the table's CPU once per run, with the smallest size.
  for (std::int32_t n : sizes) {
    const bool first = n == sizes.front();
    RegisterSorts(n, first);
    RegisterSearches(n, first);
    RegisterDelete(n, true);
    if (first) RegisterDraw(std::max<std::int32_t>(n, 1000));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::current_path(start);
  fs::remove_all(g_root);
  return agree && counts ? 0 : 1;
}
