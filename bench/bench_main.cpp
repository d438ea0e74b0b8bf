// The checks and the figures of make bench that are not a race against the floors (those are
// bench/rounds.cpp's): before anything is timed, the plain algorithms (one record call at a
// time) and ours must leave byte-identical files on small catalogues, and SQLite's search must
// match as many rows as ours on every searched catalogue; then the plain algorithms on small
// catalogues (their n^2 / 2 reads) by the wall clock, each on a fresh copy flushed to disk
// before the clock starts, and the table screen by CPU.
//
// TRANZYST_BENCH_SIZES (default "100000,1000000") picks the catalogue sizes.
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
#include "bench/sql.h"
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

using bench::SqlContains;
using bench::SqliteMaster;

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

int g_repetitions = 3;

void Wall(const std::string& name, const std::function<void(benchmark::State&)>& body, int repetitions = g_repetitions) {
  benchmark::RegisterBenchmark(name.c_str(), body)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(repetitions > 1);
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

// The plain algorithms, on the small catalogues that their n^2 / 2 reads allow.
void RegisterPlainSorts() {
  for (Field column : store::kAllFields) {
    const std::string col = bench::ColumnName(column);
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

void RegisterPlainSearches() {
  for (const Share& share : kShares) {
    const std::string answer = share.answer;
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
  for (const Share& share : kShares) {
    const double marked = share.marked;
    for (std::int32_t small : kPlainSizes) {
      Wall("sortbymark/plain/" + std::string(share.name) + "/" + std::to_string(small),
           [=](benchmark::State& s) {
             TimeOnCopy(s, Master(small, marked), [] { return Run([] { plain::SortByMark(); }); });
           },
           1);
    }
  }
}

void RegisterPlainDelete(std::int32_t n) {
  auto master = [=] { return DeleteMaster(n); };
  const std::string size = "/" + std::to_string(n);
  // The plain delete reads and writes every record once: measured up to a million records.
  if (n <= 1000000) {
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
    if (first) {
      RegisterPlainSorts();
      RegisterPlainSearches();
    }
    RegisterPlainDelete(n);
    if (first) RegisterDraw(std::max<std::int32_t>(n, 1000));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::current_path(start);
  fs::remove_all(g_root);
  return agree && counts ? 0 : 1;
}
