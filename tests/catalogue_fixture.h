// A fixture for the operations that work on the open catalogue: the test environment of
// support.h, the mouse present and the console window inside the prompt box, as start-up
// leaves them. Helpers open a catalogue of given records, run an operation on the scripted
// host and count the record writes an operation makes.
#pragma once

#include <functional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fault.h"
#include "platform/scripted.h"
#include "store/catalogue.h"
#include "tests/support.h"
#include "ui/input.h"
#include "ui/prompt.h"

namespace testing_support {

class CatalogueTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    Restart();
  }

  // Every module as start-up leaves it for the table screen, the catalogue closed.
  static void Restart() {
    ResetAll();
    ui::InitMouse();
    ui::ConsoleSetWindow(ui::kWindowLeft, ui::kWindowTop, ui::kWindowRight, ui::kWindowBottom);
  }

  // Writes the records as ./tranzyst.dat and opens it as the catalogue.
  static void Open(const std::vector<store::TransistorRecord>& records) {
    WriteCatalogue(records);
    OpenForTest();
  }
  static void OpenBytes(const std::string& bytes) {
    WriteBytes(bytes);
    OpenForTest();
  }

  // Runs the body on the scripted host with the script given so far.
  static int RunBody(const std::function<void()>& body) { return platform::script::Run(body); }

  // How many times the body calls WriteRecord on a catalogue of these bytes. Each file call
  // is made to fail in turn, a write by storing half its bytes, any other call with EIO, until
  // a run passes with no call failing; a failed WriteRecord shows as the run-time error of
  // file operation 0004. That last, clean run is left in the file.
  static int CountWrites(const std::string& bytes, const std::function<void()>& body) {
    int writes = 0;
    for (long n = 1;; ++n) {
      store::ResetStore();
      platform::script::Reset();  // a clean page for the error line of this run
      ui::InitMouse();
      OpenBytes(bytes);
      platform::fault::FailNthCall(n, platform::fault::Kind::kShortWrite);
      const int code = platform::script::Run(body);
      const bool fired = platform::fault::Fired();
      platform::fault::Disarm();
      if (!fired) {
        EXPECT_EQ(code, platform::script::kReturned);
        return writes;
      }
      if (code == 101 && PageShows("Runtime error 101 at 0004:")) ++writes;
    }
  }

  static bool PageShows(const std::string& text) {
    for (int row = 1; row <= 25; ++row) {
      if (platform::script::RowText(row).find(text) != std::string::npos) return true;
    }
    return false;
  }
};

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

// The bytes of a catalogue of these records.
inline std::string CatalogueBytes(const std::vector<store::TransistorRecord>& records) {
  std::string bytes;
  for (const auto& r : records) bytes += Bytes(r);
  return bytes;
}

}  // namespace testing_support
