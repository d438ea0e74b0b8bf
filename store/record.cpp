/*
 * Reads and writes single fields of a 59-byte record in place and converts its 6-byte reals to and
 * from extended floating point. The accessors find a field's bytes through its row in kFields, so
 * text views and real pointers point into the caller's record and see later changes to it. RealOf
 * hands out the stored number, which Decode and Encode then translate.
 */
#include "store/record.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace store {

TransistorRecord RecordBuffer{};

namespace {
std::uint8_t* At(TransistorRecord& r, Field field) { return reinterpret_cast<std::uint8_t*>(&r) + Layout(field).offset; }
const std::uint8_t* At(const TransistorRecord& r, Field field) {
  return reinterpret_cast<const std::uint8_t*>(&r) + Layout(field).offset;
}
}  // namespace

std::string_view CountedText(const TransistorRecord& r, Field field) {
  const FieldLayout& f = Layout(field);
  if (f.kind != FieldKind::kText) return {};
  const std::uint8_t* at = At(r, field);
  const int n = at[0] > f.capacity ? f.capacity : at[0];
  return {reinterpret_cast<const char*>(at + 1), static_cast<std::size_t>(n)};
}

Real6* RealOf(TransistorRecord& r, Field field) {
  if (Layout(field).kind != FieldKind::kReal) return nullptr;
  return reinterpret_cast<Real6*>(At(r, field));
}

const Real6* RealOf(const TransistorRecord& r, Field field) {
  // The cast only shares the lookup: nothing is written, and the result becomes const again on
  // return.
  return RealOf(const_cast<TransistorRecord&>(r), field);
}

// Field must be a text: a number has capacity 0, so its lowest byte would be overwritten with 0.
void AssignText(TransistorRecord& r, Field field, std::string_view text) {
  const FieldLayout& f = Layout(field);
  std::uint8_t* at = At(r, field);
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(f.capacity));
  // An empty view may carry a null pointer, which memcpy must not get even for zero bytes.
  if (n > 0) std::memcpy(at + 1, text.data(), n);
  at[0] = static_cast<std::uint8_t>(n);
}

void FillText(TransistorRecord& r, Field field, std::uint8_t byte) {
  const FieldLayout& f = Layout(field);
  std::uint8_t* at = At(r, field);
  std::memset(at + 1, byte, static_cast<std::size_t>(f.capacity));
  at[0] = static_cast<std::uint8_t>(f.capacity);
}

Extended Real6::Decode() const {
  // Exponent 0 means zero whatever the fraction and sign bytes hold.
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
  // For 10, frexp gives 0.625 and 4, so e is 132; m becomes 2^37, stored as 0x20 in the last byte.
  int e = exponent - 1 + 129;
  if (e < 1) return r;  // below 2^-128: zero, with no rounding first
  std::uint64_t f = significand & ~(std::uint64_t{1} << 63);  // 63 fraction bits
  std::uint64_t m = f >> 24;
  if ((f >> 23) & 1) ++m;
  // The fraction rounded up to a full 2.0: it restarts at 0 one exponent higher, so the range
  // check must come after this.
  if (m == (std::uint64_t{1} << 39)) {
    m = 0;
    ++e;
  }
  if (e > 255) return std::nullopt;
  r.bytes[0] = static_cast<std::uint8_t>(e);
  for (int i = 0; i < 5; ++i) r.bytes[1 + i] = static_cast<std::uint8_t>(m >> (8 * i));
  // m stays below 2^39, which leaves the top bit free for the sign.
  if (x < 0) r.bytes[5] |= 0x80;
  return r;
}

}  // namespace store
