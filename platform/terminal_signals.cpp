// The terminal host's signals: SIGTERM, SIGHUP and SIGQUIT end the process with 128 + the
// signal after the terminal is restored; SIGINT arms the break; SIGTSTP suspends at the next
// input read; SIGWINCH goes to ncurses; SIGXFSZ is ignored (a write past the file-size limit
// fails with EFBIG instead); a crash signal gives the terminal back before the fault is
// reported.
// A handler only writes prepared bytes: inside ncurses it leaves a flag that the host acts on
// when ncurses returns, so the terminal is never written from two places at once.
#include <pthread.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace platform::terminal {

namespace {

struct Signals {
  volatile sig_atomic_t in_host = 0;  // inside ncurses: a handler must not write now
  pthread_t main_thread;
  struct sigaction ncurses_winch;
  struct sigaction crash_previous[NSIG];
};
Signals g_signals;

bool OnMainThread() { return pthread_equal(pthread_self(), g_signals.main_thread) != 0; }

// The process must end even when it is busy far from any input call, so outside ncurses the
// handler restores by itself; inside ncurses it leaves a flag that the host sees when ncurses
// returns (a blocked wait returns with EINTR).
void OnEndSignal(int signo) {
  if (g_flags.exiting) return;
  if (g_flags.taken && !OnMainThread()) {
    // Another thread (audio) caught it: the main thread may be blocked waiting for input.
    pthread_kill(g_signals.main_thread, signo);
    return;
  }
  if (g_signals.in_host) {
    g_flags.exit_signal = signo;
    return;
  }
  g_flags.exiting = 1;
  EmergencyRestore();
  WriteExitNotes();
  _exit(128 + signo);
}

void OnInterrupt(int) { g_flags.break_armed = 1; }

// SIGTSTP from outside (Ctrl-Z itself is a key in raw mode): the suspension needs ncurses, so
// it waits for the next input read, which a blocked wait reaches at once (EINTR).
void OnSuspendSignal(int signo) {
  if (g_flags.taken && !OnMainThread()) {
    pthread_kill(g_signals.main_thread, signo);
    return;
  }
  g_flags.suspend = 1;
}

void OnWindowChange(int signo) {
  if (!OnMainThread()) {
    pthread_kill(g_signals.main_thread, signo);
    return;
  }
  // ncurses' own handler turns the signal into KEY_RESIZE.
  if (g_signals.ncurses_winch.sa_handler != SIG_DFL && g_signals.ncurses_winch.sa_handler != SIG_IGN) {
    if (g_signals.ncurses_winch.sa_flags & SA_SIGINFO) {
      g_signals.ncurses_winch.sa_sigaction(signo, nullptr, nullptr);
    } else {
      g_signals.ncurses_winch.sa_handler(signo);
    }
  }
}

// A crash: give the terminal back, then let the fault happen again under the previous
// handler (the default one, or a sanitizer's), which reports it and ends the process.
void OnCrash(int signo) {
  g_flags.exiting = 1;
  EmergencyRestore();
  WriteExitNotes();  // write(2) alone: safe here
  sigaction(signo, &g_signals.crash_previous[signo], nullptr);
  if (signo == SIGABRT) raise(signo);
}

}  // namespace

// Only the main thread changes it; a handler on that thread only reads it.
void EnterHost() { g_signals.in_host = g_signals.in_host + 1; }
int LeaveHost() {
  int depth = g_signals.in_host - 1;
  g_signals.in_host = depth;
  return depth;
}

[[noreturn]] void ExitOnSignal(int signo) {
  g_flags.exiting = 1;
  g_signals.in_host = 1;
  RestoreTerminal();
  WriteExitNotes();
  _exit(128 + signo);
}

void InstallSignals() {
  g_signals.main_thread = pthread_self();
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int s : {SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&action.sa_mask, s);
  action.sa_flags = 0;  // no SA_RESTART: a blocked wait must return with EINTR
  action.sa_handler = OnEndSignal;
  for (int s : {SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &action, nullptr);

  action.sa_handler = OnInterrupt;
  sigaction(SIGINT, &action, nullptr);

  action.sa_handler = OnSuspendSignal;
  sigaction(SIGTSTP, &action, nullptr);

  // A write past the file-size limit then fails with EFBIG, which the store reports as error
  // 101 with the terminal restored, instead of the signal ending the process with it broken.
  signal(SIGXFSZ, SIG_IGN);

  action.sa_handler = OnWindowChange;
  sigaction(SIGWINCH, &action, &g_signals.ncurses_winch);

  struct sigaction crash {};
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_NODEFER;
  crash.sa_handler = OnCrash;
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    sigaction(s, &crash, &g_signals.crash_previous[s]);
  }
}

}  // namespace platform::terminal
