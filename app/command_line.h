// The program's command line: tranzyst [FILE], or -h (--help), or --version.
// Owns the meaning of the arguments and the texts that answer them (Polish, UTF-8). Reading
// the arguments touches nothing; an argument that is not understood gives the usage line,
// which the caller writes to standard error before the terminal is touched (exit code 2).
#pragma once

#include <string>

namespace app {

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsage };
  Action action = Action::kRun;
  // The catalogue to work on (kRun): the one name given, or "tranzyst.dat".
  const char* data_file = nullptr;
  // kUsage: the one line for standard error, usage included, with its line end.
  std::string usage_line;
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// The texts that --help and --version print to standard output.
std::string HelpText();
std::string VersionText();

}  // namespace app
