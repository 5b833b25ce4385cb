// Shared helper of the end-to-end tests: runs a built program and captures what it does.
//
// The program starts with exactly the environment given (plus the sanitizer settings of a
// sanitizer build), the argv given (argv[0] is free: messages start with it), the standard input
// given, in the working directory given, optionally on a pseudo-terminal and optionally as
// another user, and is killed (with its process group) when the time limit passes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kit_test {

// Path of a built program of the kit: bin("install") is build/bin/install.
std::string bin(const std::string& program);

struct user {
  uid_t uid;
  gid_t gid;
};

// The unprivileged user the tests run as where root would hide a permission problem
// ("nobody").
user unprivileged_user();

struct command {
  std::string program{};            // path of the executable
  std::vector<std::string> argv{};  // argv[0] included; empty: { program }
  std::vector<std::string> env{};   // "NAME=value" entries; nothing else is inherited
  std::string stdin_data{};         // written to standard input, which is then closed
  std::string cwd{};                // empty: the test's own working directory
  bool close_stdin = false;         // start with descriptor 0 closed
  bool close_stdout = false;        // start with descriptor 1 closed
  bool stderr_to_stdout = false;    // both streams into one capture (order kept), `err` empty
  std::optional<std::string> stdout_file{};  // standard output opened on this file (/dev/full...)
  bool stdout_reader_gone = false;           // standard output is a pipe whose reader has closed it
  // Standard input and output on a pseudo-terminal (raw mode: no "\r\n" translation) of
  // `columns` x 24; standard error stays a pipe. stdin_data is typed into the terminal.
  bool terminal = false;
  int columns = 80;
  std::optional<user> as_user{};  // drop root to this user (groups cleared) before exec
  int timeout_ms = 20000;
};

struct run_result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;   // the signal that ended it, 0 when it exited
  bool timed_out = false;
};

// Runs the program and waits for it. With as_user, the program is first copied to a directory
// that user can reach (the build tree may sit below a private home).
run_result run(const command& c);

// A fresh temporary directory, removed with everything in it at destruction.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Gives the directory to a user (and opens /tmp-like modes on it) so that an unprivileged run
  // can work in it.
  void give_to(const user& u) const;

 private:
  std::string path_;
};

// Small file helpers for fixtures; each aborts the test (gtest failure) on error.
void write_file(const std::string& path, const std::string& data, int mode = 0644);
std::string read_file(const std::string& path);
bool exists(const std::string& path);  // lstat succeeds

}  // namespace kit_test
