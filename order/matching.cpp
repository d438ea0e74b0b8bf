#include "order/matching.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ui/numbers.h"

namespace order {
namespace {

using store::Extended;
using store::Field;

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Whether a number column is read by the integer reader (else by the real reader).
constexpr bool IsVoltage(Field column) { return store::Layout(column).kind == store::FieldKind::kVoltage; }

// The longest word each reader takes (longer runs are cut by the readers).
std::size_t WordLimit(Field column) { return ui::WordMax(store::Layout(column).kind); }

// One number of a bound or a range: exactly one word, read by the column's reader. A voltage
// bound is the low 16 bits of a value that is not negative.
bool ReadBound(Field column, std::string_view text, std::uint16_t& voltage, store::Real6& real) {
  text = Trim(text);
  if (text.empty() || text.size() > WordLimit(column)) return false;
  for (char c : text) {
    if (IsBlank(c)) return false;
  }
  if (IsVoltage(column)) {
    const std::optional<std::int64_t> value = ui::ParseIntegerValue(text);
    if (!value || *value < 0) return false;
    voltage = static_cast<std::uint16_t>(*value & 0xFFFF);
    return true;
  }
  const ui::ParsedReal parsed = ui::ParseRealWord(text);
  if (parsed.error != 0) return false;
  real = parsed.value;
  return true;
}

// The answer as today's reader takes it: the first word, a plain value.
bool ReadPlain(Field column, std::string_view line, SearchKey& key) {
  const std::string_view word = ui::FirstWord(line, WordLimit(column));
  if (IsVoltage(column)) {
    const std::optional<std::uint16_t> value = ui::ParseIntegerWord(word);
    if (!value) return false;
    key.voltage = *value;
    return true;
  }
  const ui::ParsedReal parsed = ui::ParseRealWord(word);
  if (parsed.error != 0) return false;
  key.real = parsed.value;
  return true;
}

struct Operator {
  std::string_view text;
  Relation relation;
};
// Longer operators first, so that ">=" is not read as ">" and "=...".
constexpr Operator kOperators[] = {{">=", Relation::kAtLeast},
                                   {"<=", Relation::kAtMost},
                                   {">", Relation::kAbove},
                                   {"<", Relation::kBelow}};

// The length byte of a text field within the record, and the field's capacity.
struct TextPlace {
  std::size_t at;
  std::size_t capacity;
};
// Inline here: the scan asks for it once a record.
std::optional<TextPlace> TextPlaceOf(Field column) {
  const store::FieldLayout& field = store::Layout(column);
  if (field.kind != store::FieldKind::kText) return std::nullopt;
  return TextPlace{field.offset, static_cast<std::size_t>(field.capacity)};
}

Extended FieldValue(const store::TransistorRecord& record, Field column) {
  if (IsVoltage(column)) return record.Voltage();
  return store::RealOf(record, column)->Decode();
}

}  // namespace

std::optional<TextMatcher> TextMatcherOf(const SearchKey& key) {
  const std::optional<TextPlace> place = TextPlaceOf(key.column);
  if (!place) return std::nullopt;
  return TextMatcher{place->at, place->capacity, key.text};
}

bool Matches(const store::TransistorRecord& record, const SearchKey& key) {
  if (const std::optional<TextMatcher> text = TextMatcherOf(key)) {
    return (*text)(reinterpret_cast<const std::uint8_t*>(&record));
  }
  const bool voltage = IsVoltage(key.column);
  const Extended value = FieldValue(record, key.column);
  const Extended low = voltage ? static_cast<Extended>(key.voltage) : key.real.Decode();
  switch (key.relation) {
    case Relation::kEqual: return value == low;
    case Relation::kAbove: return value > low;
    case Relation::kAtLeast: return value >= low;
    case Relation::kBelow: return value < low;
    case Relation::kAtMost: return value <= low;
    case Relation::kBetween: break;
  }
  const Extended high = voltage ? static_cast<Extended>(key.voltage_high) : key.real_high.Decode();
  return low <= value && value <= high;
}

SearchKey TextKey(Field column, std::string_view line) {
  SearchKey key{column, {}, 0, {}};
  if (line.substr(0, 2) == "&&") {
    line.remove_prefix(1);
  } else if (line.substr(0, 1) == "&") {
    key.narrow = true;
    line.remove_prefix(1);
  }
  key.text = std::string(line.substr(0, static_cast<std::size_t>(store::TextCapacity(column))));
  return key;
}

std::optional<SearchKey> NumberKey(Field column, std::string_view line) {
  SearchKey key{column, {}, 0, {}};
  std::string_view rest = Trim(line);
  if (rest.substr(0, 1) == "&") {
    key.narrow = true;
    rest = Trim(rest.substr(1));
  }
  // Two numbers joined by "..", with blanks around it or not ("1..5", "1 .. 5"), are the range
  // before the first word is read as a plain value: blanks there mean no other answer.
  const std::size_t dots = rest.find("..");
  if (dots != std::string_view::npos) {
    SearchKey range = key;
    range.relation = Relation::kBetween;
    if (ReadBound(column, rest.substr(0, dots), range.voltage, range.real) &&
        ReadBound(column, rest.substr(dots + 2), range.voltage_high, range.real_high)) {
      const bool ordered = IsVoltage(column) ? range.voltage <= range.voltage_high
                                             : range.real.Decode() <= range.real_high.Decode();
      if (!ordered) return std::nullopt;
      return range;
    }
  }
  if (ReadPlain(column, rest, key)) return key;
  for (const Operator& op : kOperators) {
    if (rest.substr(0, op.text.size()) != op.text) continue;
    key.relation = op.relation;
    if (!ReadBound(column, rest.substr(op.text.size()), key.voltage, key.real)) return std::nullopt;
    return key;
  }
  return std::nullopt;
}

}  // namespace order
