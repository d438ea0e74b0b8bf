#include "csv/before_replace.h"

namespace csv {

void BeforeReplace() {}

}  // namespace csv
