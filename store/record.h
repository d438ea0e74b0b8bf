// The record as it lies in the data file (59 bytes, unpadded, the same in memory), its 6-byte
// reals, and kFields: the store's part (offset, capacity, kind) of the one table of the fields.
// The user's texts lie above the store: view/, edit/ and order/ keep their parts in tables keyed
// by Field in this order, checked when built. Real6 decodes exactly into 80-bit extended;
// encoding rounds to nearest, ties away from zero, and reports overflow instead of a value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace store {

using Extended = long double;  // 64-bit significand on x86: every Real6 fits exactly
static_assert(sizeof(Extended) >= 10 && __LDBL_MANT_DIG__ == 64, "80-bit extended needed");

struct Real6 {
  std::array<std::uint8_t, 6> bytes{};  // exponent, fraction low to high, sign on top

  bool IsZero() const { return bytes[0] == 0; }
  Extended Decode() const;
  // Rounded to the nearest Real6; nullopt when the magnitude is 2^127 - 2^86 or more.
  static std::optional<Real6> Encode(Extended x);
  friend bool operator==(const Real6&, const Real6&) = default;
};
static_assert(sizeof(Real6) == 6);

// A length byte and a fixed run of code page 852 characters. The characters past the length
// keep whatever bytes the record held before; they are stored with the record.
template <int kCapacity>
struct TextField {
  std::uint8_t length = 0;
  std::array<std::uint8_t, kCapacity> chars{};

  static constexpr int Capacity() { return kCapacity; }
  // The counted characters; a length above the capacity counts as the capacity.
  std::string_view Text() const {
    const std::size_t n = length > kCapacity ? std::size_t{kCapacity} : std::size_t{length};
    return {reinterpret_cast<const char*>(chars.data()), n};
  }
  // Sets the length and the first characters; the positions past them stay as they were.
  void Assign(std::string_view text) {
    std::size_t n = text.size() < kCapacity ? text.size() : kCapacity;
    for (std::size_t i = 0; i < n; ++i) chars[i] = static_cast<std::uint8_t>(text[i]);
    length = static_cast<std::uint8_t>(n);
  }
};

#pragma pack(push, 1)
struct TransistorRecord {
  TextField<10> Symbol;
  TextField<3> Type;
  std::uint8_t VoltageBytes[2];  // unsigned 16-bit, little-endian
  Real6 Current;
  Real6 Power;
  Real6 Frequency;
  TextField<5> Package;
  Real6 Price;
  TextField<10> Company;
  std::uint8_t Mark;

  std::uint16_t Voltage() const {
    return static_cast<std::uint16_t>(VoltageBytes[0] | (VoltageBytes[1] << 8));
  }
  void SetVoltage(std::uint16_t v) {
    VoltageBytes[0] = static_cast<std::uint8_t>(v & 0xFF);
    VoltageBytes[1] = static_cast<std::uint8_t>(v >> 8);
  }
};
#pragma pack(pop)

inline constexpr int kRecordSize = 59;
static_assert(sizeof(TransistorRecord) == kRecordSize);

// The nine fields that the user sees, edits, sorts and searches, in screen order.
enum class Field { Symbol, Type, Voltage, Current, Power, Frequency, Package, Price, Company };
inline constexpr std::array<Field, 9> kAllFields = {Field::Symbol,    Field::Type,    Field::Voltage,
                                                    Field::Current,   Field::Power,   Field::Frequency,
                                                    Field::Package,   Field::Price,   Field::Company};

// What a field holds: a counted text, the unsigned 16-bit voltage, or a Real6.
enum class FieldKind : std::uint8_t { kText, kVoltage, kReal };

// The store's part of the one table of the fields: where each field lies in the record and
// what it holds. The layers above keep their parts (titles and column ranges in view/, the
// prompts in edit/ and order/) in tables of their own keyed by Field, in this order
// (InFieldOrder), since store/ lies below every text the user reads.
struct FieldLayout {
  Field field;
  std::size_t offset;  // the field's first byte: a text's length byte, a number's lowest byte
  int capacity = 0;    // a text's characters; 0 for the numbers
  FieldKind kind = FieldKind::kText;
};
inline constexpr std::array<FieldLayout, 9> kFields = {{
    {.field = Field::Symbol, .offset = offsetof(TransistorRecord, Symbol),
     .capacity = decltype(TransistorRecord::Symbol)::Capacity(), .kind = FieldKind::kText},
    {.field = Field::Type, .offset = offsetof(TransistorRecord, Type),
     .capacity = decltype(TransistorRecord::Type)::Capacity(), .kind = FieldKind::kText},
    {.field = Field::Voltage, .offset = offsetof(TransistorRecord, VoltageBytes), .kind = FieldKind::kVoltage},
    {.field = Field::Current, .offset = offsetof(TransistorRecord, Current), .kind = FieldKind::kReal},
    {.field = Field::Power, .offset = offsetof(TransistorRecord, Power), .kind = FieldKind::kReal},
    {.field = Field::Frequency, .offset = offsetof(TransistorRecord, Frequency), .kind = FieldKind::kReal},
    {.field = Field::Package, .offset = offsetof(TransistorRecord, Package),
     .capacity = decltype(TransistorRecord::Package)::Capacity(), .kind = FieldKind::kText},
    {.field = Field::Price, .offset = offsetof(TransistorRecord, Price), .kind = FieldKind::kReal},
    {.field = Field::Company, .offset = offsetof(TransistorRecord, Company),
     .capacity = decltype(TransistorRecord::Company)::Capacity(), .kind = FieldKind::kText},
}};

// Whether a table of the fields has one row per field, each naming its field, in the order of
// kAllFields, so that a row can be found by the field's number.
template <typename Table>
constexpr bool InFieldOrder(const Table& table) {
  if (table.size() != kAllFields.size()) return false;
  for (std::size_t k = 0; k < kAllFields.size(); ++k) {
    if (table[k].field != kAllFields[k]) return false;
  }
  return true;
}
static_assert(InFieldOrder(kFields));

// The fields lie back to back from the record's first byte to the mark, each as long as its
// kind makes it.
constexpr bool FieldsTileTheRecord() {
  std::size_t at = 0;
  for (const FieldLayout& f : kFields) {
    if (f.offset != at || (f.kind == FieldKind::kText) != (f.capacity > 0)) return false;
    at += f.kind == FieldKind::kText      ? 1 + static_cast<std::size_t>(f.capacity)
          : f.kind == FieldKind::kVoltage ? 2
                                          : sizeof(Real6);
  }
  return at == offsetof(TransistorRecord, Mark);
}
static_assert(FieldsTileTheRecord());

constexpr const FieldLayout& Layout(Field field) { return kFields[static_cast<std::size_t>(field)]; }

// The fields by name, read from kFields. A text field's capacity (0 for the numbers), its
// counted characters (a length above the capacity counts as the capacity), the offset in the
// record of its first character position, and a real field (nullptr for the fields that are no
// reals).
constexpr int TextCapacity(Field field) { return Layout(field).capacity; }
constexpr bool IsTextField(Field field) { return Layout(field).kind == FieldKind::kText; }
constexpr std::size_t TextOffset(Field field) { return Layout(field).offset + 1; }
std::string_view CountedText(const TransistorRecord& record, Field field);
const Real6* RealOf(const TransistorRecord& record, Field field);
Real6* RealOf(TransistorRecord& record, Field field);
// A text field set as TextField::Assign sets it; filled with capacity copies of a byte.
void AssignText(TransistorRecord& record, Field field, std::string_view text);
void FillText(TransistorRecord& record, Field field, std::uint8_t byte);

// The one shared working record of the whole run; all zero at start.
extern TransistorRecord RecordBuffer;

// The placeholder that fills a text left empty when a record is added (black square).
inline constexpr std::uint8_t kPlaceholder = 254;

}  // namespace store
