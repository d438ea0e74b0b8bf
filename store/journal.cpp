#include "store/journal.h"

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/helpers.h"
#include "platform/host.h"
#include "platform/signals_blocked.h"
#include "store/catalogue.h"
#include "store/change.h"
#include "store/run_state.h"

namespace store {
namespace run {
JournalRun journal;
}  // namespace run

namespace {

// ---- The layout, for writing and reading alike ------------------------------------------
// A journal, front to back: the magic (8 bytes); the header's fields, each 8 bytes
// little-endian; per extent its offset, length and stride (8 bytes each) and then its saved
// bytes (length bytes); the checksum of everything before it (8 bytes); the closing magic
// (8 bytes). That body is complete only when all of it is there and the checksum agrees.
// The third format appends records behind it, each with a checksum of its own: before every
// batch of writes the pieces of those writes (a write's part within one 512-byte sector of
// the data file) with a checksum of the bytes written there, flushed before the writes are
// made; at the end, the commit (the size the change left, its label), which makes the journal
// an undo. A record cut short ends what is read; the earlier formats end with the body and
// are still read, so that a journal left by an earlier version is rolled back after an upgrade.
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
  std::int64_t at = 0;  // where the saved bytes lie in the journal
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
  bool pieces;    // records the pieces of the writes, and the commit
};
constexpr Format kFormat = {{'T', 'R', 'Z', 'J', 'R', 'N', 'L', '3'},
                            {'T', 'R', 'Z', 'J', 'E', 'N', 'D', '3'},
                            {&Header::device, &Header::inode, &Header::original_size,
                             &Header::least_size, &Header::most_size, &Header::extent_count},
                            6,
                            Sum::kXxh3,
                            true,
                            true};
constexpr Format kSecondFormat = {{'T', 'R', 'Z', 'J', 'R', 'N', 'L', '2'},
                                  {'T', 'R', 'Z', 'J', 'E', 'N', 'D', '2'},
                                  {&Header::device, &Header::inode, &Header::original_size,
                                   &Header::least_size, &Header::most_size, &Header::extent_count},
                                  6,
                                  Sum::kXxh3,
                                  true,
                                  false};
constexpr Format kFirstFormat = {{'T', 'R', 'Z', 'J', 'R', 'N', 'L', '1'},
                                 {'T', 'R', 'Z', 'J', 'E', 'N', 'D', '1'},
                                 {&Header::original_size, &Header::extent_count},
                                 2,
                                 Sum::kFnv1a,
                                 false,
                                 false};
constexpr const Format* kReadableFormats[] = {&kFormat, &kSecondFormat, &kFirstFormat};

constexpr char kWritesMagic[8] = {'T', 'R', 'Z', 'J', 'W', 'R', 'T', '3'};
constexpr char kCommitMagic[8] = {'T', 'R', 'Z', 'J', 'C', 'M', 'T', '3'};
// A commit whose label says, behind its text, what makes the change again (Label::again).
constexpr char kCommitAgainMagic[8] = {'T', 'R', 'Z', 'J', 'C', 'M', 'A', '3'};
constexpr char kCutMagic[8] = {'T', 'R', 'Z', 'J', 'C', 'U', 'T', '3'};
// A cut of a write that put saved bytes back over what the change wrote (a revived journal's).
constexpr char kBackCutMagic[8] = {'T', 'R', 'Z', 'J', 'B', 'C', 'T', '3'};
constexpr std::size_t kLabelBytes = 16;


// The journal is read and written a block of the rewrites at a time.
constexpr std::size_t kChunk = static_cast<std::size_t>(kBlockRecords) * kRecordSize;


// Catches a torn or partly written journal and tells the bytes a piece of a write left from
// any others; it guards against accidents and a file put back, not against an adversary
// (whose journal the owner check refuses), so a cryptographic hash would buy nothing here.
// XXH3 runs at memory speed; the first format's FNV-1a stays for reading its journals.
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

std::uint64_t PieceSum(const std::uint8_t* data, std::size_t n) { return XXH3_64bits(data, n); }

// ---- State of the run --------------------------------------------------------------------
std::string& g_path = run::journal.path;
std::string& g_in_use = run::journal.in_use;
int& g_fd = run::journal.fd;
std::int64_t& g_end = run::journal.end;
bool& g_synced = run::journal.synced;
bool& g_name_synced = run::journal.name_synced;
bool& g_first_contiguous = run::journal.first_contiguous;
std::int64_t& g_first_offset = run::journal.first_offset;
std::int64_t& g_first_length = run::journal.first_length;
std::int64_t& g_first_at = run::journal.first_at;
std::int64_t& g_room_end = run::journal.room_end;

[[noreturn]] void Fail(int error) { FailFileOp(FileOp::kJournal, ErrorNumber(error)); }

void PutU64(std::uint8_t* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t GetU64(const std::uint8_t* in) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{in[i]} << (8 * i);
  return v;
}

journal::Failure Failed(int os_error) { return {os_error, ErrorNumber(os_error)}; }

// Writes of at least this many bytes are started on their way to the disk at once.
constexpr std::size_t kWritebackBytes = std::size_t{1} << 16;

// Appends to the journal through one buffer; after the first failure it writes nothing more
// and keeps that failure.
class JournalWriter {
 public:
  // The buffer is had before anything is written, or the program ends with error 12.
  JournalWriter(int fd, std::int64_t offset, std::size_t buffer) : fd_(fd), offset_(offset), sum_(Sum::kXxh3) {
    SizeOrFail(buffer_, buffer);
    buffer_.clear();
  }
  // Fills the buffer to its capacity and writes it out, so it never grows past what it has.
  // What waits in the buffer is summed when it is written (or the sum is asked): many small
  // puts (the extents of a scattered change) cost one pass of the checksum, not one each.
  void Put(const void* data, std::size_t n, bool checksummed = true) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (n >= buffer_.capacity() && !failure_) {
      // As much as the buffer holds, or more: written from where it lies, after what waits.
      Flush();
      if (checksummed) sum_.Add(p, n);
      Write(p, n);
      return;
    }
    if (!checksummed) SumBuffered();
    while (n > 0) {
      const std::size_t take = std::min(n, buffer_.capacity() - buffer_.size());
      buffer_.insert(buffer_.end(), p, p + take);
      if (!checksummed) summed_ = buffer_.size();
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
  void PutSum() {
    SumBuffered();
    PutU64Value(sum_.Value());
  }
  void Flush() {
    SumBuffered();
    summed_ = 0;
    if (buffer_.empty() || failure_) {
      buffer_.clear();
      return;
    }
    Write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  std::int64_t End() const { return offset_ + static_cast<std::int64_t>(buffer_.size()); }
  journal::Failure failure() const { return failure_; }

 private:
  void Write(const std::uint8_t* data, std::size_t n) {
    if (failure_) return;
    std::size_t done = 0;
    const int e = platform::FileWrite(fd_, offset_, data, n, done);
    if (int number = WriteErrorNumber(e, done, n); number != 0) {
      // A write that stored too little without an error ran out of space.
      failure_ = {e != 0 ? e : ENOSPC, number};
    }
    // The disk takes a large journal's bytes while the rest of it is made: its flush then
    // waits for little more than the last of them.
    if (done >= kWritebackBytes) platform::FileStartWriteback(fd_, offset_, static_cast<std::int64_t>(done));
    offset_ += static_cast<std::int64_t>(done);
  }

  // Adds the bytes of the buffer not yet summed (those from summed_ on) to the checksum.
  void SumBuffered() {
    if (buffer_.size() > summed_) sum_.Add(buffer_.data() + summed_, buffer_.size() - summed_);
    summed_ = buffer_.size();
  }

  int fd_;
  std::int64_t offset_;
  std::vector<std::uint8_t> buffer_;
  std::size_t summed_ = 0;
  Checksum sum_;
  journal::Failure failure_;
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

// The first size bytes of an open file, through a mapping where one can be had (the live
// mapping of a pass over the same file, else one of its own): no call for each read, and no
// copy for a reader that only looks. Else they are read. Zeros read from a page that another
// process has cut away end the program as a short read does, when the reader is done (Check)
// and before anything is judged from them.
class FileBytes {
 public:
  FileBytes(int fd, std::int64_t size) : fd_(fd), size_(size) {
    if (size <= 0) return;
    base_ = platform::LiveMappingOf(fd, size);
    if (base_ == nullptr) base_ = own_ = platform::FileMap(fd, size);
  }
  ~FileBytes() { platform::FileUnmap(own_, size_); }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  // The bytes [at, at + n), inside the file: where they lie mapped, else read into spare.
  const std::uint8_t* View(std::int64_t at, std::size_t n, std::vector<std::uint8_t>& spare) const {
    if (base_ != nullptr) return base_ + at;
    SizeOrFail(spare, n);
    ReadData(fd_, at, spare.data(), n);
    return spare.data();
  }
  void Read(std::int64_t at, std::uint8_t* out, std::size_t n) const {
    if (base_ != nullptr) {
      std::memcpy(out, base_ + at, n);
    } else {
      ReadData(fd_, at, out, n);
    }
  }
  bool Mapped() const { return base_ != nullptr; }
  void Check() const {
    if (base_ != nullptr && platform::MappedReadFaulted()) Fail(100);
  }

 private:
  int fd_;
  std::int64_t size_;
  const std::uint8_t* base_ = nullptr;
  const std::uint8_t* own_ = nullptr;
};

// Reads a journal sequentially; Get returns false at its end.
class JournalReader {
 public:
  JournalReader(int fd, std::int64_t size, std::int64_t offset = 0)
      : fd_(fd), size_(size), offset_(offset), bytes_(fd, size) {}
  // Small fields come from a window of the journal read at once: a large change records a
  // checksum of 8 bytes for every piece, and a read for each would cost more than the rest.
  bool Get(void* out, std::size_t n) {
    if (offset_ + static_cast<std::int64_t>(n) > size_) return false;
    auto* bytes = static_cast<std::uint8_t*>(out);
    if (n >= kWindow || bytes_.Mapped()) {
      bytes_.Read(offset_, bytes, n);
    } else {
      if (offset_ < window_at_ || offset_ + static_cast<std::int64_t>(n) > window_at_ + window_length_) {
        SizeOrFail(window_, kWindow);
        window_at_ = offset_;
        window_length_ = std::min<std::int64_t>(static_cast<std::int64_t>(kWindow), size_ - offset_);
        ReadData(fd_, window_at_, window_.data(), static_cast<std::size_t>(window_length_));
      }
      std::memcpy(bytes, window_.data() + (offset_ - window_at_), n);
    }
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
  // The next n bytes where they lie (or read into spare), or nullptr at the end.
  const std::uint8_t* Take(std::size_t n, std::vector<std::uint8_t>& spare) {
    if (offset_ + static_cast<std::int64_t>(n) > size_) return nullptr;
    const std::uint8_t* p = bytes_.View(offset_, n, spare);
    offset_ += static_cast<std::int64_t>(n);
    return p;
  }
  void Skip(std::int64_t n) { offset_ += n; }
  std::int64_t Left() const { return size_ - offset_; }
  std::int64_t Offset() const { return offset_; }
  bool Mapped() const { return bytes_.Mapped(); }
  void Check() const { bytes_.Check(); }

 private:
  static constexpr std::size_t kWindow = std::size_t{1} << 16;
  int fd_;
  std::int64_t size_;
  std::int64_t offset_ = 0;
  FileBytes bytes_;
  std::vector<std::uint8_t> window_;
  std::int64_t window_at_ = 0;
  std::int64_t window_length_ = 0;
};

// ---- Reading a journal ---------------------------------------------------------------------
// A piece of a write: bytes [begin, end) of the data file, within one sector, and the
// checksum of what the write put there.
struct Piece {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  std::uint64_t sum = 0;
  std::uint32_t write = 0;  // which write it is a piece of, in the journal's order
};

// A write that stored only its first part: where it stopped, and the checksum of what it wrote
// of the piece it stopped in.
struct Cut {
  std::int64_t at = 0;
  std::uint64_t sum = 0;
};

struct Parsed {
  const Format* format = nullptr;
  std::vector<Cut> cuts;
  // Writes of the saved bytes back that stopped short: the piece holds those bytes before the
  // cut and what the change wrote from there on (the checksum of that part).
  std::vector<Cut> back_cuts;
  Header header;
  std::vector<SavedExtent> extents;
  std::vector<Piece> pieces;  // in order of place, apart
  bool committed = false;
  std::int64_t final_size = 0;
  std::int64_t commit_end = 0;  // where the commit record ends
  journal::Label label;
  // With the body's checksum left to the caller (ParseJournal's defer_body): the checksum of
  // the journal's first body_end bytes must be body_sum for the body to be whole.
  std::int64_t body_end = 0;
  std::uint64_t body_sum = 0;
};

// The pieces of a write [offset, offset + length): its parts within each sector.
template <typename Each>
void ForEachPiece(std::int64_t offset, std::int64_t length, const Each& each) {
  for (std::int64_t at = offset; at < offset + length;) {
    const std::int64_t next = std::min(offset + length, (at / journal::kSectorBytes + 1) * journal::kSectorBytes);
    each(at, next);
    at = next;
  }
}

bool ParseRead(JournalReader& in, Parsed& out, bool& defer_body);

// Reads the body (verifying its checksum), then, in the third format, the records behind it.
// False when the body is incomplete or damaged; never from zeros read in place of a cut file.
// With defer_body set, a body that lies mapped and is summed by XXH3 is not summed here: the
// caller checks body_sum against the bytes before body_end (the body's checksum covers every
// byte before it, as it stands in the journal); defer_body is left set only then.
bool ParseJournal(int fd, std::int64_t size, Parsed& out, bool& defer_body) {
  JournalReader in(fd, size);
  const bool whole = ParseRead(in, out, defer_body);
  in.Check();
  return whole;
}
bool ParseJournal(int fd, std::int64_t size, Parsed& out) {
  bool defer_body = false;
  return ParseJournal(fd, size, out, defer_body);
}

bool ParseRead(JournalReader& in, Parsed& out, bool& defer_body) {
  std::uint8_t magic[8];
  if (!in.Get(magic, 8)) return false;
  for (const Format* f : kReadableFormats) {
    if (std::memcmp(magic, f->magic, 8) == 0) out.format = f;
  }
  if (out.format == nullptr) return false;
  const Format& format = *out.format;
  defer_body = defer_body && in.Mapped() && format.sum == Sum::kXxh3;
  Checksum sum(format.sum);
  sum.Add(magic, 8);
  out.header = Header{};
  for (std::size_t i = 0; i < format.field_count; ++i) {
    if (!in.GetU64Value(out.header.*(format.fields[i]), sum)) return false;
  }
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t k = 0; k < out.header.extent_count; ++k) {
    SavedExtent extent;
    for (ExtentField field : kExtentFields) {
      if (!in.GetU64Value(extent.*field, sum)) return false;
    }
    if (extent.length > static_cast<std::uint64_t>(in.Left()) || extent.stride > kChunk) return false;
    extent.at = in.Offset();
    out.extents.push_back(extent);
    for (std::uint64_t done = 0; done < extent.length;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, extent.length - done));
      const std::uint8_t* bytes = in.Take(n, chunk);
      if (bytes == nullptr) return false;
      if (!defer_body) sum.Add(bytes, n);
      done += n;
    }
  }
  std::uint64_t stored = 0;
  const std::uint64_t computed = sum.Value();
  out.body_end = in.Offset();
  if (!in.GetU64Value(stored, sum) || (!defer_body && stored != computed)) return false;
  out.body_sum = stored;
  if (!in.Get(magic, 8) || std::memcmp(magic, format.end_magic, 8) != 0) return false;
  if (!format.pieces) return in.Left() == 0;

  // The records behind the body: a record cut short, or damaged, is where they end. Each piece
  // takes at least its checksum's 8 bytes of them: its room is had at once, not grown piece by
  // piece (a large change has millions), where it can be.
  try {
    out.pieces.reserve(static_cast<std::size_t>(in.Left() / 8));
  } catch (const std::exception&) {
  }
  for (;;) {
    if (!in.Get(magic, 8)) break;
    Checksum record(Sum::kXxh3);
    record.Add(magic, 8);
    if (std::memcmp(magic, kWritesMagic, 8) == 0) {
      std::uint64_t writes = 0;
      if (!in.GetU64Value(writes, record)) break;
      // The record's pieces go straight behind the others, and again once it proves damaged.
      const std::size_t kept = out.pieces.size();
      std::vector<std::uint8_t> spare;
      bool whole = true;
      const auto first_write = static_cast<std::uint32_t>(out.pieces.empty() ? 0 : out.pieces.back().write + 1);
      for (std::uint64_t w = 0; w < writes && whole; ++w) {
        std::uint64_t offset = 0, length = 0;
        if (!in.GetU64Value(offset, record) || !in.GetU64Value(length, record) ||
            length > static_cast<std::uint64_t>(in.Left()) * journal::kSectorBytes) {
          whole = false;
          break;
        }
        // The write's piece checksums lie together: taken, and added to the record's checksum,
        // at once.
        std::int64_t count = 0;
        ForEachPiece(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length),
                     [&](std::int64_t, std::int64_t) { ++count; });
        const std::uint8_t* sums = in.Take(static_cast<std::size_t>(count) * 8, spare);
        if (sums == nullptr) {
          whole = false;
          break;
        }
        record.Add(sums, static_cast<std::size_t>(count) * 8);
        ForEachPiece(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length),
                     [&](std::int64_t begin, std::int64_t end) {
                       out.pieces.push_back({begin, end, GetU64(sums), first_write + static_cast<std::uint32_t>(w)});
                       sums += 8;
                     });
      }
      std::uint64_t check = 0;
      const std::uint64_t expected = record.Value();
      if (!whole || !in.GetU64Value(check, record) || check != expected) {
        out.pieces.resize(kept);
        break;
      }
    } else if (std::memcmp(magic, kCutMagic, 8) == 0 || std::memcmp(magic, kBackCutMagic, 8) == 0) {
      std::uint64_t at = 0, cut_sum = 0, check = 0;
      if (!in.GetU64Value(at, record) || !in.GetU64Value(cut_sum, record)) break;
      const std::uint64_t expected = record.Value();
      if (!in.GetU64Value(check, record) || check != expected) break;
      (magic[4] == 'B' ? out.back_cuts : out.cuts).push_back({static_cast<std::int64_t>(at), cut_sum});
    } else if (std::memcmp(magic, kCommitMagic, 8) == 0 || std::memcmp(magic, kCommitAgainMagic, 8) == 0) {
      std::uint64_t final_size = 0, kind = 0, undone = 0;
      std::uint8_t text[kLabelBytes + 1] = {};
      if (!in.GetU64Value(final_size, record) || !in.GetU64Value(kind, record) ||
          !in.GetU64Value(undone, record) || !in.Get(text, kLabelBytes + 1)) {
        break;
      }
      record.Add(text, kLabelBytes + 1);
      std::uint8_t again[journal::kAgainBytes + 1] = {};
      if (magic[6] == 'A') {
        if (!in.Get(again, 1) || !in.Get(again + 1, again[0])) break;
        record.Add(again, std::size_t{again[0]} + 1);
      }
      std::uint64_t check = 0;
      const std::uint64_t expected = record.Value();
      if (!in.GetU64Value(check, record) || check != expected) break;
      out.committed = true;
      out.commit_end = in.Offset();
      out.final_size = static_cast<std::int64_t>(final_size);
      out.label.kind = static_cast<std::uint8_t>(kind);
      out.label.undone = static_cast<std::uint8_t>(undone);
      out.label.text.assign(reinterpret_cast<const char*>(text + 1), std::min<std::size_t>(text[0], kLabelBytes));
      out.label.again.assign(reinterpret_cast<const char*>(again + 1), again[0]);
      // Only the cuts of a change made again by this journal (Revive) follow a commit.
      continue;
    } else {
      break;
    }
  }
  // Pieces are written in increasing order of place; anything else is no journal of ours.
  for (std::size_t i = 1; i < out.pieces.size(); ++i) {
    if (out.pieces[i].begin < out.pieces[i - 1].end) return false;
  }
  return true;
}

// The data file read a window at a time, for judging a journal against it.
class DataWindow {
 public:
  DataWindow(int fd, std::int64_t size) : fd_(fd), size_(size), bytes_(fd, size) {
    if (!bytes_.Mapped()) SizeOrFail(buffer_, kChunk);
  }
  // The bytes [at, at + n) (all inside the file, n at most a chunk).
  const std::uint8_t* Bytes(std::int64_t at, std::size_t n) {
    if (bytes_.Mapped()) return bytes_.View(at, n, buffer_);
    if (at < first_ || at + static_cast<std::int64_t>(n) > first_ + length_) {
      first_ = at;
      length_ = static_cast<std::int64_t>(std::min<std::int64_t>(kChunk, size_ - at));
      ReadData(fd_, first_, buffer_.data(), static_cast<std::size_t>(length_));
    }
    return buffer_.data() + (at - first_);
  }
  void Check() const { bytes_.Check(); }

 private:
  int fd_;
  std::int64_t size_;
  FileBytes bytes_;
  std::vector<std::uint8_t> buffer_;
  std::int64_t first_ = 0;
  std::int64_t length_ = 0;
};

// Whether each(i) holds for every i below n: a large n by the helpers as well, each a run of its
// own (each reads memory only).
template <typename Each>
bool AllInParts(std::size_t n, const Each& each) {
  constexpr std::size_t kShare = std::size_t{1} << 16;
  const auto at_once = static_cast<std::size_t>(platform::PartsAtOnce());
  const auto parts = static_cast<std::int32_t>(std::min<std::size_t>(at_once, n / kShare + 1));
  std::vector<std::uint8_t> held(static_cast<std::size_t>(parts), 1);
  platform::ForEachPart(parts, [&](std::int32_t part) {
    const std::size_t end = n * static_cast<std::size_t>(part + 1) / static_cast<std::size_t>(parts);
    for (std::size_t i = n * static_cast<std::size_t>(part) / static_cast<std::size_t>(parts); i < end; ++i) {
      if (!each(i)) {
        held[static_cast<std::size_t>(part)] = 0;
        return;
      }
    }
  });
  return std::all_of(held.begin(), held.end(), [](std::uint8_t h) { return h != 0; });
}

// Whether the n bytes at a and at b are the same, compared a megabyte at a time by the helpers
// as well (both mapped: memory only).
bool SameInParts(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  constexpr std::size_t kShare = std::size_t{1} << 20;
  return AllInParts((n + kShare - 1) / kShare, [&](std::size_t k) {
    return std::memcmp(a + k * kShare, b + k * kShare, std::min(kShare, n - k * kShare)) == 0;
  });
}

// The place of the record a committed delete took away, where its own journal can take it back
// and bring it back: it saved everything from that record on and left the file a record
// shorter, its whole records only, so that what it wrote is what it saved less that record.
// -1 for any other change.
std::int64_t DeletedAt(const Parsed& p) {
  const std::int64_t original = static_cast<std::int64_t>(p.header.original_size);
  if (!p.committed || p.label.kind != static_cast<std::uint8_t>(ChangeKind::kDelete) || p.label.undone != 0 ||
      p.extents.size() != 1) {
    return -1;
  }
  const SavedExtent& e = p.extents.front();
  const std::int64_t records = original / kRecordSize;
  const auto offset = static_cast<std::int64_t>(e.offset);
  if (e.stride != 0 || offset % kRecordSize != 0 || offset + static_cast<std::int64_t>(e.length) != original ||
      records < 1 || offset >= records * kRecordSize || p.final_size != (records - 1) * kRecordSize) {
    return -1;
  }
  return offset;
}

// Whether a committed change is one that its own journal takes back and making it again brings
// back: a sort (by a column or by the marks), or a search or a replacement search that says what
// makes it again. Its saved bytes put back leave the file as it was before it, and the same change
// made again on that file, which is all it depends on, brings it back as it was made. It leaves
// the file's size as it was.
bool RunAgainToRedo(const Parsed& p) {
  const auto kind = static_cast<ChangeKind>(p.label.kind);
  const bool again = kind == ChangeKind::kSort || kind == ChangeKind::kSortByMark ||
                     ((kind == ChangeKind::kSearch || kind == ChangeKind::kReplacements) && !p.label.again.empty());
  return p.committed && p.label.undone == 0 && again &&
         p.final_size == static_cast<std::int64_t>(p.header.original_size);
}

// Whether every piece of a delete's writes (DeletedAt: at) has the checksum of its saved bytes
// less the deleted record: then those bytes bring the delete back as it was journalled.
// The journal is read through its mapping where it has one (by the helpers too), else from
// journal_fd.
bool PiecesAreSavedMovedBack(const Parsed& p, std::int64_t at, const std::uint8_t* map, int journal_fd) {
  const std::int64_t from = p.extents.front().at + kRecordSize - at;  // a place's bytes in the journal
  for (const Piece& piece : p.pieces) {
    if (piece.begin < at || piece.end > p.final_size) return false;
  }
  if (map != nullptr) {
    return AllInParts(p.pieces.size(), [&](std::size_t i) {
      const Piece& piece = p.pieces[i];
      return PieceSum(map + from + piece.begin, static_cast<std::size_t>(piece.end - piece.begin)) == piece.sum;
    });
  }
  std::vector<std::uint8_t> spare;
  for (const Piece& piece : p.pieces) {
    const auto n = static_cast<std::size_t>(piece.end - piece.begin);
    SizeOrFail(spare, n);
    ReadData(journal_fd, from + piece.begin, spare.data(), n);
    if (PieceSum(spare.data(), n) != piece.sum) return false;
  }
  return true;
}

// How the data file stands to a journal of the third format.
enum class Fit {
  kFits,     // every piece holds either the bytes the change overwrote or those it wrote
  kForeign,  // some piece holds other bytes: the file is not in a state the change can leave
};

// With after set, the file must be exactly as the change left it (every piece as it was
// written, every other saved byte as it was saved); else each piece may be either. Where
// held is given, it tells for each piece inside the file whether the file holds what was
// written there (PiecesHeld, made beforehand).
Fit JudgeRead(int journal_fd, const Parsed& p, DataWindow& data, std::int64_t size, bool after,
              const std::vector<std::uint8_t>* held);

// Nothing is judged from zeros read in place of a cut file.
Fit Judge(int journal_fd, const Parsed& p, int data_fd, std::int64_t size, bool after,
          const std::vector<std::uint8_t>* held = nullptr) {
  DataWindow data(data_fd, size);
  const Fit fit = JudgeRead(journal_fd, p, data, size, after, held);
  data.Check();
  return fit;
}

// For each piece inside the first size bytes of the file mapped at base, whether it holds what
// was written there. Reads memory only, so that it may run on a thread of its own.
void PiecesHeld(const Parsed& p, const std::uint8_t* base, std::int64_t size, std::vector<std::uint8_t>& held) {
  for (std::size_t i = 0; i < p.pieces.size(); ++i) {
    const Piece& piece = p.pieces[i];
    if (piece.end > size) continue;
    const auto n = static_cast<std::size_t>(piece.end - piece.begin);
    held[i] = PieceSum(base + piece.begin, n) == piece.sum ? 1 : 0;
  }
}

Fit JudgeRead(int journal_fd, const Parsed& p, DataWindow& data, std::int64_t size, bool after,
              const std::vector<std::uint8_t>* held) {
  const auto original = static_cast<std::int64_t>(p.header.original_size);
  std::vector<std::uint8_t> written(p.pieces.size(), 0);
  // How far into a piece the file holds what was written: all of it, or up to where a write
  // stopped short.
  std::vector<std::int64_t> written_to(p.pieces.size(), 0);
  // And where, in a piece that saved bytes were put back over, the file holds what was written
  // from there on (the piece's end where it does not): only where such a write stopped short.
  const bool back_cuts = !after && !p.back_cuts.empty();
  std::vector<std::int64_t> written_from(back_cuts ? p.pieces.size() : 0, 0);
  auto from_of = [&](std::size_t i) { return back_cuts ? written_from[i] : p.pieces[i].end; };
  for (std::size_t i = 0; i < p.pieces.size(); ++i) {
    const Piece& piece = p.pieces[i];
    const auto n = static_cast<std::size_t>(piece.end - piece.begin);
    written_to[i] = piece.begin;
    if (back_cuts) written_from[i] = piece.end;
    if (piece.end <= size) {
      written[i] = held != nullptr ? (*held)[i] : PieceSum(data.Bytes(piece.begin, n), n) == piece.sum ? 1 : 0;
    }
    if (written[i] != 0) {
      written_to[i] = piece.end;
    } else if (!after) {
      for (const Cut& cut : p.cuts) {
        if (cut.at > piece.begin && cut.at < piece.end && cut.at <= size) {
          const auto part = static_cast<std::size_t>(cut.at - piece.begin);
          if (PieceSum(data.Bytes(piece.begin, part), part) == cut.sum) written_to[i] = cut.at;
        }
      }
      for (const Cut& cut : p.back_cuts) {
        if (back_cuts && cut.at > piece.begin && cut.at < piece.end && piece.end <= size) {
          const auto part = static_cast<std::size_t>(piece.end - cut.at);
          if (PieceSum(data.Bytes(cut.at, part), part) == cut.sum) written_from[i] = cut.at;
        }
      }
    }
    if (after) {
      // A piece the change itself cut off is gone as it left it.
      if (piece.begin < p.final_size && written[i] == 0) return Fit::kForeign;
      continue;
    }
    if (written_to[i] > piece.begin || piece.begin < original || piece.begin >= size) continue;
    // Grown past the old end by a write not yet whole on disk: a hole reads as zeros.
    const std::size_t present = static_cast<std::size_t>(std::min(piece.end, size) - piece.begin);
    const std::uint8_t* bytes = data.Bytes(piece.begin, present);
    if (std::any_of(bytes, bytes + present, [](std::uint8_t b) { return b != 0; })) return Fit::kForeign;
  }
  // A write that stopped short leaves its pieces written up to one, that one written in part,
  // and the rest untouched; nothing is written after it. Where its cut could not be recorded
  // (the journal failing as well), that one piece is taken as written in part, but only on
  // evidence that the file is in the middle of this very change: an earlier piece of the same
  // write holds what this change wrote there and did not hold before, and no later write has
  // reached the file. A file put back or rewritten by another program shows neither.
  auto piece_changed = [&](const Piece& piece) {
    std::vector<std::uint8_t> old_bytes;
    for (const SavedExtent& extent : p.extents) {
      const auto offset = static_cast<std::int64_t>(extent.offset);
      const auto length = static_cast<std::int64_t>(extent.length);
      const auto stride = static_cast<std::int64_t>(extent.stride);
      if (stride == 0) {
        const std::int64_t from = std::max(piece.begin, offset);
        const std::int64_t to = std::min({piece.end, offset + length, size});
        if (from >= to) continue;
        const auto n = static_cast<std::size_t>(to - from);
        SizeOrFail(old_bytes, n);
        ReadData(journal_fd, extent.at + (from - offset), old_bytes.data(), n);
        if (std::memcmp(data.Bytes(from, n), old_bytes.data(), n) != 0) return true;
        continue;
      }
      for (std::int64_t j = std::max<std::int64_t>(0, (piece.begin - offset + stride - 1) / stride); j < length; ++j) {
        const std::int64_t at = offset + j * stride;
        if (at >= piece.end || at >= size) break;
        std::uint8_t old_byte = 0;
        ReadData(journal_fd, extent.at + j, &old_byte, 1);
        if (*data.Bytes(at, 1) != old_byte) return true;
      }
    }
    return false;
  };
  for (std::size_t i = 0; !after && i < p.pieces.size();) {
    std::size_t end = i;
    while (end < p.pieces.size() && p.pieces[end].write == p.pieces[i].write) ++end;
    std::size_t k = i;
    while (k < end && written_to[k] == p.pieces[k].end) ++k;
    bool stopped = k > i && k < end && written_to[k] == p.pieces[k].begin;
    for (std::size_t j = k + 1; stopped && j < p.pieces.size(); ++j) stopped = written_to[j] == p.pieces[j].begin;
    bool evidence = false;
    for (std::size_t j = i; stopped && !evidence && j < k; ++j) evidence = piece_changed(p.pieces[j]);
    if (stopped && evidence) {
      written_to[k] = p.pieces[k].end;
      break;
    }
    i = end;
  }
  // A saved byte that the file no longer holds must lie in a piece that holds what was written.
  // The places asked for mostly go forward, piece by piece: the next few pieces are looked at
  // before a search of them all.
  std::size_t cursor = 0;
  auto seek = [&](std::int64_t at) {  // the last piece beginning at or before at, false if none
    const std::size_t n = p.pieces.size();
    if (cursor < n && p.pieces[cursor].begin <= at) {
      for (int step = 0; step < 4; ++step) {
        if (cursor + 1 >= n || p.pieces[cursor + 1].begin > at) return true;
        ++cursor;
      }
    }
    auto it = std::upper_bound(p.pieces.begin(), p.pieces.end(), at,
                               [](std::int64_t x, const Piece& piece) { return x < piece.begin; });
    if (it == p.pieces.begin()) return false;
    cursor = static_cast<std::size_t>(it - p.pieces.begin()) - 1;
    return true;
  };
  auto in_written_piece = [&](std::int64_t at) {
    return seek(at) && at < p.pieces[cursor].end && (at < written_to[cursor] || at >= from_of(cursor));
  };
  // Where the written part of the piece holding at ends (at itself when no written piece holds
  // it), and where the next piece after at begins (or the written part of the piece holding it).
  auto written_until = [&](std::int64_t at) -> std::int64_t {
    if (!in_written_piece(at)) return at;
    return at >= from_of(cursor) ? p.pieces[cursor].end : written_to[cursor];
  };
  auto next_piece = [&](std::int64_t at) -> std::int64_t {
    const bool inside = seek(at);
    if (inside && at < from_of(cursor) && from_of(cursor) < p.pieces[cursor].end) return from_of(cursor);
    const std::size_t next = inside ? cursor + 1 : 0;
    return next < p.pieces.size() ? p.pieces[next].begin : INT64_MAX;
  };
  // Behind the least size the change may leave, the file may have been cut and grown again by
  // a recovery cut in its turn, whose write past the end reached the disk only in part: what
  // did not is a hole, read as zeros, which the next recovery fills.
  const auto least = static_cast<std::int64_t>(p.header.least_size);
  auto cut_and_regrown = [&](std::int64_t at, std::uint8_t byte) { return !after && at >= least && byte == 0; };
  std::vector<std::uint8_t> saved;
  const std::int64_t limit = after ? std::min(size, p.final_size) : size;
  for (const SavedExtent& extent : p.extents) {
    const auto stride = static_cast<std::int64_t>(extent.stride);
    const auto offset = static_cast<std::int64_t>(extent.offset);
    const auto length = static_cast<std::int64_t>(extent.length);
    if (stride == 0) {
      // Only the bytes outside the written pieces are compared (those inside may hold what
      // was written, which their checksums have judged): piece by piece, a stretch between
      // written pieces read and compared at once.
      const std::int64_t end = std::min(offset + length, limit);
      for (std::int64_t q = offset; q < end;) {
        const std::int64_t w = written_until(q);
        if (w > q) {
          q = std::min(w, end);
          continue;
        }
        const std::int64_t stretch = std::min({next_piece(q), end, q + std::int64_t{kChunk}});
        const auto n = static_cast<std::size_t>(stretch - q);
        SizeOrFail(saved, n);
        ReadData(journal_fd, extent.at + (q - offset), saved.data(), n);
        const std::uint8_t* bytes = data.Bytes(q, n);
        if (std::memcmp(bytes, saved.data(), n) != 0) {
          for (std::size_t j = 0; j < n; ++j) {
            if (bytes[j] != saved[j] && !cut_and_regrown(q + static_cast<std::int64_t>(j), bytes[j])) return Fit::kForeign;
          }
        }
        q = stretch;
      }
      continue;
    }
    const std::int64_t per_chunk = std::int64_t{kChunk} / stride;
    for (std::int64_t done = 0; done < length;) {
      const std::int64_t n = std::min(per_chunk, length - done);
      SizeOrFail(saved, static_cast<std::size_t>(n));
      ReadData(journal_fd, extent.at + done, saved.data(), static_cast<std::size_t>(n));
      for (std::int64_t k = 0; k < n; ++k) {
        const std::int64_t at = offset + (done + k) * stride;
        if (at >= limit) break;
        const std::uint8_t byte = *data.Bytes(at, 1);
        if (byte != saved[static_cast<std::size_t>(k)] && !in_written_piece(at) && !cut_and_regrown(at, byte)) {
          return Fit::kForeign;
        }
      }
      done += n;
    }
  }
  return Fit::kFits;
}

// Writes each saved range back into the data file and gives it its old size. Each block is
// written once, whole, so that a cut of this very recovery leaves every piece of the change's
// writes either as the change wrote it or as it was before: the next start judges it the same.
void ApplyJournal(int journal_fd, const Parsed& p) {
  std::vector<Extent> extents;
  std::vector<std::int64_t> saved_at;
  for (const SavedExtent& s : p.extents) {
    extents.push_back({static_cast<std::int64_t>(s.offset), static_cast<std::int64_t>(s.length),
                       static_cast<std::int64_t>(s.stride)});
    saved_at.push_back(s.at);
  }
  const auto original = static_cast<std::int64_t>(p.header.original_size);
  ForgetKeptMarks();
  journal::PutBack(journal_fd, extents, saved_at, original,
                   [](std::int64_t offset, const std::uint8_t* data, std::size_t n) { WriteData(Catalogue.fd, offset, data, n); });
  std::int64_t size = 0;
  if (int e = platform::FileSize(Catalogue.fd, size); e != 0) Fail(e);
  // A cut to the size the file has would persist on its own on some disks, as zeros. And the
  // bytes put back are on the disk before the cut: a cut that reached it without them would
  // leave the front of a written piece and no way to tell it from another file's bytes.
  if (size != original) {
    if (int e = platform::FileSync(Catalogue.fd); e != 0) Fail(e);
    if (int e = platform::FileTruncate(Catalogue.fd, original); e != 0) Fail(e);
  }
  if (int e = platform::FileSync(Catalogue.fd); e != 0) Fail(e);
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

// Whether the owner of a journal could have written the data file itself: only then may its
// bytes go into it.
bool OwnerMayWrite(const platform::FileInfo& journal, const platform::FileInfo& data) {
  return platform::UserMayWrite(journal.owner, data);
}

// Says, after the run, what was done with a journal that was not applied.
void Note(const std::string& name, const std::string& what) {
  const std::string line = "tranzyst: " + name + " " + what;
  platform::AddExitNote(line.c_str());
}

// Moves a journal that does not belong to this file out of the way, never applying it, and
// says so on standard error at the end of the run. Where it cannot be moved (a directory the
// user may not write), it stays where it is: it is never applied either way, and the catalogue
// must not be locked away for it.
void SetAside(const std::string& name, const char* why) {
  const std::string head = std::string("nie należy do tego pliku danych (") + why + "); ";
  std::string stale = name + kStaleSuffix;
  int e = 0;
  for (int n = 1;; ++n) {
    platform::FileInfo there;
    e = platform::PathInfo(stale.c_str(), false, there);
    if (e != 0) break;
    stale = name + kStaleSuffix + "." + std::to_string(n);
  }
  if (e == ENOENT) e = platform::FileRename(name.c_str(), stale.c_str());
  if (e != 0) {
    Note(name, head + "nie zastosowano go; nie można go przenieść: " + RefusalText({Refusal::kSystem, e}));
    return;
  }
  if (int d = platform::DirectorySync(stale.c_str()); d != 0) Fail(d);
  Note(name, head + "nie zastosowano go, zachowano jako " + stale);
}

// Removes a journal that has done its work, or says why it stays (it can do no harm: applied
// again, it finds the file as it left it, and any other state it refuses).
void RemoveSpent(const std::string& name) {
  if (int e = platform::FileRemove(name.c_str()); e != 0 && e != ENOENT) {
    if (e != EACCES && e != EPERM && e != EROFS) Fail(e);
    Note(name, "zostaje, bo nie można go usunąć: " + RefusalText({Refusal::kSystem, e}));
    return;
  }
  if (int e = platform::DirectorySync(name.c_str()); e != 0) Fail(e);
}

// The commit record written at the journal's place at: the change's label and the size it left
// the file at. Returns where it ends, with the failure's errno in e.
std::int64_t PutCommit(std::int64_t at, const journal::Label& label, std::int64_t final_size, int& e) {
  JournalWriter out(g_fd, at, 128 + journal::kAgainBytes);
  const bool again = !label.again.empty() && label.again.size() <= journal::kAgainBytes;
  out.Put(again ? kCommitAgainMagic : kCommitMagic, 8);
  out.PutU64Value(static_cast<std::uint64_t>(final_size));
  out.PutU64Value(label.kind);
  out.PutU64Value(label.undone);
  std::uint8_t text[kLabelBytes + 1] = {};
  const std::size_t n = std::min(label.text.size(), kLabelBytes);
  text[0] = static_cast<std::uint8_t>(n);
  std::memcpy(text + 1, label.text.data(), n);
  out.Put(text, sizeof text);
  if (again) {
    const auto length = static_cast<std::uint8_t>(label.again.size());
    out.Put(&length, 1);
    out.Put(label.again.data(), label.again.size());
  }
  out.PutSum();
  out.Flush();
  e = out.failure() ? out.failure().os_error : 0;
  return out.End();
}

// The journal of a delete or of a change made again to redo it (RunAgainToRedo), applied: what
// follows its commit (the cuts of a run that took the change back or brought it back with it)
// cut away, flushed, and moved to the undo's name, whose U then brings the change back. False
// where that fails, the journal as it was or without those cuts: it is then removed as any spent
// journal.
bool KeepAsTakenBack(const std::string& name, const Parsed& parsed) {
  int fd = -1;
  if (platform::FileOpenExisting(name.c_str(), true, false, fd) != 0) return false;
  int e = platform::FileTruncate(fd, parsed.commit_end);
  if (e == 0) e = platform::FileSync(fd);
  const int closed = platform::FileClose(fd);
  if (e == 0) e = closed;
  if (e == 0) e = platform::FileRenameFreeingAway(name.c_str(), UndoPath().c_str());
  if (e != 0) return false;
  if (int d = platform::DirectorySync(name.c_str()); d != 0) Fail(d);
  return true;
}

void RecoverOne(const std::string& name, bool data_file_created) {
  platform::FileInfo found;
  if (int e = platform::PathInfo(name.c_str(), false, found); e != 0) {
    if (e == ENOENT) return;
    if (e != EACCES && e != EPERM) Fail(e);
    Note(name, "pominięto: " + RefusalText({Refusal::kSystem, e}));
    return;
  }
  // A FIFO would hang the start, a link would lead elsewhere: neither is a journal.
  if (!found.regular) return SetAside(name, "to nie jest zwykły plik");
  // A file made anew may reuse the inode of the one the journal was written for.
  if (data_file_created) return SetAside(name, "plik danych utworzono od nowa");
  int fd = -1;
  if (int e = platform::FileOpenExisting(name.c_str(), false, false, fd); e != 0) {
    if (e == ELOOP || e == ENXIO) return SetAside(name, "to nie jest zwykły plik");
    // Another user's file that this one may not read is no journal of its: passed over, never
    // applied. Any other failure may pass; the next start tries again.
    if (e != EACCES && e != EPERM) Fail(e);
    Note(name, "pominięto, bo nie można go odczytać: " + RefusalText({Refusal::kSystem, e}));
    return;
  }
  struct Closer {
    int fd;
    ~Closer() { platform::FileClose(fd); }
  } closer{fd};
  platform::FileInfo journal;
  if (int e = platform::FileInfoOf(fd, journal); e != 0) Fail(e);
  if (!journal.regular) return SetAside(name, "to nie jest zwykły plik");
  platform::FileInfo data;
  if (int e = platform::FileInfoOf(Catalogue.fd, data); e != 0) Fail(e);
  if (!OwnerMayWrite(journal, data)) {
    return SetAside(name, "jego właściciel nie może zapisywać tego pliku danych");
  }
  Parsed parsed;
  if (!ParseJournal(fd, journal.size, parsed)) {
    // An incomplete journal was cut short before the data file was touched: it only goes.
    RemoveSpent(name);
    return;
  }
  const char* why = nullptr;
  if (!parsed.format->identity) {
    // The first format recorded neither the file nor the sizes: they are read from what it
    // saved, clipped to the file, in that version by changes that added one record at most.
    ReachOfExtents(parsed.extents, parsed.header.original_size, ExtentEnds(parsed.extents), parsed.header);
    parsed.header.most_size = std::max(parsed.header.most_size, parsed.header.original_size + kRecordSize);
  } else if (parsed.header.inode != data.inode) {
    // The inode alone: a device number may change from one boot to the next (a subvolume,
    // the order disks are found in), and the journal lies beside the file in its directory.
    why = "zapisany dla innego pliku";
  }
  const auto size = static_cast<std::uint64_t>(data.size);
  if (why == nullptr && (size < parsed.header.least_size || size > parsed.header.most_size)) {
    why = "rozmiar pliku danych nie mógł powstać w przerwanej zmianie";
  }
  if (why == nullptr && parsed.format->pieces &&
      Judge(fd, parsed, Catalogue.fd, data.size, false) == Fit::kForeign) {
    why = "plik danych zawiera dane, których przerwana zmiana nie mogła zostawić";
  }
  if (why != nullptr) return SetAside(name, why);
  ApplyJournal(fd, parsed);
  // A committed delete's journal, or one of a change made again to redo it (a run cut as it kept
  // it, or as it took the change back or brought it back with it), leaves the file as before the
  // change: kept as the undo that brings it back, where it can be.
  if ((DeletedAt(parsed) >= 0 || RunAgainToRedo(parsed)) && KeepAsTakenBack(name, parsed)) return;
  RemoveSpent(name);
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
const std::string& JournalPath() { return g_in_use.empty() ? g_path : g_in_use; }

std::vector<std::string> JournalNames() { return JournalNamesFrom(g_path); }

std::string UndoPath() {
  const std::string suffix = kJournalSuffix;
  std::string base = g_path;
  if (base.size() >= suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0) {
    base.resize(base.size() - suffix.size());
  }
  return base + "-undo";
}

void RecoverJournal(bool data_file_created) {
  CallerScope caller(Caller::kStartUp);
  for (const std::string& name : JournalNames()) RecoverOne(name, data_file_created);
}

JournalOriginals::JournalOriginals() {
  // The saved bytes are found by their record's place in the first extent; a stride there
  // would put other bytes at that place.
  std::int64_t offset = 0, length = 0, at = 0;
  if (!journal::FirstExtent(offset, length, at)) Fail(EINVAL);
  if (int e = platform::FileOpenExisting(JournalPath().c_str(), false, false, fd_); e != 0) Fail(e);
  if (int e = platform::FileSize(fd_, size_); e != 0) Fail(e);
  first_ = at;
  end_ = first_ + length;
  if (end_ > size_) Fail(EINVAL);
  base_ = platform::FileMap(fd_, size_);
}

JournalOriginals::~JournalOriginals() {
  platform::FileUnmap(base_, size_);
  if (fd_ >= 0) platform::FileClose(fd_);
}

const std::uint8_t* JournalOriginals::Mapped(std::int32_t index) const {
  const std::int64_t at = first_ + std::int64_t{index} * kRecordSize - g_first_offset;
  if (base_ == nullptr || at < first_ || at + kRecordSize > end_) return nullptr;
  return base_ + at;
}

const std::uint8_t* JournalOriginals::Record(std::int32_t index) {
  const std::int64_t at = first_ + std::int64_t{index} * kRecordSize - g_first_offset;
  // Not saved: the file was shorter when the change began (cut by another process under a
  // pass that had mapped it), a read past the end.
  if (at < first_ || at + kRecordSize > end_) Fail(100);
  if (base_ != nullptr) return base_ + at;
  AwaitChangeWrites();
  ReadData(fd_, at, one_, kRecordSize);
  return one_;
}



namespace journal {

std::pair<std::int64_t, std::int64_t> SpanOf(const Extent& e) {
  if (e.stride == 0) return {e.offset, e.offset + e.length};
  const std::int64_t first = e.offset - e.offset % e.stride;
  return {first, first + e.length * e.stride};
}

// Puts saved bytes back into the file, block by block in order of place: each block as
// the file holds it, with every saved byte inside it laid over, written once.
void PutBack(int journal_fd, const std::vector<Extent>& extents, const std::vector<std::int64_t>& saved_at,
             std::int64_t target_size, const WriteFn& write) {
  constexpr std::int64_t kBlock = std::int64_t{kBlockRecords} * kRecordSize;
  std::vector<std::pair<std::int64_t, std::size_t>> touches;  // (block, extent)
  for (std::size_t k = 0; k < extents.size(); ++k) {
    const Extent& e = extents[k];
    if (e.length <= 0) continue;
    auto [first, end] = SpanOf(e);
    end = std::min(end, target_size);
    if (first >= end) continue;
    for (std::int64_t b = first / kBlock; b <= (end - 1) / kBlock; ++b) touches.emplace_back(b, k);
  }
  std::stable_sort(touches.begin(), touches.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::int64_t size = 0;
  if (int e = platform::FileSize(Catalogue.fd, size); e != 0) Fail(e);
  std::int64_t journal_size = 0;
  if (int e = platform::FileSize(journal_fd, journal_size); e != 0) Fail(e);
  const FileBytes journal(journal_fd, journal_size);
  std::vector<std::uint8_t> block;
  std::vector<std::uint8_t> saved;
  SizeOrFail(block, static_cast<std::size_t>(kBlock));
  for (std::size_t t = 0; t < touches.size();) {
    const std::int64_t b = touches[t].first;
    const std::int64_t b0 = b * kBlock;
    const std::int64_t b1 = std::min(b0 + kBlock, target_size);
    // A block that saved ranges cover whole needs nothing of what the file holds.
    std::vector<std::pair<std::int64_t, std::int64_t>> covered;
    for (std::size_t u = t; u < touches.size() && touches[u].first == b; ++u) {
      const Extent& e = extents[touches[u].second];
      if (e.stride == 0) covered.emplace_back(std::max(e.offset, b0), std::min(e.offset + e.length, b1));
    }
    std::sort(covered.begin(), covered.end());
    std::int64_t reach = b0;
    for (const auto& c : covered) {
      if (c.first > reach) break;
      reach = std::max(reach, c.second);
    }
    const bool whole = reach >= b1;
    // A block that one saved range covers whole goes back from where the journal holds it.
    if (t + 1 < touches.size() ? touches[t + 1].first != b : true) {
      const Extent& e = extents[touches[t].second];
      if (journal.Mapped() && e.stride == 0 && e.offset <= b0 && e.offset + e.length >= b1) {
        const auto n = static_cast<std::size_t>(b1 - b0);
        const std::uint8_t* bytes = journal.View(saved_at[touches[t].second] + (b0 - e.offset), n, saved);
        journal.Check();
        write(b0, bytes, n);
        ++t;
        continue;
      }
    }
    if (!whole) std::fill(block.begin(), block.end(), 0);
    if (b0 < size && !whole) {
      const auto n = static_cast<std::size_t>(std::min(b1, size) - b0);
      std::size_t done = 0;
      const int e = platform::FileRead(Catalogue.fd, b0, block.data(), n, done);
      if (int number = ReadErrorNumber(e, done, n); number != 0) Fail(number);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (; t < touches.size() && touches[t].first == b; ++t) {
      const std::size_t k = touches[t].second;
      const Extent& e = extents[k];
      const std::int64_t at = saved_at[k];
      auto [first, end] = SpanOf(e);
      ranges.emplace_back(std::max(first, b0), std::min(end, b1));
      if (e.stride == 0) {
        const std::int64_t from = std::max(e.offset, b0);
        const std::int64_t to = std::min({e.offset + e.length, b1});
        if (from < to) {
          journal.Read(at + (from - e.offset), &block[static_cast<std::size_t>(from - b0)],
                       static_cast<std::size_t>(to - from));
        }
      } else {
        const std::int64_t j0 = std::max<std::int64_t>(0, (b0 - e.offset + e.stride - 1) / e.stride);
        std::int64_t j1 = e.length;
        if (e.offset + (j1 - 1) * e.stride >= b1) j1 = (b1 - e.offset + e.stride - 1) / e.stride;
        if (j0 < j1) {
          SizeOrFail(saved, static_cast<std::size_t>(j1 - j0));
          journal.Read(at + j0, saved.data(), saved.size());
          for (std::int64_t j = j0; j < j1; ++j) {
            block[static_cast<std::size_t>(e.offset + j * e.stride - b0)] = saved[static_cast<std::size_t>(j - j0)];
          }
        }
      }
    }
    // One write for the block, from the first saved byte in it to the last: a piece of the
    // change's own writes (which wrote whole blocks) is then put back whole or not at all, so
    // that a recovery cut in its turn leaves each piece as the change wrote it or as before.
    std::int64_t from = INT64_MAX, to = -1;
    for (const auto& r : ranges) {
      if (r.first >= r.second) continue;
      from = std::min(from, r.first);
      to = std::max(to, r.second);
    }
    journal.Check();
    if (from < to) write(from, &block[static_cast<std::size_t>(from - b0)], static_cast<std::size_t>(to - from));
  }
}



bool FirstExtent(std::int64_t& offset, std::int64_t& length, std::int64_t& at) {
  if (g_fd < 0 || !g_first_contiguous) return false;
  offset = g_first_offset;
  length = g_first_length;
  at = g_first_at;
  return true;
}

std::int64_t RoomForPieces(std::int64_t writes_ahead) {
  if (writes_ahead <= 0) return 0;
  // Eight bytes a sector, and a margin for the sectors that writes share and the writes' own
  // fields.
  return writes_ahead / 64 + writes_ahead / 256 + 65536;
}

Failure Begin(const std::vector<Extent>& extents) {
  platform::FileInfo data;
  if (int e = platform::FileInfoOf(Catalogue.fd, data); e != 0) Fail(e);
  const std::int64_t size = data.size;
  std::vector<SavedExtent> saved;
  std::vector<std::uint64_t> requested_ends;
  std::int64_t total = 0;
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
    total += static_cast<std::int64_t>(s.length);
    saved.push_back(s);
    requested_ends.push_back(static_cast<std::uint64_t>(requested_end));
  }
  Header header;
  header.device = data.device;
  header.inode = data.inode;
  header.original_size = static_cast<std::uint64_t>(size);
  header.extent_count = saved.size();
  ReachOfExtents(saved, header.original_size, requested_ends, header);

  // The first free name: what holds one is removed by its name (a link, a FIFO planted there
  // goes, never followed), or, where it cannot be removed, the next name is tried.
  int fd = -1;
  int e = EEXIST;
  for (const std::string& name : JournalNames()) {
    e = platform::FileCreateNew(name.c_str(), fd);
    if (e == EEXIST) {
      const int r = platform::FileRemove(name.c_str());
      if (r == EACCES || r == EPERM || r == EISDIR) continue;
      if (r != 0 && r != ENOENT) return Failed(r);
      e = platform::FileCreateNew(name.c_str(), fd);
    }
    if (e == 0) {
      g_in_use = name;
      break;
    }
    if (e != EEXIST) {
      Failure f = Failed(e);
      f.at_create = true;
      return f;
    }
  }
  if (e != 0) {
    Failure f = Failed(e);
    f.at_create = true;
    return f;
  }
  g_fd = fd;
  g_synced = false;
  g_name_synced = false;
  // A small change needs no large buffer.
  JournalWriter out(fd, 0, static_cast<std::size_t>(std::min<std::int64_t>(kChunk, total + 4096)));
  out.Put(kFormat.magic, 8);
  for (std::size_t i = 0; i < kFormat.field_count; ++i) out.PutU64Value(header.*(kFormat.fields[i]));
  std::vector<std::uint8_t> chunk;
  std::vector<std::uint8_t> region;
  // The saved bytes are read through a mapping of the file: many small extents cost no call
  // each, and the marks of many records no read of the records around them. The mapping of the
  // pass that plans the change serves when it reaches far enough; where the file cannot be
  // mapped, they are read.
  std::int64_t reach = 0;
  for (const SavedExtent& s : saved) {
    if (s.length == 0) continue;
    const Extent extent{static_cast<std::int64_t>(s.offset), static_cast<std::int64_t>(s.length),
                       static_cast<std::int64_t>(s.stride)};
    reach = std::max(reach, std::min(journal::SpanOf(extent).second, size));
  }
  struct Mapping {
    const std::uint8_t* base;
    std::int64_t size;
    ~Mapping() { platform::FileUnmap(base, size); }
  } own{nullptr, size};
  const std::uint8_t* mapped = platform::LiveMappingOf(Catalogue.fd, reach);
  if (mapped == nullptr && reach > 0) mapped = own.base = platform::FileMap(Catalogue.fd, size);
  std::int64_t saved_bytes = 0;
  g_first_contiguous = false;
  // Many short extents lie pages apart: each one's bytes are fetched a few extents ahead, so
  // that their reads from memory wait together.
  constexpr std::size_t kAhead = 8;
  for (std::size_t k = 0; k < saved.size(); ++k) {
    const SavedExtent& s = saved[k];
    if (mapped != nullptr && k + kAhead < saved.size()) {
      const SavedExtent& next = saved[k + kAhead];
      if (next.stride == 0 && next.length > 0 && next.length <= 256 && static_cast<std::int64_t>(next.offset) < reach) {
        __builtin_prefetch(mapped + next.offset);
        __builtin_prefetch(mapped + next.offset + next.length - 1);
      }
    }
    for (ExtentField field : kExtentFields) out.PutU64Value(s.*field);
    if (k == 0 && s.stride == 0) {
      g_first_contiguous = true;
      g_first_offset = static_cast<std::int64_t>(s.offset);
      g_first_length = static_cast<std::int64_t>(s.length);
      g_first_at = out.End();
    }
    const auto stride = static_cast<std::int64_t>(s.stride);
    const auto offset = static_cast<std::int64_t>(s.offset);
    const auto length = static_cast<std::int64_t>(s.length);
    const std::int64_t per_chunk = stride == 0 ? std::int64_t{kChunk} : std::int64_t{kChunk} / stride;
    // The marks of many records, where the pass that planned the change kept them as it read
    // them: no second pass over the file for them.
    const bool marks = stride == kRecordSize && offset % kRecordSize == static_cast<std::int64_t>(offsetof(TransistorRecord, Mark));
    for (std::int64_t done = 0; done < length && !out.failure();) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(per_chunk, length - done));
      const std::uint8_t* kept = nullptr;
      if (marks && offset / kRecordSize + done + static_cast<std::int64_t>(n) <= INT32_MAX) {
        kept = KeptMarksOf(static_cast<std::int32_t>(offset / kRecordSize + done), static_cast<std::int32_t>(n));
      }
      if (kept != nullptr) {
        out.Put(kept, n);
      } else if (stride == 0 && mapped != nullptr) {
        // Straight from the page cache into the journal: no copy of ours between.
        out.Put(mapped + offset + done, n);
      } else {
        SizeOrFail(chunk, n);
        if (stride == 0) {
          ReadData(Catalogue.fd, offset + done, chunk.data(), n);
        } else if (mapped != nullptr) {
          const std::uint8_t* from = mapped + offset + done * stride;
          for (std::size_t i = 0; i < n; ++i) chunk[i] = from[i * static_cast<std::size_t>(stride)];
        } else {
          SizeOrFail(region, (n - 1) * static_cast<std::size_t>(stride) + 1);
          ReadData(Catalogue.fd, offset + done * stride, region.data(), region.size());
          for (std::size_t i = 0; i < n; ++i) chunk[i] = region[i * static_cast<std::size_t>(stride)];
        }
        out.Put(chunk.data(), n);
      }
      done += static_cast<std::int64_t>(n);
      saved_bytes += static_cast<std::int64_t>(n);
      TellJournalWatcher(saved_bytes);
    }
  }
  // Zeros read from a file cut by another process meanwhile are no saved bytes.
  if (mapped != nullptr && platform::MappedReadFaulted()) Fail(100);
  out.PutSum();
  out.Put(kFormat.end_magic, 8, false);
  out.Flush();
  g_end = out.End();
  g_room_end = 0;
  return out.failure();
}

Failure Flush() {
  if (g_synced) return {};
  if (int s = platform::FileSync(g_fd); s != 0) return Failed(s);
  // The journal's name must be on disk before the first change; once is enough.
  if (!g_name_synced) {
    if (int d = platform::DirectorySync(g_in_use.c_str()); d != 0) return Failed(d);
    g_name_synced = true;
  }
  g_synced = true;
  return {};
}

std::vector<std::uint64_t> SumPieces(const std::vector<std::int64_t>& offsets, const std::vector<std::int64_t>& lengths,
                                     const std::vector<const std::uint8_t*>& data) {
  // Where each write's pieces begin in the list.
  std::vector<std::size_t> firsts(offsets.size() + 1, 0);
  std::int64_t bytes = 0;
  for (std::size_t w = 0; w < offsets.size(); ++w) {
    const std::int64_t first = offsets[w] / kSectorBytes, last = (offsets[w] + lengths[w] - 1) / kSectorBytes;
    firsts[w + 1] = firsts[w] + (lengths[w] > 0 ? static_cast<std::size_t>(last - first + 1) : 0);
    bytes += lengths[w];
  }
  std::vector<std::uint64_t> sums(firsts.back());
  // The pieces [from, to) of the list, on one thread.
  auto sum = [&](std::size_t from, std::size_t to) {
    std::size_t w = static_cast<std::size_t>(std::upper_bound(firsts.begin(), firsts.end(), from) - firsts.begin()) - 1;
    for (std::size_t k = from; k < to; ++k) {
      while (k >= firsts[w + 1]) ++w;
      const std::int64_t end = offsets[w] + lengths[w];
      const std::int64_t sector = offsets[w] / kSectorBytes + static_cast<std::int64_t>(k - firsts[w]);
      const std::int64_t begin = std::max(offsets[w], sector * kSectorBytes);
      const std::int64_t stop = std::min(end, (sector + 1) * kSectorBytes);
      sums[k] = PieceSum(data[w] + (begin - offsets[w]), static_cast<std::size_t>(stop - begin));
    }
  };
  // A thread for every megabyte or so, up to all the helpers.
  constexpr std::int64_t kBytesAPart = std::int64_t{1} << 20;
  const auto parts = static_cast<std::int32_t>(std::min<std::int64_t>(platform::PartsAtOnce(), bytes / kBytesAPart + 1));
  const std::size_t n = sums.size();
  platform::ForEachPart(parts, [&](std::int32_t part) {
    sum(n * static_cast<std::size_t>(part) / static_cast<std::size_t>(parts),
        n * static_cast<std::size_t>(part + 1) / static_cast<std::size_t>(parts));
  });
  return sums;
}

Pieces MakePieces(const std::vector<std::int64_t>& offsets, const std::vector<std::int64_t>& lengths,
                  const std::vector<std::uint64_t>& sums, std::int64_t asked, std::int64_t to_come) {
  Pieces record;
  std::vector<std::uint8_t>& bytes = record.bytes;
  SizeOrFail(bytes, 8 + 8 + 16 * offsets.size() + 8 * sums.size() + 8);
  std::uint8_t* out = bytes.data();
  std::memcpy(out, kWritesMagic, 8);
  PutU64(out + 8, offsets.size());
  std::size_t at = 16, piece = 0;
  for (std::size_t w = 0; w < offsets.size(); ++w) {
    PutU64(out + at, static_cast<std::uint64_t>(offsets[w]));
    PutU64(out + at + 8, static_cast<std::uint64_t>(lengths[w]));
    at += 16;
    ForEachPiece(offsets[w], lengths[w], [&](std::int64_t, std::int64_t) {
      PutU64(out + at, sums.at(piece++));
      at += 8;
    });
  }
  // The checksum of the record's bytes before it, as the journal's writer makes it.
  PutU64(out + at, XXH3_64bits(out, at));
  bytes.resize(at + 8);
  if (to_come > 0 && asked > 0) {
    // Room for the records of what may follow, as this one measures them, with a quarter more:
    // written and flushed with it. Too little only leaves the last records to grow the file.
    const auto size = static_cast<std::int64_t>(bytes.size());
    record.room = std::min(RoomForPieces(to_come), size * (to_come / asked + 1) * 5 / 4 + 4096);
  }
  return record;
}

Failure WritePieces(const Pieces& record) {
  const auto size = static_cast<std::int64_t>(record.bytes.size());
  std::size_t done = 0;
  int e = platform::FileWrite(g_fd, g_end, record.bytes.data(), record.bytes.size(), done);
  if (int number = WriteErrorNumber(e, done, record.bytes.size()); number != 0) return {e != 0 ? e : ENOSPC, number};
  // Zeros behind it end what is read of the records.
  static std::uint8_t zeros[std::size_t{1} << 20];  // never written: zero pages
  std::int64_t at = g_end + size;
  for (std::int64_t left = record.room; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof zeros));
    e = platform::FileWrite(g_fd, at, zeros, n, done);
    if (int number = WriteErrorNumber(e, done, n); number != 0) return {e != 0 ? e : ENOSPC, number};
    left -= static_cast<std::int64_t>(n);
    at += static_cast<std::int64_t>(n);
  }
  // The disk takes a large record's bytes at once: its flush then waits for little more.
  if (at - g_end >= static_cast<std::int64_t>(kWritebackBytes)) platform::FileStartWriteback(g_fd, g_end, at - g_end);
  g_room_end = std::max(g_room_end, at);
  g_end += size;
  g_synced = false;
  return Flush();
}

Failure AppendWrites(const std::vector<std::int64_t>& offsets, const std::vector<std::int64_t>& lengths,
                     const std::vector<std::uint64_t>& sums, std::int64_t asked, std::int64_t to_come) {
  return WritePieces(MakePieces(offsets, lengths, sums, asked, to_come));
}

void RecordCut(std::int64_t cut, const std::uint8_t* write_data, std::int64_t write_offset) {
  const std::int64_t begin = std::max(write_offset, cut / kSectorBytes * kSectorBytes);
  if (g_fd < 0 || cut <= begin) return;
  JournalWriter out(g_fd, g_end, 64);
  out.Put(kCutMagic, 8);
  out.PutU64Value(static_cast<std::uint64_t>(cut));
  out.PutU64Value(PieceSum(write_data + (begin - write_offset), static_cast<std::size_t>(cut - begin)));
  out.PutSum();
  out.Flush();
  if (!out.failure()) {
    g_end = out.End();
    platform::FileSync(g_fd);
  }
}

namespace {

// The journal in use, its commit written (e: how that went), closed and kept as the undo, or
// removed (keep_undo false, or the undo could not be kept).
Failure KeepInUse(int e, bool keep_undo) {
  // Without its commit the undo is refused; the change itself is on disk already.
  const int closed = platform::FileClose(g_fd);
  g_fd = -1;
  const std::string name = std::exchange(g_in_use, std::string());
  g_first_contiguous = false;
  if (e == 0) e = closed;
  if (keep_undo && e == 0) e = platform::FileRenameFreeingAway(name.c_str(), UndoPath().c_str());
  if (!keep_undo || e != 0) {
    // Left under its name, a journal would roll a finished change back at the next start.
    if (int r = platform::FileRemove(name.c_str()); r != 0 && r != ENOENT) return Failed(r);
    if (keep_undo) {
      if (int r = DropUndo(); r != 0) return Failed(r);
    }
  }
  if (int d = platform::DirectorySync(name.c_str()); d != 0) return Failed(d);
  // The undo could not be kept for want of rights or room, or a directory stands in its place;
  // any other failure is the change's.
  if (e != 0 && e != EACCES && e != EPERM && e != ENOSPC && e != EDQUOT && e != EROFS && e != EISDIR) return Failed(e);
  return {};
}

}  // namespace

Failure Keep(const Label& label, std::int64_t final_size, bool keep_undo) {
  int e = 0;
  const std::int64_t end = PutCommit(g_end, label, final_size, e);
  // What is left of the room for the records goes: the undo holds no zeros behind its commit.
  if (e == 0 && g_room_end > end) e = platform::FileTruncate(g_fd, end);
  g_room_end = 0;
  return KeepInUse(e, keep_undo);
}

Failure Revive(Undo& undo) {
  if (g_fd >= 0 || undo.fd < 0) return Failed(EINVAL);
  Failure nothing_done = Failed(EACCES);
  nothing_done.at_create = true;
  // Opened for writing first, as the file judged (not what took its name meanwhile): an undo
  // this user may not write stays as it is.
  int fd = -1;
  if (platform::FileOpenExisting(UndoPath().c_str(), true, false, fd) != 0) return nothing_done;
  platform::FileInfo judged, opened;
  if (platform::FileInfoOf(undo.fd, judged) != 0 || platform::FileInfoOf(fd, opened) != 0 ||
      judged.device != opened.device || judged.inode != opened.inode) {
    platform::FileClose(fd);
    return nothing_done;
  }
  // The first free name, as a change takes it: what holds one is removed by its name, or, where
  // it cannot be, the next name is tried.
  std::string name;
  for (const std::string& candidate : JournalNames()) {
    platform::FileInfo there;
    const int e = platform::PathInfo(candidate.c_str(), false, there);
    if (e == 0) {
      const int r = platform::FileRemove(candidate.c_str());
      if (r == EACCES || r == EPERM || r == EISDIR) continue;
      if (r != 0 && r != ENOENT) {
        platform::FileClose(fd);
        return Failed(r);
      }
    } else if (e != ENOENT) {
      platform::FileClose(fd);
      return Failed(e);
    }
    name = candidate;
    break;
  }
  if (name.empty() || platform::FileRename(UndoPath().c_str(), name.c_str()) != 0) {
    platform::FileClose(fd);
    return nothing_done;
  }
  g_fd = fd;
  g_in_use = name;
  // A cut is recorded behind the commit.
  std::int64_t size = 0;
  if (int e = platform::FileSize(fd, size); e != 0) return Failed(e);
  g_end = size;
  g_room_end = 0;
  g_first_contiguous = false;
  if (int d = platform::DirectorySync(name.c_str()); d != 0) return Failed(d);
  g_synced = true;
  g_name_synced = true;
  return {};
}

Failure KeepRevived() {
  // Nothing was written to it: the name alone changes back.
  return KeepInUse(0, true);
}

Failure Discard() {
  if (g_fd >= 0) platform::FileClose(g_fd);
  g_fd = -1;
  g_room_end = 0;
  const std::string name = std::exchange(g_in_use, std::string());
  g_first_contiguous = false;
  if (name.empty()) return {};
  if (int r = platform::FileRemove(name.c_str()); r != 0 && r != ENOENT) return Failed(r);
  return {};
}

int DropUndo() {
  const int e = platform::FileRemoveFreeingAway(UndoPath().c_str());
  // An undo that this user may not remove stays, and so does a directory in its place: judged
  // by content (a regular file only), neither can do harm.
  return e == ENOENT || e == EACCES || e == EPERM || e == EROFS || e == EISDIR ? 0 : e;
}

// The reads of an undo's judging that may go on beside the caller: the checksum of its saved
// bytes, and the pieces of its writes in the file.
struct UndoJudging {
  Parsed parsed;
  std::int64_t size = 0;  // the data file's when read
  bool plausible = false;  // the file is the one the change was made on, at the size it left
  bool body_deferred = false;
  std::uint64_t body_found = 0;
  bool held_made = false;
  std::vector<std::uint8_t> held;
  std::int64_t deleted_at = -1;  // a delete's undo (DeletedAt)
  std::thread body;
  std::thread pieces;
  void Wait() {
    if (body.joinable()) body.join();
    if (pieces.joinable()) pieces.join();
  }
  ~UndoJudging() { Wait(); }
};

// Runs work on a thread of its own, or here where no thread can be had. The thread leaves the
// terminal's signals to the thread that waits for input.
template <typename Work>
void Beside(std::thread& thread, Work work) {
  try {
    const platform::SignalsBlocked blocked;
    thread = std::thread(work);
  } catch (const std::exception&) {
    work();
  }
}

// Whether every extent lies inside the file as it was when they were saved, as journal::Begin
// writes them. The fields of a body whose checksum is still being made plan the undo's own
// journal before the checksum is known: fields no writer leaves make it as damaged as a wrong
// checksum would.
bool ExtentsWithin(const Parsed& p) {
  const std::uint64_t size = p.header.original_size;
  if (size > static_cast<std::uint64_t>(INT64_MAX / 2)) return false;
  for (const SavedExtent& s : p.extents) {
    if (s.length == 0) {
      if (s.offset > size) return false;
      continue;
    }
    if (s.offset >= size) return false;
    const std::uint64_t room = size - s.offset;
    if (s.stride == 0 ? s.length > room : s.length - 1 > (room - 1) / s.stride) return false;
  }
  return true;
}

Undo ReadUndo() {
  Undo undo;
  int fd = -1;
  if (platform::FileOpenExisting(UndoPath().c_str(), false, false, fd) != 0) return undo;
  // Until the undo is handed over, what it holds is let go of on every way out, a failure
  // that ends the operation included.
  struct Holder {
    Undo& undo;
    int fd;
    bool handed = false;
    ~Holder() {
      if (handed) return;
      // What reads the mapping beside ends before it goes.
      if (undo.judging) undo.judging->Wait();
      platform::FileUnmap(undo.map, undo.map_size);
      undo.map = nullptr;
      platform::FileClose(fd);
    }
  } holder{undo, fd};
  platform::FileInfo info, data;
  auto judging = std::make_shared<UndoJudging>();
  Parsed& parsed = judging->parsed;
  const bool usable = platform::FileInfoOf(fd, info) == 0 && info.regular &&
                      platform::FileInfoOf(Catalogue.fd, data) == 0 && OwnerMayWrite(info, data);
  if (usable) {
    undo.map = platform::FileMap(fd, info.size);
    undo.map_size = info.size;
  }
  bool defer_body = undo.map != nullptr;
  if (!usable || !ParseJournal(fd, info.size, parsed, defer_body) || !parsed.format->pieces || !parsed.committed ||
      !ExtentsWithin(parsed)) {
    return Undo{};
  }
  undo.fd = fd;
  undo.label = parsed.label;
  undo.original_size = static_cast<std::int64_t>(parsed.header.original_size);
  undo.final_size = parsed.final_size;
  for (const SavedExtent& s : parsed.extents) {
    undo.extents.push_back({static_cast<std::int64_t>(s.offset), static_cast<std::int64_t>(s.length),
                            static_cast<std::int64_t>(s.stride)});
    undo.saved_at.push_back(s.at);
  }
  judging->size = data.size;
  // A delete's undo finds the file as the delete left it, or taken back by the undo itself.
  judging->deleted_at = DeletedAt(parsed);
  undo.run_again = RunAgainToRedo(parsed);
  const bool taken_back = judging->deleted_at >= 0 && data.size == undo.original_size;
  undo.taken_back = taken_back;
  judging->plausible = parsed.header.inode == data.inode &&
                       data.size == (taken_back ? undo.original_size : parsed.final_size);
  judging->body_deferred = defer_body;
  UndoJudging* j = judging.get();
  undo.judging = std::move(judging);
  if (defer_body) {
    const std::uint8_t* journal = undo.map;
    Beside(j->body, [j, journal] { j->body_found = XXH3_64bits(journal, static_cast<std::size_t>(j->parsed.body_end)); });
  }
  // A delete's undo, which no journal's writing may hide, has its pieces judged by the helpers
  // (JudgeUndo) while the body's checksum is made beside.
  const std::uint8_t* file = j->plausible && j->deleted_at < 0 ? platform::LiveMappingOf(Catalogue.fd, data.size) : nullptr;
  if (file != nullptr) {
    SizeOrFail(j->held, parsed.pieces.size());
    j->held_made = true;
    Beside(j->pieces, [j, file] { PiecesHeld(j->parsed, file, j->size, j->held); });
  }
  undo.state = UndoState::kJudging;
  // A file the undo cannot fit is told at once (or a damaged undo).
  if (!j->plausible) JudgeUndo(undo);
  holder.handed = true;
  return undo;
}

namespace {

// Whether the file holds every byte the undo saved, nothing as its change wrote it: judged as a
// change that wrote nothing and left the file at its old size. Compared through both mappings,
// by the helpers too, where it can be.
bool HoldsEverySaved(const Undo& undo, UndoJudging& j) {
  const std::uint8_t* file = platform::LiveMappingOf(Catalogue.fd, j.size);
  if (file != nullptr && undo.map != nullptr) {
    bool same = true;
    for (const SavedExtent& e : j.parsed.extents) {
      if (!same) break;
      if (e.stride == 0) {
        same = SameInParts(file + e.offset, undo.map + e.at, static_cast<std::size_t>(e.length));
        continue;
      }
      for (std::uint64_t k = 0; same && k < e.length; ++k) same = file[e.offset + k * e.stride] == undo.map[e.at + k];
    }
    if (platform::MappedReadFaulted()) Fail(100);
    return same;
  }
  std::vector<Piece> pieces = std::exchange(j.parsed.pieces, {});
  const std::int64_t final_size = std::exchange(j.parsed.final_size, undo.original_size);
  const bool fits = Judge(undo.fd, j.parsed, Catalogue.fd, j.size, true) == Fit::kFits;
  j.parsed.pieces = std::move(pieces);
  j.parsed.final_size = final_size;
  return fits;
}

}  // namespace

UndoState JudgeUndo(Undo& undo) {
  if (undo.state != UndoState::kJudging) return undo.state;
  UndoJudging& j = *undo.judging;
  const std::uint8_t* file = j.plausible && j.deleted_at >= 0 ? platform::LiveMappingOf(Catalogue.fd, j.size) : nullptr;
  if (file != nullptr && !undo.taken_back) {
    SizeOrFail(j.held, j.parsed.pieces.size());
    j.held_made = true;
    const Parsed& p = j.parsed;
    AllInParts(p.pieces.size(), [&](std::size_t i) {
      const Piece& piece = p.pieces[i];
      if (piece.end <= j.size) {
        j.held[i] = PieceSum(file + piece.begin, static_cast<std::size_t>(piece.end - piece.begin)) == piece.sum ? 1 : 0;
      }
      return true;
    });
  }
  // Taken back: whether its saved bytes bring the delete back as journalled, and whether the file
  // holds them all (compared through both mappings by the helpers where it can).
  bool moved_back = true;
  bool holds_saved = false;
  if (undo.taken_back && j.plausible) {
    moved_back = PiecesAreSavedMovedBack(j.parsed, j.deleted_at, undo.map, undo.fd);
    holds_saved = moved_back && HoldsEverySaved(undo, j);
  }
  j.Wait();
  // Zeros read in place of a cut undo are no saved bytes: the run ends as at any such read.
  if (j.body_deferred && platform::MappedReadFaulted()) Fail(100);
  if (j.body_deferred && j.body_found != j.parsed.body_sum) {
    undo.state = UndoState::kNone;
  } else if (!moved_back) {
    // Its saved bytes would not bring the delete back as journalled: no undo to use.
    undo.state = UndoState::kNone;
  } else if (undo.taken_back) {
    undo.state = holds_saved ? UndoState::kFits : UndoState::kChanged;
  } else {
    bool fits = j.plausible && Judge(undo.fd, j.parsed, Catalogue.fd, j.size, true,
                                     j.held_made ? &j.held : nullptr) == Fit::kFits;
    // A sort taken back by this very undo: the file holds every byte it saved.
    if (!fits && undo.run_again && j.plausible) {
      fits = HoldsEverySaved(undo, j);
      undo.taken_back = fits;
    }
    undo.state = fits ? UndoState::kFits : UndoState::kChanged;
  }
  return undo.state;
}

void CloseUndo(Undo& undo) {
  // Nothing of it may be read once it is let go of.
  if (undo.judging) undo.judging->Wait();
  undo.judging.reset();
  platform::FileUnmap(undo.map, undo.map_size);
  undo.map = nullptr;
  if (undo.fd >= 0) platform::FileClose(undo.fd);
  undo.fd = -1;
}

void ReadUndoBytes(const Undo& undo, std::int64_t at, std::uint8_t* out, std::size_t n) {
  ReadData(undo.fd, at, out, n);
}

std::int64_t DeletedRecordAt(const Undo& undo) { return undo.judging ? undo.judging->deleted_at : -1; }

std::int64_t DeleteWroteAt(const Undo& undo, std::int64_t offset) {
  return undo.saved_at.front() + (offset - DeletedRecordAt(undo)) + kRecordSize;
}

bool HoldsSavedMovedBack(const Undo& undo) {
  const std::int64_t at = DeletedRecordAt(undo);
  const std::int64_t length = undo.final_size - at;
  if (at < 0 || length == 0) return at >= 0;
  const std::int64_t from = DeleteWroteAt(undo, at);
  if (undo.map == nullptr || from + length > undo.map_size) return false;
  const std::uint8_t* file = platform::LiveMappingOf(Catalogue.fd, undo.final_size);
  if (file == nullptr) return false;
  const bool same = SameInParts(file + at, undo.map + from, static_cast<std::size_t>(length));
  CheckMappedReads();
  return same;
}

void RecordRevivedCut(const Undo& undo, std::int64_t cut, bool back, const WrittenFn& written) {
  if (g_fd < 0 || !undo.judging) return;
  const std::vector<Piece>& pieces = undo.judging->parsed.pieces;
  auto it = std::upper_bound(pieces.begin(), pieces.end(), cut,
                             [](std::int64_t x, const Piece& piece) { return x < piece.begin; });
  if (it == pieces.begin()) return;
  const Piece& piece = *std::prev(it);
  if (cut <= piece.begin || cut >= piece.end) return;  // no piece holds two states
  const std::int64_t from = back ? cut : piece.begin;
  const auto n = static_cast<std::size_t>((back ? piece.end : cut) - from);
  JournalWriter out(g_fd, g_end, 64);
  out.Put(back ? kBackCutMagic : kCutMagic, 8);
  out.PutU64Value(static_cast<std::uint64_t>(cut));
  out.PutU64Value(PieceSum(written(from, n), n));
  out.PutSum();
  out.Flush();
  if (!out.failure()) {
    g_end = out.End();
    platform::FileSync(g_fd);
  }
}

}  // namespace journal
}  // namespace store
