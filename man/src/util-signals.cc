// Interrupts while man runs a command, and the guarded writing of a file that may only appear
// whole.
#include "src/util-signals.h"

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <iterator>

namespace {

// Set by the interrupt handler while a command runs; only ever set, the run ends right after.
volatile sig_atomic_t interrupted = 0;

// The clean-up, which a signal handler reads while the main path may write it: lock-free
// atomics. Its argument is stored before it, so that a handler never pairs it with another's.
using cleanup_function = void (*)(void*);
std::atomic<cleanup_function> interrupt_cleanup{nullptr};
std::atomic<void*> interrupt_cleanup_arg{nullptr};
static_assert(std::atomic<cleanup_function>::is_always_lock_free);
static_assert(std::atomic<void*>::is_always_lock_free);

void catch_int(int) {
  interrupted = 1;
}

// Runs the clean-up, then clears it: cleared only once its work is done, so that a second
// ending signal meanwhile runs it again instead of leaving its work undone.
void run_cleanup() {
  const cleanup_function cleanup = interrupt_cleanup.load();
  if (cleanup == nullptr) return;
  cleanup(interrupt_cleanup_arg.load());
  interrupt_cleanup.store(nullptr);
}

// The signals that only mark the run while a file is written that may only appear whole.
constexpr int kGuardedSignals[] = {SIGINT, SIGHUP, SIGTERM};
// The other signals whose default action ends the process (the real-time ones apart): while
// such a file is written they remove it first, then take their default action. SIGSTKFLT, SIGIO
// and SIGPWR are not on every system (see win32/winposix.h).
constexpr int kEndingSignals[] = {SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,
                                  SIGFPE,    SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE,
                                  SIGALRM,   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGSTKFLT
                                  SIGSTKFLT,
#endif
#ifdef SIGIO
                                  SIGIO,
#endif
#ifdef SIGPWR
                                  SIGPWR,
#endif
                                  SIGSYS};

// The handling of each signal before begin_guarded_write, for those the guard took over, and
// the signal mask in force then.
struct sigaction guarded_previous[NSIG];
bool taken_over[NSIG];
sigset_t mask_before;
bool guarding = false;

sigset_t guarded_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kGuardedSignals) sigaddset(&set, sig);
  return set;
}

// Ends the run as the signal's default action would, after the clean-up. The signal is blocked
// while its handler runs: the one raised stays pending and, the default action now in force,
// ends the run as the handler returns.
void end_by_signal(int sig) {
  run_cleanup();
  set_signal_handling(sig, SIG_DFL, nullptr);
  raise(sig);
}

// A write still pending when the run exits (out of memory, any exit) is cleaned up as well.
void cleanup_at_exit() {
  if (guarding) run_cleanup();
}

// Hands `sig` to `handler` for the guarded write, unless the caller had it ignored: it then
// stays ignored, for man and for the programs it starts.
void take_over(int sig, void (*handler)(int)) {
  struct sigaction& previous = guarded_previous[sig];
  taken_over[sig] = sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN;
  if (taken_over[sig]) set_signal_handling(sig, handler, nullptr);
}

}  // namespace

void set_signal_handling(int sig, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, previous);
}

void mark_interrupts(int sig, struct sigaction* previous) {
  set_signal_handling(sig, catch_int, previous);
}

void end_if_interrupted() {
  if (!interrupted) return;
  run_cleanup();
  exit(1);
}

void set_interrupt_cleanup(void (*cleanup)(void* arg), void* arg) {
  interrupt_cleanup.store(nullptr);
  interrupt_cleanup_arg.store(arg);
  interrupt_cleanup.store(cleanup);
}

void begin_guarded_write(void (*cleanup)(void* arg), void* arg) {
  static const bool hooked = atexit(cleanup_at_exit) == 0;
  (void)hooked;
  sigprocmask(SIG_SETMASK, nullptr, &mask_before);
  set_interrupt_cleanup(cleanup, arg);
  for (int sig : kGuardedSignals) take_over(sig, catch_int);
  for (int sig : kEndingSignals) take_over(sig, end_by_signal);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) take_over(sig, end_by_signal);
  guarding = true;
}

void hold_guarded_write() {
  const sigset_t set = guarded_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  end_if_interrupted();
}

void end_guarded_write() {
  hold_guarded_write();
  // Setting SIGINT to be ignored drops one that is pending.
  if (taken_over[SIGINT]) set_signal_handling(SIGINT, SIG_IGN, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (taken_over[sig]) sigaction(sig, &guarded_previous[sig], nullptr);
    taken_over[sig] = false;
  }
  guarding = false;
  set_interrupt_cleanup(nullptr, nullptr);
  // A hangup or termination held meanwhile now takes effect, unless the caller blocks it.
  sigprocmask(SIG_SETMASK, &mask_before, nullptr);
}
