#include "order/sort.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "store/catalogue.h"
#include "store/journal.h"

namespace order {
namespace {

using store::Field;
using store::TransistorRecord;

// The stored positions that take part in a text key: all but the field's last.
std::size_t KeySize(Field column) { return static_cast<std::size_t>(store::TextCapacity(column) - 1); }

}  // namespace

bool IsTextColumn(Field column) { return store::IsTextField(column); }

bool KeyBelow(Field column, const TransistorRecord& j, const TransistorRecord& smallest) {
  if (IsTextColumn(column)) {
    const auto* a = reinterpret_cast<const std::uint8_t*>(&j) + store::TextOffset(column);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&smallest) + store::TextOffset(column);
    return std::memcmp(a, b, KeySize(column)) < 0;
  }
  if (column == Field::Voltage) return j.Voltage() < smallest.Voltage();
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

struct TextKeyOrder {
  std::size_t offset, size;
  // < 0, 0, > 0 as the key of record a is below, equal to or above that of record b.
  int Compare(const std::uint8_t* a, const std::uint8_t* b) const {
    return std::memcmp(a + offset, b + offset, size);
  }
};
struct VoltageOrder {
  int Compare(const std::uint8_t* a, const std::uint8_t* b) const {
    constexpr std::size_t kAt = offsetof(TransistorRecord, VoltageBytes);
    const int va = a[kAt] | (a[kAt + 1] << 8);
    const int vb = b[kAt] | (b[kAt + 1] << 8);
    return (va > vb) - (va < vb);
  }
};
struct RealKeyOrder {
  std::size_t offset;
  int Compare(const std::uint8_t* a, const std::uint8_t* b) const {
    const std::int64_t va = RealOrder(a + offset);
    const std::int64_t vb = RealOrder(b + offset);
    return (va > vb) - (va < vb);
  }
};

// The selection sort's exact sequence of swaps, found with a tournament tree over positions:
// each pass takes the first position of the smallest key among those not yet filled, as the
// scan of the plain pass does, in O(log n) instead of O(n). Only positions are stored (the
// arrangement, 4 bytes a record, and the tree above its lowest level, about 2); the lowest
// level is found again from its two positions when needed, and keys are read from the
// mapped file.
template <typename Order>
class SelectionTournament {
  // Node numbers run to 2n - 1, past the 32-bit range for the largest files.
  using Node = std::int64_t;

 public:
  SelectionTournament(const store::RecordMap& map, std::int32_t n, Order order)
      : map_(map), n_(n), stored_(n / 2), order_(order) {
    store::SizeOrFail(arrangement_, static_cast<std::size_t>(n));
    store::SizeOrFail(tree_, static_cast<std::size_t>(stored_));
    for (std::int32_t p = 0; p < n; ++p) arrangement_[static_cast<std::size_t>(p)] = p;
    for (Node v = stored_ - 1; v >= 1; --v) tree_[static_cast<std::size_t>(v)] = Combine(Winner(2 * v), Winner(2 * v + 1));
  }

  // Runs passes 0 .. last_pass; returns the position of the swap partner of the last pass.
  std::int32_t Run(std::int32_t last_pass, ui::Progress& progress) {
    std::int32_t m = 0;
    for (std::int32_t i = 0; i <= last_pass; ++i) {
      progress.Report(i);
      m = Winner(1);
      std::swap(arrangement_[static_cast<std::size_t>(i)], arrangement_[static_cast<std::size_t>(m)]);
      first_open_ = i + 1;
      Update(i);
      if (m != i) Update(m);
    }
    return m;
  }

  // arrangement[p]: the index in the original file of the record that ends at position p.
  std::vector<std::int32_t>& Arrangement() { return arrangement_; }

 private:
  const std::uint8_t* RecordAt(std::int32_t position) const {
    return map_.Record(arrangement_[static_cast<std::size_t>(position)]);
  }
  // The better of two positions: the lower key, and among equal keys the earlier position.
  std::int32_t Combine(std::int32_t a, std::int32_t b) const {
    if (a < 0) return b;
    if (b < 0) return a;
    const int c = order_.Compare(RecordAt(a), RecordAt(b));
    if (c != 0) return c < 0 ? a : b;
    return a < b ? a : b;
  }
  std::int32_t Winner(Node node) const {
    if (node >= n_) {
      const auto position = static_cast<std::int32_t>(node - n_);
      return position >= first_open_ ? position : -1;
    }
    if (node >= stored_) return Combine(Winner(2 * node), Winner(2 * node + 1));
    return tree_[static_cast<std::size_t>(node)];
  }
  void Update(std::int32_t position) {
    for (Node v = (Node{position} + n_) >> 1; v >= 1; v >>= 1) {
      if (v < stored_) tree_[static_cast<std::size_t>(v)] = Combine(Winner(2 * v), Winner(2 * v + 1));
    }
  }

  const store::RecordMap& map_;
  std::int32_t n_;
  std::int32_t stored_;  // nodes below this are kept; from it on, both children are positions
  Order order_;
  std::int32_t first_open_ = 0;
  std::vector<std::int32_t> arrangement_;
  std::vector<std::int32_t> tree_;  // node 1 is the root; nodes n .. 2n - 1 are the positions
};

template <typename Order>
void SortMapped(const store::RecordMap& map, std::int32_t n, std::int32_t last_pass, bool text,
                Order order) {
  using namespace store;
  // The passes, then the rewrite of what moved: about one unit a record each.
  ui::Progress progress("Sortowanie", std::int64_t{n} * 2);
  SelectionTournament<Order> tournament(map, n, order);
  const std::int32_t last_partner = tournament.Run(last_pass, progress);
  std::vector<std::int32_t>& arrangement = tournament.Arrangement();
  // What the plain pass leaves in RecordBuffer: the record it moved to the last pass's
  // partner position (text) or the last record (numbers).
  const std::int32_t buffer_position = text ? last_partner : n - 1;
  std::memcpy(&RecordBuffer, map.Record(arrangement[static_cast<std::size_t>(buffer_position)]), kRecordSize);
  RewriteArranged(arrangement, &progress, n);
}

}  // namespace

void RewriteArranged(const std::vector<std::int32_t>& arrangement, ui::Progress* progress,
                     std::int64_t done_before) {
  using namespace store;
  const auto n = static_cast<std::int32_t>(arrangement.size());
  std::int32_t low = 0;
  while (low < n && arrangement[static_cast<std::size_t>(low)] == low) ++low;
  if (low == n) return;  // every record stays: the plain pass only rewrites the same bytes
  std::int32_t high = n - 1;
  while (arrangement[static_cast<std::size_t>(high)] == high) --high;
  BeginChange({RecordExtent(low, high - low + 1)});
  {
    JournalOriginals originals;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(kBlockRecords) * kRecordSize);
    for (std::int64_t at = low; at <= high; at += kBlockRecords) {
      const auto first = static_cast<std::int32_t>(at);
      const std::int32_t count = std::min(kBlockRecords, high - first + 1);
      for (std::int32_t k = 0; k < count; ++k) {
        std::memcpy(&block[static_cast<std::size_t>(k) * kRecordSize],
                    originals.Record(arrangement[static_cast<std::size_t>(first + k)]), kRecordSize);
      }
      WriteRecords(first, count, block.data());
      if (progress != nullptr) progress->Report(done_before + first + count);
    }
  }
  CommitChange();
}

void SortByColumn(Field column) {
  store::CallerScope caller(store::Caller::kSortByColumn);
  using namespace store;
  const bool text = IsTextColumn(column);
  const std::int32_t n = RecordCount();
  const std::int32_t last_pass = text ? n - 2 : n - 1;
  if (last_pass < 0) return;
  RecordMap map(n);
  if (text) {
    SortMapped(map, n, last_pass, text, TextKeyOrder{store::TextOffset(column), KeySize(column)});
  } else if (column == Field::Voltage) {
    SortMapped(map, n, last_pass, text, VoltageOrder{});
  } else {
    static const TransistorRecord kProbe{};
    const auto offset = static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(store::RealOf(kProbe, column)) -
                                                 reinterpret_cast<const std::uint8_t*>(&kProbe));
    SortMapped(map, n, last_pass, text, RealKeyOrder{offset});
  }
}

}  // namespace order
