// The program's entry: the command line first (nothing else is touched for --help, --version
// or a usage error), then the host and the shell on the catalogue it names.
#include <clocale>
#include <cstring>
#include <string>

#include "app/command_line.h"
#include "app/shell.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/locale_text.h"

namespace {

// Writes an informational text to standard output in the locale's charset: 0, or 1 after a
// line on standard error when the text could not be written whole (a full disk, a closed pipe).
int PrintToStandardOutput(const std::string& utf8) {
  const int error = platform::WriteStandardOutput(platform::TextForLocale(utf8));
  if (error == 0) return 0;
  const std::string line = std::string("tranzyst: nie można zapisać na standardowe wyjście: ") +
                           std::strerror(error) + "\n";
  platform::WriteStandardError(platform::TextForLocale(line));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The user's locale, so that the reasons of failures come in the user's language.
  std::setlocale(LC_ALL, "");
  const app::CommandLine line = app::ParseCommandLine(argc, argv);
  switch (line.action) {
    case app::CommandLine::Action::kHelp:
      return PrintToStandardOutput(app::HelpText());
    case app::CommandLine::Action::kVersion:
      return PrintToStandardOutput(app::VersionText());
    case app::CommandLine::Action::kUsage:
      platform::WriteStandardError(platform::TextForLocale(line.usage_line));
      return 2;
    case app::CommandLine::Action::kRun:
      break;
  }
  platform::HostStart();
  app::Run(line.data_file);
}
