/*
 * Gives each test a temporary working directory of its own, and turns records into catalogue files
 * and back. The helpers' default names are relative, so they act inside that directory between
 * SetUp and TearDown. Records travel as their raw bytes, one after another with no header.
 */
#include "tests/support.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/scripted.h"
#include "store/catalogue.h"
#include "tests/store_reset.h"

namespace testing_support {

void ProgramTest::SetUp() {
  previous_dir_ = std::filesystem::current_path();
  // mkdtemp writes the final name over the X's in place, so the pattern must be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "tranzyst-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  std::filesystem::current_path(dir_);
  ResetAll();
}

void ProgramTest::TearDown() {
  ResetAll();
  // The working directory moves back first, so that the temporary one is no longer in use when it
  // is removed.
  std::filesystem::current_path(previous_dir_);
  std::filesystem::remove_all(dir_);
}


std::string Bytes(const store::TransistorRecord& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

void WriteBytes(const std::string& bytes, const char* name) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string CatalogueBytes(const std::vector<store::TransistorRecord>& records) {
  std::string bytes;
  for (const auto& r : records) bytes += Bytes(r);
  return bytes;
}

void WriteCatalogue(const std::vector<store::TransistorRecord>& records, const char* name) {
  WriteBytes(CatalogueBytes(records), name);
}

std::string ReadBytes(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<store::TransistorRecord> ReadCatalogue(const char* name) {
  std::string bytes = ReadBytes(name);
  // The division drops a tail shorter than a record: at 59 bytes each, 125 bytes give two records.
  std::vector<store::TransistorRecord> records(bytes.size() / store::kRecordSize);
  if (!records.empty()) std::memcpy(records.data(), bytes.data(), records.size() * store::kRecordSize);
  return records;
}

// A failed assertion returns from this helper only; the calling test runs on with the failure
// recorded.
void OpenForTest() { ASSERT_EQ(store::OpenCatalogue("tranzyst.dat"), 0); }

}  // namespace testing_support
