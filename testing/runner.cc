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
    static struct Cleanup {
      ~Cleanup() {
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

}  // namespace

std::string bin(const std::string& program) {
  return std::string(KIT_BIN_DIR) + "/" + program;
}

User unprivileged_user() {
  if (const passwd* pw = getpwnam("nobody")) return {pw->pw_uid, pw->pw_gid};
  return {65534, 65534};
}

Result run(const Command& r) {
  Result res;
  signal(SIGPIPE, SIG_IGN);

  std::string program = r.as_user ? reachable_copy(r.program) : r.program;
  std::vector<std::string> args = r.argv.empty() ? std::vector<std::string>{r.program} : r.argv;
  std::vector<std::string> env = r.env;
#if KIT_SANITIZED
  // Programs keep what they hold until exit by design; leak reports would only be noise.
  bool has_asan = false;
  for (const auto& e : env) has_asan |= starts_with(e, "ASAN_OPTIONS=");
  if (!has_asan) env.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
  std::vector<char*> argv_c = c_vector(args);
  std::vector<char*> env_c = c_vector(env);

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  int master = -1;
  std::string slave_name;
  if (r.terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      ADD_FAILURE() << "cannot open a pseudo-terminal: " << strerror(errno);
      return res;
    }
    slave_name = ptsname(master);
  } else {
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << strerror(errno);
      return res;
    }
  }
  if (!r.stderr_to_stdout && pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return res;
  }

  // A pipe with no reader left: the program's first write fails with EPIPE (or its signal).
  int gone_pipe[2] = {-1, -1};
  if (r.stdout_reader_gone) {
    if (pipe2(gone_pipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << strerror(errno);
      return res;
    }
    close(gone_pipe[0]);
  }

  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    return res;
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    if (r.terminal) {
      if (setsid() < 0) child_fail("setsid");
      int slave = open(slave_name.c_str(), O_RDWR);
      if (slave < 0) child_fail("open terminal");
      ioctl(slave, TIOCSCTTY, 0);
      termios t;
      if (tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
      }
      winsize ws{};
      ws.ws_row = 24;
      ws.ws_col = static_cast<unsigned short>(r.columns);
      ioctl(slave, TIOCSWINSZ, &ws);
      dup2(slave, 0);
      dup2(slave, 1);
      if (slave > 2) close(slave);
      if (r.stderr_to_stdout) dup2(1, 2);
    } else {
      setpgid(0, 0);
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
      if (r.stderr_to_stdout) dup2(out_pipe[1], 2);
    }
    if (!r.stderr_to_stdout) dup2(err_pipe[1], 2);
    if (r.stdout_file) {
      int fd = open(r.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) child_fail("open standard output");
      dup2(fd, 1);
      if (fd > 2) close(fd);
    }
    if (r.stdout_reader_gone) dup2(gone_pipe[1], 1);
    if (r.close_stdin) close(0);
    if (r.close_stdout) close(1);
    if (!r.cwd.empty() && chdir(r.cwd.c_str()) != 0) child_fail("chdir");
    if (r.as_user) {
      if (setgroups(0, nullptr) != 0) child_fail("setgroups");
      if (setgid(r.as_user->gid) != 0) child_fail("setgid");
      if (setuid(r.as_user->uid) != 0) child_fail("setuid");
    }
    execve(program.c_str(), argv_c.data(), env_c.data());
    child_fail("exec");
  }

  if (gone_pipe[1] >= 0) close(gone_pipe[1]);

  // The parent's ends: the program's input, its output and its error stream.
  int in_fd, out_fd;
  if (r.terminal) {
    in_fd = master;
    out_fd = master;
  } else {
    close(in_pipe[0]);
    close(out_pipe[1]);
    in_fd = in_pipe[1];
    out_fd = out_pipe[0];
  }
  int err_fd = -1;
  if (!r.stderr_to_stdout) {
    close(err_pipe[1]);
    err_fd = err_pipe[0];
  }

  // Readable when the program has exited, so the loop below never has to sleep.
  int pid_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));

  size_t written = 0;
  if (r.stdin_data.empty() && !r.terminal) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = err_fd >= 0, exited = false;
  int wstatus = 0;
  long long deadline = now_ms() + r.timeout_ms;
  long long drain_until = 0;
  char buf[65536];
  while (out_open || err_open || !exited) {
    if (!exited) {
      pid_t w = waitpid(pid, &wstatus, WNOHANG);
      if (w == pid) {
        exited = true;
        drain_until = now_ms() + kDrainAfterExitMs;
      }
    }
    long long now = now_ms();
    if (exited && (now >= drain_until || (!out_open && !err_open))) break;
    if (!exited && now >= deadline) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      res.timed_out = true;
      exited = true;
      break;
    }
    pollfd fds[4];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (!exited && pid_fd >= 0) fds[n++] = {pid_fd, POLLIN, 0};
    if (out_open) {
      fds[n] = {out_fd, POLLIN, 0};
      out_i = n++;
    }
    if (err_open) {
      fds[n] = {err_fd, POLLIN, 0};
      err_i = n++;
    }
    bool want_write = in_fd >= 0 && written < r.stdin_data.size();
    if (want_write && !r.terminal) {
      fds[n] = {in_fd, POLLOUT, 0};
      in_i = n++;
    }
    if (want_write && r.terminal && out_i >= 0) fds[out_i].events |= POLLOUT;
    int wait_ms = exited ? static_cast<int>(drain_until - now) : 50;
    int pr = poll(fds, n, wait_ms);
    if (pr < 0 && errno != EINTR) break;
    if (pr <= 0) continue;
    auto do_write = [&]() {
      ssize_t k = write(in_fd, r.stdin_data.data() + written, r.stdin_data.size() - written);
      if (k > 0) written += k;
      if (k < 0 && errno != EAGAIN && errno != EINTR) written = r.stdin_data.size();
      if (!r.terminal && written >= r.stdin_data.size()) {
        close(in_fd);
        in_fd = -1;
      }
    };
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) do_write();
    if (out_i >= 0 && r.terminal && (fds[out_i].revents & POLLOUT) && want_write) do_write();
    if (out_i >= 0 && (fds[out_i].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t k = read(out_fd, buf, sizeof buf);
      if (k > 0)
        res.out.append(buf, k);
      else if (k == 0 || (errno != EINTR && errno != EAGAIN))
        out_open = false;
    }
    if (err_i >= 0 && (fds[err_i].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t k = read(err_fd, buf, sizeof buf);
      if (k > 0)
        res.err.append(buf, k);
      else if (k == 0 || (errno != EINTR && errno != EAGAIN))
        err_open = false;
    }
  }
  if (!exited) waitpid(pid, &wstatus, 0);
  if (pid_fd >= 0) close(pid_fd);
  if (in_fd >= 0 && !r.terminal) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  if (WIFEXITED(wstatus)) {
    res.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    res.status = -1;
    res.signal = WTERMSIG(wstatus);
  }
  return res;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/kit-test-XXXXXX";
  if (!mkdtemp(tmpl)) {
    ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    return;
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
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

void TempDir::give_to(const User& u) const {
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
