// Interrupts on POSIX hosts: the signals from outside whose default
// action ends the process remove the run's temporary files, hand the
// console's whole lines to standard output and end the process as the
// signal would; while the outputs go into place they wait.
#include <signal.h>
#include <unistd.h>

#include <csignal>

#include "host/host.h"
#include "host/host_posix.h"
#include "host/temp_names.h"

namespace host {

using namespace posix;

namespace {

// The signals from outside whose default action ends the process:
// Ctrl-C and Ctrl-\, the terminal closing, a polite kill, a timer (what
// timeout -s sends), a CPU limit, the user-defined and real-time ones.
// SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP and SIGSYS mean a
// fault of the program itself and keep their default action; SIGPIPE and
// SIGXFSZ are ignored, so that a closed pipe or a file-size limit is a
// failed write like any other.
bool is_interrupt(int signal) {
  switch (signal) {
    case SIGINT:
    case SIGHUP:
    case SIGTERM:
    case SIGQUIT:
    case SIGUSR1:
    case SIGUSR2:
    case SIGALRM:
    case SIGVTALRM:
    case SIGPROF:
    case SIGXCPU:
#ifdef SIGPOLL
    case SIGPOLL:
#endif
#ifdef SIGPWR
    case SIGPWR:
#endif
#ifdef SIGSTKFLT
    case SIGSTKFLT:
#endif
      return true;
    default: break;
  }
#ifdef SIGRTMIN
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) return true;
#endif
  return false;
}

constexpr int kLastSignal = 64;

void remove_temp(const char* path) { ::unlink(path); }

void on_interrupt(int signal) {
  temp_names::for_each(remove_temp);
  posix::write_console_lines();
  // Ends the process as the signal would have, here and now: returning
  // could land in a wait that keeps interrupts blocked, and let the run
  // go on printing.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
}

sigset_t mask_before_hold;
int holds = 0;  // a hold inside a hold releases nothing

}  // namespace

sigset_t posix::interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal = 1; signal <= kLastSignal; ++signal) {
    if (is_interrupt(signal)) sigaddset(&set, signal);
  }
  return set;
}

void start_program() {
  // A write past RLIMIT_FSIZE then fails with EFBIG, and one to a closed
  // pipe with EPIPE, and either is reported.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  const sigset_t interrupts = interrupt_set();
  // One call a signal: the handler goes in, and where the caller ignored
  // the signal (nohup, a background job) the old disposition comes back,
  // which also drops one that arrived in between, as it would have been.
  sigset_t open_mask;
  ::sigprocmask(SIG_BLOCK, &interrupts, &open_mask);
  struct sigaction action = {};
  action.sa_handler = on_interrupt;
  action.sa_mask = interrupts;
  action.sa_flags = 0;
  for (int signal = 1; signal <= kLastSignal; ++signal) {
    if (!is_interrupt(signal)) continue;
    struct sigaction before = {};
    if (::sigaction(signal, &action, &before) == 0 &&
        before.sa_handler == SIG_IGN)
      ::sigaction(signal, &before, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &open_mask, nullptr);
}

void finish_program() {}

void hold_interrupts() {
  if (holds++ > 0) return;
  const sigset_t set = interrupt_set();
  ::sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}

void release_interrupts() {
  if (--holds > 0) return;
  ::sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

}  // namespace host
