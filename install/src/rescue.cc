#include "src/rescue.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rescue {
namespace {

// QUIT comes from the terminal's quit key as INT from its interrupt key: it is undone alike.
constexpr int kCaught[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

// How deep empty_directory goes below the directory it empties; each level holds a buffer of
// entries and a descriptor (on the signal handler's stack too).
constexpr int kMaxEmptyDepth = 32;

// A directory entry's name with its terminating NUL.
constexpr size_t kEntrySize = NAME_MAX + 1;

// What is in flight; read by the handler, changed only while the signals are held.
struct record {
  pid_t owner = 0;  // the run's process; a child between fork and exec undoes nothing
  bool backup = false;
  int backup_dir = -1;
  char dest[kEntrySize] = {};
  char backup_name[kEntrySize] = {};
  bool relink = false;
  bool private_dir = false;
  int private_parent = -1;
  int private_fd = -1;
  char private_name[kEntrySize] = {};
  dev_t private_device = 0;
  ino_t private_inode = 0;
  pid_t strip = 0;
};
record in_flight;

bool copy_name(char (&to)[kEntrySize], const char* from) {
  const size_t length = std::strlen(from);
  if (length >= kEntrySize) return false;
  std::memcpy(to, from, length + 1);
  return true;
}

sigset_t caught_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kCaught) sigaddset(&set, signal);
  return set;
}

// The undo, in the order that lets each step succeed: strip first (it may still write into its
// directory), then the directory, then the backup.
void undo() {
  if (in_flight.owner != getpid()) return;
  if (in_flight.strip > 0) {
    kill(in_flight.strip, SIGKILL);
    while (waitpid(in_flight.strip, nullptr, 0) < 0 && errno == EINTR) {
    }
    in_flight.strip = 0;
  }
  if (in_flight.private_dir) {
    empty_directory(in_flight.private_fd);
    struct stat now;
    if (fstatat(in_flight.private_parent, in_flight.private_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == in_flight.private_device && now.st_ino == in_flight.private_inode) {
      unlinkat(in_flight.private_parent, in_flight.private_name, AT_REMOVEDIR);
    }
    in_flight.private_dir = false;
  }
  if (in_flight.backup) {
    // The rename replaces what the copy left under DEST's name in one step.
    if (renameat(in_flight.backup_dir, in_flight.backup_name, in_flight.backup_dir,
                 in_flight.dest) == 0 &&
        in_flight.relink) {
      linkat(in_flight.backup_dir, in_flight.dest, in_flight.backup_dir, in_flight.backup_name, 0);
    }
    in_flight.backup = false;
  }
}

bool anything_in_flight() {
  return in_flight.backup || in_flight.private_dir || in_flight.strip > 0;
}

void on_signal(int signal, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (signal == SIGPIPE && (info->si_pid == getpid() || !anything_in_flight())) {
    // A write of the run's own to a closed pipe, or nothing to undo: the write fails instead.
    errno = saved_errno;
    return;
  }
  undo();
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigaction(signal, &default_action, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(signal);
  _exit(128 + signal);  // not reached: the default action ends the run
}

void undo_at_exit() {
  undo();
}

}  // namespace

void catch_signals(bool caller_ignored_pipe) {
  in_flight.owner = getpid();
  struct sigaction action = {};
  action.sa_sigaction = on_signal;
  action.sa_mask = caught_set();
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  for (int signal : kCaught) {
    struct sigaction before;
    if (sigaction(signal, nullptr, &before) != 0) continue;
    const bool ignored = signal == SIGPIPE ? caller_ignored_pipe : before.sa_handler == SIG_IGN;
    if (!ignored) sigaction(signal, &action, nullptr);
  }
  std::atexit(undo_at_exit);
}

hold::hold() {
  const sigset_t set = caught_set();
  held_ = sigprocmask(SIG_BLOCK, &set, &before_) == 0;
}

void hold::restore() {
  if (held_) sigprocmask(SIG_SETMASK, &before_, nullptr);
  held_ = false;
}

void backup_made(int dir_fd, const char* dest, const char* backup, bool relink) {
  const hold held;
  in_flight.backup = copy_name(in_flight.dest, dest) && copy_name(in_flight.backup_name, backup);
  in_flight.backup_dir = dir_fd;
  in_flight.relink = relink;
}

void backup_settled() {
  // Only the run itself records a backup: with none recorded, nothing is to be held.
  if (!in_flight.backup) return;
  const hold held;
  in_flight.backup = false;
}

void private_dir_made(int parent_fd, const char* name, int fd, const struct stat& made) {
  const hold held;
  in_flight.private_dir = copy_name(in_flight.private_name, name);
  in_flight.private_parent = parent_fd;
  in_flight.private_fd = fd;
  in_flight.private_device = made.st_dev;
  in_flight.private_inode = made.st_ino;
}

void private_dir_removed() {
  if (!in_flight.private_dir) return;
  const hold held;
  in_flight.private_dir = false;
}

void strip_running(pid_t pid) {
  const hold held;
  in_flight.strip = pid;
}

namespace {

// Removes the entry `name` of the directory open as dir_fd; a directory is emptied first,
// through a descriptor opened without following a link. 0, or the error that kept it.
int remove_entry(int dir_fd, const char* name, int depth);

// Empties the directory open for reading as fd, depth levels below the one the caller asked
// for. 0, or an error that kept an entry.
int empty_at(int fd, int depth) {
  // getdents64 rather than readdir, which allocates and is no call for a signal handler.
  alignas(dirent64) char entries[2048];
  int kept = 0;
  for (;;) {
    if (lseek(fd, 0, SEEK_SET) != 0) return errno;
    bool removed = false;
    kept = 0;
    ssize_t got;
    while ((got = getdents64(fd, entries, sizeof entries)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const dirent64* entry = reinterpret_cast<const dirent64*>(entries + at);
        at += entry->d_reclen;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
          continue;
        }
        const int error = remove_entry(fd, entry->d_name, depth);
        if (error == 0) {
          removed = true;
        } else {
          kept = error;
        }
      }
    }
    if (got < 0) return errno;
    // Removals while reading may hide entries from the same reading: read again until a reading
    // removes nothing.
    if (!removed) return kept;
  }
}

int remove_entry(int dir_fd, const char* name, int depth) {
  if (unlinkat(dir_fd, name, 0) == 0) return 0;
  // A directory refuses unlink (EISDIR here, EPERM by the letter of the standard).
  if (errno != EISDIR && errno != EPERM) return errno;
  if (depth >= kMaxEmptyDepth) return ENOTEMPTY;
  const int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOTDIR ? EPERM : errno;
  const int kept = empty_at(fd, depth + 1);
  close(fd);
  if (kept != 0) return kept;
  return unlinkat(dir_fd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

int empty_directory(int fd) {
  return empty_at(fd, 0);
}

}  // namespace rescue
