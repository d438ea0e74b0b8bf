// The tests' build of tranzyst-csv: killed at the moment before an import replaces its target,
// as a power cut or a kill at the worst moment would stop it.
#include <csignal>

#include "csv/before_replace.h"

namespace csv {

void BeforeReplace() { std::raise(SIGKILL); }

}  // namespace csv
