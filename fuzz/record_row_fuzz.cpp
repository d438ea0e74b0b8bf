// Fuzz target of the table's record rows and number formats, on records as a file not
// written by the system may hold them: any 59 bytes, length bytes above the capacity included.
// Bytes 0-58 are the record (zeros where the input is shorter), byte 59 picks the row (3-23),
// byte 60 the width given to FormatFixed (0-26), and every further 6 bytes are one more Real6.
//
// DrawRecordRow must write its row's columns 1-78 and nothing else, each column as its writer
// lays out the column's own text; FormatFixed must give the scientific form of 26 characters
// from 10^36 on and otherwise blanks, a sign, digits and one point, rounded as the exact
// stored value rounds (worked out here on 128-bit integers).
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/host.h"
#include "store/record.h"
#include "view/table.h"

namespace {

using store::Real6;
__extension__ typedef unsigned __int128 Wide;

constexpr int kMaxDecimals = 4;  // the table's formats use 0, 2, 3 and 4

// A Real6 as M x 2^E exactly: M the 40-bit significand with its leading 1.
struct Exact {
  bool zero = true;
  bool negative = false;
  std::uint64_t m = 0;
  int e = 0;
};

Exact Split(const Real6& r) {
  Exact x;
  if (r.bytes[0] == 0) return x;
  x.zero = false;
  x.negative = (r.bytes[5] & 0x80) != 0;
  x.m = (std::uint64_t{1} << 39) | (std::uint64_t{r.bytes[5] & 0x7Fu} << 32);
  for (int i = 0; i < 4; ++i) x.m |= std::uint64_t{r.bytes[1 + i]} << (8 * i);
  x.e = r.bytes[0] - 129 - 39;
  return x;
}

Wide PowerOfTen(int n) {
  Wide p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// Whether the magnitude is at least 10^n (n at most 38).
bool AtLeast(const Exact& x, int n) {
  if (x.zero) return false;
  if (x.e < 0) {
    // Below 2^40, so never 10^13 or more; compare M with 10^n x 2^-e otherwise.
    if (n >= 13) return false;
    const int s = -x.e;
    if (s >= 80) return false;
    return Wide{x.m} >= PowerOfTen(n) << s;
  }
  return Wide{x.m} << x.e >= PowerOfTen(n);  // at most 2^127: fits
}

std::string Digits(Wide v) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return out;
}

// The magnitude rounded to the decimals, half away from zero, as "digits[.digits]".
std::string ExactFixed(const Exact& x, int decimals) {
  const Wide n = Wide{x.m} * PowerOfTen(decimals);  // below 2^54
  Wide rounded = 0;
  if (x.e >= 0) {
    rounded = n << x.e;  // callers keep the magnitude below 10^17
  } else if (-x.e <= 100) {
    const int s = -x.e;
    rounded = (n + (Wide{1} << (s - 1))) >> s;
  }
  std::string digits = Digits(rounded);
  if (digits.size() < static_cast<std::size_t>(decimals) + 1) {
    digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
  }
  if (decimals > 0) digits.insert(digits.size() - static_cast<std::size_t>(decimals), 1, '.');
  return digits;
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

void CheckFixed(const Real6& r, int width, int decimals) {
  const std::string text = view::FormatFixed(r.Decode(), width, decimals);
  const Exact x = Split(r);
  const long double value = r.Decode();
  if (AtLeast(x, 36)) {
    // " d.ddddddddddddddddddE+dddd" or with "-" in front, padded only up to a width above 26.
    FUZZ_CHECK(text.size() == 26, "scientific form of %zu characters: '%s'", text.size(), text.c_str());
    FUZZ_CHECK(text[0] == (x.negative ? '-' : ' '), "sign of '%s'", text.c_str());
    FUZZ_CHECK(text[1] >= '1' && text[1] <= '9' && text[2] == '.' && AllDigits(text.substr(3, 17)) &&
                   text.substr(20, 2) == "E+" && AllDigits(text.substr(22, 4)),
               "malformed scientific form '%s'", text.c_str());
    const int exponent = std::atoi(text.c_str() + 22);
    FUZZ_CHECK(exponent >= 36 && exponent <= 38, "exponent of '%s'", text.c_str());
    const std::string mantissa = text.substr(1, 1) + text.substr(3, 17);
    const long double shown = std::strtold((mantissa + "e" + std::to_string(exponent - 17)).c_str(), nullptr);
    FUZZ_CHECK(std::fabs(shown - std::fabs(value)) <= std::fabs(value) * 1e-17L,
               "'%s' for %.20Le", text.c_str(), value);
    return;
  }
  // Blanks up to the width, then [-] digits [. decimals].
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string_view core(text);
  core.remove_prefix(i);
  const std::size_t core_length = core.size();
  FUZZ_CHECK(i == 0 || static_cast<int>(text.size()) == width, "padded past the width: '%s'", text.c_str());
  FUZZ_CHECK(static_cast<int>(text.size()) >= width, "shorter than the width: '%s'", text.c_str());
  const bool minus = !core.empty() && core[0] == '-';
  if (minus) core.remove_prefix(1);
  FUZZ_CHECK(minus == x.negative, "sign of '%s' for %.20Le", text.c_str(), value);
  std::string_view integer = core, fraction;
  if (decimals > 0) {
    const std::size_t point = core.find('.');
    FUZZ_CHECK(point != std::string_view::npos, "no point in '%s'", text.c_str());
    integer = core.substr(0, point);
    fraction = core.substr(point + 1);
    FUZZ_CHECK(static_cast<int>(fraction.size()) == decimals && AllDigits(fraction),
               "decimals of '%s'", text.c_str());
  }
  FUZZ_CHECK(AllDigits(integer) && (integer.size() == 1 || integer[0] != '0'),
             "integer digits of '%s'", text.c_str());
  FUZZ_CHECK(core_length <= 1 + 37 + 1 + kMaxDecimals, "'%s' too long", text.c_str());
  if (!AtLeast(x, 17 - decimals)) {
    const std::string want = ExactFixed(x, decimals);
    FUZZ_CHECK(core == want, "'%s' for %.20Le, %d decimals; rounded exactly: %s", text.c_str(), value,
               decimals, want.c_str());
  } else {
    // Past 17 digits only the first 18 significant ones are decided; the value stays close.
    const long double shown = std::strtold(std::string(core).c_str(), nullptr);
    FUZZ_CHECK(std::fabs(shown - std::fabs(value)) <= std::fabs(value) * 2e-17L,
               "'%s' for %.20Le", text.c_str(), value);
  }
}

void CheckInteger(std::uint16_t value, int width) {
  const std::string text = view::FormatInteger(value, width);
  std::string want;
  std::uint16_t v = value;
  do {
    want.insert(want.begin(), static_cast<char>('0' + v % 10));
    v = static_cast<std::uint16_t>(v / 10);
  } while (v != 0);
  if (static_cast<int>(want.size()) < width) want.insert(0, static_cast<std::size_t>(width) - want.size(), ' ');
  FUZZ_CHECK(text == want, "FormatInteger(%u, %d) gave '%s'", value, width, text.c_str());
}

// The writers' layouts: the text's characters placed in a field of the width.
std::string Left(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

std::string Right(std::string_view text, std::size_t width) {
  if (text.size() >= width) return std::string(text.substr(text.size() - width));
  return std::string(width - text.size(), ' ') + std::string(text);
}

std::string Centred(std::string_view text, std::size_t width) {
  const std::string_view kept = text.substr(0, width);
  const std::size_t short_by = width - kept.size();
  return std::string(short_by / 2, ' ') + std::string(kept) + std::string(short_by - short_by / 2, ' ');
}

// A text field's characters as the table shows them: never more than the capacity.
template <int kCapacity>
std::string_view Shown(const std::uint8_t* record, std::size_t offset) {
  const std::size_t length = record[offset] > kCapacity ? std::size_t{kCapacity} : record[offset];
  return {reinterpret_cast<const char*>(record + offset + 1), length};
}

std::string RealText(const Real6& r, int width, int decimals, std::size_t placeholder) {
  if (r.bytes[0] == 0) return std::string(placeholder, '\xFE');
  return view::FormatFixed(r.Decode(), width, decimals);
}

Real6 RealAt(const std::uint8_t* bytes) {
  Real6 r;
  std::memcpy(r.bytes.data(), bytes, 6);
  return r;
}

void CheckRow(const std::uint8_t* bytes, int row) {
  store::TransistorRecord record;
  std::memcpy(&record, bytes, sizeof record);

  // A page of cells that the row never writes: attribute 0x5A, characters by position.
  for (int i = 0; i < platform::kPageBytes; i += 2) {
    platform::Page[i] = static_cast<std::uint8_t>(i * 7 + 3);
    platform::Page[i + 1] = 0x5A;
  }
  std::array<std::uint8_t, platform::kPageBytes> before;
  std::memcpy(before.data(), platform::Page, before.size());

  view::DrawRecordRow(record, row);

  // The expected row from the record's bytes, by their offsets in the file.
  const std::uint16_t voltage = static_cast<std::uint16_t>(bytes[15] | (bytes[16] << 8));
  std::string expected;
  expected += Left(Shown<10>(bytes, 0), 11);
  expected += Centred(Shown<3>(bytes, 11), 7);
  expected += Centred(voltage == 0 ? std::string(5, '\xFE') : view::FormatInteger(voltage, 4), 8);
  expected += Centred(RealText(RealAt(bytes + 17), 6, 3, 7), 8);
  expected += Centred(RealText(RealAt(bytes + 23), 8, 4, 7), 7);
  expected += Centred(RealText(RealAt(bytes + 29), 5, 0, 7), 9);
  expected += Centred(Shown<5>(bytes, 35), 7);
  expected += Right(RealText(RealAt(bytes + 41), 5, 2, 9), 9);
  expected += Centred(Shown<10>(bytes, 47), 12);
  FUZZ_CHECK(expected.size() == 78, "model of %zu columns", expected.size());
  const std::uint8_t attribute = bytes[58] == 1 ? 14 : 15;

  for (int r = 1; r <= platform::kRows; ++r) {
    for (int c = 1; c <= platform::kColumns; ++c) {
      const int at = (r - 1) * 160 + (c - 1) * 2;
      if (r == row && c <= 78) {
        FUZZ_CHECK(platform::Page[at] == static_cast<std::uint8_t>(expected[static_cast<std::size_t>(c - 1)]),
                   "row %d column %d holds %u, expected %u", r, c, platform::Page[at],
                   static_cast<std::uint8_t>(expected[static_cast<std::size_t>(c - 1)]));
        FUZZ_CHECK(platform::Page[at + 1] == attribute, "row %d column %d in attribute %u", r, c,
                   platform::Page[at + 1]);
      } else {
        FUZZ_CHECK(platform::Page[at] == before[static_cast<std::size_t>(at)] &&
                       platform::Page[at + 1] == before[static_cast<std::size_t>(at + 1)],
                   "row %d column %d written while drawing row %d", r, c, row);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The record in an allocation of exactly 59 bytes: a read past it is a read past the heap block.
  auto* bytes = static_cast<std::uint8_t*>(std::calloc(store::kRecordSize, 1));
  if (bytes == nullptr) return 0;
  std::memcpy(bytes, data, size < store::kRecordSize ? size : std::size_t{store::kRecordSize});
  const int row = view::kFirstRecordRow + (size > 59 ? data[59] % 21 : 0);
  const int width = size > 60 ? data[60] % 27 : 0;  // up to the 26 of the scientific form

  CheckRow(bytes, row);

  const std::uint16_t voltage = static_cast<std::uint16_t>(bytes[15] | (bytes[16] << 8));
  CheckInteger(voltage, width % 8);
  for (std::size_t offset : {17u, 23u, 29u, 41u}) {
    for (int decimals = 0; decimals <= kMaxDecimals; ++decimals) CheckFixed(RealAt(bytes + offset), width, decimals);
  }
  for (std::size_t at = 61; at + 6 <= size; at += 6) {
    for (int decimals = 0; decimals <= kMaxDecimals; ++decimals) CheckFixed(RealAt(data + at), width, decimals);
  }
  std::free(bytes);
  return 0;
}
