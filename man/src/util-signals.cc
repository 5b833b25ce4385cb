// Interrupts while man runs a command, and the guarded writing of a file that may only appear
// whole.
#include "src/util-signals.h"

#include <signal.h>
#include <stdlib.h>

#include <iterator>

namespace {

// Set by the interrupt handler while a command runs; only ever set, the run ends right after.
volatile sig_atomic_t interrupted = 0;

void (*interrupt_cleanup)(void*) = nullptr;
void* interrupt_cleanup_arg = nullptr;

void catch_int(int) {
  interrupted = 1;
}

// The signals that end a run while a file is written that may only appear whole, and their
// handling before begin_guarded_write.
constexpr int kGuardedSignals[] = {SIGINT, SIGHUP, SIGTERM};
struct sigaction guarded_previous[std::size(kGuardedSignals)];
bool guarding = false;

sigset_t guarded_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kGuardedSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void mark_interrupts(int sig, struct sigaction* previous) {
  struct sigaction mark = {};
  mark.sa_handler = catch_int;
  sigemptyset(&mark.sa_mask);
  sigaction(sig, &mark, previous);
}

void end_if_interrupted() {
  if (!interrupted) return;
  if (interrupt_cleanup != nullptr) interrupt_cleanup(interrupt_cleanup_arg);
  exit(1);
}

void set_interrupt_cleanup(void (*cleanup)(void* arg), void* arg) {
  interrupt_cleanup = cleanup;
  interrupt_cleanup_arg = arg;
}

void begin_guarded_write(void (*cleanup)(void* arg), void* arg) {
  set_interrupt_cleanup(cleanup, arg);
  for (size_t i = 0; i < std::size(kGuardedSignals); ++i)
    mark_interrupts(kGuardedSignals[i], &guarded_previous[i]);
  guarding = true;
}

void hold_guarded_write() {
  const sigset_t set = guarded_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  end_if_interrupted();
}

void end_guarded_write() {
  hold_guarded_write();
  if (guarding) {
    // Setting SIGINT to be ignored drops one that is pending.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, nullptr);
    for (size_t i = 0; i < std::size(kGuardedSignals); ++i)
      sigaction(kGuardedSignals[i], &guarded_previous[i], nullptr);
    guarding = false;
  }
  set_interrupt_cleanup(nullptr, nullptr);
  const sigset_t set = guarded_set();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}
