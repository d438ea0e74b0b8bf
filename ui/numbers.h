// The number syntax of typed answers, apart from the console: pure functions on one word.
// A word is a run of at most 32 (integer) or 64 (real) characters above the blank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "store/record.h"

namespace ui {

// The longest word the number prompts read: an integer's, a real's.
inline constexpr std::size_t kIntegerWordMax = 32;
inline constexpr std::size_t kRealWordMax = 64;

// The reader of a number field's answers, by its kind (store::kFields): the voltage is read
// as an integer word, every other number as a real word.
inline constexpr std::size_t WordMax(store::FieldKind kind) {
  return kind == store::FieldKind::kVoltage ? kIntegerWordMax : kRealWordMax;
}

inline constexpr int kMalformedNumber = 106;
inline constexpr int kRealOverflow = 205;

// [+|-] digits, or [+|-] $ hex digits; decimal within the 32-bit signed range, hexadecimal
// within 32 bits. The result is the low 16 bits, unsigned. nullopt when malformed.
std::optional<std::uint16_t> ParseIntegerWord(std::string_view word);
// The same word's value before its low 16 bits are taken: the signed decimal value, or the
// hexadecimal 32-bit pattern with the sign applied.
std::optional<std::int64_t> ParseIntegerValue(std::string_view word);

// [+|-] digits [. digits] [(E|e) [+|-] digits], at least one digit or the point after the
// sign, exponent magnitude below 4999; a word with one decimal comma in place of the point
// reads as that word. Computed in extended precision, then rounded to a Real6.
struct ParsedReal {
  store::Real6 value;
  int error = 0;  // 0, kMalformedNumber or kRealOverflow
};
ParsedReal ParseRealWord(std::string_view word);

// The word of a line: skips blanks (bytes up to 32), then takes the run of bytes above 32,
// at most max_length of them. Empty when the line holds only blanks.
std::string_view FirstWord(std::string_view line, std::size_t max_length);

}  // namespace ui
