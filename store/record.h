// The transistor record and its 6-byte reals, as they lie in the data file.
// TransistorRecord is exactly 59 bytes with no padding, the same in memory and in the file.
// Real6 decodes exactly into an 80-bit extended value; encoding rounds to nearest, ties away
// from zero, and reports overflow instead of producing a value.
#pragma once

#include <array>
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

// The fields by name. A text field's capacity (0 for the numbers), its counted characters
// (a length above the capacity counts as the capacity), the offset in the record of its first
// character position, and a real field (nullptr for the fields that are no reals).
int TextCapacity(Field field);
inline bool IsTextField(Field field) { return TextCapacity(field) != 0; }
std::string_view CountedText(const TransistorRecord& record, Field field);
std::size_t TextOffset(Field field);
const Real6* RealOf(const TransistorRecord& record, Field field);
Real6* RealOf(TransistorRecord& record, Field field);

// The one shared working record of the whole run; all zero at start.
extern TransistorRecord RecordBuffer;

// The placeholder that fills a text left empty when a record is added (black square).
inline constexpr std::uint8_t kPlaceholder = 254;

}  // namespace store
