/*
 * Turns typed words into integers and Real6 values. FirstWord cuts a word out of a line, and the
 * parsers then judge that word as a whole: one stray character makes it malformed.
 * ParseIntegerWord narrows what ParseIntegerValue accepts, while ParseRealWord runs
 * ParseRealSyntax once and, for a decimal comma, a second time. No state is kept between calls.
 */
#include "ui/numbers.h"

#include <cmath>
#include <string>

namespace ui {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Ten to a whole power in extended precision; exact up to 10^27.
store::Extended PowerOfTen(int n) {
  // Binary powering: base runs through 10, 10^2, 10^4 and so on, and each set bit of n multiplies
  // its power in, so 13 (1101 in binary) gives 10 * 10^4 * 10^8. n must not be negative, since the
  // cast would make it huge.
  store::Extended result = 1.0L;
  store::Extended base = 10.0L;
  for (unsigned k = static_cast<unsigned>(n); k != 0; k >>= 1) {
    if (k & 1) result *= base;
    base *= base;
  }
  return result;
}

ParsedReal ParseRealSyntax(std::string_view word) {
  ParsedReal out;
  std::size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  store::Extended digits = 0.0L;
  int digit_count = 0;
  int after_point = 0;
  bool point = false;
  while (i < word.size() && IsDigit(word[i])) {
    digits = digits * 10.0L + (word[i++] - '0');
    ++digit_count;
  }
  if (i < word.size() && word[i] == '.') {
    point = true;
    ++i;
    while (i < word.size() && IsDigit(word[i])) {
      digits = digits * 10.0L + (word[i++] - '0');
      ++digit_count;
      ++after_point;
    }
  }
  // A lone point passes and reads as zero; a bare sign or a word starting with E does not.
  if (digit_count == 0 && !point) {
    out.error = kMalformedNumber;
    return out;
  }
  int exponent = 0;
  if (i < word.size() && (word[i] == 'E' || word[i] == 'e')) {
    ++i;
    bool exponent_negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) exponent_negative = word[i++] == '-';
    if (i == word.size() || !IsDigit(word[i])) {
      out.error = kMalformedNumber;
      return out;
    }
    while (i < word.size() && IsDigit(word[i])) {
      exponent = exponent * 10 + (word[i++] - '0');
      // Tested inside the loop, so a long run of exponent digits cannot overflow the int.
      if (exponent >= 4999) {
        out.error = kMalformedNumber;
        return out;
      }
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (i != word.size()) {
    out.error = kMalformedNumber;
    return out;
  }
  store::Extended value = digits;
  // The point is folded into the exponent: 1.25E3 has digits 125 and scale 3 - 2 = 1, hence 1250.
  int scale = exponent - after_point;
  // Zero skips the scaling, because a power too large for the type is infinite and zero times
  // infinity is not a number.
  if (value != 0.0L) {
    value = scale >= 0 ? value * PowerOfTen(scale) : value / PowerOfTen(-scale);
  }
  if (negative) value = -value;
  auto encoded = store::Real6::Encode(value);
  if (!encoded) {
    out.error = kRealOverflow;
    return out;
  }
  out.value = *encoded;
  return out;
}

}  // namespace

std::string_view FirstWord(std::string_view line, std::size_t max_length) {
  std::size_t start = 0;
  while (start < line.size() && static_cast<unsigned char>(line[start]) <= 32) ++start;
  std::size_t end = start;
  // The unsigned cast keeps bytes above 127 from turning negative and passing for blanks.
  while (end < line.size() && static_cast<unsigned char>(line[end]) > 32 && end - start < max_length) {
    ++end;
  }
  return line.substr(start, end - start);
}

std::optional<std::uint16_t> ParseIntegerWord(std::string_view word) {
  const std::optional<std::int64_t> value = ParseIntegerValue(word);
  if (!value) return std::nullopt;
  // Wraps modulo 65536: -1 becomes 65535 and 70000 becomes 4464.
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(*value) & 0xFFFF);
}

std::optional<std::int64_t> ParseIntegerValue(std::string_view word) {
  std::size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  if (i == word.size()) return std::nullopt;
  std::int64_t value = 0;
  if (word[i] == '$') {
    ++i;
    if (i == word.size()) return std::nullopt;
    for (; i < word.size(); ++i) {
      int h = HexValue(word[i]);
      if (h < 0) return std::nullopt;
      value = value * 16 + h;
      if (value > 0xFFFFFFFFLL) return std::nullopt;
    }
    // A hexadecimal word gives the 32-bit pattern; its low 16 bits are all that is kept.
  } else {
    for (; i < word.size(); ++i) {
      if (!IsDigit(word[i])) return std::nullopt;
      value = value * 10 + (word[i] - '0');
      // One past the positive limit is let through here because -2147483648 is valid; the check
      // after the loop refuses it without the minus.
      if (value > 2147483648LL) return std::nullopt;
    }
    if (!negative && value > 2147483647LL) return std::nullopt;
  }
  return negative ? -value : value;
}

ParsedReal ParseRealWord(std::string_view word) {
  ParsedReal parsed = ParseRealSyntax(word);
  // A value or an overflow is final; only a malformed word gets the comma reading.
  if (parsed.error != kMalformedNumber) return parsed;
  // The decimal comma: one comma, no point, read as the point.
  std::size_t comma = word.find(',');
  if (comma == std::string_view::npos || word.find(',', comma + 1) != std::string_view::npos ||
      word.find('.') != std::string_view::npos) {
    return parsed;
  }
  std::string with_point(word);
  with_point[comma] = '.';
  return ParseRealSyntax(with_point);
}

}  // namespace ui
