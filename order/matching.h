// What a search answer asks for and which records match it, apart from the file and the screen.
// A text answer occurs in the counted characters; a number answer is a value, a bound (>x, >=x,
// <x, <=x) or a range x..y, each number read by the column's reader and rounded as stored. A
// leading "&" narrows to the records marked before. An unreadable number answer has no key
// (the caller asks again); nothing here fails otherwise.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "store/record.h"

namespace order {

// How a number field is compared with the answer's values.
enum class Relation : std::uint8_t { kEqual, kAbove, kAtLeast, kBelow, kAtMost, kBetween };

// What a record is compared with: a text (non-empty substring of the counted characters), or a
// voltage or Real6 with the relation (kBetween also uses the upper values, both bounds
// included). narrow: the record must also have been marked (Mark 1) before.
struct SearchKey {
  store::Field column;
  std::string text;
  std::uint16_t voltage = 0;
  store::Real6 real{};
  Relation relation = Relation::kEqual;
  std::uint16_t voltage_high = 0;
  store::Real6 real_high{};
  bool narrow = false;
};

bool Matches(const store::TransistorRecord& record, const SearchKey& key);

// A text answer's test for a scan of many records, inlined there: the field's place and the
// needle are read once. Whether the needle occurs in the counted characters of the field. The
// fields hold at most ten characters, too few for a general search to pay for its set-up: the
// starts whose byte is the needle's first are found eight at a time in one word (every text
// field has eight bytes of its record after its length byte), then the rest compared in place.
struct TextMatcher {
  std::size_t at;        // the field's length byte in the record
  std::size_t capacity;  // its characters at most
  std::string_view needle;
  bool operator()(const std::uint8_t* record) const {
    const std::uint8_t* field = record + at;
    const std::size_t length = field[0] < capacity ? field[0] : capacity;
    const std::uint8_t* bytes = field + 1;
    const std::size_t size = needle.size();
    if (size == 0 || size > length) return false;
    const auto* wanted = reinterpret_cast<const std::uint8_t*>(needle.data());
    const std::uint8_t first = wanted[0];
    const std::size_t last = length - size;  // the last start that fits
    auto rest_at = [&](std::size_t k) {
      std::size_t j = 1;
      while (j < size && bytes[k + j] == wanted[j]) ++j;
      return j == size;
    };
    std::size_t k = 0;
    if (std::endian::native == std::endian::little && at + 9 <= store::kRecordSize) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes, sizeof word);
      std::uint64_t starts = ZeroBytes(word ^ (first * kEveryByte));
      if (last < 7) starts &= (std::uint64_t{1} << (8 * (last + 1))) - 1;
      for (; starts != 0; starts &= starts - 1) {
        if (rest_at(static_cast<std::size_t>(std::countr_zero(starts)) / 8)) return true;
      }
      k = 8;
    }
    for (; k <= last; ++k) {
      if (bytes[k] == first && rest_at(k)) return true;
    }
    return false;
  }

 private:
  static constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
  // The high bit of each byte of x that is zero, nothing else.
  static std::uint64_t ZeroBytes(std::uint64_t x) {
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    return ~(((x & kLow7) + kLow7) | x | kLow7);
  }
};
// The matcher of a text column's key (good while the key lives), or nothing for a number key.
std::optional<TextMatcher> TextMatcherOf(const SearchKey& key);
// The mark a record ends with after the search: 1 when it matches (and, narrowing, was marked
// before), else 0.
inline std::uint8_t MarkAfterSearch(const store::TransistorRecord& record, std::uint8_t mark_before,
                                    const SearchKey& key) {
  if (key.narrow && mark_before != 1) return 0;
  return Matches(record, key) ? 1 : 0;
}

// The key of a text column's answer as typed (the whole line): a leading "&" narrows, a
// leading "&&" stands for a literal "&"; the text is then cut to the field's capacity.
SearchKey TextKey(store::Field column, std::string_view line);
// The key of a number column's answer line, or nothing when it is no valid answer. An answer
// that the column's reader takes as it stands keeps that meaning: its first word is the
// value (the rest of the line is dropped).
std::optional<SearchKey> NumberKey(store::Field column, std::string_view line);

}  // namespace order
