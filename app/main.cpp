// The program's entry: the two informational options, then the host and the shell.
#include <cstdio>
#include <cstring>

#include "app/shell.h"
#include "platform/host.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("tranzyst %s\n", TRANZYST_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf(
          "Usage: tranzyst\n"
          "A mouse-driven catalogue of bipolar transistors for an 80x25 terminal.\n"
          "It keeps its records in ./tranzyst.dat (created when missing) and plays\n"
          "./MUSIC6.HSC in the background when that module is present.\n"
          "Other arguments are ignored. See the manual page or README for the mouse map.\n");
      return 0;
    }
  }
  platform::HostStart();
  app::Run();
}
