// The tests' build of tranzyst-csv: killed at the moment its new catalogue is complete and
// flushed but not yet in place, as a power cut or a kill at the worst moment would stop it; or,
// with TRANZYST_CSV_TEST_KILL_AT_CALL=N, killed just before its Nth file call instead.
#include <csignal>
#include <cstdlib>

#include "csv/before_replace.h"
#include "platform/fault.h"

namespace {

void Kill() { std::raise(SIGKILL); }

const bool g_kill_at_call = [] {
  const char* call = std::getenv("TRANZYST_CSV_TEST_KILL_AT_CALL");
  if (call == nullptr) return false;
  platform::fault::ActBeforeNthCall(std::atol(call), Kill);
  return true;
}();

}  // namespace

namespace csv {

void BeforeReplace() {
  if (!g_kill_at_call) Kill();
}

}  // namespace csv
