// Helpers of make bench that need a process of their own:
//   write PATH RECORDS MARKED SEED [ties]  writes a random catalogue (for the terminal checks);
//                                    with "ties", symbols tied on their first eight characters
//   memory RECORDS OPERATION [MASTER] runs one operation on a fresh random catalogue (or on a
//                                    flushed copy of MASTER) and prints its peak memory and time
//                                    as one JSON object
//   run PATH OPERATION               the operation on PATH itself; prints RecordBuffer
//   floor PATH BEFORE AFTER KIND SIDE the floor of the change that made AFTER of BEFORE, worked on
//                                    PATH (a copy of BEFORE): KIND sort-COLUMN or scan, SIDE tight or
//                                    safe; prints its seconds
//   scroll-cells PATH                how many cells of the table change after a one-record scroll
//   draw-loop RECORDS TIMES          DrawTable that many times (for a profiler); prints CPU us a call
// Peak memory comes in two figures: VmHWM, the high-water mark of the resident set, which
// includes the pages of the mapped data file (page cache, shared with every reader of the
// file), and the peak of anonymous memory (resident minus shared pages of /proc/self/statm),
// sampled every millisecond by a thread while the operation runs.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "bench/catalogue_gen.h"
#include "bench/harness.h"
#include "edit/edit.h"
#include "order/search.h"
#include "order/sort.h"
#include "platform/host.h"
#include "platform/scripted.h"
#include "store/catalogue.h"
#include "tests/store_reset.h"
#include "store/change.h"
#include "view/table.h"

namespace {

namespace fs = std::filesystem;

long PageKb() { return sysconf(_SC_PAGESIZE) / 1024; }

// Resident minus shared pages, in kB: the process's anonymous resident memory.
long AnonKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0, shared = 0;
  statm >> size >> resident >> shared;
  return (resident - shared) * PageKb();
}

long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
      return std::atol(line.c_str() + length + 1);
    }
  }
  return -1;
}

bool RunNamed(const std::string& op) {
  using store::Field;
  if (op.rfind("sort-", 0) == 0) {
    for (Field column : store::kAllFields) {
      if (op == std::string("sort-") + bench::ColumnName(column)) {
        return bench::RunOperation([=] { order::SortByColumn(column); });
      }
    }
    return false;
  }
  if (op == "search-1pct") return bench::SearchSymbol(bench::kRareSymbol);
  if (op == "search-50pct") return bench::SearchSymbol(bench::kCommonSymbol);
  // The other passes over the marks on their own, for comparison with the search.
  if (op == "clearmarks") return bench::RunOperation([] { order::ClearAllMarks(); });
  if (op == "sortbymark") return bench::RunOperation([] { order::SortByMark(); });
  if (op == "floor") return bench::TightFloor({std::nullopt, true}, {});
  if (op.rfind("floor-", 0) == 0) {
    for (store::Field column : store::kAllFields) {
      if (op == std::string("floor-") + bench::ColumnName(column)) return bench::TightFloor({column, true}, {});
    }
    return false;
  }
  if (op == "delete") return bench::RunOperation([] { edit::DeleteRecord(0); });
  // The undo of the last change made on the file (or its redo).
  if (op == "undo") {
    store::UndoOutcome outcome = store::UndoOutcome::kNothing;
    return bench::RunOperation([&] { outcome = store::UndoLastChange().outcome; }) && outcome == store::UndoOutcome::kDone;
  }
  if (op == "draw") {
    return bench::RunOperation([] {
      const std::int32_t n = store::RecordCount();
      for (std::int32_t top : {0, n / 2, n - 10}) {
        view::TopIndex = top < 0 ? 0 : top;
        view::DrawTable();
      }
    });
  }
  return false;
}

// With a master catalogue given, a copy of it is measured instead of a new random one.
int Memory(std::int32_t records, const std::string& op, const std::string& given) {
  const std::string dir = bench::MakeTempDir("tranzyst-mem-");
  if (dir.empty()) return 1;
  // The sort by mark gets half of the records marked; the others start from 30 %.
  const double marked = op == "sortbymark" ? 0.5 : 0.3;
  const std::string master = given.empty() ? dir + "/master.dat" : given;
  if (given.empty() && !bench::WriteRandomCatalogue(master, {records, marked, 7})) return 1;
  if (!bench::OpenFreshCopy(master, dir + "/work")) return 1;
  if (given.empty()) fs::remove(master);
  records = store::RecordCount();
  const long before_anon = AnonKb();
  const long before_hwm = StatusKb("VmHWM");
  std::atomic<bool> running{true};
  std::atomic<long> peak{before_anon};
  std::thread sampler([&] {
    while (running.load()) {
      const long now = AnonKb();
      if (now > peak.load()) peak.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const bool ok = RunNamed(op);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long after_anon = AnonKb();
  if (after_anon > peak.load()) peak.store(after_anon);
  running.store(false);
  sampler.join();
  const long hwm = StatusKb("VmHWM");
  bench::CloseCatalogue();
  fs::current_path("/");
  fs::remove_all(dir);
  std::printf("{\"records\": %d, \"op\": \"%s\", \"ok\": %s, \"seconds\": %.4f, \"vmhwm_before_kb\": %ld, "
              "\"vmhwm_kb\": %ld, \"anon_before_kb\": %ld, \"anon_peak_kb\": %ld}\n",
              records, op.c_str(), ok ? "true" : "false", seconds, before_hwm, hwm, before_anon, peak.load());
  return ok ? 0 : 1;
}

// Runs the operation on the catalogue at path itself, so that two builds can be compared on
// the files they leave; prints RecordBuffer's 59 bytes in hexadecimal.
int RunInPlace(const std::string& path, const std::string& op) {
  const fs::path file = fs::absolute(path);
  fs::current_path(file.parent_path());
  bench::ResetSystem();
  if (store::OpenCatalogue(file.c_str()) != 0) return 1;
  const bool ok = RunNamed(op);
  bench::CloseCatalogue();
  const auto* bytes = reinterpret_cast<const unsigned char*>(&store::RecordBuffer);
  for (int k = 0; k < store::kRecordSize; ++k) std::printf("%02x", bytes[k]);
  std::printf("\n");
  return ok ? 0 : 1;
}

int FloorOf(const std::string& path, const std::string& before, const std::string& after, const std::string& kind,
            const std::string& side) {
  bench::ChangeShape shape;
  if (!bench::CompareFiles(before, after, shape)) return 1;
  bench::FloorWork work{std::nullopt, true};
  for (store::Field column : store::kAllFields) {
    if (kind == std::string("sort-") + bench::ColumnName(column)) work.column = column;
  }
  if (!work.column && kind != "scan") return 2;
  const fs::path file = fs::absolute(path);
  fs::current_path(file.parent_path());
  bench::ResetSystem();
  if (!bench::FlushFile(file) || store::OpenCatalogue(file.c_str()) != 0) return 1;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = side == "safe" ? bench::CrashSafeFloor(work, shape) : bench::TightFloor(work, shape);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bench::CloseCatalogue();
  std::printf("%.6f\n", seconds);
  return ok ? 0 : 1;
}

int ScrollCells(const std::string& path) {
  const std::string dir = bench::MakeTempDir("tranzyst-cells-");
  if (dir.empty() || !bench::OpenFreshCopy(path, dir + "/work")) return 1;
  std::uint8_t before[platform::kPageBytes];
  bool ok = bench::RunOperation([] { view::DrawTable(); });
  std::memcpy(before, platform::Page, sizeof before);
  ok = ok && bench::RunOperation([] {
         view::ScrollDown();
         view::DrawTable();
       });
  int changed = 0;
  for (int cell = 0; cell < platform::kPageBytes / 2; ++cell) {
    if (before[2 * cell] != platform::Page[2 * cell] || before[2 * cell + 1] != platform::Page[2 * cell + 1]) ++changed;
  }
  bench::CloseCatalogue();
  fs::current_path("/");
  fs::remove_all(dir);
  std::printf("%d\n", changed);
  return ok ? 0 : 1;
}

int DrawLoop(std::int32_t records, int times) {
  const std::string dir = bench::MakeTempDir("tranzyst-draw-");
  if (dir.empty() || !bench::WriteRandomCatalogue(dir + "/master.dat", {records, 0.01, 7}) ||
      !bench::OpenFreshCopy(dir + "/master.dat", dir + "/work")) {
    return 1;
  }
  view::TopIndex = records / 2;
  const std::clock_t start = std::clock();
  const bool ok = bench::RunOperation([=] {
    for (int k = 0; k < times; ++k) view::DrawTable();
  });
  const double us = 1e6 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / times;
  bench::CloseCatalogue();
  fs::current_path("/");
  fs::remove_all(dir);
  std::printf("%.2f\n", us);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "write" && (argc == 6 || (argc == 7 && std::string(argv[6]) == "ties"))) {
    bench::CatalogueShape shape{std::atoi(argv[3]), std::atof(argv[4]), static_cast<std::uint32_t>(std::atol(argv[5]))};
    shape.symbols_tie_on_eight = argc == 7;
    return bench::WriteRandomCatalogue(argv[2], shape) ? 0 : 1;
  }
  if (command == "memory" && (argc == 4 || argc == 5)) return Memory(std::atoi(argv[2]), argv[3], argc == 5 ? argv[4] : "");
  if (command == "floor" && argc == 7) return FloorOf(argv[2], argv[3], argv[4], argv[5], argv[6]);
  if (command == "scroll-cells" && argc == 3) return ScrollCells(argv[2]);
  if (command == "run" && argc == 4) return RunInPlace(argv[2], argv[3]);
  if (command == "draw-loop" && argc == 4) return DrawLoop(std::atoi(argv[2]), std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: %s write PATH RECORDS MARKED SEED [ties] | memory RECORDS OPERATION [MASTER] | run PATH OPERATION | "
               "floor PATH BEFORE AFTER KIND SIDE | scroll-cells PATH | "
               "draw-loop RECORDS TIMES\n",
               argv[0]);
  return 2;
}
