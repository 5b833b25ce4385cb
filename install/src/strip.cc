// Strip's private copy: a directory of the run's own, the copy in it, strip run there, and the
// stripped bytes written back over the installed copy.
#include "src/strip.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "jastel/jastel.h"
#include "lib/error.h"
#include "lib/filenames.h"
#include "lib/quote.h"
#include "src/copy_engine.h"
#include "src/rescue.h"

namespace {

// A directory of this run's own for strip's private copy, made by make_in: 0700, opened without
// following a link and used only through its descriptor, once it proved to be the one made (the
// run's user's, mode 0700, empty). When it goes out of scope, by remove(), on a signal and at
// exit, what is in it goes (only the run and strip put anything there), then the directory, if
// its name still holds it.
class private_dir {
 public:
  private_dir() = default;
  ~private_dir() { remove(); }
  private_dir(const private_dir&) = delete;
  private_dir& operator=(const private_dir&) = delete;

  // 0 when the directory is ready, else the error that stopped it.
  int error() const { return error_; }
  // Whether what was opened under the made name is not what was made (and was left alone).
  bool not_as_made() const { return not_as_made_; }
  // The directory's name (a template of it when it could not be made).
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  // Removes what is in the directory, then the directory. False when something stays, which is
  // reported unless `quiet`.
  bool remove(bool quiet = true) {
    const rescue::hold held;
    rescue::private_dir_removed();
    int error = 0;
    if (fd_ >= 0) {
      error = rescue::empty_directory(fd_);
      struct stat now;
      if (fstatat(parent_fd_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          now.st_dev == made_.st_dev && now.st_ino == made_.st_ino &&
          unlinkat(parent_fd_, name_.c_str(), AT_REMOVEDIR) != 0 && error == 0) {
        error = errno;
      }
      close(fd_);
      fd_ = -1;
    }
    if (parent_fd_ >= 0) close(parent_fd_);
    parent_fd_ = -1;
    if (error != 0 && !quiet) {
      report_error(0, error, "cannot remove directory %s", quote_name(path_.c_str()));
    }
    return error == 0;
  }

  // Makes the directory in `parent`. False with error_ set; with not_as_made_ too when what was
  // opened under its name is not what was made, which is then left alone. One the run made that
  // is empty but has another owner or mode (a file system that forces them) is removed again.
  // With `parent_fd` (not -1) the directory is made in that one, `parent` only naming it.
  bool make_in(const char* parent, int parent_fd = -1) {
    remove();
    path_ = std::string(parent) + "/" + kTemplate;
    parent_fd_ = parent_fd >= 0 ? fcntl(parent_fd, F_DUPFD_CLOEXEC, 0) : open_dir_to_search(parent);
    if (parent_fd_ < 0) {
      error_ = errno;
      return false;
    }
    // From the making to the record, a signal would leave the directory behind.
    const rescue::hold held;
    error_ = EEXIST;
    for (int tries = 0; tries < kMaxTries && error_ == EEXIST; ++tries) {
      name_ = random_name();
      error_ = mkdirat(parent_fd_, name_.c_str(), kPrivateMode) == 0 ? 0 : errno;
    }
    if (error_ != 0) return false;
    path_ = std::string(parent) + "/" + name_;
    fd_ = openat(parent_fd_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
      // Made a moment ago, and now no directory to open: someone else's doing.
      error_ = errno;
      not_as_made_ = true;
      return false;
    }
    if (fstat(fd_, &made_) != 0) {
      error_ = errno;
    } else if (!is_empty(fd_)) {
      error_ = EPERM;
      not_as_made_ = true;
    } else if (made_.st_uid != geteuid() || (made_.st_mode & 0777) != kPrivateMode) {
      // Others may be able to reach it: not for the private copy, but empty, and the name
      // still holds it, so it was the run's own to remove.
      error_ = EPERM;
      struct stat now;
      if (fstatat(parent_fd_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          now.st_dev == made_.st_dev && now.st_ino == made_.st_ino) {
        unlinkat(parent_fd_, name_.c_str(), AT_REMOVEDIR);
      } else {
        not_as_made_ = true;
      }
    }
    if (error_ != 0) {
      close(fd_);
      fd_ = -1;
      return false;
    }
    rescue::private_dir_made(parent_fd_, name_.c_str(), fd_, made_);
    return true;
  }

  // Only "." and "..".
  static bool is_empty(int fd) {
    const int listing = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (entries == nullptr) {
      if (listing >= 0) close(listing);
      return false;
    }
    bool empty = true;
    while (const dirent* entry = readdir(entries)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        empty = false;
      }
    }
    closedir(entries);
    return empty;
  }

  // A name nobody can foresee: six letters or digits from the system's random source.
  static std::string random_name() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[kRandomLength];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      for (size_t i = 0; i < sizeof bytes; ++i) {
        bytes[i] = static_cast<unsigned char>((now.tv_nsec >> (4 * i)) ^ (getpid() >> i));
      }
    }
    std::string name = kPrefix;
    for (unsigned char byte : bytes) name += kLetters[byte % (sizeof kLetters - 1)];
    return name;
  }

  static constexpr const char* kPrefix = ".install-";
  static constexpr const char* kTemplate = ".install-XXXXXX";
  static constexpr size_t kRandomLength = 6;
  static constexpr int kMaxTries = 100;
  static constexpr mode_t kPrivateMode = 0700;

  std::string path_;
  std::string name_;
  int parent_fd_ = -1;
  int fd_ = -1;
  struct stat made_ = {};
  int error_ = 0;
  bool not_as_made_ = false;
};

// Ends the run after a strip step that failed: the private directory goes first, and the backup
// of an old DEST takes its name again, as after a failed copy.
[[noreturn]] void strip_failed(private_dir& dir) {
  dir.remove(false);
  settle_backup(false);
  report_error(kFailureStatus, 0, "strip failed");
  std::exit(kFailureStatus);  // not reached: the report ends the run
}

// Writes the whole content of `from` (from its start) over `to` from its start, then cuts `to`
// to that length: until the last write, `to` keeps its length (a failure leaves no empty file).
bool replace_content(int from, const char* from_name, int to, const char* to_name) {
  if (lseek(from, 0, SEEK_SET) != 0 || lseek(to, 0, SEEK_SET) != 0) {
    report_error(0, errno, "writing %s", quote_name(to_name));
    return false;
  }
  if (!copy_detail::copy_data(copy_detail::kSystemDataCalls, from, from_name, to, to_name,
                              copy_detail::copy_block_size(0), 0, false, true)) {
    return false;
  }
  const off_t length = lseek(to, 0, SEEK_CUR);
  if (length < 0 || ftruncate(to, length) != 0) {
    report_error(0, errno, "writing %s", quote_name(to_name));
    return false;
  }
  return true;
}

// Runs `strip` on `name`, in the private directory as its working directory, and waits for it;
// ends the run when it cannot be started or fails. Everything is ready before strip is started:
// the new process only changes its directory, signal mask and two dispositions, and runs strip.
void run_strip(private_dir& dir, const std::string& name) {
  // A name that starts with '-' would be read as an option.
  std::string arg = name[0] == '-' ? "./" + name : name;
  char strip_name[] = "strip";
  char* const argv[] = {strip_name, arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int error = posix_spawn_file_actions_init(&actions);
  if (error == 0) {
    error = posix_spawnattr_init(&attributes);
    if (error != 0) posix_spawn_file_actions_destroy(&actions);
  }
  if (error != 0) {
    report_error(0, error, "cannot run strip");
    strip_failed(dir);
  }
  // The run ignores SIGPIPE and SIGXFSZ for itself; strip gets the defaults.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  // What the run wrote comes before what strip writes.
  std::fflush(stdout);
  pid_t pid = 0;
  {
    // From the start to the record, a signal would leave strip running in the directory it
    // removes; strip starts with the mask as it was before.
    const rescue::hold held;
    error = posix_spawn_file_actions_addfchdir_np(&actions, dir.fd());
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &held.before());
    if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (error == 0) {
      error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (error == 0) error = posix_spawnp(&pid, "strip", &actions, &attributes, argv, environ);
    if (error == 0) rescue::strip_running(pid);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    report_error(0, error, "cannot run strip");
    strip_failed(dir);
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      rescue::strip_running(0);
      strip_failed(dir);
    }
  }
  rescue::strip_running(0);
  if (status != 0) strip_failed(dir);
}

// Where the private directory goes when it cannot be beside DEST: TMPDIR, else /tmp.
const char* temporary_base() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

// Makes the private copy of the file open as copy_fd (DEST) under `name` in `dir`. False, with
// nothing reported, when `may_run_out` and the file system has no room for it (ENOSPC, EDQUOT);
// ends the run on any other failure.
bool make_private_copy(private_dir& dir, const std::string& name, int copy_fd, const char* dest,
                       bool may_run_out) {
  const std::string shown = dir.path() + "/" + name;
  bool ok = true;
  bool fits = true;
  {
    const open_file copy(
        openat(dir.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600),
        shown.c_str(), ok);
    if (copy.fd() < 0) {
      report_error(0, errno, "cannot create regular file %s", quote_name(shown.c_str()));
      strip_failed(dir);
    }
    std::vector<char> buffer(copy_detail::transfer_size(copy_detail::copy_block_size(0)));
    for (off_t at = 0;;) {
      const ssize_t got = pread(copy_fd, buffer.data(), buffer.size(), at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        report_error(0, errno, "reading %s", quote_name(dest));
        strip_failed(dir);
      }
      if (got == 0) break;
      const size_t wrote = write_fully(copy.fd(), buffer.data(), static_cast<size_t>(got));
      if (wrote < static_cast<size_t>(got)) {
        if (may_run_out && (errno == ENOSPC || errno == EDQUOT)) {
          fits = false;
          break;
        }
        report_error(0, errno, "writing %s", quote_name(shown.c_str()));
        strip_failed(dir);
      }
      at += got;
    }
  }
  if (!ok) strip_failed(dir);
  return fits;
}

}  // namespace

bool strip_copy(int copy_fd, const char* dest, int dest_dir) {
  const std::string stored = jastel::created_name(dest);
  const std::string name = base_component(stored.c_str());
  // Beside DEST, where strip finds the room the copy found; below TMPDIR where a directory of the
  // run's own cannot be made there, or the private copy does not fit.
  private_dir dir;
  char* beside = parent_dir_name(stored.c_str());
  bool made = dir.make_in(beside, dest_dir);
  free(beside);
  if (!made && dir.not_as_made()) {
    report_error(0, dir.error(), "cannot create directory %s", quote_name(dir.path().c_str()));
    strip_failed(dir);
  }
  if (!made || !make_private_copy(dir, name, copy_fd, dest, true)) {
    if (made && !dir.remove(false)) strip_failed(dir);
    if (!dir.make_in(temporary_base())) {
      report_error(0, dir.error(), "cannot create directory %s", quote_name(dir.path().c_str()));
      strip_failed(dir);
    }
    make_private_copy(dir, name, copy_fd, dest, false);
  }
  const std::string shown = dir.path() + "/" + name;
  bool ok = true;
  run_strip(dir, name);
  {
    // What strip left under the name, as long as it is a file; opened without waiting, as it may
    // have left a FIFO there.
    const open_file stripped(
        openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC),
        shown.c_str(), ok);
    struct stat st;
    if (stripped.fd() < 0 || fstat(stripped.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
      report_error(0, stripped.fd() < 0 ? errno : EINVAL, "cannot open %s for reading",
                   quote_name(shown.c_str()));
      strip_failed(dir);
    }
    // DEST keeps the copy's bytes until the stripped ones are written over them; a failure on
    // the way fails strip.
    if (!replace_content(stripped.fd(), shown.c_str(), copy_fd, dest)) strip_failed(dir);
  }
  if (!ok) strip_failed(dir);
  // DEST is stripped; what strip left that cannot be removed fails the operand.
  return dir.remove(false);
}
