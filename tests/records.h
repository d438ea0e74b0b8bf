// The one record builder of the tests: a record field by field, numbers as typed and encoded
// as Real6, every field not named zero. Header-only, so that every test binary (the CSV
// tool's included) builds its records the same way. A number that no Real6 holds fails the
// test that asked for it and gives zero.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "store/record.h"

namespace testing_support {

inline store::Real6 R6(long double value) {
  auto r = store::Real6::Encode(value);
  EXPECT_TRUE(r.has_value()) << static_cast<double>(value);
  return r.value_or(store::Real6{});
}

// A record built field by field, the others zero: Rec().Symbol("BC547").Price(0.25).
class Rec {
 public:
  Rec& Symbol(std::string_view text) { return Set(record_.Symbol, text); }
  Rec& Type(std::string_view text) { return Set(record_.Type, text); }
  Rec& Voltage(std::uint16_t value) {
    record_.SetVoltage(value);
    return *this;
  }
  Rec& Current(long double value) { return Set(record_.Current, value); }
  Rec& Power(long double value) { return Set(record_.Power, value); }
  Rec& Frequency(long double value) { return Set(record_.Frequency, value); }
  Rec& Package(std::string_view text) { return Set(record_.Package, text); }
  Rec& Price(long double value) { return Set(record_.Price, value); }
  Rec& Company(std::string_view text) { return Set(record_.Company, text); }
  Rec& Mark(std::uint8_t mark) {
    record_.Mark = mark;
    return *this;
  }
  operator store::TransistorRecord() const { return record_; }  // NOLINT: a builder

 private:
  template <int kCapacity>
  Rec& Set(store::TextField<kCapacity>& field, std::string_view text) {
    field.Assign(text);
    return *this;
  }
  Rec& Set(store::Real6& field, long double value) {
    field = R6(value);
    return *this;
  }
  store::TransistorRecord record_{};
};

}  // namespace testing_support
