#include "csv/csv.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/cp852.h"
#include "ui/numbers.h"

namespace csv {
namespace {

// The longest words the program's line readers take (the rest of a longer word is cut there).
constexpr std::size_t kIntegerWordMax = 32;
constexpr std::size_t kRealWordMax = 64;

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "symbol", "type", "voltage", "current", "power", "frequency", "package", "price", "company",
    "mark"};

// The digits of "d.ddde+XX" (as %Lg writes it) without the exponent.
std::string PlainForm(const std::string& s) {
  std::size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string sign = s[0] == '-' ? "-" : "";
  std::string digits;
  for (std::size_t i = sign.size(); i < e; ++i) {
    if (s[i] != '.') digits.push_back(s[i]);
  }
  int exponent = std::stoi(s.substr(e + 1));
  int point = 1 + exponent;  // digits before the point
  const int n = static_cast<int>(digits.size());
  if (point >= n) return sign + digits + std::string(static_cast<std::size_t>(point - n), '0');
  if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." +
         digits.substr(static_cast<std::size_t>(point));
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

// The full value of a word that ui::ParseIntegerWord accepts, before it keeps the low 16 bits.
std::int64_t IntegerValue(std::string_view word) {
  bool negative = false;
  if (word.front() == '+' || word.front() == '-') {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  std::int64_t value = 0;
  if (word.front() == '$') {
    for (char c : word.substr(1)) {
      int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      value = value * 16 + digit;
    }
  } else {
    for (char c : word) value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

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
    reasons.push_back(std::string(name) + ": " + std::to_string(text.size()) +
                      " characters, at most " + std::to_string(kCapacity));
    return;
  }
  out.Assign(text);  // into a zero record: the bytes past the length stay zero
}

void ReadVoltage(const std::string& field, store::TransistorRecord& record,
                 std::vector<std::string>& reasons) {
  auto word = SingleWord(field);
  if (!word || word->empty()) {
    reasons.push_back(word ? "voltage: empty" : "voltage: " + Quoted(field) + " is not one number");
    return;
  }
  if (word->size() > kIntegerWordMax || !ui::ParseIntegerWord(*word)) {
    reasons.push_back("voltage: " + Quoted(*word) + " is not an integer");
    return;
  }
  std::int64_t value = IntegerValue(*word);
  if (value < 0 || value > 65535) {
    reasons.push_back("voltage: " + Quoted(*word) + " is outside 0-65535");
    return;
  }
  record.SetVoltage(static_cast<std::uint16_t>(value));
}

void ReadReal(std::string_view name, const std::string& field, store::Real6& out,
              std::vector<std::string>& reasons) {
  const std::string prefix = std::string(name) + ": ";
  auto word = SingleWord(field);
  if (!word || word->empty()) {
    reasons.push_back(prefix + (word ? "empty" : Quoted(field) + " is not one number"));
    return;
  }
  if (word->size() > kRealWordMax) {
    reasons.push_back(prefix + "longer than " + std::to_string(kRealWordMax) + " characters");
    return;
  }
  ui::ParsedReal parsed = ui::ParseRealWord(*word);
  if (parsed.error == ui::kRealOverflow) {
    reasons.push_back(prefix + Quoted(*word) + " is too large");
  } else if (parsed.error != 0) {
    reasons.push_back(prefix + Quoted(*word) + " is not a number");
  } else {
    out = parsed.value;
  }
}

void ReadMark(const std::string& field, store::TransistorRecord& record,
              std::vector<std::string>& reasons) {
  auto word = SingleWord(field);
  if (word && (*word == "0" || *word == "1")) {
    record.Mark = static_cast<std::uint8_t>((*word)[0] - '0');
  } else {
    reasons.push_back("mark: " + Quoted(field) + " is not 0 or 1");
  }
}

bool IsHeader(const Row& row) {
  if (row.fields.size() != kFieldNames.size()) return false;
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    auto word = SingleWord(row.fields[i]);
    if (!word || word->size() != kFieldNames[i].size()) return false;
    for (std::size_t k = 0; k < word->size(); ++k) {
      if (((*word)[k] | 0x20) != kFieldNames[i][k]) return false;
    }
  }
  return true;
}

}  // namespace

std::string FormatReal(store::Real6 value) {
  if (value.IsZero()) return "0";
  const store::Extended x = value.Decode();
  char buffer[64];
  for (int precision = 1; precision <= 21; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*Lg", precision, x);
    std::string text = buffer;
    std::string plain = PlainForm(text);
    if (plain.size() <= text.size()) text = plain;
    ui::ParsedReal back = ui::ParseRealWord(text);
    if (back.error == 0 && back.value == value) return text;
  }
  // Not reached for any Real6: 13 significant digits already read back.
  std::snprintf(buffer, sizeof buffer, "%.21Lg", x);
  return buffer;
}

std::string Utf8FromText(std::string_view cp852) {
  std::string out;
  for (unsigned char c : cp852) {
    if (c < 32 || c == 127) {
      out.push_back(static_cast<char>(c));
    } else {
      platform::AppendUtf8(out, platform::kCp852ToUnicode[c]);
    }
  }
  return out;
}

std::string QuoteField(std::string_view field) {
  bool quote = !field.empty() && (field.front() == ' ' || field.back() == ' ');
  for (unsigned char c : field) {
    if (c == ',' || c == '"' || c < 32 || c == 127) quote = true;
  }
  if (!quote) return std::string(field);
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string RowOfRecord(const store::TransistorRecord& r) {
  const std::string fields[kFieldCount] = {
      Utf8FromText(r.Symbol.Text()),  Utf8FromText(r.Type.Text()), std::to_string(r.Voltage()),
      FormatReal(r.Current),          FormatReal(r.Power),         FormatReal(r.Frequency),
      Utf8FromText(r.Package.Text()), FormatReal(r.Price),         Utf8FromText(r.Company.Text()),
      std::to_string(r.Mark)};
  std::string row;
  for (int i = 0; i < kFieldCount; ++i) {
    if (i > 0) row.push_back(',');
    row += QuoteField(fields[i]);
  }
  return row;
}

std::string CsvOfCatalogue(const std::vector<store::TransistorRecord>& records) {
  std::string out(kHeader);
  out += "\r\n";
  for (const auto& record : records) {
    out += RowOfRecord(record);
    out += "\r\n";
  }
  return out;
}

std::vector<Row> SplitRows(std::string_view text, std::vector<Problem>& problems) {
  std::vector<Row> rows;
  std::size_t i = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  int line = 1;
  // A line end at i: its length (1 or 2), or 0.
  auto line_end = [&](std::size_t at) -> std::size_t {
    if (at >= text.size()) return 0;
    if (text[at] == '\n') return 1;
    if (text[at] == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    return 0;
  };
  while (i < text.size()) {
    if (std::size_t n = line_end(i); n != 0) {  // an empty line
      i += n;
      ++line;
      continue;
    }
    Row row;
    row.line = line;
    bool bad = false;
    for (;;) {  // one field per pass
      std::string field;
      if (i < text.size() && text[i] == '"') {
        const int opened_at = line;
        ++i;
        bool closed = false;
        while (i < text.size()) {
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field.push_back('"');
              i += 2;
              continue;
            }
            ++i;
            closed = true;
            break;
          }
          if (std::size_t n = line_end(i); n != 0) {
            field.append(text.substr(i, n));
            i += n;
            ++line;
            continue;
          }
          field.push_back(text[i++]);
        }
        if (!closed) {
          problems.push_back({opened_at, "a quoted field is not closed"});
          return rows;
        }
        if (i < text.size() && text[i] != ',' && line_end(i) == 0) {
          if (!bad) problems.push_back({row.line, "text after a closing quote"});
          bad = true;
          while (i < text.size() && text[i] != ',' && line_end(i) == 0) ++i;
        }
      } else {
        while (i < text.size() && text[i] != ',' && line_end(i) == 0) {
          if (text[i] == '"' && !bad) {
            problems.push_back({row.line, "a quote inside an unquoted field"});
            bad = true;
          }
          field.push_back(text[i++]);
        }
      }
      row.fields.push_back(std::move(field));
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (std::size_t n = line_end(i); n != 0) {
        i += n;
        ++line;
      }
      break;
    }
    if (!bad) rows.push_back(std::move(row));
  }
  return rows;
}

std::string TextFromUtf8(std::string_view utf8, std::string& error) {
  error.clear();
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const platform::Utf8Char c = platform::DecodeUtf8(utf8.substr(i));
    if (c.status != platform::Utf8Status::kValid) {
      error = "not UTF-8";
      return {};
    }
    const char32_t cp = c.code_point;
    int byte = cp < 0x80 ? static_cast<int>(cp) : platform::UnicodeToCp852(cp);
    if (byte < 0) {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
      error = std::string(name) + " " + Quoted(utf8.substr(i, c.length)) + " is not in code page 852";
      return {};
    }
    out.push_back(static_cast<char>(byte));
    i += c.length;
  }
  return out;
}

ImportResult CatalogueOfCsv(std::string_view text) {
  ImportResult result;
  std::vector<Row> rows = SplitRows(text, result.problems);
  if (rows.empty() || !IsHeader(rows.front())) {
    result.problems.push_back({rows.empty() ? 1 : rows.front().line,
                               "the first row must be the header " + std::string(kHeader)});
  }
  if (!rows.empty()) rows.erase(rows.begin());
  for (const Row& row : rows) {
    if (row.fields.size() != kFieldCount) {
      const std::string count = std::to_string(row.fields.size());
      result.problems.push_back(
          {row.line, count + " fields where a row has " + std::to_string(kFieldCount)});
      continue;
    }
    store::TransistorRecord record{};
    std::vector<std::string> reasons;
    ReadText("symbol", row.fields[0], record.Symbol, reasons);
    ReadText("type", row.fields[1], record.Type, reasons);
    ReadVoltage(row.fields[2], record, reasons);
    ReadReal("current", row.fields[3], record.Current, reasons);
    ReadReal("power", row.fields[4], record.Power, reasons);
    ReadReal("frequency", row.fields[5], record.Frequency, reasons);
    ReadText("package", row.fields[6], record.Package, reasons);
    ReadReal("price", row.fields[7], record.Price, reasons);
    ReadText("company", row.fields[8], record.Company, reasons);
    ReadMark(row.fields[9], record, reasons);
    for (auto& reason : reasons) result.problems.push_back({row.line, std::move(reason)});
    if (reasons.empty()) result.records.push_back(record);
  }
  // Problems come from two passes (splitting, fields); the report reads best in file order.
  std::stable_sort(result.problems.begin(), result.problems.end(),
                   [](const Problem& a, const Problem& b) { return a.line < b.line; });
  return result;
}

}  // namespace csv
