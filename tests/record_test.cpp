/*
 * Pins down the byte layout of a catalogue record and the conversion between long double and its
 * six-byte reals. The layout test checks offsets and the byte order of the voltage. The encoding
 * test compares exact bytes through Hex, and the decoding test works from hand-built bytes, then
 * ties both directions together with a round trip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "store/record.h"

namespace {

using store::Real6;
using store::TransistorRecord;

std::string Hex(const Real6& r) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02X %02X %02X %02X %02X %02X", r.bytes[0], r.bytes[1],
                r.bytes[2], r.bytes[3], r.bytes[4], r.bytes[5]);
  return buffer;
}

// The fields must follow each other without padding: the voltage's two bytes at 15 put Current at
// the odd offset 17, and the one-byte Mark at 58 ends the record at 59.
TEST(RecordLayout, FieldsSitAtTheirFileOffsets) {
  EXPECT_EQ(sizeof(TransistorRecord), 59u);
  EXPECT_EQ(offsetof(TransistorRecord, Symbol), 0u);
  EXPECT_EQ(offsetof(TransistorRecord, Type), 11u);
  EXPECT_EQ(offsetof(TransistorRecord, VoltageBytes), 15u);
  EXPECT_EQ(offsetof(TransistorRecord, Current), 17u);
  EXPECT_EQ(offsetof(TransistorRecord, Power), 23u);
  EXPECT_EQ(offsetof(TransistorRecord, Frequency), 29u);
  EXPECT_EQ(offsetof(TransistorRecord, Package), 35u);
  EXPECT_EQ(offsetof(TransistorRecord, Price), 41u);
  EXPECT_EQ(offsetof(TransistorRecord, Company), 47u);
  EXPECT_EQ(offsetof(TransistorRecord, Mark), 58u);
  TransistorRecord r{};
  r.SetVoltage(0x1234);
  EXPECT_EQ(r.VoltageBytes[0], 0x34);
  EXPECT_EQ(r.VoltageBytes[1], 0x12);
}

struct EncodeCase {
  long double value;
  const char* hex;  // nullptr: overflow
};

TEST(Real6Encode, RoundsToNearestTiesAwayAndOverflows) {
  // Half of the last mantissa bit of 1.0, since the mantissa has 39 stored bits: 1 + 2^-40 is an
  // exact tie and goes up to 81 01. Likewise 2^127 - 2^86 lies halfway past the largest value,
  // rounds to 2^127 and overflows. Below 2^-128 nothing rounds up; the result is zero.
  const long double two40 = std::ldexp(1.0L, -40);
  const EncodeCase cases[] = {
      {1.0L, "81 00 00 00 00 00"},
      {0.5L, "80 00 00 00 00 00"},
      {10.0L, "84 00 00 00 00 20"},
      {-2.5L, "82 00 00 00 00 A0"},
      {0.1L, "7D CD CC CC CC 4C"},
      {1.0L + two40, "81 01 00 00 00 00"},
      {-(1.0L + two40), "81 01 00 00 00 80"},
      {std::ldexp(1.0L, -128), "01 00 00 00 00 00"},
      {std::ldexp(1.0L, -129), "00 00 00 00 00 00"},
      {std::nextafter(std::ldexp(1.0L, -128), 0.0L), "00 00 00 00 00 00"},
      {1e-39L, "00 00 00 00 00 00"},
      {-0.0L, "00 00 00 00 00 00"},
      {std::ldexp(1.0L, 127) - std::ldexp(1.0L, 87), "FF FF FF FF FF 7F"},
      {std::ldexp(1.0L, 127) - std::ldexp(1.0L, 86), nullptr},
      {-(std::ldexp(1.0L, 127) - std::ldexp(1.0L, 86)), nullptr},
      {1e39L, nullptr},
  };
  for (const EncodeCase& c : cases) {
    auto encoded = Real6::Encode(c.value);
    if (c.hex == nullptr) {
      EXPECT_FALSE(encoded.has_value()) << static_cast<double>(c.value);
    } else {
      ASSERT_TRUE(encoded.has_value()) << static_cast<double>(c.value);
      EXPECT_EQ(Hex(*encoded), c.hex) << static_cast<double>(c.value);
    }
  }
}

TEST(Real6Decode, ExponentZeroIsZeroAndOthersAreExact) {
  // Only the first byte, the exponent, decides zero: the set sign bit in the last byte must not
  // yield -0.
  Real6 zero{{0x00, 0xFF, 0x12, 0x34, 0x56, 0xFF}};
  EXPECT_EQ(zero.Decode(), 0.0L);
  EXPECT_FALSE(std::signbit(zero.Decode()));
  Real6 largest{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}};
  EXPECT_EQ(largest.Decode(), std::ldexp(1.0L, 126) * (2.0L - std::ldexp(1.0L, -39)));
  Real6 smallest{{0x01, 0, 0, 0, 0, 0x80}};
  EXPECT_EQ(smallest.Decode(), -std::ldexp(1.0L, -128));
  for (long double v : {0.1L, -2.5L, 12345.678L, 3e-30L}) {
    auto r = Real6::Encode(v);
    ASSERT_TRUE(r);
    // Compares encoded bytes, not v itself, because 0.1 has no exact binary form; decoding loses
    // nothing, so encoding again must give the same six bytes.
    EXPECT_EQ(Real6::Encode(r->Decode()), r) << static_cast<double>(v);
  }
}

}  // namespace
