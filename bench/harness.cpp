#include "bench/harness.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <system_error>

#include "order/search.h"
#include "platform/host.h"
#include "platform/scripted.h"
#include "store/catalogue.h"
#include "tests/store_reset.h"
#include "store/journal.h"
#include "tests/fresh_start.h"

namespace bench {

namespace fs = std::filesystem;

// The crash-safe floor's journal, beside the data file as the system's own.
constexpr const char* kFloorJournal = "floor.journal";

void ResetSystem() { testing_support::Restart(); }

bool FlushFile(const std::string& path) {
  int fd = -1;
  if (platform::FileOpenReadOnly(path.c_str(), fd) != 0) return false;
  const bool ok = platform::FileSync(fd) == 0;
  return platform::FileClose(fd) == 0 && ok;
}

bool OpenFreshCopy(const std::string& master, const std::string& workdir) {
  std::error_code error;
  fs::create_directories(workdir, error);
  if (error) return false;
  fs::current_path(workdir, error);
  if (error) return false;
  fs::remove(store::kJournalName, error);
  fs::remove(std::string(store::kDataFileName) + "-undo", error);  // a change's undo, as the floors start clean
  fs::remove(kFloorJournal, error);
  fs::copy_file(master, store::kDataFileName, fs::copy_options::overwrite_existing, error);
  if (error || !FlushFile(store::kDataFileName)) return false;
  ResetSystem();
  return store::OpenCatalogue(store::kDataFileName) == 0;
}

void CloseCatalogue() {
  if (store::Catalogue.open) store::CloseCatalogue();
}

bool RunOperation(const std::function<void()>& body) {
  return platform::script::Run(body) == platform::script::kReturned;
}

bool SearchSymbol(const std::string& answer) {
  // The search's one change: the marks and the move to the front together.
  platform::script::Type(answer);
  return RunOperation([] { order::SearchColumn(store::Field::Symbol); });
}

namespace {

// The floors' buffer: one block of records, as the system's own file passes use.
constexpr std::size_t kChunkRecords = store::kBlockRecords;
constexpr std::size_t kChunkBytes = kChunkRecords * store::kRecordSize;
constexpr std::int64_t kPage = 4096;
constexpr std::int64_t kMergedGap = 8 * kPage;

// The order of a Real6 as an integer: exact, and as fast as a comparison of reals can be.
std::int64_t RealOrderOf(const std::uint8_t* r) {
  if (r[0] == 0) return 0;
  std::int64_t magnitude = std::int64_t{r[0]} << 39;
  for (int k = 5; k >= 1; --k) magnitude |= std::int64_t{k == 5 ? (r[5] & 0x7F) : r[k]} << (8 * (k - 1));
  return (r[5] & 0x80) ? -magnitude : magnitude;
}

// A sort's entry: the first eight bytes of the key (or the number's order), a ninth byte of
// text beside it, and the record's index.
struct Entry {
  std::uint64_t key;
  std::uint32_t ninth;
  std::uint32_t index;
};
static_assert(sizeof(Entry) == 16);

Entry EntryOf(store::Field column, const std::uint8_t* r, std::uint32_t index) {
  Entry e{0, 0, index};
  if (store::IsTextField(column)) {
    const std::size_t offset = store::TextOffset(column);
    const auto length = static_cast<std::size_t>(store::TextCapacity(column) - 1);
    for (std::size_t k = 0; k < 8; ++k) e.key = (e.key << 8) | (k < length ? r[offset + k] : 0);
    if (length > 8) e.ninth = r[offset + 8];
  } else if (column == store::Field::Voltage) {
    constexpr std::size_t kAt = offsetof(store::TransistorRecord, VoltageBytes);
    e.key = r[kAt] | (r[kAt + 1] << 8);
  } else {
    const std::size_t offset = store::Layout(column).offset;
    e.key = static_cast<std::uint64_t>(RealOrderOf(r + offset)) ^ (std::uint64_t{1} << 63);
  }
  return e;
}

bool ReadAt(int fd, std::int64_t offset, std::uint8_t* to, std::size_t length) {
  std::size_t done = 0;
  return platform::FileRead(fd, offset, to, length, done) == 0 && done == length;
}
bool WriteAt(int fd, std::int64_t offset, const std::uint8_t* from, std::size_t length) {
  std::size_t done = 0;
  return platform::FileWrite(fd, offset, from, length, done) == 0 && done == length;
}

// Writes the part of [begin, begin + length) of the file, held at `bytes`, that the pages
// written cover (all of it when `all`).
bool WriteCovered(int fd, std::int64_t begin, const std::uint8_t* bytes, std::int64_t length, const ChangeShape& shape,
                  bool all) {
  if (all) return WriteAt(fd, begin, bytes, static_cast<std::size_t>(length));
  const std::int64_t end = begin + length;
  auto it = std::lower_bound(shape.written.begin(), shape.written.end(), begin,
                             [](const auto& range, std::int64_t at) { return range.second <= at; });
  for (; it != shape.written.end() && it->first < end; ++it) {
    const std::int64_t from = std::max(begin, it->first), to = std::min(end, it->second);
    if (from < to && !WriteAt(fd, from, bytes + (from - begin), static_cast<std::size_t>(to - from))) return false;
  }
  return true;
}

// The floor's work on the open catalogue: every page written when `all`, else only the
// changed ones.
bool FloorPass(const FloorWork& work, const ChangeShape& shape, bool all) {
  const int fd = store::Catalogue.fd;
  std::int64_t size = 0;
  if (platform::FileSize(fd, size) != 0) return false;
  const auto n = static_cast<std::size_t>(size / store::kRecordSize);
  std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[kChunkBytes]);
  if (!work.scans) {
    // A one-record change: its pages read and written, nothing else.
    for (const auto& [begin, end] : shape.written) {
      const std::int64_t to = std::min(end, size);
      for (std::int64_t at = begin; at < to; at += static_cast<std::int64_t>(kChunkBytes)) {
        const auto length = static_cast<std::size_t>(std::min<std::int64_t>(to - at, kChunkBytes));
        if (!ReadAt(fd, at, chunk.get(), length) || !WriteAt(fd, at, chunk.get(), length)) return false;
      }
    }
  } else if (!work.column) {
    for (std::size_t first = 0; first < n; first += kChunkRecords) {
      const std::size_t count = std::min(kChunkRecords, n - first);
      const auto at = static_cast<std::int64_t>(first * store::kRecordSize);
      const auto length = static_cast<std::int64_t>(count * store::kRecordSize);
      if (!ReadAt(fd, at, chunk.get(), static_cast<std::size_t>(length)) ||
          !WriteCovered(fd, at, chunk.get(), length, shape, all)) {
        return false;
      }
    }
  } else {
    std::unique_ptr<Entry[]> entries(new Entry[n]);
    for (std::size_t first = 0; first < n; first += kChunkRecords) {
      const std::size_t count = std::min(kChunkRecords, n - first);
      if (!ReadAt(fd, static_cast<std::int64_t>(first * store::kRecordSize), chunk.get(), count * store::kRecordSize)) {
        return false;
      }
      for (std::size_t k = 0; k < count; ++k) {
        entries[first + k] = EntryOf(*work.column, chunk.get() + k * store::kRecordSize, static_cast<std::uint32_t>(first + k));
      }
    }
    std::sort(entries.get(), entries.get() + n, [](const Entry& a, const Entry& b) {
      return a.key != b.key ? a.key < b.key : a.ninth < b.ninth;
    });
    // The gather reads the records where they stand in the page cache. Written in place without
    // a journal, later sources may already hold written bytes: the cost is a sort's, the
    // result is not.
    const std::uint8_t* base = n == 0 ? nullptr : platform::FileMap(fd, size);
    if (n != 0 && base == nullptr) return false;
    bool ok = true;
    for (std::size_t first = 0; first < n && ok; first += kChunkRecords) {
      const std::size_t count = std::min(kChunkRecords, n - first);
      for (std::size_t k = 0; k < count; ++k) {
        std::memcpy(chunk.get() + k * store::kRecordSize, base + std::size_t{entries[first + k].index} * store::kRecordSize,
                    store::kRecordSize);
      }
      ok = WriteCovered(fd, static_cast<std::int64_t>(first * store::kRecordSize), chunk.get(),
                        static_cast<std::int64_t>(count * store::kRecordSize), shape, all);
    }
    if (base != nullptr) platform::FileUnmap(base, size);
    if (!ok) return false;
  }
  if (shape.size_after < shape.size_before && platform::FileTruncate(fd, shape.size_after) != 0) return false;
  // Records added past the end: their bytes written after the others.
  if (shape.size_after > size) {
    std::memset(chunk.get(), 0, kChunkBytes);
    for (std::int64_t at = size; at < shape.size_after; at += static_cast<std::int64_t>(kChunkBytes)) {
      if (!WriteAt(fd, at, chunk.get(), static_cast<std::size_t>(std::min<std::int64_t>(shape.size_after - at, kChunkBytes)))) {
        return false;
      }
    }
  }
  return platform::FileSync(fd) == 0;
}

// The journal of the change's originals: a head (the file's size and the number of extents),
// each extent's place, then the original bytes of each, through the same buffer.
bool WriteFloorJournal(const ChangeShape& shape) {
  const int data = store::Catalogue.fd;
  int fd = -1;
  if (platform::FileCreateNew(kFloorJournal, fd) != 0) return false;
  std::vector<std::uint8_t> out;
  out.reserve(kChunkBytes + 64);
  bool ok = true;
  std::int64_t written = 0;
  auto flush = [&] {
    ok = ok && WriteAt(fd, written, out.data(), out.size());
    written += static_cast<std::int64_t>(out.size());
    out.clear();
  };
  auto put = [&](const void* bytes, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    out.insert(out.end(), p, p + length);
    if (out.size() >= kChunkBytes) flush();
  };
  const std::int64_t head[2] = {shape.size_before, static_cast<std::int64_t>(shape.saved.size())};
  put(head, sizeof head);
  for (const store::Extent& e : shape.saved) put(&e, sizeof e);
  // The originals, in the file's order, out of the file streamed a chunk at a time (only the
  // chunks that hold any): no call per extent.
  std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[kChunkBytes]);
  std::int64_t chunk_at = -1, chunk_end = -1;
  auto byte_at = [&](std::int64_t at) -> const std::uint8_t* {
    if (at < chunk_at || at >= chunk_end) {
      chunk_at = at / static_cast<std::int64_t>(kChunkBytes) * static_cast<std::int64_t>(kChunkBytes);
      chunk_end = std::min(chunk_at + static_cast<std::int64_t>(kChunkBytes), shape.size_before);
      ok = ok && ReadAt(data, chunk_at, chunk.get(), static_cast<std::size_t>(chunk_end - chunk_at));
    }
    return chunk.get() + (at - chunk_at);
  };
  for (const store::Extent& e : shape.saved) {
    if (e.stride == 0) {
      for (std::int64_t at = e.offset; at < e.offset + e.length && ok;) {
        const std::uint8_t* from = byte_at(at);
        const std::int64_t length = std::min(e.offset + e.length, chunk_end) - at;
        put(from, static_cast<std::size_t>(length));
        at += length;
      }
      continue;
    }
    for (std::int64_t k = 0; k < e.length && ok; ++k) put(byte_at(e.offset + k * e.stride), 1);
  }
  flush();
  ok = ok && platform::FileSync(fd) == 0;
  ok = platform::FileClose(fd) == 0 && ok;
  return ok && platform::DirectorySync(kFloorJournal) == 0;
}

}  // namespace

bool CompareFiles(const std::string& before, const std::string& after, ChangeShape& shape) {
  shape = ChangeShape{};
  int a = -1, b = -1;
  if (platform::FileOpenReadOnly(before.c_str(), a) != 0) return false;
  if (platform::FileOpenReadOnly(after.c_str(), b) != 0) {
    platform::FileClose(a);
    return false;
  }
  bool ok = platform::FileSize(a, shape.size_before) == 0 && platform::FileSize(b, shape.size_after) == 0;
  const std::int64_t n_before = shape.size_before / store::kRecordSize;
  const std::int64_t n_after = shape.size_after / store::kRecordSize;
  constexpr std::int64_t kMarkAt = offsetof(store::TransistorRecord, Mark);
  // Marks that change alone within this many records of each other share one strided extent:
  // the bytes between cost less than another extent's place.
  constexpr std::int64_t kMarkGap = 16;
  std::unique_ptr<std::uint8_t[]> x(new std::uint8_t[kChunkBytes]), y(new std::uint8_t[kChunkBytes]);
  auto add_page_range = [&](std::int64_t begin, std::int64_t end) {
    begin = begin / kPage * kPage;
    end = (end + kPage - 1) / kPage * kPage;
    // Clean pages between two written ones are written too when a call would cost more than
    // their copy.
    if (!shape.written.empty() && shape.written.back().second + kMergedGap >= begin) {
      shape.written.back().second = std::max(shape.written.back().second, end);
    } else {
      shape.written.emplace_back(begin, end);
    }
  };
  std::int64_t last_mark = -1;  // the last record whose mark alone changed, inside the open extent
  for (std::int64_t first = 0; first < n_before && ok; first += static_cast<std::int64_t>(kChunkRecords)) {
    const std::int64_t count = std::min<std::int64_t>(n_before - first, kChunkRecords);
    const std::int64_t count_after = std::clamp<std::int64_t>(n_after - first, 0, count);
    ok = ReadAt(a, first * store::kRecordSize, x.get(), static_cast<std::size_t>(count * store::kRecordSize)) &&
         (count_after == 0 ||
          ReadAt(b, first * store::kRecordSize, y.get(), static_cast<std::size_t>(count_after * store::kRecordSize)));
    for (std::int64_t k = 0; k < count && ok; ++k) {
      const std::int64_t p = first + k;
      const std::uint8_t* old_record = x.get() + k * store::kRecordSize;
      const std::uint8_t* new_record = y.get() + k * store::kRecordSize;
      const bool gone = k >= count_after;
      if (!gone && std::memcmp(old_record, new_record, store::kRecordSize) == 0) continue;
      const bool mark_only = !gone && std::memcmp(old_record, new_record, kMarkAt) == 0 &&
                             std::memcmp(old_record + kMarkAt + 1, new_record + kMarkAt + 1,
                                         store::kRecordSize - kMarkAt - 1) == 0;
      const std::int64_t at = p * store::kRecordSize;
      if (mark_only) {
        store::Extent* open = shape.saved.empty() || shape.saved.back().stride == 0 ? nullptr : &shape.saved.back();
        if (open != nullptr && p - last_mark <= kMarkGap) {
          shape.saved_bytes += p - last_mark;
          open->length += p - last_mark;
        } else {
          shape.saved.push_back({at + kMarkAt, 1, store::kRecordSize});
          shape.saved_bytes += 1;
        }
        last_mark = p;
        add_page_range(at + kMarkAt, at + kMarkAt + 1);
        continue;
      }
      store::Extent* open = shape.saved.empty() || shape.saved.back().stride != 0 ? nullptr : &shape.saved.back();
      if (open != nullptr && open->offset + open->length == at) {
        open->length += store::kRecordSize;
      } else {
        shape.saved.push_back({at, store::kRecordSize, 0});
      }
      shape.saved_bytes += store::kRecordSize;
      add_page_range(at, at + store::kRecordSize);
    }
  }
  // Records added past the old end: written, with nothing of theirs to save.
  if (n_after > n_before) add_page_range(n_before * store::kRecordSize, n_after * store::kRecordSize);
  ok = platform::FileClose(a) == 0 && ok;
  ok = platform::FileClose(b) == 0 && ok;
  return ok;
}

bool TightFloor(const FloorWork& work, const ChangeShape& shape) { return FloorPass(work, shape, true); }

bool CrashSafeFloor(const FloorWork& work, const ChangeShape& shape) {
  // Nothing overwritten and nothing grown: nothing to roll back. A growth needs its old size
  // on the disk, where a rollback finds what to cut.
  if (shape.saved.empty() && shape.size_after <= shape.size_before) return FloorPass(work, shape, false);
  if (!WriteFloorJournal(shape) || !FloorPass(work, shape, false)) return false;
  return platform::FileRemove(kFloorJournal) == 0 && platform::DirectorySync(kFloorJournal) == 0;
}

std::vector<double> LoadAverages() {
  std::vector<double> load(3, 0.0);
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load.assign(3, 0.0);
    std::fclose(f);
  }
  return load;
}

const char* ColumnName(store::Field column) {
  switch (column) {
    case store::Field::Symbol: return "Symbol";
    case store::Field::Type: return "Type";
    case store::Field::Voltage: return "Voltage";
    case store::Field::Current: return "Current";
    case store::Field::Power: return "Power";
    case store::Field::Frequency: return "Frequency";
    case store::Field::Package: return "Package";
    case store::Field::Price: return "Price";
    case store::Field::Company: return "Company";
  }
  return "?";
}

std::string MakeTempDir(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace bench
