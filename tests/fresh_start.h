// A fresh start of every module, for the tests and the benchmarks: the scripted host and the
// fault layer reset, the store, the input and the view as a new process finds them, with the
// shell's failure exit installed. Needs no test framework. Nothing here can fail.
#pragma once

namespace testing_support {

// Resets every module's state, as a fresh start of the program would find it.
void ResetAll();
// Every module as start-up leaves it for the table screen (the mouse present, the console
// window inside the prompt box), the catalogue closed.
void Restart();

}  // namespace testing_support
