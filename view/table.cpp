/*
 * Draws the transistor table and tracks which record heads it. kColumns and kCommands describe the
 * cells, click ranges and writers, and both the drawing and the click lookups read them, so a
 * layout change belongs there. DrawTable rebuilds the whole page from TopIndex, turning numbers
 * into text through FormatInteger and FormatFixed. The scroll functions and SetStatus only change
 * state; the screen follows at the next DrawTable.
 */
#include "view/table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "store/catalogue.h"
#include "ui/screen.h"

namespace view {

// Zero-based index of the record in the first record row; the scroll functions do not take it
// below 0.
std::int32_t TopIndex = 0;

namespace {
// Code page 852 text that each DrawTable puts on kBlankRow until ClearStatus empties it.
std::string g_status;
// The progress row's attribute, so that row 24 speaks in one voice.
constexpr std::uint8_t kStatusAttribute = 15;
constexpr int kStatusLeft = 2, kStatusRight = 79;
}  // namespace

// The cells run without gaps from 1 to 78. For a number, width is the least length of its text,
// padded in front, and not a limit: the writer cuts what exceeds the cells. placeholder_length is
// the run of filler shown for a zero. The literal after \xA4 is split because D is a hex digit and
// would be swallowed by the escape.
constexpr std::array<ColumnInfo, kColumnCount> kColumns = {{
    {.column = TableColumn::Symbol, .title = "SYMBOL", .first_cell = 1, .last_cell = 11, .first_click = 1,
     .last_click = 11, .writer = Writer::kLeft},
    {.column = TableColumn::Type, .title = "TYP", .first_cell = 12, .last_cell = 18, .first_click = 12,
     .last_click = 18, .writer = Writer::kCentred},
    {.column = TableColumn::Voltage, .title = "NAP.", .first_cell = 19, .last_cell = 26, .first_click = 19,
     .last_click = 26, .writer = Writer::kCentred, .width = 4, .decimals = 0, .placeholder_length = 5},
    {.column = TableColumn::Current, .title = "PR\xA4" "D", .first_cell = 27, .last_cell = 34, .first_click = 27,
     .last_click = 34, .writer = Writer::kCentred, .width = 6, .decimals = 3, .placeholder_length = 7},
    {.column = TableColumn::Power, .title = "MOC", .first_cell = 35, .last_cell = 41, .first_click = 35,
     .last_click = 41, .writer = Writer::kCentred, .width = 8, .decimals = 4, .placeholder_length = 7},
    {.column = TableColumn::Frequency, .title = "CZ\xA8" "ST.", .first_cell = 42, .last_cell = 50,
     .first_click = 42, .last_click = 50, .writer = Writer::kCentred, .width = 5, .decimals = 0,
     .placeholder_length = 7},
    {.column = TableColumn::Package, .title = "OBUD.", .first_cell = 51, .last_cell = 57, .first_click = 51,
     .last_click = 57, .writer = Writer::kCentred},
    {.column = TableColumn::Price, .title = "CENA", .first_cell = 58, .last_cell = 66, .first_click = 58,
     .last_click = 66, .writer = Writer::kRight, .width = 5, .decimals = 2, .placeholder_length = 9},
    // Its clicks stop at 77: 78-80 of the title row are the up arrow's.
    {.column = TableColumn::Company, .title = "FIRMA", .first_cell = 67, .last_cell = 78, .first_click = 67,
     .last_click = 77, .writer = Writer::kCentred},
}};
namespace {
// Each row of kColumns is the field of its place; a number has its format, a text none.
constexpr bool ColumnsMatchTheFields() {
  for (std::size_t k = 0; k < kColumnCount; ++k) {
    const ColumnInfo& info = kColumns[k];
    const bool text = store::IsTextField(info.column);
    if (info.column != store::kAllFields[k] || text != (info.width == 0) || text != (info.placeholder_length == 0)) {
      return false;
    }
  }
  return true;
}
// Stops the build when a row is out of order, a text field has number settings or a number lacks
// them.
static_assert(ColumnsMatchTheFields());
}  // namespace

// The arrows are drawn in column 80 alone but answer clicks on 78-80. Their attribute 0 is not
// used, because Writer::kCharacter keeps the attribute already in the cell.
const std::array<CommandInfo, 7> kCommands = {{
    {Command::kSearch, kTopCommandRow, "WYSZUKAJ", 1, 26, 1, 26, Writer::kCentred, 3},
    {Command::kAdd, kTopCommandRow, "DOPISZ", 27, 53, 27, 53, Writer::kCentred, 3},
    {Command::kEnd, kTopCommandRow, "KONIEC", 54, 80, 54, 80, Writer::kCentred, 3},
    {Command::kScrollUp, kTitleRow, "\x1E", 80, 80, 78, 80, Writer::kCharacter, 0},
    {Command::kInfoPage, kBottomCommandRow, "STRONA INFORMACYJNA", 1, 20, 1, 20, Writer::kLeft, 14},
    {Command::kSortByMark, kBottomCommandRow, "SORTOWANIE WG ZAZNACZENIA", 21, 77, 21, 77, Writer::kCentred,
     14},
    {Command::kScrollDown, kBottomCommandRow, "\x1F", 80, 80, 78, 80, Writer::kCharacter, 0},
}};

std::optional<Command> CommandAtClick(int row, int screen_column) {
  for (const CommandInfo& info : kCommands) {
    if (info.row == row && screen_column >= info.first_click && screen_column <= info.last_click) {
      return info.command;
    }
  }
  return std::nullopt;
}

// Indexes by the enumerator's value, so kColumns must stay in enumerator order.
const ColumnInfo& Info(TableColumn column) { return kColumns[static_cast<std::size_t>(column)]; }

// Looks at the screen column alone; the row is the caller's to check. Columns 78 to 80 belong to
// no field and give nullopt.
std::optional<TableColumn> ColumnAtClick(int screen_column) {
  for (const ColumnInfo& info : kColumns) {
    if (screen_column >= info.first_click && screen_column <= info.last_click) return info.column;
  }
  return std::nullopt;
}

namespace {

void Write(Writer writer, int left, int row, int right, ui::Text text, std::uint8_t attribute) {
  switch (writer) {
    case Writer::kLeft:
      ui::WriteLeft(left, row, right, text, attribute);
      break;
    case Writer::kCentred:
      ui::WriteCentred(left, row, right, text, attribute);
      break;
    case Writer::kRight:
      ui::WriteRight(left, row, right, text, attribute);
      break;
    case Writer::kCharacter:
      // Takes the first byte only, so the text must not be empty; right and attribute are ignored.
      ui::PutChar(left, row, static_cast<std::uint8_t>(text[0]));
      break;
  }
}

std::string Placeholder(int length) {
  return std::string(static_cast<std::size_t>(length), static_cast<char>(store::kPlaceholder));
}

std::string PadLeft(std::string text, int width) {
  if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return text;
}

// The value's first 18 significant decimal digits and the decimal exponent of the first.
struct Digits {
  char d[18];
  int exponent;
};

Digits SignificantDigits(store::Extended magnitude) {
  // printf's "%.17Le": d.ddddddddddddddddde+xx.
  char buffer[64];
  // A precision of 17 gives one digit before the point and 17 after it, the 18 that Digits holds.
  // The last byte of buffer is held back for the terminator.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer - 1, magnitude,
                                     std::chars_format::scientific, 17);
  *(written.ec == std::errc{} ? written.ptr : buffer) = '\0';
  Digits out{};
  int k = 0;
  const char* p = buffer;
  // A Real6 is always finite; an infinity or NaN ("inf", "nan") gives zero digits.
  for (; *p != '\0' && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9' && k < 18) out.d[k++] = *p;
  }
  for (; k < 18; ++k) out.d[k] = '0';
  out.exponent = *p == 'e' ? std::atoi(p + 1) : 0;
  return out;
}

}  // namespace

std::string FormatInteger(std::uint16_t value, int width) {
  return PadLeft(std::to_string(value), width);
}

namespace {

// The text of a rounded value: sign, integer digits, then the decimals.
std::string Assemble(std::string text, std::string scaled, int width, int decimals) {
  // Leading zeros go first, then enough are put back to leave one digit before the point: "5" with
  // 2 decimals becomes "005" and reads 0.05. An empty or all-zero scaled reads 0.00.
  const std::size_t first = scaled.find_first_not_of('0');
  scaled = first == std::string::npos ? std::string() : scaled.substr(first);
  if (scaled.size() < static_cast<std::size_t>(decimals) + 1) {
    scaled.insert(0, static_cast<std::size_t>(decimals) + 1 - scaled.size(), '0');
  }
  const std::size_t integer_digits = scaled.size() - static_cast<std::size_t>(decimals);
  text.append(scaled, 0, integer_digits);
  if (decimals > 0) {
    text += '.';
    text.append(scaled, integer_digits, std::string::npos);
  }
  return PadLeft(text, width);
}

__extension__ typedef unsigned __int128 Wide;  // g++'s 128-bit integer

// The digits of the magnitude rounded to the decimals, half away from zero, computed exactly
// from the binary value, when that gives what rounding the first 18 significant digits
// gives: for a value with a Real6's 40-bit significand, at most 4 decimals and below
// 10^(17 - decimals), no value lies so close to a halfway point that the 18-digit rounding
// could cross it, and the 18 digits reach past the decimals. False otherwise.

bool RoundExactly(store::Extended magnitude, int decimals, std::string& scaled) {
  static constexpr store::Extended kLimit[] = {1e17L, 1e16L, 1e15L, 1e14L, 1e13L};
  // The negated comparison also turns a NaN away.
  if (decimals < 0 || decimals > 4 || !(magnitude < kLimit[decimals])) return false;
  int exponent = 0;
  const store::Extended fraction = std::frexp(magnitude, &exponent);
  // frexp leaves a nonzero fraction in [0.5, 1), so scaling by 2^64 puts its leading bit at bit
  // 63, and a 40-bit significand leaves the low 24 bits clear.
  const auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
  if ((significand & 0xFFFFFF) != 0) return false;  // more precise than a Real6
  // The product stays exact: 2^64 times at most 10^4 needs fewer than 80 of the 128 bits.
  Wide product = significand;
  for (int i = 0; i < decimals; ++i) product *= 10;
  const int shift = 64 - exponent;  // magnitude * 10^decimals = product / 2^shift
  Wide rounded = 0;
  // The limit on magnitude keeps shift at 7 or more, so shift - 1 is a valid count. From 100 up
  // the value is below 2^-36, which even times 10^4 rounds to zero.
  if (magnitude != 0 && shift < 100) {
    // Adding half the divisor before the shift rounds halves up: 2.5 with no decimals has shift
    // 62, becomes 3.0 after adding 2^61, and yields 3.
    rounded = (product + (Wide{1} << (shift - 1))) >> shift;
  }
  char digits[48];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(rounded % 10));
    rounded /= 10;
  } while (rounded != 0);
  scaled.assign(digits, digits + n);
  std::reverse(scaled.begin(), scaled.end());
  return true;
}

}  // namespace

std::string FormatFixed(store::Extended value, int width, int decimals) {
  // The sign is taken before rounding, so -0.001 at 2 decimals gives -0.00.
  const bool negative = std::signbit(value);
  const store::Extended magnitude = std::fabs(value);
  std::string text = negative ? "-" : "";
  std::string scaled;  // the rounded value times 10^decimals, as digits
  if (RoundExactly(magnitude, decimals, scaled)) return Assemble(text, scaled, width, decimals);
  const Digits digits = SignificantDigits(magnitude);
  if (magnitude >= 1e36L) {
    // " d.ddddddddddddddddddE+dddd": 26 characters whatever the decimals.
    std::string scientific(1, negative ? '-' : ' ');
    scientific += digits.d[0];
    scientific += '.';
    scientific.append(digits.d + 1, 17);
    const std::string exponent = std::to_string(digits.exponent);
    scientific += "E+" + std::string(exponent.size() < 4 ? 4 - exponent.size() : 0, '0') + exponent;
    return PadLeft(scientific, width);
  }
  // Round d1 d2 ... d18 x 10^(exponent - 17) to the decimals, half away from zero.
  const int shift = digits.exponent - 17 + decimals;
  // The 18 digits end at or before the last decimal wanted, so zeros fill the rest and nothing is
  // rounded.
  if (shift >= 0) {
    scaled.assign(digits.d, 18);
    scaled.append(static_cast<std::size_t>(shift), '0');
  } else if (-shift <= 18) {
    // The number of digits kept: for digits 12345000... with exponent 1 and 2 decimals, shift is
    // -14 and keep is 4, so 1234 followed by a 5 becomes 1235, read as 12.35.
    const int keep = 18 + shift;
    scaled.assign(digits.d, static_cast<std::size_t>(keep));
    if (digits.d[keep] >= '5') {
      int i = keep - 1;
      // Carries through trailing nines: 999 becomes 000 and then gains a leading 1. With keep 0
      // the loop does not run, and 0.6 at no decimals becomes 1.
      for (; i >= 0 && scaled[static_cast<std::size_t>(i)] == '9'; --i) scaled[static_cast<std::size_t>(i)] = '0';
      if (i >= 0) {
        ++scaled[static_cast<std::size_t>(i)];
      } else {
        scaled.insert(scaled.begin(), '1');
      }
    }
  }
  // A value too small to reach even the rounding digit leaves scaled empty, which Assemble turns
  // into zero.
  return Assemble(text, scaled, width, decimals);
}

void DrawRecordRow(store::TransistorRecord record, int row) {
  const std::uint8_t attribute = record.Mark == 1 ? 14 : 15;
  // Declared outside the loop because text only views it and is still read by Write after the
  // switch.
  std::string number;
  for (const ColumnInfo& info : kColumns) {
    std::string_view text;
    switch (store::Layout(info.column).kind) {
      case store::FieldKind::kText:
        text = store::CountedText(record, info.column);
        break;
      case store::FieldKind::kVoltage:
        number = record.Voltage() == 0 ? Placeholder(info.placeholder_length)
                                       : FormatInteger(record.Voltage(), info.width);
        text = number;
        break;
      case store::FieldKind::kReal: {
        const store::Real6& value = *store::RealOf(record, info.column);
        number = value.IsZero() ? Placeholder(info.placeholder_length)
                                : FormatFixed(value.Decode(), info.width, info.decimals);
        text = number;
        break;
      }
    }
    Write(info.writer, info.first_cell, row, info.last_cell, text, attribute);
  }
}

void DrawCommands(int row) {
  for (const CommandInfo& info : kCommands) {
    if (info.row == row) Write(info.writer, info.first_cell, row, info.last_cell, info.title, info.attribute);
  }
}

void DrawTable() {
  store::CallerScope caller(store::Caller::kDrawTable);
  // Clearing comes first: it also sets the attribute that the arrow characters keep.
  ui::ClearScreen();
  DrawCommands(kTopCommandRow);
  DrawCommands(kTitleRow);
  for (const ColumnInfo& info : kColumns) {
    ui::WriteCentred(info.first_cell, kTitleRow, info.last_cell, info.title, 2);
  }
  const std::int32_t count = store::RecordCount();
  store::SeekRecord(TopIndex);
  // The rows' records in one read: the records from TopIndex on, at most 21.
  constexpr int kRows = kLastRecordRow - kFirstRecordRow + 1;
  // Zero or negative when TopIndex lies at or past the end of the store; then no record is read or
  // drawn.
  const std::int64_t left = std::int64_t{count} - TopIndex;
  const auto shown = static_cast<std::int32_t>(left <= 0 ? 0 : left < kRows ? left : kRows);
  if (shown > 0) {
    store::TransistorRecord records[kRows];
    store::ReadRecords(TopIndex, shown, records);
    for (std::int32_t k = 0; k < shown; ++k) DrawRecordRow(records[k], kFirstRecordRow + k);
    // Leaves the last drawn record in the store's shared buffer; with no rows to draw this
    // assignment is skipped.
    store::RecordBuffer = records[shown - 1];
  }
  DrawCommands(kBottomCommandRow);
  if (!g_status.empty()) {
    ui::WriteCentred(1, kBlankRow, 80, "", kStatusAttribute);
    ui::WriteLeft(kStatusLeft, kBlankRow, kStatusRight, g_status, kStatusAttribute);
  }
}

void SetStatus(std::string cp852_text) { g_status = std::move(cp852_text); }

void ClearStatus() { g_status.clear(); }

void ScrollUp() {
  if (TopIndex > 0) --TopIndex;
}

void ScrollDown() {
  store::CallerScope caller(store::Caller::kScrollDown);
  const std::int32_t count = store::RecordCount();
  if (TopIndex < count - 1) ++TopIndex;
}

void ScrollPageUp() { TopIndex = std::max<std::int32_t>(0, TopIndex - kPageRecords); }

void ScrollPageDown() {
  store::CallerScope caller(store::Caller::kScrollDown);
  const std::int64_t last = std::int64_t{store::RecordCount()} - 1;
  // Stops at the last record; the outer test keeps a TopIndex already at or past the end from
  // moving back.
  if (TopIndex < last) TopIndex = static_cast<std::int32_t>(std::min<std::int64_t>(TopIndex + kPageRecords, last));
}

void ScrollToFirst() { TopIndex = 0; }

void ScrollToLast() {
  store::CallerScope caller(store::Caller::kScrollDown);
  // Ends with a full page, unlike ScrollDown, which can go on until the last record is at the top;
  // fewer records than a page give 0.
  TopIndex = std::max<std::int32_t>(0, store::RecordCount() - kPageRecords);
}

}  // namespace view
