// The fixed test environment: a fresh temporary directory as the working directory, the
// scripted host reset, and every module's state as at start-up. Helpers build records and
// small catalogues and read the file back; every test builds its records with Rec and puts
// the modules back as a fresh start finds them with Restart.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/record.h"
#include "tests/fresh_start.h"

namespace testing_support {

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path dir_;
  std::filesystem::path previous_dir_;
};

store::Real6 R6(long double value);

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

// The bytes of a record, and of a catalogue of these records.
std::string Bytes(const store::TransistorRecord& r);
std::string CatalogueBytes(const std::vector<store::TransistorRecord>& records);

void WriteCatalogue(const std::vector<store::TransistorRecord>& records, const char* name = "tranzyst.dat");
void WriteBytes(const std::string& bytes, const char* name = "tranzyst.dat");
std::string ReadBytes(const char* name = "tranzyst.dat");
std::vector<store::TransistorRecord> ReadCatalogue(const char* name = "tranzyst.dat");

// Opens ./tranzyst.dat as the catalogue for operation-level tests.
void OpenForTest();

}  // namespace testing_support
