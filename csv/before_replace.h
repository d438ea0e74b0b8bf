// The moment of an import when its new catalogue is complete and flushed beside the target,
// before it is named (or, without unnamed files, before its rename puts it in place): the worst
// moment for a kill or a power cut.
// Always: the installed tool does nothing here. The tests link a build of the tool that stops
// dead here instead, to show that the old catalogue then stays whole.
#pragma once

namespace csv {

void BeforeReplace();

}  // namespace csv
