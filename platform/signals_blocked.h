// For starting a thread of the platform's own (the music's player, the freeing of a file):
// while a SignalsBlocked lives, every signal but the faults is blocked in the calling thread,
// so a thread started then leaves the terminal's signals (break, resize, end) to the thread
// that waits for input. The mask is put back as it was when it goes.
#pragma once

#include <pthread.h>

#include <csignal>
#include <initializer_list>

namespace platform {

class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t blocked;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&blocked, fault);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace platform
