#include "store/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/host.h"
#include "store/catalogue.h"

namespace store {
namespace {

// Layout: magic, original size, extent count; per extent its offset, length, stride and
// bytes; then
// the checksum of everything before it and the closing magic. A journal is complete only when
// all of it is there and the checksum agrees.
constexpr char kMagic[8] = {'T', 'R', 'Z', 'J', 'R', 'N', 'L', '1'};
constexpr char kEndMagic[8] = {'T', 'R', 'Z', 'J', 'E', 'N', 'D', '1'};
constexpr std::size_t kChunk = 1 << 16;

bool g_open = false;
// Where the first saved extent lies in the data file and in the journal.
std::int64_t g_first_offset = 0;
constexpr std::int64_t kFirstExtentBytes = 8 + 16 + 24;

// FNV-1a, 64 bits: catches a torn or partly written journal; it guards against accidents,
// not against an adversary, so a cryptographic hash would buy nothing here.
struct Checksum {
  std::uint64_t h = 1469598103934665603ULL;
  void Add(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      h ^= p[i];
      h *= 1099511628211ULL;
    }
  }
};

[[noreturn]] void Fail(int error) { FailFileOp(FileOp::kJournal, ErrorNumber(error)); }

void PutU64(std::uint8_t* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t GetU64(const std::uint8_t* in) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{in[i]} << (8 * i);
  return v;
}

// Appends to the journal through one buffer, failing the program on any error.
class JournalWriter {
 public:
  explicit JournalWriter(int fd) : fd_(fd) { buffer_.reserve(kChunk); }
  void Put(const void* data, std::size_t n, bool checksummed = true) {
    if (checksummed) sum_.Add(data, n);
    const auto* p = static_cast<const std::uint8_t*>(data);
    buffer_.insert(buffer_.end(), p, p + n);
    if (buffer_.size() >= kChunk) Flush();
  }
  void PutU64Value(std::uint64_t v) {
    std::uint8_t bytes[8];
    PutU64(bytes, v);
    Put(bytes, 8);
  }
  void Flush() {
    if (buffer_.empty()) return;
    std::size_t done = 0;
    const int e = platform::FileWrite(fd_, offset_, buffer_.data(), buffer_.size(), done);
    if (int n = WriteErrorNumber(e, done, buffer_.size()); n != 0) Fail(n);
    offset_ += static_cast<std::int64_t>(done);
    buffer_.clear();
  }
  std::uint64_t Sum() const { return sum_.h; }

 private:
  int fd_;
  std::int64_t offset_ = 0;
  std::vector<std::uint8_t> buffer_;
  Checksum sum_;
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
  if (int e = platform::FileRemove(kJournalName); e != 0 && e != ENOENT) Fail(e);
  if (int e = platform::DirectorySync(kJournalName); e != 0) Fail(e);
}

// Reads a whole journal sequentially; Next returns false at its end.
class JournalReader {
 public:
  JournalReader(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  bool Get(void* out, std::size_t n) {
    if (offset_ + static_cast<std::int64_t>(n) > size_) return false;
    ReadData(fd_, offset_, static_cast<std::uint8_t*>(out), n);
    offset_ += static_cast<std::int64_t>(n);
    return true;
  }
  bool GetU64Value(std::uint64_t& v) {
    std::uint8_t bytes[8];
    if (!Get(bytes, 8)) return false;
    v = GetU64(bytes);
    return true;
  }
  std::int64_t Offset() const { return offset_; }
  std::int64_t Size() const { return size_; }

 private:
  int fd_;
  std::int64_t size_;
  std::int64_t offset_ = 0;
};

// Walks the journal; with apply set, writes each saved range back into the data file.
// Returns false when the journal is incomplete or damaged.
bool WalkJournal(int journal_fd, std::int64_t journal_size, bool apply, std::uint64_t& original_size) {
  JournalReader in(journal_fd, journal_size);
  Checksum sum;
  std::uint8_t magic[8];
  if (!in.Get(magic, 8) || std::memcmp(magic, kMagic, 8) != 0) return false;
  sum.Add(magic, 8);
  std::uint64_t count = 0;
  if (!in.GetU64Value(original_size) || !in.GetU64Value(count)) return false;
  std::uint8_t header[16];
  PutU64(header, original_size);
  PutU64(header + 8, count);
  sum.Add(header, 16);
  std::vector<std::uint8_t> chunk;
  std::vector<std::uint8_t> region;
  for (std::uint64_t k = 0; k < count; ++k) {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t stride = 0;
    if (!in.GetU64Value(offset) || !in.GetU64Value(length) || !in.GetU64Value(stride)) return false;
    std::uint8_t extent_header[24];
    PutU64(extent_header, offset);
    PutU64(extent_header + 8, length);
    PutU64(extent_header + 16, stride);
    sum.Add(extent_header, 24);
    if (length > static_cast<std::uint64_t>(in.Size() - in.Offset()) || stride > kChunk) return false;
    const std::uint64_t step = stride == 0 ? 1 : stride;
    const std::uint64_t per_chunk = stride == 0 ? kChunk : kChunk / stride;
    for (std::uint64_t done = 0; done < length;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(per_chunk, length - done));
      chunk.resize(n);
      if (!in.Get(chunk.data(), n)) return false;
      sum.Add(chunk.data(), n);
      const auto at = static_cast<std::int64_t>(offset + done * step);
      if (apply && stride == 0) {
        WriteData(Catalogue.fd, at, chunk.data(), n);
      } else if (apply) {
        // Put the saved bytes back into the records around them.
        region.resize((n - 1) * stride + 1);
        ReadData(Catalogue.fd, at, region.data(), region.size());
        for (std::size_t i = 0; i < n; ++i) region[i * stride] = chunk[i];
        WriteData(Catalogue.fd, at, region.data(), region.size());
      }
      done += n;
    }
  }
  std::uint64_t stored = 0;
  if (!in.GetU64Value(stored) || stored != sum.h) return false;
  if (!in.Get(magic, 8) || std::memcmp(magic, kEndMagic, 8) != 0) return false;
  return in.Offset() == in.Size();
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

void BeginChange(std::initializer_list<Extent> extents) {
  BeginChange(std::vector<Extent>(extents));
}

void BeginChange(const std::vector<Extent>& extents) {
  if (!Catalogue.open) FailFileOp(FileOp::kJournal, 103);
  std::int64_t size = 0;
  if (int e = platform::FileSize(Catalogue.fd, size); e != 0) Fail(e);
  int fd = -1;
  if (int e = platform::FileOpen(kJournalName, true, fd); e != 0) Fail(e);
  JournalWriter out(fd);
  out.Put(kMagic, 8);
  out.PutU64Value(static_cast<std::uint64_t>(size));
  out.PutU64Value(extents.size());
  std::vector<std::uint8_t> chunk;
  std::vector<std::uint8_t> region;
  for (const Extent& extent : extents) {
    // Only bytes that exist now need saving; the size brings back the rest.
    const std::int64_t offset = extent.offset < size ? extent.offset : size;
    const std::int64_t stride = extent.stride;
    if (&extent == &extents.front()) g_first_offset = offset;
    std::int64_t length = extent.length;
    if (stride == 0 && length > size - offset) length = size - offset;
    if (stride > 0 && length > (size - offset + stride - 1) / stride) length = (size - offset + stride - 1) / stride;
    if (length < 0) length = 0;
    out.PutU64Value(static_cast<std::uint64_t>(offset));
    out.PutU64Value(static_cast<std::uint64_t>(length));
    out.PutU64Value(static_cast<std::uint64_t>(stride));
    const std::int64_t per_chunk = stride == 0 ? std::int64_t{kChunk} : std::int64_t{kChunk} / stride;
    for (std::int64_t done = 0; done < length;) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(per_chunk, length - done));
      chunk.resize(n);
      if (stride == 0) {
        ReadData(Catalogue.fd, offset + done, chunk.data(), n);
      } else {
        region.resize((n - 1) * static_cast<std::size_t>(stride) + 1);
        ReadData(Catalogue.fd, offset + done * stride, region.data(), region.size());
        for (std::size_t i = 0; i < n; ++i) chunk[i] = region[i * static_cast<std::size_t>(stride)];
      }
      out.Put(chunk.data(), n);
      done += static_cast<std::int64_t>(n);
    }
  }
  const std::uint64_t sum = out.Sum();
  out.PutU64Value(sum);
  out.Put(kEndMagic, 8, false);
  out.Flush();
  if (int e = platform::FileSync(fd); e != 0) Fail(e);
  if (int e = platform::FileClose(fd); e != 0) Fail(e);
  // The journal's name must be on disk before the first change.
  if (int e = platform::DirectorySync(kJournalName); e != 0) Fail(e);
  g_open = true;
}

void CommitChange() {
  if (int e = platform::FileSync(Catalogue.fd); e != 0) Fail(e);
  g_open = false;
  RemoveJournal();
}

bool ChangeOpen() { return g_open; }

void RecoverJournal(bool data_file_created) {
  CallerScope caller(Caller::kStartUp);
  bool exists = false;
  if (int e = platform::FileExists(kJournalName, exists); e != 0) Fail(e);
  if (!exists) return;
  if (data_file_created) {
    RemoveJournal();
    return;
  }
  int fd = -1;
  if (int e = platform::FileOpenReadOnly(kJournalName, fd); e != 0) Fail(e);
  std::int64_t size = 0;
  if (int e = platform::FileSize(fd, size); e != 0) Fail(e);
  std::uint64_t original_size = 0;
  if (WalkJournal(fd, size, false, original_size)) {
    WalkJournal(fd, size, true, original_size);
    if (int e = platform::FileTruncate(Catalogue.fd, static_cast<std::int64_t>(original_size)); e != 0) {
      Fail(e);
    }
    if (int e = platform::FileSync(Catalogue.fd); e != 0) Fail(e);
  }
  // An incomplete journal was cut short before the data file was touched: it only goes.
  platform::FileClose(fd);
  RemoveJournal();
}

JournalOriginals::JournalOriginals() {
  if (int e = platform::FileOpenReadOnly(kJournalName, fd_); e != 0) Fail(e);
  if (int e = platform::FileSize(fd_, size_); e != 0) Fail(e);
  base_ = platform::FileMap(fd_, size_);
}

JournalOriginals::~JournalOriginals() {
  platform::FileUnmap(base_, size_);
  if (fd_ >= 0) platform::FileClose(fd_);
}

const std::uint8_t* JournalOriginals::Record(std::int32_t index) {
  const std::int64_t at = kFirstExtentBytes + std::int64_t{index} * kRecordSize - g_first_offset;
  if (at < kFirstExtentBytes || at + kRecordSize > size_) Fail(EINVAL);
  if (base_ != nullptr) return base_ + at;
  ReadData(fd_, at, one_, kRecordSize);
  return one_;
}

void ResetJournal() { g_open = false; }

}  // namespace store
