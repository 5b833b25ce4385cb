// What a signal, or an exit on the way, puts right while one file is being installed: strip is
// stopped, strip's private directory goes with what is in it, and the backup of an old DEST
// takes DEST's name again. The records are plain, made and cleared while the signals are held.
// Safe in a signal handler: empty_directory (only system calls that are, and no allocation);
// hold's constructor and restore() (sigprocmask). The others are for the run's own flow: they
// hold the signals themselves, and catch_signals installs handlers and an exit routine.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace rescue {

// From now on SIGHUP, SIGINT, SIGQUIT, SIGTERM and SIGPIPE (each that the caller did not ignore;
// for SIGPIPE, `caller_ignored_pipe` tells, as the run ignores it itself) undo what is in flight
// and then end the run with the signal's default action. With nothing in flight they act as they
// did before: SIGPIPE stays ignored, as does a SIGPIPE the run gets from its own write to a
// closed pipe. The same undo runs at exit. Call once, before the first file.
void catch_signals(bool caller_ignored_pipe);

// Holds those signals from construction to destruction (or restore()), so that a change and
// its record are one step to a handler.
class hold {
 public:
  hold();
  ~hold() { restore(); }
  hold(const hold&) = delete;
  hold& operator=(const hold&) = delete;
  // The mask as it was (also in a child, before it starts another program).
  void restore();
  // The mask from before the construction.
  const sigset_t& before() const { return before_; }

 private:
  sigset_t before_;
  bool held_ = false;
};

// The backup of an old DEST is made: both names are entries of the directory open as dir_fd, as
// stored. `relink`: the backup name was another link of DEST's file, and is linked again after
// its return. A name too long for a directory entry is not recorded (nothing could be undone).
void backup_made(int dir_fd, const char* dest, const char* backup, bool relink);
// The backup stays where it is.
void backup_settled();

// strip's private directory: the entry `name` of the directory open as parent_fd, open for
// reading as fd, with the identity `made` (checked before it is removed by name).
void private_dir_made(int parent_fd, const char* name, int fd, const struct stat& made);
void private_dir_removed();

// The strip process running (0: none), stopped before its directory is removed.
void strip_running(pid_t pid);

// Removes every entry of the directory open for reading as fd, a directory with what is in it
// (opened without following a link, down to 32 levels; a deeper one is kept with ENOTEMPTY), never
// following a link. 0, or the error of an entry that could not be removed.
int empty_directory(int fd);

}  // namespace rescue
