// The program the crash test kills: the catalogue's real operations on a real file, in a loop,
// on the scripted host (no terminal needed). Before each operation it keeps a copy of the data
// file and notes how far it has got, so that whoever kills it can tell what the file must hold.
//
//   tranzyst_crash create  DIR RECORDS SEED  a catalogue of RECORDS records, noted as the base
//   tranzyst_crash run     DIR SEED FIRST    operations FIRST, FIRST + 1, ... until killed
//   tranzyst_crash recover DIR               start-up only: open, lock, recover, stop
//   tranzyst_crash replay  DIR SEED OP       operation OP alone, on DIR/tranzyst.dat
//
// Per operation k of a run, each note flushed before the next step:
//   1. the data file is copied to before.tmp;      note "prepared k"
//   2. before.tmp is renamed to before.dat;        note "running k"
//   3. the operation runs (journalled);            note "done k"
// Operation k is drawn from (SEED, k) and the file's record count only, so a replay of k on a
// copy of before.dat does exactly what the run did.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/shell.h"
#include "edit/edit.h"
#include "order/replace.h"
#include "order/search.h"
#include "order/sort.h"
#include "platform/scripted.h"
#include "store/catalogue.h"
#include "store/journal.h"
#include "store/record.h"

namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "tranzyst_crash: %s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

std::string ReadAll(const char* name) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die(name);
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t r = ::read(fd, buffer, sizeof buffer);
    if (r < 0) Die(name);
    if (r == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return bytes;
}

void WriteAllSynced(const char* name, const std::string& bytes) {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Die(name);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) Die(name);
    done += static_cast<std::size_t>(w);
  }
  if (::fsync(fd) != 0) Die(name);
  ::close(fd);
}

void SyncDirectory() {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) Die(".");
  ::close(fd);
}

// One write of a few bytes at the start of the note: a kill leaves the old note or the new.
void Note(const char* state, long op) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%-8s %010ld\n", state, op);
  const int fd = ::open("note", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) Die("note");
  if (::pwrite(fd, text, static_cast<std::size_t>(n), 0) != n) Die("note");
  if (::fdatasync(fd) != 0) Die("note");
  ::close(fd);
}

// Start-up as the program does it; the exit code of a failure, else 0.
int OpenAndRecover() {
  int refused = 0;
  const int code = platform::script::Run([&] { refused = store::OpenDataFile(store::kDataFileName); });
  if (code != platform::script::kReturned) return code;
  if (refused != 0) Die(store::kDataFileName);
  return 0;
}

// Operation op: a column sort, a delete, a toggle, a sort by mark or the replacements of a
// record, on drawn arguments.
int RunOperation(unsigned long seed, long op) {
  std::seed_seq sequence{seed, static_cast<unsigned long>(op)};
  std::mt19937_64 random(sequence);
  const int kind = static_cast<int>(random() % 5);
  const std::int32_t count = store::RecordCount();
  const auto index = static_cast<std::int32_t>(random() % static_cast<unsigned long>(count > 0 ? count : 1));
  const auto column = static_cast<store::Field>(random() % 9);
  const int code = platform::script::Run([&] {
    switch (kind) {
      case 0: order::SortByColumn(column); break;
      case 1: edit::DeleteRecord(index); break;
      case 2: edit::ToggleMark(index); break;
      case 4: order::FindReplacements(index); break;
      default: order::SortByMark(); break;
    }
  });
  return code == platform::script::kReturned ? 0 : code;
}

std::string MakeCatalogue(long records, unsigned long seed) {
  std::mt19937_64 random(seed);
  std::string bytes;
  const char* companies[] = {"ELFA", "TME", "Conrad", "Farnell", "Mouser", "Allegro"};
  for (long i = 0; i < records; ++i) {
    store::TransistorRecord r{};
    char symbol[16];
    std::snprintf(symbol, sizeof symbol, "T%07lu", static_cast<unsigned long>(random() % 10000000));
    r.Symbol.Assign(symbol);
    r.Type.Assign(random() % 2 ? "NPN" : "PNP");
    r.SetVoltage(static_cast<std::uint16_t>(random()));
    for (store::Real6* real : {&r.Current, &r.Power, &r.Frequency, &r.Price}) {
      *real = store::Real6::Encode(static_cast<store::Extended>(random() % 100000) / 100).value_or(store::Real6{});
    }
    r.Package.Assign(random() % 2 ? "TO-92" : "TO220");
    r.Company.Assign(companies[random() % 6]);
    r.Mark = static_cast<std::uint8_t>(random() % 4 == 0);
    bytes.append(reinterpret_cast<const char*>(&r), store::kRecordSize);
  }
  return bytes;
}

int Usage() {
  std::fprintf(stderr,
               "usage: tranzyst_crash create DIR RECORDS SEED | run DIR SEED FIRST | recover DIR | "
               "replay DIR SEED OP\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  store::SetFailureExit(app::FatalErrorExit);
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  if (::chdir(argv[2]) != 0) Die(argv[2]);
  if (mode == "create" && argc == 5) {
    const std::string bytes = MakeCatalogue(std::atol(argv[3]), std::strtoul(argv[4], nullptr, 10));
    WriteAllSynced(store::kDataFileName, bytes);
    WriteAllSynced("base.dat", bytes);
    Note("base", 0);
    return 0;
  }
  if (mode == "recover" && argc == 3) return OpenAndRecover();
  if (mode == "replay" && argc == 5) {
    if (int code = OpenAndRecover(); code != 0) return code;
    return RunOperation(std::strtoul(argv[3], nullptr, 10), std::atol(argv[4]));
  }
  if (mode == "run" && argc == 5) {
    const unsigned long seed = std::strtoul(argv[3], nullptr, 10);
    if (int code = OpenAndRecover(); code != 0) return code;
    for (long op = std::atol(argv[4]);; ++op) {
      WriteAllSynced("before.tmp", ReadAll(store::kDataFileName));
      Note("prepared", op);
      if (::rename("before.tmp", "before.dat") != 0) Die("before.dat");
      SyncDirectory();
      Note("running", op);
      if (int code = RunOperation(seed, op); code != 0) return code;
      Note("done", op);
    }
  }
  return Usage();
}
