#include "csv/csv.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "csv/messages.h"
#include "platform/cp852.h"
#include "ui/numbers.h"

namespace csv {
namespace {

// The longest words the program's line readers take (the rest of a longer word is cut there).
using ui::kIntegerWordMax;
using ui::kRealWordMax;

// Each column: its name in messages, and the names a header may give it (compared folded, see
// Folded): the exported header's English, the Polish name, and the title of its column in the
// table on screen.
struct Column {
  std::string_view shown;
  std::array<std::string_view, 3> names;
};
constexpr std::array<Column, kFieldCount> kColumns = {{
    {"symbol", {"symbol", "", ""}},
    {"typ", {"type", "typ", ""}},
    {"napięcie", {"voltage", "napiecie", "nap."}},
    {"prąd", {"current", "prad", ""}},
    {"moc", {"power", "moc", ""}},
    {"częstotliwość", {"frequency", "czestotliwosc", "czest."}},
    {"obudowa", {"package", "obudowa", "obud."}},
    {"cena", {"price", "cena", ""}},
    {"firma", {"company", "firma", ""}},
    {"zaznaczenie", {"mark", "zaznaczenie", ""}},
}};

constexpr const char* kNotClosed = "pole w cudzysłowie nie jest zamknięte";
constexpr const char* kTextAfterQuote = "tekst po cudzysłowie zamykającym pole";
constexpr const char* kQuoteInside = "cudzysłów wewnątrz pola, które nie jest w cudzysłowie";
constexpr const char* kNotUtf8 = "to nie jest UTF-8";

// The digits of "d.ddde+XX" (as %g writes it) without the exponent, into out; its length.
std::size_t PlainForm(std::string_view s, char* out) {
  std::size_t n = 0;
  const std::size_t e = s.find('e');
  if (e == std::string_view::npos) {
    for (char c : s) out[n++] = c;
    return n;
  }
  std::size_t i = 0;
  if (s[0] == '-') {
    out[n++] = '-';
    i = 1;
  }
  char digits[32];
  int count = 0;
  for (; i < e; ++i) {
    if (s[i] != '.') digits[count++] = s[i];
  }
  int exponent = 0;
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
  const int point = 1 + exponent;  // digits before the point
  if (point >= count) {
    for (int k = 0; k < count; ++k) out[n++] = digits[k];
    for (int k = count; k < point; ++k) out[n++] = '0';
  } else if (point <= 0) {
    out[n++] = '0';
    out[n++] = '.';
    for (int k = point; k < 0; ++k) out[n++] = '0';
    for (int k = 0; k < count; ++k) out[n++] = digits[k];
  } else {
    for (int k = 0; k < point; ++k) out[n++] = digits[k];
    out[n++] = '.';
    for (int k = point; k < count; ++k) out[n++] = digits[k];
  }
  return n;
}

constexpr std::array<std::uint64_t, 18> kPowersOfTen = [] {
  std::array<std::uint64_t, 18> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

std::uint64_t PowerOfTen(int n) { return kPowersOfTen[static_cast<std::size_t>(n)]; }

// The value of a Real6 as a double, built from its bits: exact, since a double has room for
// its 40-bit significand and its exponent.
double DoubleOf(const store::Real6& value) {
  std::uint64_t fraction = value.bytes[5] & 0x7Fu;
  for (int i = 4; i >= 1; --i) fraction = fraction << 8 | value.bytes[static_cast<std::size_t>(i)];
  const std::uint64_t bits = std::uint64_t{value.bytes[5] & 0x80u} << 56 |
                             std::uint64_t(value.bytes[0] - 129 + 1023) << 52 | fraction << 13;
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// A magnitude as 17 significant digits (an integer from 10^16 up to 10^17) and the decimal
// exponent of the first, taken from the shortest decimal that gives back the same double: so
// within 2^-53 of the magnitude, 12 units of the 17th digit at most.
struct Digits17 {
  std::uint64_t digits = 0;
  int exponent = 0;
};

Digits17 SeventeenDigits(double magnitude) {
  char text[32];
  const auto written =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific);
  Digits17 d;
  int count = 0;
  const char* c = text;
  for (; c < written.ptr && *c != 'e'; ++c) {
    if (*c == '.') continue;
    d.digits = d.digits * 10 + static_cast<std::uint64_t>(*c - '0');
    ++count;
  }
  for (; count < 17; ++count) d.digits *= 10;
  const bool negative = c + 1 < written.ptr && c[1] == '-';
  std::from_chars(c + 2, written.ptr, d.exponent);  // past "e+" or "e-"
  if (negative) d.exponent = -d.exponent;
  return d;
}

// The reader takes a decimal to the Real6 nearest to it (it computes in extended precision,
// 24 bits finer than a Real6). So a decimal further from the value than half a unit of the
// value's last binary place (2^-39 of its order) reads back to another Real6, and one nearer
// reads back to the value itself. The decimal of each precision is judged here on the 17
// digits, with a margin of a tenth of that half unit either way: below `precision` no decimal
// can read back, and at it one surely does when `sure`; otherwise the reader itself has to say.
// A power of two is never sure: the Real6 below it lies nearer than the one above (and below
// 2^-128 there is only zero).
struct FewestDigits {
  int precision = 17;
  bool sure = false;
};

FewestDigits FewestPossibleDigits(const Digits17& d, double magnitude, const store::Real6& value) {
  const bool power_of_two = value.bytes[1] == 0 && value.bytes[2] == 0 && value.bytes[3] == 0 &&
                            value.bytes[4] == 0 && (value.bytes[5] & 0x7F) == 0;
  const double half_unit_digits =
      std::ldexp(0.5, value.bytes[0] - 129 - 39) / magnitude * static_cast<double>(d.digits);
  // rests[p]: the digits after the first p, as an integer (digits mod 10^(17 - p)).
  std::array<std::uint64_t, 18> rests{};
  std::uint64_t left = d.digits;
  for (int p = 16; p >= 1; --p, left /= 10) {
    rests[static_cast<std::size_t>(p)] = rests[static_cast<std::size_t>(p) + 1] + left % 10 * PowerOfTen(16 - p);
  }
  for (int precision = 1; precision <= 16; ++precision) {
    const std::uint64_t place = PowerOfTen(17 - precision);
    const std::uint64_t rest = rests[static_cast<std::size_t>(precision)];
    const double off = static_cast<double>(rest * 2 >= place ? place - rest : rest);
    if (off <= 1.1 * half_unit_digits) return {precision, !power_of_two && off < 0.9 * half_unit_digits};
  }
  return {};
}

// What %.*g writes of the value at the precision (up to 16), from its 17 digits: rounding them
// gives what rounding the value gives, unless they lie so near half a unit of the last place
// kept that their own error could tip it (then 0, and printf's way must say).
std::size_t GeneralForm(bool negative, const Digits17& d, int precision, char* out) {
  const std::uint64_t place = PowerOfTen(17 - precision);
  const std::uint64_t twice_rest = d.digits % place * 2;
  const std::uint64_t gap = twice_rest > place ? twice_rest - place : place - twice_rest;
  if (gap <= 64) return 0;  // 12 units each way, and a margin
  std::uint64_t kept = d.digits / place + (twice_rest > place ? 1 : 0);
  int exponent = d.exponent;
  if (kept == PowerOfTen(precision)) {
    kept /= 10;
    ++exponent;
  }
  char digits[20];
  int count = precision;
  for (int k = count - 1; k >= 0; --k, kept /= 10) digits[k] = static_cast<char>('0' + kept % 10);
  while (count > 1 && digits[count - 1] == '0') --count;  // %g drops trailing zeros
  std::size_t n = 0;
  if (negative) out[n++] = '-';
  if (exponent < -4 || exponent >= precision) {
    out[n++] = digits[0];
    if (count > 1) out[n++] = '.';
    for (int k = 1; k < count; ++k) out[n++] = digits[k];
    out[n++] = 'e';
    out[n++] = exponent < 0 ? '-' : '+';
    const int e = exponent < 0 ? -exponent : exponent;  // below 100 for every Real6
    out[n++] = static_cast<char>('0' + e / 10);
    out[n++] = static_cast<char>('0' + e % 10);
  } else if (exponent >= 0) {
    for (int k = 0; k <= exponent; ++k) out[n++] = k < count ? digits[k] : '0';
    if (count > exponent + 1) out[n++] = '.';
    for (int k = exponent + 1; k < count; ++k) out[n++] = digits[k];
  } else {
    out[n++] = '0';
    out[n++] = '.';
    for (int k = -1; k > exponent; --k) out[n++] = '0';
    for (int k = 0; k < count; ++k) out[n++] = digits[k];
  }
  return n;
}

// FormatReal into out (room for 96 characters); its length. Every Real6 is exactly a double,
// and to_chars of a double with a precision writes what %.*Lg writes of the same value.
std::size_t FormatRealInto(store::Real6 value, char point, char* out) {
  if (value.IsZero()) {
    out[0] = '0';
    return 1;
  }
  const double x = DoubleOf(value);
  const Digits17 digits = SeventeenDigits(std::fabs(x));
  const FewestDigits fewest = FewestPossibleDigits(digits, std::fabs(x), value);
  char text[48];
  char plain[96];
  for (int precision = fewest.precision; precision <= 21; ++precision) {
    std::size_t length = precision <= 16 ? GeneralForm(x < 0, digits, precision, text) : 0;
    if (length == 0) {
      const auto written =
          std::to_chars(text, text + sizeof text, x, std::chars_format::general, precision);
      length = static_cast<std::size_t>(written.ptr - text);
    }
    const std::string_view exp_form(text, length);
    const std::size_t plain_length = PlainForm(exp_form, plain);
    const std::string_view chosen =
        plain_length <= exp_form.size() ? std::string_view(plain, plain_length) : exp_form;
    bool reads_back = precision == fewest.precision && fewest.sure;
    if (!reads_back) {
      const ui::ParsedReal back = ui::ParseRealWord(chosen);
      reads_back = back.error == 0 && back.value == value;
    }
    // Not reached with 21 digits for any Real6: 13 significant digits already read back.
    if (reads_back || precision == 21) {
      for (std::size_t k = 0; k < chosen.size(); ++k) {
        out[k] = chosen[k] == '.' ? point : chosen[k];
      }
      return chosen.size();
    }
  }
  return 0;
}

// UTF-8 of every code page 852 byte, worked out once.
struct Utf8Table {
  std::array<std::array<char, 4>, 256> bytes{};
  std::array<std::uint8_t, 256> length{};
};

const Utf8Table& Utf8OfByte() {
  static const Utf8Table table = [] {
    Utf8Table t;
    for (int c = 0; c < 256; ++c) {
      std::string utf8;
      if (c < 32 || c == 127) {
        utf8.push_back(static_cast<char>(c));
      } else {
        platform::AppendUtf8(utf8, platform::kCp852ToUnicode[c]);
      }
      for (std::size_t k = 0; k < utf8.size(); ++k) t.bytes[c][k] = utf8[k];
      t.length[c] = static_cast<std::uint8_t>(utf8.size());
    }
    return t;
  }();
  return table;
}

void AppendUtf8FromText(std::string& out, std::string_view cp852) {
  const Utf8Table& table = Utf8OfByte();
  for (unsigned char c : cp852) out.append(table.bytes[c].data(), table.length[c]);
}

bool NeedsQuotes(std::string_view field, char delimiter) {
  if (!field.empty() && (field.front() == ' ' || field.back() == ' ')) return true;
  for (unsigned char c : field) {
    if (c == static_cast<unsigned char>(delimiter) || c == '"' || c < 32 || c == 127) return true;
  }
  return false;
}

void AppendField(std::string& out, std::string_view field, char delimiter) {
  if (!NeedsQuotes(field, delimiter)) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void AppendText(std::string& out, std::string_view cp852, char delimiter) {
  std::string utf8;  // short enough for the string's own room: no allocation
  AppendUtf8FromText(utf8, cp852);
  AppendField(out, utf8, delimiter);
}

void AppendReal(std::string& out, store::Real6 value, char point) {
  char text[96];
  out.append(text, FormatRealInto(value, point, text));
}

void AppendInteger(std::string& out, unsigned value) {
  char text[16];
  out.append(text, static_cast<std::size_t>(std::to_chars(text, text + sizeof text, value).ptr - text));
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// The field without the blanks around it, as the program's readers skip them; nullopt when
// blanks remain inside, since the program would read only the first word.
std::optional<std::string_view> SingleWord(std::string_view field) {
  while (!field.empty() && IsBlank(field.front())) field.remove_prefix(1);
  while (!field.empty() && IsBlank(field.back())) field.remove_suffix(1);
  for (char c : field) {
    if (IsBlank(c)) return std::nullopt;
  }
  return field;
}

std::string Quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

template <int kCapacity>
void ReadText(std::string_view name, const std::string& field, store::TextField<kCapacity>& out,
              std::vector<std::string>& reasons) {
  std::string error;
  std::string text = TextFromUtf8(field, error);
  if (!error.empty()) {
    reasons.push_back(std::string(name) + ": " + error);
    return;
  }
  if (text.size() > static_cast<std::size_t>(kCapacity)) {
    reasons.push_back(std::string(name) + ": " + Counted(text.size(), "znak", "znaki", "znaków") +
                      ", najwyżej " + std::to_string(kCapacity));
    return;
  }
  out.Assign(text);  // into a zero record: the bytes past the length stay zero
}

void ReadVoltage(std::string_view name, const std::string& field, store::TransistorRecord& record,
                 std::vector<std::string>& reasons) {
  const std::string prefix = std::string(name) + ": ";
  auto word = SingleWord(field);
  if (!word || word->empty()) {
    reasons.push_back(prefix + (word ? "puste pole" : Quoted(field) + " to nie jedna liczba"));
    return;
  }
  const std::optional<std::int64_t> parsed =
      word->size() > kIntegerWordMax ? std::nullopt : ui::ParseIntegerValue(*word);
  if (!parsed) {
    reasons.push_back(prefix + Quoted(*word) + " to nie liczba całkowita");
    return;
  }
  const std::int64_t value = *parsed;
  if (value < 0 || value > 65535) {
    reasons.push_back(prefix + Quoted(*word) + " jest poza zakresem 0-65535");
    return;
  }
  record.SetVoltage(static_cast<std::uint16_t>(value));
}

void ReadReal(std::string_view name, const std::string& field, store::Real6& out,
              std::vector<std::string>& reasons) {
  const std::string prefix = std::string(name) + ": ";
  auto word = SingleWord(field);
  if (!word || word->empty()) {
    reasons.push_back(prefix + (word ? "puste pole" : Quoted(field) + " to nie jedna liczba"));
    return;
  }
  if (word->size() > kRealWordMax) {
    reasons.push_back(prefix + "dłuższe niż " + Counted(kRealWordMax, "znak", "znaki", "znaków"));
    return;
  }
  ui::ParsedReal parsed = ui::ParseRealWord(*word);
  if (parsed.error == ui::kRealOverflow) {
    reasons.push_back(prefix + "liczba " + Quoted(*word) + " jest za duża");
  } else if (parsed.error != 0) {
    reasons.push_back(prefix + Quoted(*word) + " to nie liczba");
  } else {
    out = parsed.value;
  }
}

void ReadMark(std::string_view name, const std::string& field, store::TransistorRecord& record,
              std::vector<std::string>& reasons) {
  auto word = SingleWord(field);
  if (word && (*word == "0" || *word == "1")) {
    record.Mark = static_cast<std::uint8_t>((*word)[0] - '0');
  } else {
    reasons.push_back(std::string(name) + ": " + Quoted(field) + " to nie 0 ani 1");
  }
}

// The fields of a row that count: spreadsheets add empty columns after the last one in use.
std::size_t UsedFields(const Row& row) {
  std::size_t n = row.fields.size();
  while (n > static_cast<std::size_t>(kFieldCount) && row.fields[n - 1].empty()) --n;
  return n;
}

// The word in lower case with the Polish letters as their Latin letters, so that "Napięcie",
// "NAPIĘCIE" and "napiecie" are one word; empty when it holds any other character.
std::string Folded(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size();) {
    const platform::Utf8Char c = platform::DecodeUtf8(word.substr(i));
    if (c.status != platform::Utf8Status::kValid) return {};
    i += c.length;
    const char32_t cp = c.code_point;
    if (cp < 0x80) {
      out.push_back(cp >= 'A' && cp <= 'Z' ? static_cast<char>(cp + 32) : static_cast<char>(cp));
      continue;
    }
    switch (cp) {
      case U'ą': case U'Ą': out.push_back('a'); break;
      case U'ć': case U'Ć': out.push_back('c'); break;
      case U'ę': case U'Ę': out.push_back('e'); break;
      case U'ł': case U'Ł': out.push_back('l'); break;
      case U'ń': case U'Ń': out.push_back('n'); break;
      case U'ó': case U'Ó': out.push_back('o'); break;
      case U'ś': case U'Ś': out.push_back('s'); break;
      case U'ź': case U'Ź': case U'ż': case U'Ż': out.push_back('z'); break;
      default: return {};
    }
  }
  return out;
}

bool IsHeader(const Row& row) {
  if (UsedFields(row) != kColumns.size()) return false;
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    auto word = SingleWord(row.fields[i]);
    if (!word || word->empty()) return false;
    const std::string folded = Folded(*word);
    bool named = false;
    for (std::string_view name : kColumns[i].names) named = named || (!name.empty() && folded == name);
    if (!named) return false;
  }
  return true;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

}  // namespace

char DecimalPointFor(char delimiter) { return delimiter == kSemicolon ? ',' : '.'; }

std::string FormatReal(store::Real6 value, char point) {
  char text[96];
  return std::string(text, FormatRealInto(value, point, text));
}

std::string Utf8FromText(std::string_view cp852) {
  std::string out;
  AppendUtf8FromText(out, cp852);
  return out;
}

std::string QuoteField(std::string_view field, char delimiter) {
  std::string out;
  AppendField(out, field, delimiter);
  return out;
}

std::string HeaderRow(char delimiter) {
  std::string header(kHeader);
  for (char& c : header) {
    if (c == kComma) c = delimiter;
  }
  return header;
}

void AppendRow(std::string& out, const store::TransistorRecord& r, char delimiter) {
  const char point = DecimalPointFor(delimiter);
  AppendText(out, r.Symbol.Text(), delimiter);
  out.push_back(delimiter);
  AppendText(out, r.Type.Text(), delimiter);
  out.push_back(delimiter);
  AppendInteger(out, r.Voltage());
  out.push_back(delimiter);
  AppendReal(out, r.Current, point);
  out.push_back(delimiter);
  AppendReal(out, r.Power, point);
  out.push_back(delimiter);
  AppendReal(out, r.Frequency, point);
  out.push_back(delimiter);
  AppendText(out, r.Package.Text(), delimiter);
  out.push_back(delimiter);
  AppendReal(out, r.Price, point);
  out.push_back(delimiter);
  AppendText(out, r.Company.Text(), delimiter);
  out.push_back(delimiter);
  AppendInteger(out, r.Mark);
  out += "\r\n";
}

std::string RowOfRecord(const store::TransistorRecord& record, char delimiter) {
  std::string row;
  AppendRow(row, record, delimiter);
  row.resize(row.size() - 2);
  return row;
}

std::string CsvOfCatalogue(const std::vector<store::TransistorRecord>& records, char delimiter) {
  std::string out = HeaderRow(delimiter);
  out += "\r\n";
  for (const auto& record : records) AppendRow(out, record, delimiter);
  return out;
}

char DetectDelimiter(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  std::size_t commas = 0, semicolons = 0, tabs = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n' || c == '\r') break;
    commas += c == kComma;
    semicolons += c == kSemicolon;
    tabs += c == kTab;
  }
  if (semicolons > commas && semicolons >= tabs) return kSemicolon;
  if (tabs > commas && tabs > semicolons) return kTab;
  return kComma;
}

bool RowSplitter::Grow(std::size_t n) {
  if (too_long_) return true;
  row_bytes_ += n;
  if (row_bytes_ <= kRowMax) return true;
  too_long_ = true;
  std::vector<std::string>().swap(row_.fields);  // its room goes too
  return false;
}

void RowSplitter::Append(std::string_view bytes) {
  if (!too_long_) row_.fields.back().append(bytes);
}

RowSplitter::Step RowSplitter::EndRow(std::vector<Problem>& problems) {
  state_ = State::kLineStart;
  if (too_long_) return Step::kSkipped;
  if (problem_ != nullptr) {
    problems.push_back({row_.line, problem_});
    return Step::kBadRow;
  }
  return Step::kRow;
}

RowSplitter::Step RowSplitter::Next(std::string_view& bytes, std::vector<Problem>& problems) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto step = [&](Step s) {
    bytes.remove_prefix(i);
    return s;
  };
  auto too_long = [&] {
    problems.push_back({row_.line, "wiersz jest dłuższy niż " +
                                       Counted(kRowMax, "bajt", "bajty", "bajtów")});
    return step(Step::kTooLong);
  };
  // The bytes from i on up to the first of the stops (or the end), consumed as one run.
  auto run = [&](char a, char b, char c) {
    std::size_t j = i;
    while (j < n && bytes[j] != a && bytes[j] != b && bytes[j] != c) ++j;
    const std::string_view r = bytes.substr(i, j - i);
    i = j;
    return r;
  };
  while (i < n) {
    const char c = bytes[i];
    const bool after_cr = after_cr_;
    after_cr_ = false;
    switch (state_) {
      case State::kLineStart:  // empty lines are no rows
        if (c == '\n') {
          ++i;
          if (!after_cr) ++line_;
        } else if (c == '\r') {
          ++i;
          ++line_;
          after_cr_ = true;
        } else {
          row_.line = line_;
          row_.fields.clear();
          row_.fields.emplace_back();
          row_bytes_ = 0;
          too_long_ = false;
          problem_ = nullptr;
          state_ = State::kFieldStart;
        }
        break;
      case State::kFieldStart:  // also after each field, at its delimiter or line end
        if (c == '"') {
          ++i;
          opened_at_ = line_;
          state_ = State::kQuoted;
          if (!Grow(1)) return too_long();
        } else if (c == delimiter_) {
          ++i;
          if (!too_long_) row_.fields.emplace_back();
          if (!Grow(1)) return too_long();
        } else if (IsLineEnd(c)) {
          ++i;
          ++line_;
          after_cr_ = c == '\r';
          return step(EndRow(problems));
        } else {
          state_ = State::kUnquoted;
        }
        if (state_ != State::kUnquoted) break;
        [[fallthrough]];  // the field's first run at once
      case State::kUnquoted: {
        std::size_t j = i;
        bool quote = false;
        for (; j < n; ++j) {
          const char b = bytes[j];
          if (b == delimiter_ || IsLineEnd(b)) break;
          quote = quote || b == '"';
        }
        const std::string_view r = bytes.substr(i, j - i);
        i = j;
        if (quote && problem_ == nullptr) problem_ = kQuoteInside;
        if (!Grow(r.size())) return too_long();
        Append(r);
        if (i == n) break;
        state_ = State::kFieldStart;
        if (bytes[i] == delimiter_) {  // the next field at once; a line end goes round
          ++i;
          if (!too_long_) row_.fields.emplace_back();
          if (!Grow(1)) return too_long();
        }
        break;
      }
      case State::kQuoted:
        if (c == '"') {
          ++i;
          state_ = State::kQuoteInQuoted;
          if (!Grow(1)) return too_long();
        } else if (IsLineEnd(c)) {  // kept in the field, as it stands
          ++i;
          if (c == '\r' || !after_cr) ++line_;
          after_cr_ = c == '\r';
          if (!Grow(1)) return too_long();
          Append(bytes.substr(i - 1, 1));
        } else {
          const std::string_view r = run('"', '\n', '\r');
          if (!Grow(r.size())) return too_long();
          Append(r);
        }
        break;
      case State::kQuoteInQuoted:  // a doubled quote, or the closing one
        if (c == '"') {
          ++i;
          state_ = State::kQuoted;
          if (!Grow(1)) return too_long();
          Append("\"");
        } else if (c == delimiter_ || IsLineEnd(c)) {
          state_ = State::kFieldStart;
        } else {
          if (problem_ == nullptr) problem_ = kTextAfterQuote;
          state_ = State::kAfterQuote;
        }
        break;
      case State::kAfterQuote: {  // passed over up to the delimiter
        const std::string_view r = run(delimiter_, '\n', '\r');
        if (!Grow(r.size())) return too_long();
        if (i < n) state_ = State::kFieldStart;
        break;
      }
    }
  }
  return step(Step::kMore);
}

RowSplitter::Step RowSplitter::End(std::vector<Problem>& problems) {
  after_cr_ = false;
  if (state_ == State::kLineStart) return Step::kMore;
  if (state_ != State::kQuoted) return EndRow(problems);
  state_ = State::kLineStart;
  if (!too_long_ && problem_ != nullptr) problems.push_back({row_.line, problem_});
  problems.push_back({opened_at_, kNotClosed});
  return too_long_ ? Step::kSkipped : Step::kBadRow;
}

std::vector<Row> SplitRows(std::string_view text, std::vector<Problem>& problems, char delimiter) {
  std::vector<Row> rows;
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  RowSplitter splitter(delimiter);
  for (;;) {
    RowSplitter::Step step = splitter.Next(text, problems);
    if (step == RowSplitter::Step::kMore) step = splitter.End(problems);
    if (step == RowSplitter::Step::kMore) return rows;
    if (step == RowSplitter::Step::kRow) rows.push_back(splitter.Current());
  }
}

std::string TextFromUtf8(std::string_view utf8, std::string& error) {
  error.clear();
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const platform::Utf8Char c = platform::DecodeUtf8(utf8.substr(i));
    if (c.status != platform::Utf8Status::kValid) {
      error = kNotUtf8;
      return {};
    }
    const char32_t cp = c.code_point;
    int byte = cp < 0x80 ? static_cast<int>(cp) : platform::UnicodeToCp852(cp);
    if (byte < 0) {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
      error = std::string(name) + " " + Quoted(utf8.substr(i, c.length)) +
              " nie należy do strony kodowej 852";
      return {};
    }
    out.push_back(static_cast<char>(byte));
    i += c.length;
  }
  return out;
}

void CatalogueReader::Feed(std::string_view piece) {
  if (!begun_) {
    // The first line is held until it ends outside quotes, or is longer than any row: it tells
    // the delimiter.
    std::size_t i = 0;
    bool ended = false;
    while (i < piece.size() && !ended) {
      const char c = piece[i++];
      first_line_.push_back(c);
      if (c == '"') first_quoted_ = !first_quoted_;
      ended = (!first_quoted_ && IsLineEnd(c)) || first_line_.size() > kRowMax + kByteOrderMark.size();
    }
    if (!ended) return;
    Begin();
    piece.remove_prefix(i);
  }
  ReadRows(piece);
}

void CatalogueReader::Begin() {
  begun_ = true;
  delimiter_ = DetectDelimiter(first_line_);
  splitter_ = RowSplitter(delimiter_);
  std::string_view held = first_line_;
  if (held.substr(0, kByteOrderMark.size()) == kByteOrderMark) held.remove_prefix(kByteOrderMark.size());
  ReadRows(held);
  std::string().swap(first_line_);
}

void CatalogueReader::ReadRows(std::string_view bytes) {
  for (;;) {
    const RowSplitter::Step step = splitter_.Next(bytes, split_problems_);
    if (step == RowSplitter::Step::kMore) return;
    Took(step);
  }
}

void CatalogueReader::Took(RowSplitter::Step step) {
  using Step = RowSplitter::Step;
  const Row& row = splitter_.Current();
  // The header's own problem first: a quote left open in it is reported at a later line.
  const bool header = !header_seen_ && step != Step::kTooLong;
  if (header) {
    header_seen_ = true;
    if (step != Step::kRow || !IsHeader(row)) {
      Report(row.line, "pierwszy wiersz musi być nagłówkiem " + HeaderRow(delimiter_));
    }
  }
  for (auto& p : split_problems_) Report(p.line, std::move(p.reason));
  split_problems_.clear();
  if (!header && step == Step::kRow) ReadRecordRow(row);
}

void CatalogueReader::Finish() {
  if (!begun_) Begin();
  for (;;) {
    const RowSplitter::Step step = splitter_.End(split_problems_);
    if (step == RowSplitter::Step::kMore) break;
    Took(step);
  }
  if (!header_seen_) {
    Report(1, "pierwszy wiersz musi być nagłówkiem " + HeaderRow(delimiter_));
    header_seen_ = true;
  }
}

std::vector<Problem> CatalogueReader::TakeProblems() {
  std::vector<Problem> taken;
  taken.swap(problems_);
  return taken;
}

void CatalogueReader::Report(long line, std::string reason) {
  if (++problem_count_ <= kProblemsShown) problems_.push_back({line, std::move(reason)});
  // Nothing will be written: the records need no room any more.
  if (!records_.empty()) std::vector<store::TransistorRecord>().swap(records_);
}

void CatalogueReader::ReadRecordRow(const Row& row) {
  const std::size_t count = UsedFields(row);
  if (count != static_cast<std::size_t>(kFieldCount)) {
    Report(row.line, "wiersz ma " + Counted(count, "pole", "pola", "pól") + ", a powinien mieć " +
                         std::to_string(kFieldCount));
    return;
  }
  store::TransistorRecord record{};
  std::vector<std::string> reasons;
  auto name = [](int column) { return kColumns[static_cast<std::size_t>(column)].shown; };
  ReadText(name(0), row.fields[0], record.Symbol, reasons);
  ReadText(name(1), row.fields[1], record.Type, reasons);
  ReadVoltage(name(2), row.fields[2], record, reasons);
  ReadReal(name(3), row.fields[3], record.Current, reasons);
  ReadReal(name(4), row.fields[4], record.Power, reasons);
  ReadReal(name(5), row.fields[5], record.Frequency, reasons);
  ReadText(name(6), row.fields[6], record.Package, reasons);
  ReadReal(name(7), row.fields[7], record.Price, reasons);
  ReadText(name(8), row.fields[8], record.Company, reasons);
  ReadMark(name(9), row.fields[9], record, reasons);
  for (auto& reason : reasons) Report(row.line, std::move(reason));
  if (reasons.empty() && problem_count_ == 0) records_.push_back(record);
}

ImportResult CatalogueOfCsv(std::string_view text) {
  CatalogueReader reader;
  reader.Feed(text);
  reader.Finish();
  ImportResult result;
  result.problems = reader.TakeProblems();
  result.problem_count = reader.ProblemCount();
  result.records = std::move(reader.Records());
  return result;
}

}  // namespace csv
