#include "store/journal.h"

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "store/catalogue.h"

namespace store {
namespace {

// ---- The layout, for writing and reading alike ------------------------------------------
// A journal, front to back: the magic (8 bytes); the header's fields, each 8 bytes
// little-endian; per extent its offset, length and stride (8 bytes each) and then its saved
// bytes (length bytes); the checksum of everything before it (8 bytes); the closing magic
// (8 bytes). It is complete only when all of it is there, the checksum agrees and nothing
// follows. The first format (before the file's identity was recorded) is still read, so
// that a journal left by an earlier version is rolled back after an upgrade.
struct Header {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t original_size = 0;
  std::uint64_t least_size = 0;  // the sizes the change may leave the file at
  std::uint64_t most_size = 0;
  std::uint64_t extent_count = 0;
};
struct SavedExtent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // saved bytes
  std::uint64_t stride = 0;
};
using HeaderField = std::uint64_t Header::*;
using ExtentField = std::uint64_t SavedExtent::*;
constexpr ExtentField kExtentFields[] = {&SavedExtent::offset, &SavedExtent::length, &SavedExtent::stride};

enum class Sum { kXxh3, kFnv1a };
struct Format {
  char magic[8];
  char end_magic[8];
  HeaderField fields[6];
  std::size_t field_count;
  Sum sum;
  bool identity;  // records the data file's identity and the sizes the change may leave
};
constexpr Format kFormat = {{'T', 'R', 'Z', 'J', 'R', 'N', 'L', '2'},
                            {'T', 'R', 'Z', 'J', 'E', 'N', 'D', '2'},
                            {&Header::device, &Header::inode, &Header::original_size,
                             &Header::least_size, &Header::most_size, &Header::extent_count},
                            6,
                            Sum::kXxh3,
                            true};
constexpr Format kFirstFormat = {{'T', 'R', 'Z', 'J', 'R', 'N', 'L', '1'},
                                 {'T', 'R', 'Z', 'J', 'E', 'N', 'D', '1'},
                                 {&Header::original_size, &Header::extent_count},
                                 2,
                                 Sum::kFnv1a,
                                 false};
constexpr const Format* kReadableFormats[] = {&kFormat, &kFirstFormat};

constexpr std::int64_t kFieldBytes = 8;
constexpr std::int64_t HeaderBytes(const Format& format) {
  return kFieldBytes * (1 + static_cast<std::int64_t>(format.field_count));
}
constexpr std::int64_t kExtentHeaderBytes = kFieldBytes * std::size(kExtentFields);

// The journal is read and written a block of the rewrites at a time.
constexpr std::size_t kChunk = static_cast<std::size_t>(kBlockRecords) * kRecordSize;

// Catches a torn or partly written journal; it guards against accidents, not against an
// adversary, so a cryptographic hash would buy nothing here. XXH3 runs at memory speed; the
// first format's FNV-1a stays for reading its journals.
class Checksum {
 public:
  explicit Checksum(Sum kind) : kind_(kind) {
    if (kind_ == Sum::kXxh3) {
      state_.reset(XXH3_createState());
      if (state_ == nullptr) FailFileOp(FileOp::kMemory, 12);
      XXH3_64bits_reset(state_.get());
    }
  }
  void Add(const void* data, std::size_t n) {
    if (kind_ == Sum::kXxh3) {
      XXH3_64bits_update(state_.get(), data, n);
      return;
    }
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      fnv_ ^= p[i];
      fnv_ *= 1099511628211ULL;
    }
  }
  std::uint64_t Value() const { return kind_ == Sum::kXxh3 ? XXH3_64bits_digest(state_.get()) : fnv_; }

 private:
  struct Free {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
  };
  Sum kind_;
  std::unique_ptr<XXH3_state_t, Free> state_;
  std::uint64_t fnv_ = 1469598103934665603ULL;
};

// ---- State of the run --------------------------------------------------------------------
std::string g_path = kJournalName;
bool g_open = false;        // a journal of the change in progress is on disk
bool g_unjournalled = false;  // a change of one record in progress without its journal
// The first extent of the open change, when it is contiguous: where it lies in the data file
// and its saved length, for JournalOriginals.
bool g_first_contiguous = false;
std::int64_t g_first_offset = 0;
std::int64_t g_first_length = 0;

[[noreturn]] void Fail(int error) { FailFileOp(FileOp::kJournal, ErrorNumber(error)); }

void PutU64(std::uint8_t* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t GetU64(const std::uint8_t* in) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{in[i]} << (8 * i);
  return v;
}

// A failed call of the journal: the operating system's error, and the error number it ends
// the program with.
struct Failure {
  int os_error = 0;
  int number = 0;
  explicit operator bool() const { return number != 0; }
};
Failure Failed(int os_error) { return {os_error, ErrorNumber(os_error)}; }

// Appends to the journal through one buffer; after the first failure it writes nothing more
// and keeps that failure.
class JournalWriter {
 public:
  // The buffer is had before anything is written, or the program ends with error 12.
  explicit JournalWriter(int fd) : fd_(fd), sum_(kFormat.sum) {
    SizeOrFail(buffer_, kChunk);
    buffer_.clear();
  }
  // Fills the buffer to its capacity and writes it out, so it never grows past what it has.
  void Put(const void* data, std::size_t n, bool checksummed = true) {
    if (checksummed) sum_.Add(data, n);
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
      const std::size_t take = std::min(n, buffer_.capacity() - buffer_.size());
      buffer_.insert(buffer_.end(), p, p + take);
      p += take;
      n -= take;
      if (buffer_.size() == buffer_.capacity()) Flush();
    }
  }
  void PutU64Value(std::uint64_t v) {
    std::uint8_t bytes[8];
    PutU64(bytes, v);
    Put(bytes, 8);
  }
  void Flush() {
    if (buffer_.empty() || failure_) {
      buffer_.clear();
      return;
    }
    std::size_t done = 0;
    const int e = platform::FileWrite(fd_, offset_, buffer_.data(), buffer_.size(), done);
    if (int n = WriteErrorNumber(e, done, buffer_.size()); n != 0) {
      // A write that stored too little without an error ran out of space.
      failure_ = {e != 0 ? e : ENOSPC, n};
    }
    offset_ += static_cast<std::int64_t>(done);
    buffer_.clear();
  }
  std::uint64_t Sum() const { return sum_.Value(); }
  Failure failure() const { return failure_; }

 private:
  int fd_;
  std::int64_t offset_ = 0;
  std::vector<std::uint8_t> buffer_;
  Checksum sum_;
  Failure failure_;
};

void ReadData(int fd, std::int64_t offset, std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  const int e = platform::FileRead(fd, offset, out, n, done);
  if (int number = ReadErrorNumber(e, done, n); number != 0) Fail(number);
}

void WriteData(int fd, std::int64_t offset, const std::uint8_t* in, std::size_t n) {
  std::size_t done = 0;
  const int e = platform::FileWrite(fd, offset, in, n, done);
  if (int number = WriteErrorNumber(e, done, n); number != 0) Fail(number);
}

void RemoveJournal() {
  if (int e = platform::FileRemove(g_path.c_str()); e != 0 && e != ENOENT) Fail(e);
  if (int e = platform::DirectorySync(g_path.c_str()); e != 0) Fail(e);
}

// Reads a whole journal sequentially; Get returns false at its end.
class JournalReader {
 public:
  JournalReader(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  bool Get(void* out, std::size_t n) {
    if (offset_ + static_cast<std::int64_t>(n) > size_) return false;
    ReadData(fd_, offset_, static_cast<std::uint8_t*>(out), n);
    offset_ += static_cast<std::int64_t>(n);
    return true;
  }
  // A field, added to the checksum as it stands in the journal.
  bool GetU64Value(std::uint64_t& v, Checksum& sum) {
    std::uint8_t bytes[8];
    if (!Get(bytes, 8)) return false;
    sum.Add(bytes, 8);
    v = GetU64(bytes);
    return true;
  }
  std::int64_t Left() const { return size_ - offset_; }

 private:
  int fd_;
  std::int64_t size_;
  std::int64_t offset_ = 0;
};

// Walks the journal; with apply set, writes each saved range back into the data file.
// Returns the journal's format, or nullptr when it is incomplete or damaged.
const Format* WalkJournal(int journal_fd, std::int64_t journal_size, bool apply, Header& header,
                          std::vector<SavedExtent>* extents) {
  JournalReader in(journal_fd, journal_size);
  std::uint8_t magic[8];
  if (!in.Get(magic, 8)) return nullptr;
  const Format* format = nullptr;
  for (const Format* f : kReadableFormats) {
    if (std::memcmp(magic, f->magic, 8) == 0) format = f;
  }
  if (format == nullptr) return nullptr;
  Checksum sum(format->sum);
  sum.Add(magic, 8);
  header = Header{};
  for (std::size_t i = 0; i < format->field_count; ++i) {
    if (!in.GetU64Value(header.*(format->fields[i]), sum)) return nullptr;
  }
  std::vector<std::uint8_t> chunk;
  std::vector<std::uint8_t> region;
  for (std::uint64_t k = 0; k < header.extent_count; ++k) {
    SavedExtent extent;
    for (ExtentField field : kExtentFields) {
      if (!in.GetU64Value(extent.*field, sum)) return nullptr;
    }
    if (extent.length > static_cast<std::uint64_t>(in.Left()) || extent.stride > kChunk) return nullptr;
    if (extents != nullptr) extents->push_back(extent);
    const std::uint64_t step = extent.stride == 0 ? 1 : extent.stride;
    const std::uint64_t per_chunk = extent.stride == 0 ? kChunk : kChunk / extent.stride;
    for (std::uint64_t done = 0; done < extent.length;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(per_chunk, extent.length - done));
      SizeOrFail(chunk, n);
      if (!in.Get(chunk.data(), n)) return nullptr;
      sum.Add(chunk.data(), n);
      const auto at = static_cast<std::int64_t>(extent.offset + done * step);
      if (apply && extent.stride == 0) {
        WriteData(Catalogue.fd, at, chunk.data(), n);
      } else if (apply) {
        // Put the saved bytes back into the records around them.
        SizeOrFail(region, (n - 1) * extent.stride + 1);
        ReadData(Catalogue.fd, at, region.data(), region.size());
        for (std::size_t i = 0; i < n; ++i) region[i * extent.stride] = chunk[i];
        WriteData(Catalogue.fd, at, region.data(), region.size());
      }
      done += n;
    }
  }
  std::uint64_t stored = 0;
  const std::uint64_t computed = sum.Value();
  if (!in.GetU64Value(stored, sum) || stored != computed) return nullptr;
  if (!in.Get(magic, 8) || std::memcmp(magic, format->end_magic, 8) != 0) return nullptr;
  return in.Left() == 0 ? format : nullptr;
}

// The sizes a change may leave the file at: cut inside a range that reaches the end, grown
// as far as a range reaches past it. A journal of the first format does not say; they are
// read from its extents, which the first format clipped to the file.
void ReachOfExtents(const std::vector<SavedExtent>& extents, std::uint64_t size,
                    const std::vector<std::uint64_t>& requested_ends, Header& header) {
  header.least_size = size;
  header.most_size = size;
  for (std::size_t k = 0; k < extents.size(); ++k) {
    if (extents[k].stride != 0) continue;
    if (requested_ends[k] >= size) header.least_size = std::min(header.least_size, extents[k].offset);
    header.most_size = std::max(header.most_size, requested_ends[k]);
  }
}

std::vector<std::uint64_t> ExtentEnds(const std::vector<SavedExtent>& extents) {
  std::vector<std::uint64_t> ends;
  for (const SavedExtent& s : extents) ends.push_back(s.offset + s.length);
  return ends;
}

// Writes and flushes the journal of the change, its name flushed into the directory too.
std::function<void(std::int64_t)> g_journal_watcher;

Failure WriteJournal(const std::vector<Extent>& extents) {
  platform::FileInfo data;
  if (int e = platform::FileInfoOf(Catalogue.fd, data); e != 0) Fail(e);
  const std::int64_t size = data.size;
  std::vector<SavedExtent> saved;
  std::vector<std::uint64_t> requested_ends;
  for (const Extent& extent : extents) {
    // Only bytes that exist now need saving; the size brings back the rest.
    SavedExtent s;
    const std::int64_t offset = std::min(extent.offset, size);
    std::int64_t length = extent.length;
    const std::int64_t stride = extent.stride;
    std::int64_t requested_end = size;
    if (stride == 0) {
      requested_end = extent.length >= FromRecordToEnd(0).length ? size : extent.offset + extent.length;
      length = std::min(length, size - offset);
    } else {
      length = std::min(length, (size - offset + stride - 1) / stride);
    }
    s.offset = static_cast<std::uint64_t>(offset);
    s.length = static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0));
    s.stride = static_cast<std::uint64_t>(stride);
    saved.push_back(s);
    requested_ends.push_back(static_cast<std::uint64_t>(requested_end));
  }
  Header header;
  header.device = data.device;
  header.inode = data.inode;
  header.original_size = static_cast<std::uint64_t>(size);
  header.extent_count = saved.size();
  ReachOfExtents(saved, header.original_size, requested_ends, header);

  g_first_contiguous = !saved.empty() && saved[0].stride == 0;
  g_first_offset = saved.empty() ? 0 : static_cast<std::int64_t>(saved[0].offset);
  g_first_length = saved.empty() ? 0 : static_cast<std::int64_t>(saved[0].length);

  int fd = -1;
  int e = platform::FileCreateNew(g_path.c_str(), fd);
  if (e == EEXIST) {
    // Not this run's: start-up moved every journal away, and each change removes its own.
    // Whatever was planted here (a link, a FIFO) goes by its name, never through it.
    if (int r = platform::FileRemove(g_path.c_str()); r != 0 && r != ENOENT) return Failed(r);
    e = platform::FileCreateNew(g_path.c_str(), fd);
  }
  if (e != 0) return Failed(e);
  JournalWriter out(fd);
  out.Put(kFormat.magic, 8);
  for (std::size_t i = 0; i < kFormat.field_count; ++i) out.PutU64Value(header.*(kFormat.fields[i]));
  std::vector<std::uint8_t> chunk;
  std::vector<std::uint8_t> region;
  std::int64_t saved_bytes = 0;
  for (const SavedExtent& s : saved) {
    for (ExtentField field : kExtentFields) out.PutU64Value(s.*field);
    const auto stride = static_cast<std::int64_t>(s.stride);
    const auto offset = static_cast<std::int64_t>(s.offset);
    const auto length = static_cast<std::int64_t>(s.length);
    const std::int64_t per_chunk = stride == 0 ? std::int64_t{kChunk} : std::int64_t{kChunk} / stride;
    for (std::int64_t done = 0; done < length && !out.failure();) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(per_chunk, length - done));
      SizeOrFail(chunk, n);
      if (stride == 0) {
        ReadData(Catalogue.fd, offset + done, chunk.data(), n);
      } else {
        SizeOrFail(region, (n - 1) * static_cast<std::size_t>(stride) + 1);
        ReadData(Catalogue.fd, offset + done * stride, region.data(), region.size());
        for (std::size_t i = 0; i < n; ++i) chunk[i] = region[i * static_cast<std::size_t>(stride)];
      }
      out.Put(chunk.data(), n);
      done += static_cast<std::int64_t>(n);
      saved_bytes += static_cast<std::int64_t>(n);
      if (g_journal_watcher) g_journal_watcher(saved_bytes);
    }
  }
  const std::uint64_t sum = out.Sum();
  out.PutU64Value(sum);
  out.Put(kFormat.end_magic, 8, false);
  out.Flush();
  Failure failure = out.failure();
  if (!failure) {
    if (int s = platform::FileSync(fd); s != 0) failure = Failed(s);
  }
  if (int c = platform::FileClose(fd); c != 0 && !failure) failure = Failed(c);
  // The journal's name must be on disk before the first change.
  if (!failure) {
    if (int d = platform::DirectorySync(g_path.c_str()); d != 0) failure = Failed(d);
  }
  return failure;
}

// Moves a journal that does not belong to this file out of the way, never applying it, and
// says so on standard error at the end of the run. Where it cannot be moved (a directory the
// user may not write), it stays where it is: it is never applied either way, and the catalogue
// must not be locked away for it.
void SetAside(const char* why) {
  const std::string head = "tranzyst: " + g_path + " nie należy do tego pliku danych (" + why + "); ";
  std::string stale = g_path + kStaleSuffix;
  int e = 0;
  for (int n = 1;; ++n) {
    platform::FileInfo there;
    e = platform::PathInfo(stale.c_str(), false, there);
    if (e != 0) break;
    stale = g_path + kStaleSuffix + "." + std::to_string(n);
  }
  if (e == ENOENT) e = platform::FileRename(g_path.c_str(), stale.c_str());
  if (e != 0) {
    const std::string line = head + "nie zastosowano go; nie można go przenieść: " + RefusalText({Refusal::kSystem, e});
    platform::AddExitNote(line.c_str());
    return;
  }
  if (int d = platform::DirectorySync(stale.c_str()); d != 0) Fail(d);
  const std::string line = head + "nie zastosowano go, zachowano jako " + stale;
  platform::AddExitNote(line.c_str());
}

}  // namespace

Extent RecordExtent(std::int32_t first, std::int32_t count) {
  return {std::int64_t{first} * kRecordSize, std::int64_t{count} * kRecordSize};
}

Extent FromRecordToEnd(std::int32_t first) {
  return {std::int64_t{first} * kRecordSize, INT64_MAX / 2};
}

Extent MarkExtent(std::int32_t first, std::int32_t count) {
  return {std::int64_t{first} * kRecordSize + kRecordSize - 1, count, kRecordSize};
}

void AddMarkExtent(std::vector<Extent>& extents, std::int32_t first, std::int32_t count) {
  const Extent marks = MarkExtent(first, count);
  if (!extents.empty()) {
    Extent& last = extents.back();
    if (last.stride == kRecordSize && last.offset + last.length * kRecordSize == marks.offset) {
      last.length += count;
      return;
    }
  }
  extents.push_back(marks);
}

void SetJournalPath(const std::string& path) { g_path = path; }
const std::string& JournalPath() { return g_path; }

void BeginChange(std::initializer_list<Extent> extents) {
  BeginChange(std::vector<Extent>(extents));
}

void BeginChange(const std::vector<Extent>& extents) {
  if (!Catalogue.open) FailFileOp(FileOp::kJournal, 103);
  CheckMappedReads();
  if (Failure failure = WriteJournal(extents)) Fail(failure.number);
  g_open = true;
}

void BeginChangeOfOneRecord(Extent record) {
  if (!Catalogue.open) FailFileOp(FileOp::kJournal, 103);
  CheckMappedReads();
  const Failure failure = WriteJournal({record});
  if (!failure) {
    g_open = true;
    return;
  }
  const int e = failure.os_error;
  if (e != EACCES && e != EPERM && e != EROFS && e != ENOSPC && e != EDQUOT) Fail(failure.number);
  // What was written of the journal goes (it may be whole, only its flush having failed).
  // Should it stay, the next start would put back the record as it was before a change this
  // run had reported done: the change ends here instead, before the record is written.
  if (int r = platform::FileRemove(g_path.c_str()); r != 0 && r != ENOENT) Fail(failure.number);
  g_unjournalled = true;
}

JournalWatch::JournalWatch(std::function<void(std::int64_t)> watcher)
    : outer_(std::move(g_journal_watcher)) {
  g_journal_watcher = std::move(watcher);
}

JournalWatch::~JournalWatch() { g_journal_watcher = std::move(outer_); }

void CommitChange() {
  CheckMappedReads();
  if (int e = platform::FileSync(Catalogue.fd); e != 0) Fail(e);
  if (g_unjournalled) {
    g_unjournalled = false;
    return;
  }
  g_open = false;
  RemoveJournal();
}

void RecoverJournal(bool data_file_created) {
  CallerScope caller(Caller::kStartUp);
  platform::FileInfo found;
  if (int e = platform::PathInfo(g_path.c_str(), false, found); e != 0) {
    if (e == ENOENT) return;
    Fail(e);
  }
  // A FIFO would hang the start, a link would lead elsewhere: neither is a journal.
  if (!found.regular) return SetAside("to nie jest zwykły plik");
  // A file made anew may reuse the inode of the one the journal was written for.
  if (data_file_created) return SetAside("plik danych utworzono od nowa");
  int fd = -1;
  if (int e = platform::FileOpenExisting(g_path.c_str(), false, false, fd); e != 0) {
    if (e == ELOOP || e == ENXIO) return SetAside("to nie jest zwykły plik");
    Fail(e);
  }
  platform::FileInfo journal;
  if (int e = platform::FileInfoOf(fd, journal); e != 0) Fail(e);
  if (!journal.regular) {
    platform::FileClose(fd);
    return SetAside("to nie jest zwykły plik");
  }
  Header header;
  std::vector<SavedExtent> extents;
  const Format* format = WalkJournal(fd, journal.size, false, header, &extents);
  if (format == nullptr) {
    // An incomplete journal was cut short before the data file was touched: it only goes.
    platform::FileClose(fd);
    RemoveJournal();
    return;
  }
  platform::FileInfo data;
  if (int e = platform::FileInfoOf(Catalogue.fd, data); e != 0) Fail(e);
  const char* why = nullptr;
  if (!format->identity) {
    // The first format recorded neither the file nor the sizes: they are read from what it
    // saved, clipped to the file, in that version by changes that added one record at most.
    ReachOfExtents(extents, header.original_size, ExtentEnds(extents), header);
    header.most_size = std::max(header.most_size, header.original_size + kRecordSize);
  } else if (header.inode != data.inode) {
    // The inode alone: a device number may change from one boot to the next (a subvolume,
    // the order disks are found in), and the journal lies beside the file in its directory.
    why = "zapisany dla innego pliku";
  }
  const auto size = static_cast<std::uint64_t>(data.size);
  if (why == nullptr && (size < header.least_size || size > header.most_size)) {
    why = "rozmiar pliku danych nie mógł powstać w przerwanej zmianie";
  }
  if (why != nullptr) {
    platform::FileClose(fd);
    return SetAside(why);
  }
  WalkJournal(fd, journal.size, true, header, nullptr);
  if (int e = platform::FileTruncate(Catalogue.fd, static_cast<std::int64_t>(header.original_size)); e != 0) {
    Fail(e);
  }
  if (int e = platform::FileSync(Catalogue.fd); e != 0) Fail(e);
  platform::FileClose(fd);
  RemoveJournal();
}

JournalOriginals::JournalOriginals() {
  // The saved bytes are found by their record's place in the first extent, right behind the
  // header; a stride there would put other bytes at that place.
  if (!g_open || !g_first_contiguous) Fail(EINVAL);
  if (int e = platform::FileOpenExisting(g_path.c_str(), false, false, fd_); e != 0) Fail(e);
  if (int e = platform::FileSize(fd_, size_); e != 0) Fail(e);
  first_ = HeaderBytes(kFormat) + kExtentHeaderBytes;
  end_ = first_ + g_first_length;
  if (end_ > size_) Fail(EINVAL);
  base_ = platform::FileMap(fd_, size_);
}

JournalOriginals::~JournalOriginals() {
  platform::FileUnmap(base_, size_);
  if (fd_ >= 0) platform::FileClose(fd_);
}

const std::uint8_t* JournalOriginals::Record(std::int32_t index) {
  const std::int64_t at = first_ + std::int64_t{index} * kRecordSize - g_first_offset;
  // Not saved: the file was shorter when the change began (cut by another process under a
  // pass that had mapped it), a read past the end.
  if (at < first_ || at + kRecordSize > end_) Fail(100);
  if (base_ != nullptr) return base_ + at;
  ReadData(fd_, at, one_, kRecordSize);
  return one_;
}

void ResetJournal() {
  g_open = false;
  g_unjournalled = false;
  g_first_contiguous = false;
  g_path = kJournalName;
}

}  // namespace store
