// The fixture of the end-to-end tests of the install program (install_cli_*_test.cc): exact
// standard output, standard error and exit status, and the files, modes, owners, times and holes it
// leaves behind.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/runner.h"
#include "testing/work_dir.h"

namespace install_test {

using kit_test::command;
using kit_test::run_result;

inline constexpr char kUsageHint[] = "Try `install --help' for more information.\n";

struct Options {
  std::vector<std::string> env{};  // added to LC_ALL=C and PATH
  std::string path{"/usr/bin:/bin"};
  bool close_stdout = false;
  bool stdout_reader_gone = false;
  std::optional<kit_test::user> as_user{};
  std::string cwd{};             // empty: the temporary directory
  bool stand_in_system = false;  // preload the stand-in for a stricter system (below)
  int timeout_ms = 20000;
  std::string shell_lines{};  // run by bash before it starts install (traps, limits)
};

// The stand-in preloaded into the program: the refusals and the stop at a known call that
// STAND_IN_* variables ask for (install/tests/stand_in_system.cc). A sanitizer runtime that does
// not come first among the libraries is told that this is meant.
inline const std::vector<std::string> kStandInEnv = {
    std::string("LD_PRELOAD=") + INSTALL_STAND_IN_SYSTEM, "ASAN_OPTIONS=verify_asan_link_order=0"};

// The names left in a directory, sorted.
inline std::vector<std::string> names_in(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class InstallCli : public kit_test::work_dir_test {
 protected:
  // Runs install with argv[0] "install" in the temporary directory, under LC_ALL=C and without
  // the backup variables unless a test sets them.
  run_result install(const std::vector<std::string>& args, const Options& o = {}) {
    command c;
    c.program = kit_test::bin("install");
    c.argv = {"install"};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.env = {"LC_ALL=C", "PATH=" + o.path};
    c.env.insert(c.env.end(), o.env.begin(), o.env.end());
    c.cwd = o.cwd.empty() ? dir.path() : o.cwd;
    c.close_stdout = o.close_stdout;
    c.stdout_reader_gone = o.stdout_reader_gone;
    c.as_user = o.as_user;
    c.timeout_ms = o.timeout_ms;
    if (o.shell_lines.empty()) {
      if (o.stand_in_system) c.env.insert(c.env.end(), kStandInEnv.begin(), kStandInEnv.end());
      return kit_test::run(c);
    }
    // The stand-in goes into install only, not into the shell that starts it.
    std::string start = o.shell_lines + "\n";
    if (o.stand_in_system) {
      for (const std::string& e : kStandInEnv) start += "export " + e + "\n";
    }
    c.argv.erase(c.argv.begin());
    c.argv.insert(c.argv.begin(),
                  {"bash", "-c", start + "exec -a install \"$0\" \"$@\"", c.program});
    c.program = "/bin/bash";
    return kit_test::run(c);
  }

  // Runs a bash script as root in a private mount namespace, in the temporary directory ($1),
  // with the program's path in $2; it starts the program as `exec -a install "$2" ...`.
  run_result in_mount_namespace(const std::string& script) {
    command c;
    c.program = "/usr/bin/unshare";
    c.argv = {"unshare",
              "-m",
              "--propagation",
              "private",
              "/bin/bash",
              "-c",
              "cd \"$1\" || exit 99\n" + script,
              "bash",
              dir.path(),
              kit_test::bin("install")};
    c.env = {"LC_ALL=C", "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    // A script runs several programs, sanitized ones too: a loaded machine needs its time.
    c.timeout_ms = 120000;
    return kit_test::run(c);
  }
  // Runs install with `args` (words split by the shell) under a file-size limit of 1000 blocks,
  // past which a write fails as on a full disk, in the temporary directory.
  run_result install_under_size_limit(const std::string& args,
                                      std::optional<kit_test::user> as_user = {}) {
    command c;
    c.program = "/bin/bash";
    c.argv = {"bash", "-c", "ulimit -f 1000 && exec -a install \"$1\" " + args, "bash",
              kit_test::bin("install")};
    c.env = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
    c.cwd = dir.path();
    c.as_user = as_user;
    return kit_test::run(c);
  }
  // A directory on PATH holding a `strip` made of the given shell lines.
  std::string fake_strip(const std::string& body) {
    mkdir("fakebin");
    write("fakebin/strip", "#!/bin/sh\n" + body + "\n", 0755);
    return at("fakebin") + ":/usr/bin:/bin";
  }
};

}  // namespace install_test
