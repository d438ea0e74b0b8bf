// Fuzz target of the number readers: the bytes are one typed line. The line's word (FirstWord)
// goes to ParseIntegerWord and ParseRealWord, and so do the line's first bytes taken as a word
// as they are, blanks and control bytes included. Each result is held against a reader
// written here apart from the system's: a whole-number transcription of the integer syntax,
// and for reals a syntax matcher whose value comes from strtold, which rounds correctly.
// The line is also a search answer of every column: an answer the plain reader takes keeps
// that meaning (but two numbers joined by "..", which are the range), a range is ordered, and
// "&" narrows.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "order/matching.h"
#include "store/record.h"
#include "ui/numbers.h"

namespace {

using store::Extended;
using store::Real6;

constexpr std::size_t kIntegerWord = 32;
constexpr std::size_t kRealWord = 64;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int DigitValue(char c, bool hex) {
  if (IsDigit(c)) return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The integer syntax, computed on 128 bits: [+|-] digits or [+|-] $ hex digits, decimal within
// the signed 32-bit range, hexadecimal within 32 bits; the low 16 bits of the signed value.
std::optional<std::uint16_t> ReferenceInteger(std::string_view word) {
  std::size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  const bool hex = i < word.size() && word[i] == '$';
  if (hex) ++i;
  if (i == word.size()) return std::nullopt;
  __extension__ typedef unsigned __int128 Wide;
  Wide value = 0;
  const Wide cap = Wide{1} << 40;  // above every limit; saturating keeps long words finite
  for (; i < word.size(); ++i) {
    const int d = DigitValue(word[i], hex);
    if (d < 0) return std::nullopt;
    value = value * (hex ? 16u : 10u) + static_cast<unsigned>(d);
    if (value > cap) value = cap;
  }
  if (hex ? value > 0xFFFFFFFFu : value > (negative ? 2147483648u : 2147483647u)) return std::nullopt;
  const auto low = static_cast<std::uint32_t>(value);
  return static_cast<std::uint16_t>((negative ? 0u - low : low) & 0xFFFFu);
}

// A word of the real syntax, taken apart: [+|-] digits [point digits] [(E|e) [+|-] digits].
struct RealWord {
  bool negative = false;
  std::string integer_digits, fraction_digits;
  int exponent = 0;
};

std::optional<RealWord> MatchReal(std::string_view word, char point) {
  RealWord out;
  std::size_t i = 0;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) out.negative = word[i++] == '-';
  while (i < word.size() && IsDigit(word[i])) out.integer_digits += word[i++];
  bool has_point = false;
  if (i < word.size() && word[i] == point) {
    has_point = true;
    ++i;
    while (i < word.size() && IsDigit(word[i])) out.fraction_digits += word[i++];
  }
  if (out.integer_digits.empty() && out.fraction_digits.empty() && !has_point) return std::nullopt;
  if (i < word.size() && (word[i] == 'E' || word[i] == 'e')) {
    ++i;
    bool exponent_negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) exponent_negative = word[i++] == '-';
    if (i == word.size() || !IsDigit(word[i])) return std::nullopt;
    long magnitude = 0;
    for (; i < word.size() && IsDigit(word[i]); ++i) {
      magnitude = std::min(magnitude * 10 + (word[i] - '0'), 100000L);
    }
    if (magnitude >= 4999) return std::nullopt;
    out.exponent = static_cast<int>(exponent_negative ? -magnitude : magnitude);
  }
  if (i != word.size()) return std::nullopt;
  return out;
}

Extended ReferenceValue(const RealWord& w) {
  std::string text = w.negative ? "-" : "";
  text += w.integer_digits.empty() ? "0" : w.integer_digits;
  text += '.';
  text += w.fraction_digits;
  text += "0e";
  text += std::to_string(w.exponent);
  return std::strtold(text.c_str(), nullptr);
}

std::string Hex(const Real6& r) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : r.bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
    out += ' ';
  }
  return out;
}

void CheckFirstWord(std::string_view line, std::size_t max_length) {
  const std::string_view word = ui::FirstWord(line, max_length);
  FUZZ_CHECK(word.size() <= max_length, "length %zu", word.size());
  if (word.empty()) {
    for (char c : line) FUZZ_CHECK(static_cast<unsigned char>(c) <= 32, "word missed");
    return;
  }
  FUZZ_CHECK(word.data() >= line.data() && word.data() + word.size() <= line.data() + line.size(),
             "the word lies outside the line");
  const auto start = static_cast<std::size_t>(word.data() - line.data());
  for (std::size_t i = 0; i < start; ++i) {
    FUZZ_CHECK(static_cast<unsigned char>(line[i]) <= 32, "skipped a byte above 32 at %zu", i);
  }
  for (char c : word) FUZZ_CHECK(static_cast<unsigned char>(c) > 32, "blank inside the word");
  const std::size_t end = start + word.size();
  FUZZ_CHECK(end == line.size() || word.size() == max_length ||
                 static_cast<unsigned char>(line[end]) <= 32,
             "the word ends early at %zu", end);
}

void CheckInteger(std::string_view word) {
  const std::optional<std::uint16_t> got = ui::ParseIntegerWord(word);
  const std::optional<std::uint16_t> want = ReferenceInteger(word);
  FUZZ_CHECK(got.has_value() == want.has_value(), "accepted %d, expected %d", got.has_value(),
             want.has_value());
  if (got) FUZZ_CHECK(*got == *want, "value %u, expected %u", *got, *want);
}

// One Real6 step above or below x; exact in extended precision.
Extended Step(Extended x) {
  int exponent = 0;
  std::frexp(x, &exponent);
  return std::ldexp(1.0L, exponent - 1 - 39);
}

void CheckReal(std::string_view word) {
  const ui::ParsedReal got = ui::ParseRealWord(word);
  std::optional<RealWord> syntax = MatchReal(word, '.');
  if (!syntax && std::count(word.begin(), word.end(), ',') == 1 &&
      word.find('.') == std::string_view::npos) {
    syntax = MatchReal(word, ',');
  }
  if (!syntax) {
    FUZZ_CHECK(got.error == ui::kMalformedNumber, "accepted a malformed word, error %d", got.error);
    FUZZ_CHECK(got.value == Real6{}, "a value for a malformed word");
    return;
  }
  FUZZ_CHECK(got.error != ui::kMalformedNumber, "rejected a word of the syntax");

  const Extended want = ReferenceValue(*syntax);
  const Extended magnitude = std::fabs(want);
  const Extended overflow = std::ldexp(1.0L, 127) - std::ldexp(1.0L, 86);
  const Extended margin = std::ldexp(1.0L, -56);  // room for the reader's extended rounding
  if (got.error == ui::kRealOverflow) {
    FUZZ_CHECK(magnitude >= overflow * (1 - margin), "overflow for %Lg", want);
    FUZZ_CHECK(got.value == Real6{}, "a value with the overflow");
    return;
  }
  FUZZ_CHECK(got.error == 0, "error %d", got.error);
  FUZZ_CHECK(magnitude < overflow * (1 + margin), "no overflow for %Lg", want);

  const Real6 value = got.value;
  const std::optional<Real6> again = Real6::Encode(value.Decode());
  FUZZ_CHECK(again && *again == value, "%s does not re-encode to itself", Hex(value).c_str());
  if (value.IsZero()) {
    FUZZ_CHECK(value == Real6{}, "a zero that is not six zero bytes: %s", Hex(value).c_str());
  } else {
    FUZZ_CHECK(((value.bytes[5] & 0x80) != 0) == syntax->negative, "sign lost: %s",
               Hex(value).c_str());
  }

  const Extended smallest = std::ldexp(1.0L, -128);
  const Extended decoded = value.Decode();
  if (magnitude < smallest * (1 - margin)) {
    FUZZ_CHECK(value.IsZero(), "%Lg below 2^-128 gave %s", want, Hex(value).c_str());
  } else if (magnitude >= smallest * (1 + margin)) {
    FUZZ_CHECK(!value.IsZero(), "%Lg gave zero", want);
    // Rounded to nearest: off by at most half a step, and by a whole one only next to a tie.
    const Extended error = std::fabs(decoded - want);
    const Extended step = Step(magnitude);
    FUZZ_CHECK(error <= step / 2 * (1 + std::ldexp(1.0L, -12)), "%Lg gave %s, %Lg steps off",
               want, Hex(value).c_str(), error / step);
  }

  // The decimal comma: the same word with its point read as a comma gives the same Real6.
  const std::size_t point = word.find('.');
  if (point != std::string_view::npos) {
    std::string with_comma(word);
    with_comma[point] = ',';
    const ui::ParsedReal comma = ui::ParseRealWord(with_comma);
    FUZZ_CHECK(comma.error == 0 && comma.value == value, "%s gave %s, error %d",
               with_comma.c_str(), Hex(comma.value).c_str(), comma.error);
  }
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

// One word on each side of the line's first "..", blanks around them allowed.
bool JoinedByDots(std::string_view line) {
  const std::size_t dots = line.find("..");
  if (dots == std::string_view::npos) return false;
  for (std::string_view side : {Trimmed(line.substr(0, dots)), Trimmed(line.substr(dots + 2))}) {
    if (side.empty()) return false;
    for (char c : side) {
      if (static_cast<unsigned char>(c) <= 32) return false;
    }
  }
  return true;
}

// The line as the answer of each column's search.
void CheckSearchAnswer(std::string_view line) {
  std::string_view trimmed = line;
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 32) trimmed.remove_prefix(1);
  for (store::Field column : store::kAllFields) {
    if (store::IsTextField(column)) {
      const order::SearchKey key = order::TextKey(column, line);
      const bool literal = line.substr(0, 2) == "&&";
      FUZZ_CHECK(key.narrow == (!literal && line.substr(0, 1) == "&"), "narrowing of a text answer");
      const std::string_view rest = line.substr(key.narrow || literal ? 1 : 0);
      FUZZ_CHECK(key.text == rest.substr(0, static_cast<std::size_t>(store::TextCapacity(column))),
                 "text of the answer");
      continue;
    }
    const std::optional<order::SearchKey> key = order::NumberKey(column, line);
    const bool voltage = column == store::Field::Voltage;
    const std::string_view word = ui::FirstWord(line, voltage ? kIntegerWord : kRealWord);
    const bool plain = voltage ? ui::ParseIntegerWord(word).has_value() : ui::ParseRealWord(word).error == 0;
    // Two words joined by ".." (blanks around it or not) are read as a range first; only when
    // that fails does the first word keep its plain meaning.
    const bool joined = JoinedByDots(line);
    if (plain && !joined) {
      FUZZ_CHECK(key && !key->narrow && key->relation == order::Relation::kEqual, "a plain answer changed");
    }
    if (plain && joined) {
      FUZZ_CHECK(!key || (!key->narrow && (key->relation == order::Relation::kEqual ||
                                           key->relation == order::Relation::kBetween)),
                 "two numbers joined by .. are a range or the first one");
    }
    if (plain && key && key->relation == order::Relation::kEqual) {
      if (voltage) {
        FUZZ_CHECK(key->voltage == *ui::ParseIntegerWord(word), "plain voltage");
      } else {
        FUZZ_CHECK(key->real == ui::ParseRealWord(word).value, "plain value");
      }
    }
    if (!key) continue;
    FUZZ_CHECK(key->narrow == (trimmed.substr(0, 1) == "&"), "narrowing of a number answer");
    if (key->relation == order::Relation::kBetween) {
      FUZZ_CHECK(voltage ? key->voltage <= key->voltage_high : key->real.Decode() <= key->real_high.Decode(),
                 "a range upside down");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  CheckFirstWord(line, kIntegerWord);
  CheckFirstWord(line, kRealWord);
  CheckInteger(ui::FirstWord(line, kIntegerWord));
  CheckReal(ui::FirstWord(line, kRealWord));
  // The raw bytes as a word, within the readers' word lengths.
  CheckInteger(line.substr(0, kIntegerWord));
  CheckReal(line.substr(0, kRealWord));
  CheckSearchAnswer(line);
  return 0;
}
