#include "order/replace.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "order/parts.h"
#include "order/sort.h"
#include "store/catalogue.h"
#include "store/change.h"
#include "store/record.h"
#include "ui/progress.h"
#include "ui/prompt.h"
#include "view/table.h"

namespace order {
namespace {

using store::TransistorRecord;

using store::Field;
using store::Layout;

constexpr std::size_t kTypeAt = Layout(Field::Type).offset;
constexpr std::size_t kVoltageAt = Layout(Field::Voltage).offset;
constexpr std::size_t kRealsAt[] = {Layout(Field::Current).offset, Layout(Field::Power).offset,
                                    Layout(Field::Frequency).offset};
constexpr std::size_t kPriceAt = Layout(Field::Price).offset;

// A Real6 as an integer in the order of its decoded value, exactly: 0 for every value with
// exponent 0, else the exponent and the fraction as one magnitude with the sign in front.
// Comparing these costs no decoding on a pass over millions of records.
std::int64_t RealOrder(const std::uint8_t* r) {
  if (r[0] == 0) return 0;
  const std::int64_t magnitude = (std::int64_t{r[0]} << 39) | std::int64_t{r[1]} | (std::int64_t{r[2]} << 8) |
                                 (std::int64_t{r[3]} << 16) | (std::int64_t{r[4]} << 24) |
                                 (std::int64_t{r[5] & 0x7F} << 32);
  return (r[5] & 0x80) ? -magnitude : magnitude;
}

std::uint16_t VoltageOf(const std::uint8_t* r) {
  return static_cast<std::uint16_t>(r[kVoltageAt] | (r[kVoltageAt + 1] << 8));
}

// The counted characters of the type: a length above the capacity counts as the capacity.
std::string_view TypeOf(const std::uint8_t* r) {
  const std::size_t capacity = static_cast<std::size_t>(store::TextCapacity(store::Field::Type));
  return {reinterpret_cast<const char*>(r + kTypeAt + 1), std::min<std::size_t>(r[kTypeAt], capacity)};
}

// What a replacement of R must reach, taken from R once.
struct Needs {
  std::string type;
  std::uint16_t voltage;
  std::int64_t reals[3];

  explicit Needs(const std::uint8_t* r) : type(TypeOf(r)), voltage(VoltageOf(r)), reals{} {
    for (std::size_t k = 0; k < 3; ++k) reals[k] = RealOrder(r + kRealsAt[k]);
  }
  bool MetBy(const std::uint8_t* r) const {
    if (VoltageOf(r) < voltage) return false;
    for (std::size_t k = 0; k < 3; ++k) {
      if (RealOrder(r + kRealsAt[k]) < reals[k]) return false;
    }
    return TypeOf(r) == type;
  }
};

// A hit in the sort by price: equal prices keep their file order by the index.
struct Hit {
  std::int64_t price;
  std::int32_t index;
  bool operator<(const Hit& other) const {
    return price != other.price ? price < other.price : index < other.index;
  }
};

std::string StatusLine(std::string_view symbol, std::int32_t hits, bool changed) {
  // Code page 852 has no em dash: the box-drawing line stands for it. U is offered only when
  // the search changed the file (else U would take back an earlier change).
  std::string line = ui::Cp852("Zamienniki");
  if (!symbol.empty()) line += " " + std::string(symbol);
  line += ui::Cp852(": " + std::to_string(hits) + ".");
  if (changed) line += ui::Cp852("  U ─ cofnij");
  return line;
}

}  // namespace

std::int32_t FindReplacements(std::int32_t index) {
  store::CallerScope caller(store::Caller::kFindReplacements);
  using namespace store;
  const std::int32_t n = RecordCount();
  if (index < 0 || index >= n) return 0;
  // The marks, the order, the writes: about one unit a record each.
  ui::Progress progress("Szukanie zamienników", std::int64_t{n} * 3);
  RecordMap map(n);
  const Needs needs(map.Record(index));
  const std::string symbol(store::CountedText(map[index], Field::Symbol));
  // Every value of both is written before it is read (the marks by the threads' pass): no
  // pass over them first.
  const std::unique_ptr<std::uint8_t[]> mark_room = RoomOrFail<std::uint8_t>(static_cast<std::size_t>(n));
  const std::unique_ptr<std::int32_t[]> arrangement_room = RoomOrFail<std::int32_t>(static_cast<std::size_t>(n));
  const std::span<std::uint8_t> marks(mark_room.get(), static_cast<std::size_t>(n));
  const std::span<std::int32_t> arrangement(arrangement_room.get(), static_cast<std::size_t>(n));
  // A large mapped file is read by a few threads at once; this one reports the progress of
  // its run for them all. Unmapped, the map reads the file: in order, here.
  const std::int32_t parts = map.Mapped() ? PartsFor(n) : 1;
  std::array<std::int32_t, kMostParts> found{};
  InParts(n, parts, [&](std::int32_t part, std::int32_t first, std::int32_t end) {
    std::int32_t count = 0;
    for (std::int32_t i = first; i < end; ++i) {
      if (part == 0) progress.Report(std::int64_t{i} * parts);
      const bool hit = needs.MetBy(map.Record(i));
      marks[static_cast<std::size_t>(i)] = hit ? 1 : 0;
      count += hit ? 1 : 0;
    }
    found[static_cast<std::size_t>(part)] = count;
  });
  std::int32_t hits = 0;
  for (std::int32_t count : found) hits += count;
  // The hits alone are sorted; the others keep their order behind them.
  std::vector<Hit> by_price;
  SizeOrFail(by_price, static_cast<std::size_t>(hits));
  std::int32_t front = 0;
  std::int32_t back = hits;
  for (std::int32_t i = 0; i < n; ++i) {
    progress.Report(std::int64_t{n} + i / 2);
    if (marks[static_cast<std::size_t>(i)] == 1) {
      by_price[static_cast<std::size_t>(front++)] = {RealOrder(map.Record(i) + kPriceAt), i};
    } else {
      arrangement[static_cast<std::size_t>(back++)] = i;
    }
  }
  std::sort(by_price.begin(), by_price.end());
  for (std::int32_t p = 0; p < hits; ++p) {
    arrangement[static_cast<std::size_t>(p)] = by_price[static_cast<std::size_t>(p)].index;
  }
  by_price = {};
  progress.Report(std::int64_t{n} * 2);
  const std::int32_t last = arrangement[static_cast<std::size_t>(n - 1)];
  std::memcpy(&RecordBuffer, map.Record(last), kRecordSize);
  RecordBuffer.Mark = marks[static_cast<std::size_t>(last)];
  const std::uint64_t changes_before = store::CommittedChanges();
  RewriteArranged(map, arrangement, marks, &progress, std::int64_t{n} * 2,
                  {store::ChangeKind::kReplacements, symbol, std::to_string(index)});
  view::TopIndex = 0;
  view::SetStatus(StatusLine(symbol, hits, store::CommittedChanges() != changes_before));
  map.Finish();
  return hits;
}

}  // namespace order
