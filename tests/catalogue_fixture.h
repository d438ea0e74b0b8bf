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
#include "tests/store_reset.h"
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

}  // namespace testing_support
