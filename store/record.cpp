#include "store/record.h"

#include <cmath>
#include <cstddef>

namespace store {

TransistorRecord RecordBuffer{};

int TextCapacity(Field field) {
  switch (field) {
    case Field::Symbol: return 10;
    case Field::Type: return 3;
    case Field::Package: return 5;
    case Field::Company: return 10;
    default: return 0;
  }
}

std::string_view CountedText(const TransistorRecord& r, Field field) {
  switch (field) {
    case Field::Symbol: return r.Symbol.Text();
    case Field::Type: return r.Type.Text();
    case Field::Package: return r.Package.Text();
    case Field::Company: return r.Company.Text();
    default: return {};
  }
}

std::size_t TextOffset(Field field) {
  switch (field) {
    case Field::Symbol: return offsetof(TransistorRecord, Symbol) + 1;
    case Field::Type: return offsetof(TransistorRecord, Type) + 1;
    case Field::Package: return offsetof(TransistorRecord, Package) + 1;
    default: return offsetof(TransistorRecord, Company) + 1;
  }
}

Real6* RealOf(TransistorRecord& r, Field field) {
  switch (field) {
    case Field::Current: return &r.Current;
    case Field::Power: return &r.Power;
    case Field::Frequency: return &r.Frequency;
    case Field::Price: return &r.Price;
    default: return nullptr;
  }
}

const Real6* RealOf(const TransistorRecord& r, Field field) {
  return RealOf(const_cast<TransistorRecord&>(r), field);
}

Extended Real6::Decode() const {
  if (bytes[0] == 0) return 0.0L;
  std::uint64_t m = bytes[1] | (std::uint64_t{bytes[2]} << 8) | (std::uint64_t{bytes[3]} << 16) |
                    (std::uint64_t{bytes[4]} << 24) | (std::uint64_t{bytes[5] & 0x7Fu} << 32);
  // 1.m as a 40-bit integer, scaled: exact in a 64-bit significand.
  Extended value = std::ldexp(static_cast<Extended>((std::uint64_t{1} << 39) | m), bytes[0] - 129 - 39);
  return (bytes[5] & 0x80) ? -value : value;
}

std::optional<Real6> Real6::Encode(Extended x) {
  Real6 r;
  if (std::isnan(x)) return std::nullopt;
  Extended magnitude = std::fabs(x);
  if (std::isinf(magnitude)) return std::nullopt;
  if (magnitude == 0.0L) return r;
  int exponent = 0;
  Extended fraction = std::frexp(magnitude, &exponent);  // [0.5, 1)
  // The 64 significand bits as an integer, the leading 1 at bit 63.
  auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
  int e = exponent - 1 + 129;
  if (e < 1) return r;  // below 2^-128: zero, with no rounding first
  std::uint64_t f = significand & ~(std::uint64_t{1} << 63);  // 63 fraction bits
  std::uint64_t m = f >> 24;
  if ((f >> 23) & 1) ++m;
  if (m == (std::uint64_t{1} << 39)) {
    m = 0;
    ++e;
  }
  if (e > 255) return std::nullopt;
  r.bytes[0] = static_cast<std::uint8_t>(e);
  for (int i = 0; i < 5; ++i) r.bytes[1 + i] = static_cast<std::uint8_t>(m >> (8 * i));
  if (x < 0) r.bytes[5] |= 0x80;
  return r;
}

}  // namespace store
