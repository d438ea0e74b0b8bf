#include "order/sort.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "order/parts.h"
#include "store/catalogue.h"
#include "store/change.h"
#include "store/journal.h"
#include "view/table.h"

namespace order {
namespace {

using store::Field;
using store::TransistorRecord;

// The stored positions that take part in a text key: all but the field's last.
std::size_t KeySize(Field column) { return static_cast<std::size_t>(store::TextCapacity(column) - 1); }

}  // namespace


bool KeyBelow(Field column, const TransistorRecord& j, const TransistorRecord& smallest) {
  if (store::IsTextField(column)) {
    const auto* a = reinterpret_cast<const std::uint8_t*>(&j) + store::TextOffset(column);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&smallest) + store::TextOffset(column);
    return std::memcmp(a, b, KeySize(column)) < 0;
  }
  if (store::Layout(column).kind == store::FieldKind::kVoltage) return j.Voltage() < smallest.Voltage();
  return store::RealOf(j, column)->Decode() < store::RealOf(smallest, column)->Decode();
}

namespace {

// Order-preserving integer of a Real6: zero whatever the other bytes when the exponent is 0,
// otherwise the exponent and fraction as one magnitude with the sign in front.
std::int64_t RealOrder(const std::uint8_t* r) {
  if (r[0] == 0) return 0;
  std::int64_t magnitude = (std::int64_t{r[0]} << 39) | std::int64_t{r[1]} | (std::int64_t{r[2]} << 8) |
                           (std::int64_t{r[3]} << 16) | (std::int64_t{r[4]} << 24) |
                           (std::int64_t{r[5] & 0x7F} << 32);
  return (r[5] & 0x80) ? -magnitude : magnitude;
}

// Keys as unsigned 64-bit orders: the first eight stored positions of a text, big-endian, or
// the number. Only a text of nine compared positions needs a ninth byte beside the order.
struct TextOrderKey {
  std::size_t offset, size;
  bool Ninth() const { return size > 8; }
  std::uint64_t Order(const std::uint8_t* r) const {
    std::uint64_t order = 0;
    for (std::size_t k = 0; k < 8; ++k) order = (order << 8) | (k < size ? r[offset + k] : 0);
    return order;
  }
  std::uint8_t NinthByte(const std::uint8_t* r) const { return r[offset + 8]; }
};
struct VoltageKey {
  bool Ninth() const { return false; }
  std::uint64_t Order(const std::uint8_t* r) const {
    constexpr std::size_t kAt = offsetof(TransistorRecord, VoltageBytes);
    return r[kAt] | (r[kAt + 1] << 8);
  }
  std::uint8_t NinthByte(const std::uint8_t*) const { return 0; }
};
struct RealKey {
  std::size_t offset;
  bool Ninth() const { return false; }
  std::uint64_t Order(const std::uint8_t* r) const {
    return static_cast<std::uint64_t>(RealOrder(r + offset)) ^ (std::uint64_t{1} << 63);
  }
  std::uint8_t NinthByte(const std::uint8_t*) const { return 0; }
};

// One record in the sort of the keys: its key's order in two halves and its index. Twelve
// bytes, so that the three arrays of the replay fit in the same memory afterwards.
struct KeyEntry {
  std::uint32_t high, low, index;
};
static_assert(sizeof(KeyEntry) == 12 && alignof(KeyEntry) == alignof(std::uint32_t));
constexpr std::uint32_t kGroupStart = 0x80000000u;  // record indices stay below it

// Byte `byte` of an entry's order, 7 the most significant.
unsigned Digit(const KeyEntry& e, int byte) {
  return (byte >= 4 ? e.high >> (8 * (byte - 4)) : e.low >> (8 * byte)) & 0xFFu;
}

// The AND and the OR of the orders of some entries: the bytes they all share. Those of runs of
// entries add up to those of them all.
struct SharedBytes {
  std::uint32_t and_high = ~0u, or_high = 0, and_low = ~0u, or_low = 0;

  void Add(const SharedBytes& other) {
    and_high &= other.and_high;
    or_high |= other.or_high;
    and_low &= other.and_low;
    or_low |= other.or_low;
  }
  // The byte to sort by next should all the entries share byte `byte`: the highest below it
  // that not all of them share (-1: none).
  int NextBelow(int byte) const {
    const KeyEntry differ{and_high ^ or_high, and_low ^ or_low, 0};
    int next = byte - 1;
    while (next >= 0 && Digit(differ, next) == 0) --next;
    return next;
  }
};

// Adds the entries of [first, last) to count, by byte `byte` of their order, and to shared.
void AddDigits(const KeyEntry* first, const KeyEntry* last, int byte, std::size_t (&count)[256], SharedBytes& shared) {
  SharedBytes own = shared;  // in registers while the loop runs
  for (const KeyEntry* p = first; p < last; ++p) {
    ++count[Digit(*p, byte)];
    own.and_high &= p->high;
    own.or_high |= p->high;
    own.and_low &= p->low;
    own.or_low |= p->low;
  }
  shared = own;
}

// Counts the entries of [first, last) by byte `byte` of their order; returns the byte to sort
// them by next should all of them share this one: the highest below it that not all of them
// share (-1: none), so that the bytes they all share cost no count of their own.
int CountDigits(const KeyEntry* first, const KeyEntry* last, int byte, std::size_t (&count)[256]) {
  SharedBytes shared;
  AddDigits(first, last, byte, count, shared);
  return shared.NextBelow(byte);
}

// Moves each entry of [first, first + total) straight into its bucket of `digit` (the
// American flag sort), count[d] entries to bucket d; end[d] is left at the end of bucket d.
template <typename DigitOf>
void Distribute(KeyEntry* first, const std::size_t (&count)[256], std::size_t (&end)[256], const DigitOf& digit) {
  std::size_t next[256];
  std::size_t at = 0;
  for (unsigned d = 0; d < 256; ++d) {
    next[d] = at;
    at += count[d];
    end[d] = at;
  }
  for (unsigned d = 0; d < 256; ++d) {
    while (next[d] < end[d]) {
      KeyEntry e = first[next[d]];
      for (unsigned to = digit(e); to != d; to = digit(e)) std::swap(e, first[next[to]++]);
      first[next[d]++] = e;
    }
  }
}

// Distribute made by the parts together (count[d] entries of [first, ...) to bucket d, end[d]
// left at the end of bucket d), in rounds. In a round each part has a stripe of what is left
// of every bucket and moves the entries of its stripes into its own stripes of their buckets,
// as Distribute does, until the stripe an entry belongs in is full: the entry is then left
// where it lies. The stripes touch no two parts at once. After the round, each bucket gathers
// the entries that are its own at its front, and what is left is the rest behind them. Once
// little is left, one last round here, a stripe a bucket, leaves nothing.
template <typename DigitOf>
void DistributeInParts(KeyEntry* first, const std::size_t (&count)[256], std::size_t (&end)[256], const DigitOf& digit,
                       std::int32_t parts) {
  using Bounds = std::array<std::size_t, 256>;
  Bounds head{}, tail{};  // what is left of each bucket: [head, tail)
  std::size_t total = 0;
  for (unsigned d = 0; d < 256; ++d) {
    head[d] = total;
    total += count[d];
    tail[d] = end[d] = total;
  }
  std::array<Bounds, kMostParts> from{}, to{}, placed{};
  parts = std::clamp<std::int32_t>(parts, 1, kMostParts);
  for (int round = 0;; ++round) {
    std::size_t left = 0;
    for (unsigned d = 0; d < 256; ++d) left += tail[d] - head[d];
    if (left == 0) return;
    const std::int32_t p = left < total / 64 || left < 65536 || round >= 4 ? 1 : parts;
    for (std::int32_t t = 0; t < p; ++t) {
      for (unsigned d = 0; d < 256; ++d) {
        const std::size_t length = tail[d] - head[d];
        from[t][d] = head[d] + length * static_cast<std::size_t>(t) / static_cast<std::size_t>(p);
        to[t][d] = head[d] + length * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(p);
      }
    }
    auto permute = [&](std::int32_t t) {
      Bounds& next = placed[t];  // in each stripe: [from, next) its own, [next, h) left
      next = from[t];
      const Bounds& stop = to[t];
      for (unsigned d = 0; d < 256; ++d) {
        for (std::size_t h = next[d]; h < stop[d];) {
          KeyEntry e = first[h];
          unsigned k = digit(e);
          while (k != d && next[k] < stop[k]) {
            std::swap(e, first[next[k]++]);
            k = digit(e);
          }
          if (k == d) {
            first[h++] = first[next[d]];
            first[next[d]++] = e;
          } else {
            first[h++] = e;
          }
        }
      }
    };
    // Each bucket's own entries to its front: as many places of its front hold others as
    // places behind it hold its own.
    auto gather = [&](unsigned d) {
      std::size_t own = 0;
      for (std::int32_t t = 0; t < p; ++t) own += placed[t][d] - from[t][d];
      const std::size_t front_end = head[d] + own;
      std::size_t l = head[d], r = front_end;
      for (;;) {
        while (l < front_end && digit(first[l]) == d) ++l;
        while (r < tail[d] && digit(first[r]) != d) ++r;
        if (l >= front_end || r >= tail[d]) break;
        std::swap(first[l++], first[r++]);
      }
      head[d] = front_end;
    };
    ForEachPart(p, permute);
    ForEachPart(p, [&](std::int32_t t) {
      for (unsigned d = static_cast<unsigned>(t); d < 256; d += static_cast<unsigned>(p)) gather(d);
    });
  }
}

// Marks the first entry of each key in [first, last), sorted by `less` and holding every entry
// of its keys.
template <typename Less>
void MarkKeyStarts(KeyEntry* first, KeyEntry* last, const Less& less) {
  first->index |= kGroupStart;
  for (KeyEntry* p = first + 1; p < last; ++p) {
    if (less(p[-1], *p)) p->index |= kGroupStart;
  }
}

// Sorts [first, last) by `less`, which orders by the 64-bit order first and, where `ties`, by
// the ninth key byte (`ninth`) after it: in place, a byte of the order at a time from `byte`
// down (the bytes that all entries share cost one count together), then one more counting
// pass over the ninth byte, and runs of a few by comparisons (a pass costs its 256 buckets
// however few the entries: below about 16 the comparisons cost less). Entries left side by
// side with equal keys stay in any order (the replay orders each key's records by their
// positions); the first entry of each key is marked (kGroupStart) as its run is done, so that
// no pass of its own reads the entries (and the ninth bytes, at random) again. The range holds
// every entry of its keys. About twice as fast as comparisons alone on a large catalogue, and
// no memory beside the entries.
template <typename Less, typename NinthOf>
void RadixSort(KeyEntry* first, KeyEntry* last, int byte, bool ties, const Less& less, const NinthOf& ninth) {
  constexpr std::size_t kSmall = 16;
  for (;;) {
    const auto size = static_cast<std::size_t>(last - first);
    if (byte < 0 && !ties) {  // one order throughout, and nothing else to compare: one key
      first->index |= kGroupStart;
      return;
    }
    if (size <= kSmall) {
      std::sort(first, last, less);
      MarkKeyStarts(first, last, less);
      return;
    }
    std::size_t count[256] = {};
    std::size_t end[256];
    if (byte < 0) {
      // One order throughout: the ninth byte decides alone, and equal ones are equal keys.
      for (const KeyEntry* p = first; p < last; ++p) ++count[ninth(*p)];
      if (count[ninth(*first)] == size) {
        first->index |= kGroupStart;
        return;
      }
      Distribute(first, count, end, ninth);
      std::size_t begin = 0;
      for (unsigned d = 0; d < 256; ++d) {
        if (count[d] > 0) first[begin].index |= kGroupStart;
        begin = end[d];
      }
      return;
    }
    const int next = CountDigits(first, last, byte, count);
    if (count[Digit(*first, byte)] == size) {
      byte = next;
      continue;
    }
    Distribute(first, count, end, [byte](const KeyEntry& e) { return Digit(e, byte); });
    std::size_t begin = 0;
    for (unsigned d = 0; d < 256; ++d) {
      if (count[d] > 1) RadixSort(first + begin, first + end[d], byte - 1, ties, less, ninth);
      if (count[d] == 1) first[begin].index |= kGroupStart;
      begin = end[d];
    }
    return;
  }
}

// RadixSort of a large sort on the helper threads. The first split is made by the parts
// together (DistributeInParts); then the buckets still to be split or sorted are shared by the
// parts, and each part takes the largest as it is free: one larger than a quarter of a part's
// share, with a byte left to split it by, is split in place by its leading byte and its pieces
// are shared in turn; any other is sorted there by RadixSort. Where the room for the list of
// buckets cannot be had, all is sorted here.
template <typename Less, typename NinthOf>
void RadixSortInParts(KeyEntry* first, KeyEntry* last, bool ties, const Less& less, const NinthOf& ninth,
                      std::int32_t parts) {
  struct Bucket {
    KeyEntry* first;
    KeyEntry* last;
    int byte;  // the byte of the order it is sorted from
    std::size_t Size() const { return static_cast<std::size_t>(last - first); }
  };
  if (parts <= 1) {
    RadixSort(first, last, 7, ties, less, ninth);
    return;
  }
  const auto size = static_cast<std::size_t>(last - first);
  const std::size_t most = size / (4 * static_cast<std::size_t>(parts)) + 1;
  // Buckets larger than `most` at one byte are apart, so fewer than size / most of them are
  // split at each of the eight bytes, each into 256 at most: the list never needs more room
  // than this, taken here, since the helpers must not fail. A piece that finds no room left is
  // sorted by the part that made it.
  std::vector<Bucket> work;
  try {
    work.reserve(8 * (size / most + 1) * 256 + 1);
  } catch (const std::bad_alloc&) {
    RadixSort(first, last, 7, ties, less, ninth);
    return;
  }
  auto larger = [](const Bucket& a, const Bucket& b) { return a.Size() < b.Size(); };  // a heap of the largest
  // The first split, by the parts together: the count of each run of the entries, then the
  // entries distributed in stripes.
  int byte = 7;
  while (byte >= 0) {
    std::size_t counts[kMostParts][256] = {};
    std::array<SharedBytes, kMostParts> shares;
    InParts(static_cast<std::int32_t>(size), parts, [&](std::int32_t part, std::int32_t from, std::int32_t end) {
      const auto t = static_cast<std::size_t>(part);
      AddDigits(first + from, first + end, byte, counts[t], shares[t]);
    });
    std::size_t count[256] = {};
    SharedBytes shared;
    for (std::size_t t = 0; t < static_cast<std::size_t>(parts); ++t) {
      for (unsigned d = 0; d < 256; ++d) count[d] += counts[t][d];
      shared.Add(shares[t]);
    }
    if (count[Digit(*first, byte)] == size) {
      byte = shared.NextBelow(byte);
      continue;
    }
    std::size_t end[256];
    DistributeInParts(first, count, end, [byte](const KeyEntry& e) { return Digit(e, byte); }, parts);
    std::size_t begin = 0;
    for (unsigned d = 0; d < 256; ++d) {
      if (count[d] > 1) work.push_back({first + begin, first + end[d], byte - 1});
      if (count[d] == 1) first[begin].index |= kGroupStart;
      begin = end[d];
    }
    break;
  }
  if (byte < 0) work.push_back({first, last, byte});  // one order throughout: the ninth byte, if any, decides
  std::make_heap(work.begin(), work.end(), larger);
  std::mutex lock;
  std::condition_variable changed;
  std::size_t busy = 0;  // parts with a bucket taken whose pieces are not yet shared
  ForEachPart(parts, [&](std::int32_t) {
    Bucket pieces[256];
    for (;;) {
      Bucket b;
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return !work.empty() || busy == 0; });
        if (work.empty()) return;  // nothing left, and nobody splitting: all is sorted
        std::pop_heap(work.begin(), work.end(), larger);
        b = work.back();
        work.pop_back();
        ++busy;
      }
      std::size_t made = 0;
      const std::size_t n = b.Size();
      if (n > most && b.byte >= 0) {
        std::size_t count[256] = {};
        std::size_t end[256];
        const int next = CountDigits(b.first, b.last, b.byte, count);
        if (count[Digit(*b.first, b.byte)] == n) {
          pieces[made++] = {b.first, b.last, next};
        } else {
          Distribute(b.first, count, end, [byte = b.byte](const KeyEntry& e) { return Digit(e, byte); });
          std::size_t begin = 0;
          for (unsigned d = 0; d < 256; ++d) {
            if (count[d] > 1) pieces[made++] = {b.first + begin, b.first + end[d], b.byte - 1};
            if (count[d] == 1) b.first[begin].index |= kGroupStart;
            begin = end[d];
          }
        }
      } else {
        RadixSort(b.first, b.last, b.byte, ties, less, ninth);
      }
      std::size_t shared = 0;
      {
        std::lock_guard<std::mutex> hold(lock);
        for (; shared < made && work.size() < work.capacity(); ++shared) {
          work.push_back(pieces[shared]);
          std::push_heap(work.begin(), work.end(), larger);
        }
        --busy;
      }
      changed.notify_all();
      for (std::size_t k = shared; k < made; ++k) {
        RadixSort(pieces[k].first, pieces[k].last, pieces[k].byte, ties, less, ninth);
      }
    }
  });
}

// Sorts the `count` pairs at `pairs` (two words each: a position, then a record) by their
// positions, which all differ and lie below `below`: with room for as many pairs at `scratch`,
// by passes over digits from the lowest (a digit that all share costs one count); a few by
// insertion. As few passes as digits of 12 bits allow (two below 16,777,216 positions), their
// digits as wide as needed, so a count of 32 KB at most.
void SortByPosition(std::uint32_t* pairs, std::size_t count, std::uint32_t* scratch, std::size_t below) {
  if (count < 32) {
    for (std::size_t k = 1; k < count; ++k) {
      const std::uint32_t position = pairs[2 * k], record = pairs[2 * k + 1];
      std::size_t j = k;
      for (; j > 0 && pairs[2 * j - 2] > position; --j) {
        pairs[2 * j] = pairs[2 * j - 2];
        pairs[2 * j + 1] = pairs[2 * j - 1];
      }
      pairs[2 * j] = position;
      pairs[2 * j + 1] = record;
    }
    return;
  }
  const int bits = static_cast<int>(std::bit_width(below));
  const int passes = std::max(1, (bits + 11) / 12);
  const int width = (bits + passes - 1) / passes;
  const std::uint32_t mask = (1u << width) - 1;
  std::uint32_t* from = pairs;
  std::uint32_t* to = scratch;
  for (int shift = 0; shift < bits; shift += width) {
    std::size_t at[4096];
    std::fill(at, at + mask + 1, 0);
    for (std::size_t k = 0; k < count; ++k) ++at[(from[2 * k] >> shift) & mask];
    if (at[(from[0] >> shift) & mask] == count) continue;
    std::size_t sum = 0;
    for (std::size_t d = 0; d <= mask; ++d) sum += std::exchange(at[d], sum);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t j = at[(from[2 * k] >> shift) & mask]++;
      to[2 * j] = from[2 * k];
      to[2 * j + 1] = from[2 * k + 1];
    }
    std::swap(from, to);
  }
  if (from != pairs) std::copy(from, from + 2 * count, pairs);
}

// The selection sort's exact sequence of swaps without its scans. Pass i takes the first
// position of the smallest key not yet placed; so the passes take the keys in ascending
// order, and the records of one key in the order of the positions they hold when the first
// of them is taken. Those positions do not change while the key's records are taken: a swap
// moves only the record taken and the one it displaces from position i, whose key is larger
// (an equal one would itself be the first of the key). So the keys are sorted once, and the
// passes replayed key by key, each finding where its records lie then.
// Working memory: 12 bytes a record (13 with a ninth key byte) and 32 KB, nothing read twice
// from the file. Returns the swap partner of the last pass, with the arrangement (position ->
// record index) in `arrangement`.
template <typename Key>
std::int32_t ReplaySelection(const store::RecordMap& map, std::int32_t n, std::int32_t last_pass, Key key,
                             std::unique_ptr<KeyEntry[]>& storage, std::span<std::int32_t>& arrangement,
                             ui::Progress& progress) {
  const auto size = static_cast<std::size_t>(n);
  // Filled by the threads that read the keys, every entry: their pages are first touched there.
  storage = store::RoomOrFail<KeyEntry>(size);
  std::unique_ptr<std::uint8_t[]> ninth;
  if (key.Ninth()) ninth = store::RoomOrFail<std::uint8_t>(size);
  // The keys of a large mapped file are read by a few threads at once; this one reports the
  // progress of its run for them all. Unmapped, the map reads the file: in order, here.
  const std::int32_t parts = map.Mapped() ? PartsFor(n) : 1;
  InParts(n, parts, [&](std::int32_t part, std::int32_t first, std::int32_t end) {
    for (std::int32_t r = first; r < end; ++r) {
      if (part == 0) progress.Report(std::int64_t{r} * parts);
      const std::uint8_t* record = map.Record(r);
      const std::uint64_t order = key.Order(record);
      storage[static_cast<std::size_t>(r)] = {static_cast<std::uint32_t>(order >> 32), static_cast<std::uint32_t>(order),
                                              static_cast<std::uint32_t>(r)};
      if (key.Ninth()) ninth[static_cast<std::size_t>(r)] = key.NinthByte(record);
    }
  });
  auto less = [&](const KeyEntry& a, const KeyEntry& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return ninth != nullptr && ninth[a.index & ~kGroupStart] < ninth[b.index & ~kGroupStart];
  };
  RadixSortInParts(
      storage.get(), storage.get() + size, key.Ninth(), less,
      [&](const KeyEntry& e) -> unsigned { return ninth[e.index & ~kGroupStart]; }, parts);
  ninth.reset();

  // The same memory as three arrays of n words: the sorted records (with the group starts),
  // which pass by pass become the arrangement; where each pass took its record from; and room
  // for the records of one key. Word k is written only after entry k has been read, and entry
  // k lies at or behind it.
  auto* words = reinterpret_cast<std::uint32_t*>(storage.get());
  for (std::size_t k = 0; k < size; ++k) words[k] = storage[k].index;
  std::uint32_t* order = words;
  std::uint32_t* taken_from = words + size;  // pass i took its record from position taken_from[i]
  std::uint32_t* room = words + 2 * size;

  // Where records lie when a pass comes. A record stays at its own index until the pass of
  // that position displaces it, to where that pass took its record from, and so on: before
  // pass i it lies at the first position at or after i of r, taken_from[r],
  // taken_from[taken_from[r]], ... Each position displaces one record, so these chains are
  // apart and one step long on average (half of them none); each is followed once. Their
  // steps lie scattered over the array, and one waits on memory for the last: so they are
  // followed for a batch of records at once, a step of each still short in a round, and the
  // reads of a round wait together. `cursors` (where the batch's chains have got to) are
  // followed up to `bound`, below which all is known. On a catalogue whose arrays do not fit
  // the cache this takes a third to a half less time than swaps replayed on position ->
  // record and record -> position arrays, which make three reads and writes a pass at random
  // places.
  constexpr std::size_t kBatch = 4096;
  const std::unique_ptr<std::uint32_t[]> batch_room = store::RoomOrFail<std::uint32_t>(2 * kBatch);
  std::uint32_t* const cursors = batch_room.get();
  std::uint32_t* const active = cursors + kBatch;  // the batch's chains still short of bound
  auto follow = [&](std::size_t count, std::uint32_t bound) {
    std::size_t left = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (cursors[k] < bound) {
        __builtin_prefetch(&taken_from[cursors[k]]);
        active[left++] = static_cast<std::uint32_t>(k);
      }
    }
    while (left > 0) {
      std::size_t still = 0;
      for (std::size_t a = 0; a < left; ++a) {
        const std::uint32_t k = active[a];
        const std::uint32_t next = taken_from[cursors[k]];
        cursors[k] = next;
        if (next < bound) {
          __builtin_prefetch(&taken_from[next]);
          active[still++] = k;
        }
      }
      left = still;
    }
  };
  std::uint32_t partner = 0;
  const auto last = static_cast<std::uint32_t>(last_pass);
  auto take = [&](std::size_t pass, std::uint32_t record, std::uint32_t from) {
    order[pass] = record;
    taken_from[pass] = from;
    if (pass == last) partner = from;
  };
  // A key of many records, [first, end) of the sorted ones: where each lies when its first
  // pass comes is put in room; they keep those places while its passes take them, in the
  // order of those places. Where the key has as many records as a quarter of the positions
  // left, in a map of those positions; else as (position, record) pairs, with room for as many
  // beside them to sort them in.
  struct Tied {
    std::size_t first, end;
    bool mapped;
  };
  constexpr std::uint32_t kEmpty = ~0u;
  auto open_key = [&](std::size_t first, std::size_t end) {
    const Tied tied{first, end, size - first <= 4 * (end - first)};
    if (tied.mapped) std::fill(room, room + (size - first), kEmpty);
    return tied;
  };
  auto put = [&](const Tied& tied, std::size_t k, std::uint32_t record, std::uint32_t at) {
    if (tied.mapped) {
      room[at - tied.first] = record;
    } else {
      room[2 * (k - tied.first)] = at;
      room[2 * (k - tied.first) + 1] = record;
    }
  };
  auto close_key = [&](const Tied& tied) {
    const std::size_t count = tied.end - tied.first;
    if (tied.mapped) {
      std::size_t pass = tied.first;
      for (std::size_t p = 0; pass < tied.end; ++p) {
        if (room[p] != kEmpty) take(pass++, room[p], static_cast<std::uint32_t>(tied.first + p));
      }
    } else {
      SortByPosition(room, count, room + 2 * count, size);
      for (std::size_t k = 0; k < count; ++k) take(tied.first + k, room[2 * k + 1], room[2 * k]);
    }
  };
  auto end_of_key = [&](std::size_t first) {
    std::size_t end = first + 1;
    while (end < size && (order[end] & kGroupStart) == 0) ++end;
    return end;
  };
  auto record_at = [&](std::size_t k) { return order[k] & ~kGroupStart; };
  for (std::size_t w = 0; w < size;) {
    const auto bound = static_cast<std::uint32_t>(w);
    std::size_t end = end_of_key(w);
    if (end - w > kBatch) {
      // A key of more records than a batch: its records in batches, each followed up to its
      // first pass.
      const Tied tied = open_key(w, end);
      for (std::size_t from = w; from < end; from += kBatch) {
        const std::size_t count = std::min(kBatch, end - from);
        for (std::size_t k = 0; k < count; ++k) cursors[k] = record_at(from + k);
        follow(count, bound);
        for (std::size_t k = 0; k < count; ++k) put(tied, from + k, record_at(from + k), cursors[k]);
      }
      close_key(tied);
    } else {
      // The keys from w on, whole, as many as a batch holds: their records' chains followed
      // together up to w, then each the rest of the way (through the passes just made) to its
      // key's first pass, key by key.
      for (std::size_t next; end < size && (next = end_of_key(end)) - w <= kBatch;) end = next;
      for (std::size_t k = w; k < end; ++k) cursors[k - w] = record_at(k);
      follow(end - w, bound);
      for (std::size_t first = w; first < end;) {
        const std::size_t key_end = end_of_key(first);
        auto lies_at = [&](std::size_t k) {
          std::uint32_t at = cursors[k - w];
          while (at < first) at = taken_from[at];
          return at;
        };
        if (key_end - first == 1) {
          take(first, record_at(first), lies_at(first));  // a key of one record, the common case
        } else {
          const Tied tied = open_key(first, key_end);
          for (std::size_t k = first; k < key_end; ++k) put(tied, k, record_at(k), lies_at(k));
          close_key(tied);
        }
        first = key_end;
      }
    }
    w = end;
    progress.Report(std::int64_t{n} + static_cast<std::int64_t>(w));
  }
  // Signed and unsigned forms of one type may share their objects.
  arrangement = std::span<std::int32_t>(reinterpret_cast<std::int32_t*>(order), size);
  return static_cast<std::int32_t>(partner);
}

template <typename Key>
void SortMapped(const store::RecordMap& map, std::int32_t n, std::int32_t last_pass, bool text, Key key,
                const store::ChangeLabel& label) {
  using namespace store;
  std::unique_ptr<KeyEntry[]> storage;
  std::span<std::int32_t> arrangement;
  // The keys read, the passes replayed, what moved rewritten: about one unit a record each.
  ui::Progress progress("Sortowanie", std::int64_t{n} * 3);
  const std::int32_t last_partner = ReplaySelection(map, n, last_pass, key, storage, arrangement, progress);
  // What the plain pass leaves in RecordBuffer: the record it moved to the last pass's
  // partner position (text) or the last record (numbers).
  const std::int32_t buffer_position = text ? last_partner : n - 1;
  std::memcpy(&RecordBuffer, map.Record(arrangement[static_cast<std::size_t>(buffer_position)]), kRecordSize);
  RewriteArranged(map, arrangement, {}, &progress, std::int64_t{n} * 2, label);
}

}  // namespace

namespace {

constexpr std::size_t kMarkAt = offsetof(TransistorRecord, Mark);

// What a rewrite changes, planned before anything is written: the positions whose record
// moves, the extents the change saves, and the blocks written with the records of each that
// are written (those the extents save).
struct ArrangedPlan {
  std::span<const std::int32_t> arrangement;
  // The front [low, front_end): the old places of the records that move towards the end,
  // written before those records' new places, so their bytes are read back from the journal.
  std::int32_t low = 0, front_end = 0;
  std::vector<store::Extent> extents;  // empty: nothing changes
  std::vector<bool> dirty;             // blocks with a moved record or a changed mark
  std::vector<bool> marks_saved;       // blocks whose marks are saved alone

  std::int32_t Source(std::int32_t p) const { return arrangement[static_cast<std::size_t>(p)]; }
  bool Moved(std::int32_t p) const { return Source(p) != p; }
  bool InFront(std::int32_t r) const { return r >= low && r < front_end; }
  // Whether position p of block b is saved, and so written: the front, the runs of moved
  // records, and every record of a block whose marks are saved alone.
  bool Saved(std::size_t b, std::int32_t p) const { return marks_saved[b] || InFront(p) || Moved(p); }
};

ArrangedPlan PlanArranged(const store::RecordMap& map, std::span<const std::int32_t> arrangement,
                          std::span<const std::uint8_t> marks, std::span<const std::uint8_t> marks_before) {
  using namespace store;
  ArrangedPlan plan;
  plan.arrangement = arrangement;
  const auto n = static_cast<std::int32_t>(arrangement.size());
  const std::int32_t* const source = arrangement.data();
  const std::size_t blocks = static_cast<std::size_t>((std::int64_t{n} + kBlockRecords - 1) / kBlockRecords);
  // One pass over the order and the marks, without branches, so that it runs at the speed of
  // its memory: per block whether any record moves and the first and last place that keeps
  // its record but changes its mark; over all, the first and last place that moves, and the
  // end of the front.
  struct BlockChanges {
    bool moves = false;
    std::int32_t first_mark = INT32_MAX;  // no mark changes alone: first > last
    std::int32_t last_mark = -1;
  };
  std::vector<BlockChanges> changes;
  SizeOrFail(changes, blocks);
  std::vector<std::uint8_t> block_marks;  // a block's marks read from the file, where the caller read none
  if (!marks.empty() && marks_before.empty()) SizeOrFail(block_marks, static_cast<std::size_t>(kBlockRecords));
  // Every record that moves and is not in the front is read from the file before its place is
  // written (it moves towards the front, or within its block), so only the places that change
  // need saving behind the front, run by run; the marks that change elsewhere are saved alone.
  struct Span {
    std::int32_t low, high, front_end;
  };
  auto plan_block = [&](std::size_t b, Span& span) {
    std::int32_t& low = span.low;
    std::int32_t& high = span.high;
    std::int32_t& front_end = span.front_end;
    const auto first = static_cast<std::int32_t>(b * kBlockRecords);
    // In 64 bits: the last block of the largest file starts less than a block below the top.
    const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(n, std::int64_t{first} + kBlockRecords));
    std::uint32_t moves = 0;
    for (std::int32_t p = first; p < end; ++p) {
      moves |= static_cast<std::uint32_t>(source[p] ^ p);
      front_end = std::max(front_end, source[p] < p ? source[p] + 1 : 0);
    }
    BlockChanges& c = changes[b];
    if (moves != 0) {
      c.moves = true;
      std::int32_t p = first;
      while (source[p] == p) ++p;
      low = std::min(low, p);
      p = end - 1;
      while (source[p] == p) --p;
      high = std::max(high, p);
    }
    if (marks.empty()) return;
    const std::uint8_t* now = marks.data() + first;
    const std::uint8_t* before = marks_before.empty() ? block_marks.data() : marks_before.data() + first;
    if (marks_before.empty()) {
      for (std::int32_t p = first; p < end; ++p) block_marks[static_cast<std::size_t>(p - first)] = map.Record(p)[kMarkAt];
    }
    // In registers, by masks: the marks change at random, and a branch on them would be
    // mispredicted often.
    std::int32_t first_mark = INT32_MAX, last_mark = -1;
    for (std::int32_t p = first; p < end; ++p) {
      const std::int32_t alone = static_cast<std::int32_t>(now[p - first] != before[p - first]) &
                                 static_cast<std::int32_t>(source[p] == p);
      const std::int32_t mask = -alone;  // every bit set where the mark changes alone
      first_mark = std::min(first_mark, (p & mask) | (INT32_MAX & ~mask));
      last_mark = std::max(last_mark, (p & mask) | ~mask);
    }
    c.first_mark = first_mark;
    c.last_mark = last_mark;
  };
  Span all{n, -1, 0};
  // The blocks of a large catalogue by the helpers as well, each a run of them, where no mark
  // is read from the file (the pass then reads memory only).
  const std::int32_t parts = marks.empty() || !marks_before.empty() ? PartsFor(n) : 1;
  if (parts > 1) {
    std::array<Span, kMostParts> spans;
    ForEachPart(parts, [&](std::int32_t part) {
      Span& span = spans[static_cast<std::size_t>(part)];
      span = {n, -1, 0};
      const std::size_t end = blocks * static_cast<std::size_t>(part + 1) / static_cast<std::size_t>(parts);
      for (std::size_t b = blocks * static_cast<std::size_t>(part) / static_cast<std::size_t>(parts); b < end; ++b) {
        plan_block(b, span);
      }
    });
    for (std::int32_t part = 0; part < parts; ++part) {
      const Span& span = spans[static_cast<std::size_t>(part)];
      all = {std::min(all.low, span.low), std::max(all.high, span.high), std::max(all.front_end, span.front_end)};
    }
  } else {
    for (std::size_t b = 0; b < blocks; ++b) plan_block(b, all);
  }
  std::int32_t low = all.low, high = all.high, front_end = all.front_end;
  front_end = std::max(front_end, low);
  if (high < low) front_end = low = n;
  // Beyond this many runs, one extent over everything that moves costs less than the list.
  const std::size_t most_runs = static_cast<std::size_t>(n / 64) + 16;
  // The front, the runs (one more before the fall-back) and a mark extent per block: all the
  // list can hold, taken before anything is written.
  std::vector<Extent>& extents = plan.extents;
  SizeOrFail(extents, most_runs + blocks + 2);
  extents.clear();
  if (front_end > low) extents.push_back(RecordExtent(low, front_end - low));
  for (std::int32_t p = std::max(low, front_end); p <= high; ++p) {
    if (source[p] == p) continue;
    const Extent last = extents.empty() ? Extent{} : extents.back();
    if (!extents.empty() && last.offset + last.length == std::int64_t{p} * kRecordSize) {
      extents.back().length += kRecordSize;
    } else {
      extents.push_back(RecordExtent(p));
    }
    if (extents.size() > most_runs) {
      extents = {RecordExtent(low, high - low + 1)};
      front_end = high + 1;
      break;
    }
  }
  plan.low = low;
  plan.front_end = front_end;
  plan.dirty.assign(blocks, false);
  plan.marks_saved.assign(blocks, false);
  for (std::size_t b = 0; b < blocks; ++b) {
    const BlockChanges& c = changes[b];
    const bool marks_change = c.first_mark <= c.last_mark;
    // A mark that changes outside the front is saved alone, with the block's other marks.
    const bool marks_alone = marks_change && (c.first_mark < low || c.last_mark >= front_end);
    plan.dirty[b] = c.moves || marks_change;
    const auto first = static_cast<std::int32_t>(b * kBlockRecords);
    if (marks_alone) AddMarkExtent(extents, first, static_cast<std::int32_t>(std::min<std::int64_t>(n - first, kBlockRecords)));
    plan.marks_saved[b] = marks_alone;
  }
  return plan;
}

// The plan carried out in one change: its extents saved, the dirty blocks built from the map
// (the front from the journal's originals) and their saved records written, committed with
// the label.
void WriteArranged(const store::RecordMap& map, const ArrangedPlan& plan, std::span<const std::uint8_t> marks,
                   ui::Progress* progress, std::int64_t done_before, const store::ChangeLabel& label) {
  using namespace store;
  const auto n = static_cast<std::int32_t>(plan.arrangement.size());
  // Through a mapping the blocks are built where the change gathers its writes; else in a
  // buffer of their own (reading the file then goes through the store).
  std::vector<std::uint8_t> block;
  if (!map.Mapped()) SizeOrFail(block, static_cast<std::size_t>(kBlockRecords) * kRecordSize);
  // Saving the journal is about half the work of a large move: the progress goes on through it.
  std::int64_t saved_records = 0;
  {
    JournalWatch watch([&](std::int64_t saved_bytes) {
      saved_records = saved_bytes / kRecordSize;
      if (progress != nullptr) progress->Report(done_before + saved_records / 2);
    });
    // Each dirty block is written whole, in one call: the records in it that do not move and
    // keep their marks are written as they are.
    std::vector<Extent> blocks;
    for (std::size_t b = 0; b < plan.dirty.size(); ++b) {
      if (!plan.dirty[b]) continue;
      const auto first = static_cast<std::int32_t>(b * kBlockRecords);
      const std::int32_t count = std::min(kBlockRecords, n - first);
      if (!blocks.empty() && blocks.back().offset + blocks.back().length == std::int64_t{first} * kRecordSize) {
        blocks.back().length += std::int64_t{count} * kRecordSize;
      } else {
        blocks.push_back(RecordExtent(first, count));
      }
    }
    BeginChange(plan.extents, blocks);
  }
  {
    std::optional<JournalOriginals> originals;
    if (plan.front_end > plan.low) originals.emplace();
    // The records of [first, first + count) as they are to be, at to. The sources lie scattered
    // over the file: each is fetched some records ahead (both of the cache lines a record may
    // lie across).
    constexpr std::int32_t kAhead = 16;
    const bool mapped = map.Mapped();
    auto fetch = [&](std::int32_t p) {  // the source of position p, mapped
      const std::int32_t r = plan.Source(p);
      const std::uint8_t* at = plan.InFront(r) ? originals->Mapped(r) : map.Record(r);
      if (at != nullptr) {
        __builtin_prefetch(at);
        __builtin_prefetch(at + kRecordSize - 1);
      }
    };
    // The records from source(r), each record's bytes or nullptr: false at the first nullptr.
    auto copy = [&](const auto& source, std::uint8_t* to, std::int32_t first, std::int32_t count) {
      for (std::int32_t k = 0; k < count; ++k) {
        if (mapped && k + kAhead < count) fetch(first + k + kAhead);
        const std::int32_t r = plan.Source(first + k);
        const std::uint8_t* from = source(r);
        if (from == nullptr) return false;
        std::uint8_t* out = to + static_cast<std::size_t>(k) * kRecordSize;
        std::memcpy(out, from, kRecordSize);
        if (!marks.empty()) out[kMarkAt] = marks[static_cast<std::size_t>(r)];
      }
      return true;
    };
    auto build = [&](std::uint8_t* to, std::int32_t first, std::int32_t count) {
      copy([&](std::int32_t r) { return plan.InFront(r) ? originals->Record(r) : map.Record(r); }, to, first, count);
    };
    // The same from memory only, for a thread: false where a record's bytes are not mapped (the
    // block is then built in order, which says why).
    auto build_mapped = [&](std::uint8_t* to, std::int32_t first, std::int32_t count) {
      return copy([&](std::int32_t r) { return plan.InFront(r) ? originals->Mapped(r) : map.Record(r); }, to, first,
                  count);
    };
    // A long run of a large mapped catalogue is built by a few threads, each a part of it: its
    // reads wait on memory, and more of them wait at once.
    const bool in_parts = mapped && n >= 2 * kPartShare;
    auto build_block = [&](std::uint8_t* to, std::int32_t first, std::int32_t count) {
      if (in_parts && count >= kBlockRecords / 4) {
        std::atomic<bool> whole{true};
        InParts(count, platform::PartsAtOnce(), [&](std::int32_t, std::int32_t from, std::int32_t end) {
          if (!build_mapped(to + static_cast<std::size_t>(from) * kRecordSize, first + from, end - from)) whole = false;
        });
        if (whole) return;
      }
      build(to, first, count);
    };
    // A block where few runs of records change writes only them: the change makes the writes
    // of a few pages apart in one call, the records between as the file holds them, so the
    // block is not built, compared and journalled whole for them. In a block whose marks are
    // saved alone, a record that keeps its place changes where its mark does (the file holds
    // the mark before: nothing of the block is written yet).
    constexpr std::int32_t kRecordsPerRun = 16;
    std::vector<std::pair<std::int32_t, std::int32_t>> runs;  // [first, end) of the records that change
    if (map.Mapped()) SizeOrFail(runs, static_cast<std::size_t>(kBlockRecords / kRecordsPerRun + 1));
    auto changes = [&](std::size_t b, std::int32_t p) {
      if (plan.InFront(p) || plan.Moved(p)) return true;
      return plan.marks_saved[b] && map.Record(p)[kMarkAt] != marks[static_cast<std::size_t>(p)];
    };
    for (std::size_t b = 0; b < plan.dirty.size(); ++b) {
      if (!plan.dirty[b]) continue;
      const auto first = static_cast<std::int32_t>(b * kBlockRecords);
      const std::int32_t count = std::min(kBlockRecords, n - first);
      runs.clear();
      bool few = map.Mapped();
      for (std::int32_t p = first; few && p < first + count; ++p) {
        if (!changes(b, p)) continue;
        if (!runs.empty() && runs.back().second == p) {
          ++runs.back().second;
        } else if ((runs.size() + 1) * kRecordsPerRun <= static_cast<std::size_t>(count)) {
          runs.emplace_back(p, p + 1);
        } else {
          few = false;
        }
      }
      if (few) {
        for (const auto& [from, end] : runs) build_block(WriteRecordsInPlace(from, end - from), from, end - from);
      } else if (map.Mapped()) {
        build_block(WriteRecordsInPlace(first, count), first, count);
      } else {
        build(block.data(), first, count);
        WriteRecords(first, count, block.data());
      }
      if (progress != nullptr) progress->Report(done_before + (saved_records + first + count) / 2);
    }
  }
  CommitChange(label);
}

}  // namespace

void RewriteArranged(const store::RecordMap& map, std::span<const std::int32_t> arrangement,
                     std::span<const std::uint8_t> marks, ui::Progress* progress, std::int64_t done_before,
                     const store::ChangeLabel& label, std::span<const std::uint8_t> marks_before) {
  const ArrangedPlan plan = PlanArranged(map, arrangement, marks, marks_before);
  if (plan.extents.empty()) return;  // nothing changes: the plain passes only rewrite the same bytes
  WriteArranged(map, plan, marks, progress, done_before, label);
}

void SortByColumn(Field column) {
  store::CallerScope caller(store::Caller::kSortByColumn);
  using namespace store;
  const bool text = store::IsTextField(column);
  const std::int32_t n = RecordCount();
  const std::int32_t last_pass = text ? n - 2 : n - 1;
  if (last_pass < 0) return;
  RecordMap map(n);
  const ChangeLabel label{ChangeKind::kSort, view::Info(column).title, {}};
  if (text) {
    SortMapped(map, n, last_pass, text, TextOrderKey{store::TextOffset(column), KeySize(column)}, label);
  } else if (store::Layout(column).kind == store::FieldKind::kVoltage) {
    SortMapped(map, n, last_pass, text, VoltageKey{}, label);
  } else {
    SortMapped(map, n, last_pass, text, RealKey{store::Layout(column).offset}, label);
  }
  map.Finish();
}

}  // namespace order
