#include "testing/runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

namespace kit_test {
namespace {

// After the program has exited, output still held open by a child of its own is read for this
// long before the run is taken as finished.
constexpr int kDrainAfterExitMs = 500;

long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

[[noreturn]] void child_fail(const char* what) {
  // Only async-signal-safe calls between fork and exec.
  const char* text = strerror(errno);
  (void)!write(2, "runner: ", 8);
  (void)!write(2, what, strlen(what));
  (void)!write(2, ": ", 2);
  (void)!write(2, text, strlen(text));
  (void)!write(2, "\n", 1);
  _exit(127);
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Build trees may sit below a home that another user cannot enter: such a program runs from a
// copy in a world-readable directory, made once per program.
std::string reachable_copy(const std::string& program) {
  static std::map<std::string, std::string> copies;
  static std::string dir;
  std::string build_dir = std::filesystem::path(KIT_BIN_DIR).parent_path().string();
  if (!starts_with(program, build_dir)) return program;
  auto it = copies.find(program);
  if (it != copies.end()) return it->second;
  if (dir.empty()) {
    char tmpl[] = "/tmp/kit-test-bin-XXXXXX";
    if (!mkdtemp(tmpl)) return program;
    dir = tmpl;
    chmod(dir.c_str(), 0755);
    static struct copies_cleanup {
      ~copies_cleanup() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
      }
    } cleanup;
  }
  std::string copy = dir + "/" + std::filesystem::path(program).filename().string();
  std::error_code ec;
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return program;
  chmod(copy.c_str(), 0755);
  copies[program] = copy;
  return copy;
}

std::vector<char*> c_vector(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The environment the program starts with: the command's own, plus in a sanitizer build the
// leak checker's list of allocations that are meant to live until exit.
std::vector<std::string> program_env(const command& c) {
  std::vector<std::string> env = c.env;
#if KIT_SANITIZED
  bool has_lsan = false;
  for (const auto& e : env) has_lsan |= starts_with(e, "LSAN_OPTIONS=");
  if (!has_lsan) env.push_back("LSAN_OPTIONS=" KIT_LSAN_OPTIONS);
#endif
  return env;
}

// The descriptors made for one run; [0] is a pipe's read end, [1] its write end.
struct run_streams {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int gone[2] = {-1, -1};  // standard output whose reader is already gone
  int master = -1;         // the pseudo-terminal, parent's side
  int slave = -1;          // the program's side, held by the parent while the program runs
  std::string slave_name;  // the pseudo-terminal, program's side
};

bool open_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) == 0) return true;
  ADD_FAILURE() << "pipe: " << strerror(errno);
  return false;
}

// Opens what the command's streams need; false (with a test failure) when that fails.
bool open_streams(const command& c, run_streams& s) {
  if (c.terminal) {
    s.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s.master < 0 || grantpt(s.master) != 0 || unlockpt(s.master) != 0) {
      ADD_FAILURE() << "cannot open a pseudo-terminal: " << strerror(errno);
      return false;
    }
    s.slave_name = ptsname(s.master);
    // Raw before the child exists: input typed early must not be echoed or translated by a
    // terminal still in cooked mode. The parent keeps this side open until the program has
    // exited, so the terminal never hangs up before the program has opened it.
    s.slave = open(s.slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    if (s.slave < 0 || tcgetattr(s.slave, &t) != 0) {
      ADD_FAILURE() << "cannot set up the pseudo-terminal: " << strerror(errno);
      return false;
    }
    cfmakeraw(&t);
    tcsetattr(s.slave, TCSANOW, &t);
  } else if (!open_pipe(s.in) || !open_pipe(s.out)) {
    return false;
  }
  if (!c.stderr_to_stdout && !open_pipe(s.err)) return false;
  // A pipe with no reader left: the program's first write fails with EPIPE (or its signal).
  if (c.stdout_reader_gone) {
    if (!open_pipe(s.gone)) return false;
    close(s.gone[0]);
  }
  return true;
}

// In the child, between fork and exec (only async-signal-safe calls from here on).

void reset_signals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
}

// Standard input and output on the pseudo-terminal, which becomes the controlling terminal of
// a session of the program's own.
void attach_terminal(const command& c, const run_streams& s) {
  if (setsid() < 0) child_fail("setsid");
  int slave = open(s.slave_name.c_str(), O_RDWR);
  if (slave < 0) child_fail("open terminal");
  ioctl(slave, TIOCSCTTY, 0);
  termios t;
  if (tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = static_cast<unsigned short>(c.columns);
  ioctl(slave, TIOCSWINSZ, &ws);
  dup2(slave, 0);
  dup2(slave, 1);
  if (slave > 2) close(slave);
  if (c.stderr_to_stdout) dup2(1, 2);
}

// Standard input and output on the pipes, in a process group of the program's own (so that a
// time-out kills its children too).
void attach_pipes(const command& c, const run_streams& s) {
  setpgid(0, 0);
  dup2(s.in[0], 0);
  dup2(s.out[1], 1);
  if (c.stderr_to_stdout) dup2(s.out[1], 2);
}

// The odd standard streams a command may ask for, over the ordinary ones.
void apply_stream_overrides(const command& c, const run_streams& s) {
  if (c.stdout_file) {
    int fd = open(c.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) child_fail("open standard output");
    dup2(fd, 1);
    if (fd > 2) close(fd);
  }
  if (c.stdout_reader_gone) dup2(s.gone[1], 1);
  if (c.close_stdin) close(0);
  if (c.close_stdout) close(1);
}

[[noreturn]] void exec_program(const command& c, const run_streams& s, const std::string& program,
                               char* const argv[], char* const envp[]) {
  reset_signals();
  if (c.terminal) {
    attach_terminal(c, s);
  } else {
    attach_pipes(c, s);
  }
  if (!c.stderr_to_stdout) dup2(s.err[1], 2);
  apply_stream_overrides(c, s);
  if (!c.cwd.empty() && chdir(c.cwd.c_str()) != 0) child_fail("chdir");
  if (c.as_user) {
    if (setgroups(0, nullptr) != 0) child_fail("setgroups");
    if (setgid(c.as_user->gid) != 0) child_fail("setgid");
    if (setuid(c.as_user->uid) != 0) child_fail("setuid");
  }
  execve(program.c_str(), argv, envp);
  child_fail("exec");
}

// In the parent: feeding the program its input and collecting what it writes until it has
// exited and its output is drained, or the time limit has passed.
class collector {
 public:
  collector(const command& c, pid_t pid, const run_streams& s) : c_(c), pid_(pid) {
    if (s.gone[1] >= 0) close(s.gone[1]);
    if (c.terminal) {
      in_fd_ = out_fd_ = s.master;
      slave_fd_ = s.slave;
    } else {
      close(s.in[0]);
      close(s.out[1]);
      in_fd_ = s.in[1];
      out_fd_ = s.out[0];
      // Nothing to type: the program sees the end of its input at once.
      if (c.stdin_data.empty()) close_input();
    }
    if (!c.stderr_to_stdout) {
      close(s.err[1]);
      err_fd_ = s.err[0];
    }
    err_open_ = err_fd_ >= 0;
    // Readable when the program has exited, so the loop never has to sleep.
    pid_fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    deadline_ = now_ms() + c.timeout_ms;
  }

  run_result collect() {
    while (out_open_ || err_open_ || !exited_) {
      note_exit();
      if (over() || !exchange_once()) break;
    }
    return finish();
  }

 private:
  void note_exit() {
    if (!exited_ && waitpid(pid_, &wstatus_, WNOHANG) == pid_) {
      exited_ = true;
      drain_until_ = now_ms() + kDrainAfterExitMs;
      release_terminal();
    }
  }

  // The terminal hangs up once the program (and whatever it left running) has let go of it.
  void release_terminal() {
    if (slave_fd_ >= 0) close(slave_fd_);
    slave_fd_ = -1;
  }

  // Whether the run is over: drained after the exit, or killed at the time limit.
  bool over() {
    long long now = now_ms();
    if (exited_) return now >= drain_until_ || (!out_open_ && !err_open_);
    if (now < deadline_) return false;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, &wstatus_, 0);
    result_.timed_out = true;
    exited_ = true;
    release_terminal();
    return true;
  }

  // One poll round over the exit, the output streams and the input; false when polling fails.
  bool exchange_once() {
    pollfd fds[4];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (!exited_ && pid_fd_ >= 0) fds[n++] = {pid_fd_, POLLIN, 0};
    if (out_open_) {
      fds[n] = {out_fd_, POLLIN, 0};
      out_i = n++;
    }
    if (err_open_) {
      fds[n] = {err_fd_, POLLIN, 0};
      err_i = n++;
    }
    const bool want_write = in_fd_ >= 0 && written_ < c_.stdin_data.size();
    if (want_write && !c_.terminal) {
      fds[n] = {in_fd_, POLLOUT, 0};
      in_i = n++;
    }
    if (want_write && c_.terminal && out_i >= 0) fds[out_i].events |= POLLOUT;
    const int wait_ms = exited_ ? static_cast<int>(drain_until_ - now_ms()) : 50;
    const int ready = poll(fds, n, wait_ms);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) return true;
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) feed_input();
    if (out_i >= 0 && c_.terminal && (fds[out_i].revents & POLLOUT) && want_write) feed_input();
    if (out_i >= 0 && (fds[out_i].revents & (POLLIN | POLLHUP | POLLERR))) {
      drain(out_fd_, result_.out, out_open_);
    }
    if (err_i >= 0 && (fds[err_i].revents & (POLLIN | POLLHUP | POLLERR))) {
      drain(err_fd_, result_.err, err_open_);
    }
    return true;
  }

  void feed_input() {
    const std::string& data = c_.stdin_data;
    ssize_t k = write(in_fd_, data.data() + written_, data.size() - written_);
    if (k > 0) written_ += k;
    if (k < 0 && errno != EAGAIN && errno != EINTR) written_ = data.size();
    if (!c_.terminal && written_ >= data.size()) close_input();
  }

  void close_input() {
    close(in_fd_);
    in_fd_ = -1;
  }

  void drain(int fd, std::string& into, bool& is_open) {
    ssize_t k = read(fd, buffer_, sizeof buffer_);
    if (k > 0) {
      into.append(buffer_, k);
    } else if (k == 0 || (errno != EINTR && errno != EAGAIN)) {
      is_open = false;
    }
  }

  run_result finish() {
    if (!exited_) waitpid(pid_, &wstatus_, 0);
    release_terminal();
    if (pid_fd_ >= 0) close(pid_fd_);
    if (in_fd_ >= 0 && !c_.terminal) close(in_fd_);
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
    if (WIFEXITED(wstatus_)) {
      result_.status = WEXITSTATUS(wstatus_);
    } else if (WIFSIGNALED(wstatus_)) {
      result_.status = -1;
      result_.signal = WTERMSIG(wstatus_);
    }
    return result_;
  }

  const command& c_;
  pid_t pid_;
  int pid_fd_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int slave_fd_ = -1;
  size_t written_ = 0;
  bool out_open_ = true;
  bool err_open_ = false;
  bool exited_ = false;
  int wstatus_ = 0;
  long long deadline_ = 0;
  long long drain_until_ = 0;
  run_result result_;
  char buffer_[65536];
};

}  // namespace

std::string bin(const std::string& program) {
  return std::string(KIT_BIN_DIR) + "/" + program;
}

user unprivileged_user() {
  if (const passwd* pw = getpwnam("nobody")) return {pw->pw_uid, pw->pw_gid};
  return {65534, 65534};
}

run_result run(const command& c) {
  signal(SIGPIPE, SIG_IGN);
  const std::string program = c.as_user ? reachable_copy(c.program) : c.program;
  std::vector<std::string> args = c.argv.empty() ? std::vector<std::string>{c.program} : c.argv;
  std::vector<std::string> env = program_env(c);
  std::vector<char*> argv_c = c_vector(args);
  std::vector<char*> env_c = c_vector(env);

  run_streams streams;
  if (!open_streams(c, streams)) return {};
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    return {};
  }
  if (pid == 0) exec_program(c, streams, program, argv_c.data(), env_c.data());
  return collector(c, pid, streams).collect();
}

temp_dir::temp_dir() {
  char tmpl[] = "/tmp/kit-test-XXXXXX";
  if (!mkdtemp(tmpl)) {
    ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    return;
  }
  path_ = tmpl;
}

temp_dir::~temp_dir() {
  if (path_.empty()) return;
  // Tests may leave directories without write or search permission behind.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

void temp_dir::give_to(const user& u) const {
  if (chown(path_.c_str(), u.uid, u.gid) != 0 || chmod(path_.c_str(), 0755) != 0)
    ADD_FAILURE() << "cannot give " << path_ << " away: " << strerror(errno);
}

void write_file(const std::string& path, const std::string& data, int mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    ADD_FAILURE() << "cannot create " << path << ": " << strerror(errno);
    return;
  }
  size_t done = 0;
  while (done < data.size()) {
    ssize_t k = write(fd, data.data() + done, data.size() - done);
    if (k < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "cannot write " << path << ": " << strerror(errno);
      break;
    }
    done += k;
  }
  fchmod(fd, mode);
  close(fd);
}

std::string read_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << path << ": " << strerror(errno);
    return {};
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t k = read(fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    data.append(buf, k);
  }
  close(fd);
  return data;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace kit_test
