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
#include "tests/records.h"
#include "tests/fresh_start.h"

namespace testing_support {

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path dir_;
  std::filesystem::path previous_dir_;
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
