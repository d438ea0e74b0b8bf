// The benchmarks of the catalogue's operations: the system's own (ours), the plain algorithms
// one record call at a time (plain), and SQLite doing the same work on a table of the same rows
// (sqlite). File operations are timed by the wall clock, flushes included, each on a fresh copy
// of its catalogue; the table screen is timed by CPU. Before any timing, the plain algorithms
// and ours must leave byte-identical files on small catalogues.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A fresh copy of the database in the working directory, opened with SQLite's defaults
// (rollback journal, full synchronous flushes).
sqlite3* OpenSqliteCopy(const std::string& master) {
  fs::create_directories(WorkDir());
  const std::string path = WorkDir() + "/catalogue.sqlite";
  fs::remove(path + "-journal");
  fs::copy_file(master, path, fs::copy_options::overwrite_existing);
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

benchmark::internal::Benchmark* Wall(benchmark::internal::Benchmark* b, int repetitions) {
  return b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions)
      ->ReportAggregatesOnly(repetitions > 1);
}

constexpr std::int32_t kSortRecords = 100000;
constexpr std::int32_t kBigRecords = 1000000;
constexpr std::int32_t kPlainSizes[] = {2000, 5000};

struct Share {
  const char* name;
  double marked;
  const char* answer;
};
constexpr Share kShares[] = {{"1pct", 0.01, bench::kRareSymbol}, {"50pct", 0.50, bench::kCommonSymbol}};

void RegisterSorts(int repetitions) {
  auto master = [] { return Master(kSortRecords, 0.1); };
  auto sql_master = [=] { return SqliteMaster(master()); };
  for (Field column : store::kAllFields) {
    const std::string col = bench::ColumnName(column);
    Wall(benchmark::RegisterBenchmark(("sort/ours/" + col + "/" + std::to_string(kSortRecords)).c_str(),
                                      [=](benchmark::State& s) {
                                        TimeOnCopy(s, master(), [=] {
                                          return bench::RunOperation([=] { order::SortByColumn(column); });
                                        });
                                      }),
         repetitions);
    const std::string sql = std::string("BEGIN; CREATE TABLE t2 AS SELECT * FROM t ORDER BY ") + SqlColumn(column) +
                            "; " + kReplace;
    Wall(benchmark::RegisterBenchmark(("sort/sqlite/" + col + "/" + std::to_string(kSortRecords)).c_str(),
                                      [=](benchmark::State& s) {
                                        TimeSqlite(s, sql_master(), [=](sqlite3* db) { return Exec(db, sql); });
                                      }),
         repetitions);
    for (std::int32_t n : kPlainSizes) {
      // The plain sort reads n^2 / 2 records; the larger size only for one column of each family.
      if (n > 2000 && column != Field::Symbol && column != Field::Price) continue;
      auto small = [=] { return Master(n, 0.1); };
      Wall(benchmark::RegisterBenchmark(("sort/plain/" + col + "/" + std::to_string(n)).c_str(),
                                        [=](benchmark::State& s) {
                                          TimeOnCopy(s, small(), [=] {
                                            return bench::RunOperation([=] { plain::SortByColumn(column); });
                                          });
                                        }),
           1);
    }
  }
}

void RegisterSearches(int repetitions) {
  for (const Share& share : kShares) {
    // The search starts from a catalogue with 30 % marked; its marks are cleared first.
    auto master = [] { return Master(kBigRecords, 0.3); };
    auto sql_master = [=] { return SqliteMaster(master()); };
    const std::string answer = share.answer;
    const std::string tail = std::string(share.name) + "/" + std::to_string(kBigRecords);
    Wall(benchmark::RegisterBenchmark(("search/ours/" + tail).c_str(),
                                      [=](benchmark::State& s) {
                                        TimeOnCopy(s, master(), [=] { return bench::SearchSymbol(answer); });
                                      }),
         repetitions);
    const std::string sql = "BEGIN; UPDATE t SET mark = 0; UPDATE t SET mark = 1 WHERE symbol LIKE '%" + answer +
                            "%'; CREATE TABLE t2 AS SELECT * FROM t ORDER BY mark DESC; " + kReplace;
    Wall(benchmark::RegisterBenchmark(("search/sqlite/" + tail).c_str(),
                                      [=](benchmark::State& s) {
                                        TimeSqlite(s, sql_master(), [=](sqlite3* db) { return Exec(db, sql); });
                                      }),
         repetitions);
    for (std::int32_t n : kPlainSizes) {
      auto small = [=] { return Master(n, 0.3); };
      const order::SearchKey key{Field::Symbol, answer, 0, {}};
      Wall(benchmark::RegisterBenchmark(("search/plain/" + std::string(share.name) + "/" + std::to_string(n)).c_str(),
                                        [=](benchmark::State& s) {
                                          TimeOnCopy(s, small(), [=] {
                                            return bench::RunOperation([=] {
                                              plain::ClearAllMarks();
                                              plain::MarkMatches(key);
                                              plain::SortByMark();
                                            });
                                          });
                                        }),
           1);
    }
  }
  for (const Share& share : kShares) {
    const double marked = share.marked;
    auto master = [=] { return Master(kBigRecords, marked); };
    auto sql_master = [=] { return SqliteMaster(master()); };
    const std::string tail = std::string(share.name) + "/" + std::to_string(kBigRecords);
    Wall(benchmark::RegisterBenchmark(("sortbymark/ours/" + tail).c_str(),
                                      [=](benchmark::State& s) {
                                        TimeOnCopy(s, master(), [] { return bench::RunOperation([] { order::SortByMark(); }); });
                                      }),
         repetitions);
    const std::string sql = std::string("BEGIN; CREATE TABLE t2 AS SELECT * FROM t ORDER BY mark DESC; ") + kReplace;
    Wall(benchmark::RegisterBenchmark(("sortbymark/sqlite/" + tail).c_str(),
                                      [=](benchmark::State& s) {
                                        TimeSqlite(s, sql_master(), [=](sqlite3* db) { return Exec(db, sql); });
                                      }),
         repetitions);
    for (std::int32_t n : kPlainSizes) {
      auto small = [=] { return Master(n, marked); };
      Wall(benchmark::RegisterBenchmark(("sortbymark/plain/" + std::string(share.name) + "/" + std::to_string(n)).c_str(),
                                        [=](benchmark::State& s) {
                                          TimeOnCopy(s, small(), [] { return bench::RunOperation([] { plain::SortByMark(); }); });
                                        }),
           1);
    }
  }
}

void RegisterDelete(int repetitions) {
  auto master = [] { return Master(kBigRecords, 0.01); };
  auto sql_master = [=] { return SqliteMaster(master()); };
  const std::string tail = std::to_string(kBigRecords);
  Wall(benchmark::RegisterBenchmark(("delete/ours/" + tail).c_str(),
                                    [=](benchmark::State& s) {
                                      TimeOnCopy(s, master(), [] { return bench::RunOperation([] { edit::DeleteRecord(0); }); });
                                    }),
       repetitions);
  Wall(benchmark::RegisterBenchmark(("delete/plain/" + tail).c_str(),
                                    [=](benchmark::State& s) {
                                      TimeOnCopy(s, master(), [] { return bench::RunOperation([] { plain::DeleteRecord(0); }); });
                                    }),
       1);
  Wall(benchmark::RegisterBenchmark(("delete/sqlite/" + tail).c_str(),
                                    [=](benchmark::State& s) {
                                      TimeSqlite(s, sql_master(), [](sqlite3* db) {
                                        return Exec(db, "DELETE FROM t WHERE rowid = (SELECT min(rowid) FROM t)");
                                      });
                                    }),
       repetitions);
}

// DrawTable by CPU time on one open catalogue, at a few first rows.
void RegisterDraw() {
  auto master = [] { return Master(kBigRecords, 0.01); };
  for (std::int32_t top : {0, 500000, kBigRecords - 10}) {
    for (bool ours : {true, false}) {
      const std::string name = std::string("draw/") + (ours ? "ours" : "plain") + "/top" + std::to_string(top) + "/" +
                               std::to_string(kBigRecords);
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
        if (!bench::OpenFreshCopy(master(), WorkDir())) {
          s.SkipWithError("cannot copy the catalogue");
          return;
        }
        view::TopIndex = top;
        bool ok = true;
        for (auto _ : s) {
          ok = bench::RunOperation(ours ? std::function<void()>(view::DrawTable) : std::function<void()>(plain::DrawTable));
          if (!ok) break;
          benchmark::DoNotOptimize(platform::Page[0]);
        }
        bench::CloseCatalogue();
        if (!ok) s.SkipWithError("the operation ended the program");
      })->Unit(benchmark::kMicrosecond)->MinTime(0.2);
    }
  }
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
  benchmark::AddCustomContext("plain_agrees", agree ? "yes" : "no");
  const char* quick = std::getenv("TRANZYST_BENCH_QUICK");
  const int repetitions = quick != nullptr && *quick != '\0' ? 1 : 3;
  RegisterSorts(repetitions);
  RegisterSearches(repetitions);
  RegisterDelete(repetitions);
  RegisterDraw();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::current_path(start);
  fs::remove_all(g_root);
  return agree ? 0 : 1;
}
