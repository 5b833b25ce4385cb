// Strip's private copy: a directory of the run's own, the copy in it, strip run there, and the
// stripped bytes written back over the installed copy.
#include "src/strip.h"

#include <dirent.h>
#include <fcntl.h>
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

#include "jastel/jastel.h"
#include "lib/error.h"
#include "lib/filenames.h"
#include "lib/quote.h"
#include "src/copy_engine.h"
#include "src/rescue.h"

namespace {

// A directory of this run's own for strip's private copy: beside DEST, where strip finds the
// room the copy found, or below TMPDIR (else /tmp) where a directory may not be made there. It is
// made 0700, opened without following a link and used only through its descriptor, once it
// proved to be the one made (the run's user's, mode 0700, empty). When it goes out of scope, by
// remove(), on a signal and at exit, what is in it goes (only the run and strip put anything
// there), then the directory, if its name still holds it.
class private_dir {
 public:
  explicit private_dir(const char* dest) {
    const std::string stored = jastel::created_name(dest);
    char* beside = parent_dir_name(stored.c_str());
    const bool made = make_in(beside);
    free(beside);
    if (made || not_as_made_) return;
    const char* base = std::getenv("TMPDIR");
    make_in(base != nullptr && *base != '\0' ? base : "/tmp");
  }
  ~private_dir() { remove(); }
  private_dir(const private_dir&) = delete;
  private_dir& operator=(const private_dir&) = delete;

  // 0 when the directory is ready, else the error that stopped it.
  int error() const { return error_; }
  // The directory's name (a template of it when it could not be made).
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  void remove() {
    const rescue::hold held;
    rescue::private_dir_removed();
    if (fd_ >= 0) {
      rescue::empty_directory(fd_);
      struct stat now;
      if (fstatat(parent_fd_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          now.st_dev == made_.st_dev && now.st_ino == made_.st_ino) {
        unlinkat(parent_fd_, name_.c_str(), AT_REMOVEDIR);
      }
      close(fd_);
      fd_ = -1;
    }
    if (parent_fd_ >= 0) close(parent_fd_);
    parent_fd_ = -1;
  }

 private:
  // Makes the directory in `parent`. False with error_ set; with not_as_made_ too when what was
  // opened under its name is not what was made, which is then left alone.
  bool make_in(const char* parent) {
    remove();
    path_ = std::string(parent) + "/" + kTemplate;
    parent_fd_ = open_dir_to_search(parent);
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
    } else if (made_.st_uid != geteuid() || (made_.st_mode & 0777) != kPrivateMode ||
               !is_empty(fd_)) {
      error_ = EPERM;
      not_as_made_ = true;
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
  dir.remove();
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
// ends the run when it cannot be started or fails.
void run_strip(private_dir& dir, const std::string& name) {
  // The child must not write the parent's buffered output a second time.
  std::fflush(stdout);
  // From the fork to the record, a signal would leave strip running in the directory it removes.
  rescue::hold held;
  pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    held.restore();
    dir.remove();
    settle_backup(false);
    report_error(kFailureStatus, error, "fork system call failed");
  }
  if (pid == 0) {
    mark_child_process();
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    held.restore();
    if (fchdir(dir.fd()) != 0) {
      report_error(0, errno, "cannot run strip");
      _exit(kFailureStatus);
    }
    // A name that starts with '-' would be read as an option.
    const std::string arg = name[0] == '-' ? "./" + name : name;
    execlp("strip", "strip", arg.c_str(), static_cast<char*>(nullptr));
    report_error(0, errno, "cannot run strip");
    _exit(kFailureStatus);
  }
  rescue::strip_running(pid);
  held.restore();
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

}  // namespace

bool strip_copy(int copy_fd, const char* dest) {
  private_dir dir(dest);
  if (dir.error() != 0) {
    report_error(0, dir.error(), "cannot create directory %s", quote_name(dir.path().c_str()));
    strip_failed(dir);
  }
  const std::string stored = jastel::created_name(dest);
  const std::string name = base_component(stored.c_str());
  const std::string shown = dir.path() + "/" + name;
  bool ok = true;
  {
    const open_file copy(
        openat(dir.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600),
        shown.c_str(), ok);
    if (copy.fd() < 0) {
      report_error(0, errno, "cannot create regular file %s", quote_name(shown.c_str()));
      strip_failed(dir);
    }
    if (!replace_content(copy_fd, dest, copy.fd(), shown.c_str())) strip_failed(dir);
  }
  if (!ok) strip_failed(dir);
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
  return true;
}
