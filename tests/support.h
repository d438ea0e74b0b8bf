// The fixed test environment: a fresh temporary directory as the working directory, the
// scripted host reset, and every module's state as at start-up. Helpers build small
// catalogues and read the file back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/record.h"

namespace testing_support {

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path dir_;
  std::filesystem::path previous_dir_;
};

// A record with the given texts and numbers (numbers as typed, encoded as Real6).
struct RecordSpec {
  std::string symbol, type;
  std::uint16_t voltage = 0;
  long double current = 0, power = 0, frequency = 0;
  std::string package;
  long double price = 0;
  std::string company;
  std::uint8_t mark = 0;
};
store::TransistorRecord MakeRecord(const RecordSpec& fields);
store::Real6 R6(long double value);

void WriteCatalogue(const std::vector<store::TransistorRecord>& records, const char* name = "tranzyst.dat");
void WriteBytes(const std::string& bytes, const char* name = "tranzyst.dat");
std::string ReadBytes(const char* name = "tranzyst.dat");
std::vector<store::TransistorRecord> ReadCatalogue(const char* name = "tranzyst.dat");
std::string Bytes(const store::TransistorRecord& r);

// Opens ./tranzyst.dat as the catalogue for operation-level tests.
void OpenForTest();
// Resets every module's state, as a fresh start of the program would find it.
void ResetAll();

}  // namespace testing_support
