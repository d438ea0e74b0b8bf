// The application shell: start-up, the click-driven main loop with its dispatch table, the end
// command and the run-time error exit.
// Owns the order of start-up and the one loop of the program. Only the end command leaves the
// loop (exit code 0); a failed file operation ends the process through FatalErrorExit, which
// Run installs as the store's failure exit before anything touches a file.
#pragma once

#include <cstdint>

#include "store/catalogue.h"
#include "ui/input.h"

namespace app {

// Start-up on the catalogue data_file (opened, or created when missing), then the main
// loop; never returns.
[[noreturn]] void Run(const char* data_file = store::kDataFileName);
// Carries out one click of the table screen.
void Dispatch(const ui::Click& click);
[[noreturn]] void EndProgram();
// The store's failure exit: writes "Runtime error NNN at FFFF:CCCC." at the cursor and ends
// the process with the error number.
[[noreturn]] void FatalErrorExit(int error_number, std::uint16_t file_op, std::uint16_t caller);

}  // namespace app
