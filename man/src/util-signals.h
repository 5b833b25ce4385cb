// Interrupts while man runs a command, and the guarded writing of a file that may only appear
// whole.
#pragma once

#include <signal.h>

// A clean-up that runs when the run ends because of an interrupt during a command (for instance
// removing a partly written cat page). One at a time; null clears it. It is cleared only after
// it has run, so a signal that ends the run while it runs may run it again from the start: it
// must be harmless when run twice.
void set_interrupt_cleanup(void (*cleanup)(void* arg), void* arg);

// Gives `sig` the handling `handler` (a function, SIG_DFL or SIG_IGN), no other signal blocked
// while it runs; the previous handling goes to `previous` when that is not null. Safe in a signal
// handler.
void set_signal_handling(int sig, void (*handler)(int), struct sigaction* previous);
// From now on `sig` only marks the run as interrupted; its previous handling goes to `previous`.
void mark_interrupts(int sig, struct sigaction* previous);
// Ends the run with status 1, after the clean-up, once an interrupt has been marked.
void end_if_interrupted();

// The writing of a file that may only appear whole (a cat page). From begin_guarded_write on,
// SIGINT, SIGHUP and SIGTERM only mark the run as interrupted, and the command run meanwhile ends
// the run with status 1 after `cleanup` (set as by set_interrupt_cleanup); every other signal
// whose default action ends the process runs `cleanup` and then takes that action, and an exit
// of the run runs `cleanup` too, so `cleanup` may run in a signal handler and must use only
// calls that are safe there. A signal the caller had ignored stays ignored. hold_guarded_write
// ends the run at once when an interrupt has arrived, and otherwise holds the three back for the
// last steps of the write; end_guarded_write drops a SIGINT held meanwhile, puts back the
// previous handling of every signal and the signal mask of before the guard, so that a SIGHUP
// or SIGTERM held meanwhile takes effect unless the caller blocks it. end_guarded_write is called
// only after begin_guarded_write.
void begin_guarded_write(void (*cleanup)(void* arg), void* arg);
void hold_guarded_write();
void end_guarded_write();
