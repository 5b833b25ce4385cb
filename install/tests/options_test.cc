// install's option table against the option parser, end to end: every long option, in full and
// shortened to its shortest unique prefix, does what its short option does (the same output,
// messages, status and files left behind).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/runner.h"

namespace {

using kit_test::run_result;

// The modification time given to the source, which -p hands on.
constexpr time_t kOldTime = 1000000000;

// What a run leaves: every path below `root` with its type, mode, data and whether it carries
// the source's old time.
std::string left_in(const std::string& root) {
  std::string out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    out += e.path().string().substr(root.size()) + " " + std::to_string(st.st_mode & 07777);
    if (S_ISDIR(st.st_mode)) {
      out += " dir";
    } else {
      out += ' ';
      out += kit_test::read_file(e.path());
      if (st.st_mtim.tv_sec == kOldTime) out += " old";
    }
    out += "\n";
  }
  return out;
}

struct outcome {
  run_result run;
  std::string files;
};

// Runs install with `args` in a fresh directory holding the source "a", an existing "dest" and
// a directory "dir".
outcome install(const std::vector<std::string>& args) {
  kit_test::temp_dir dir;
  kit_test::write_file(dir / "a", "A");
  const timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
  utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0);
  kit_test::write_file(dir / "dest", "old");
  std::filesystem::create_directory(dir / "dir");
  kit_test::command c;
  c.program = kit_test::bin("install");
  c.argv = {"install"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
  c.cwd = dir.path();
  outcome o{kit_test::run(c), ""};
  o.files = left_in(dir.path());
  return o;
}

TEST(InstallOptions, LongOptionsActAsTheirShortOptions) {
  const std::string uid = std::to_string(getuid());
  const std::string gid = std::to_string(getgid());
  const struct {
    std::vector<std::string> short_form, long_form, prefix_form;
    int status;
  } cases[] = {
      {{"-b", "a", "dest"}, {"--backup", "a", "dest"}, {"--b", "a", "dest"}, 0},
      {{"-d", "x/y"}, {"--directory", "x/y"}, {"--d", "x/y"}, 0},
      {{"-g", gid, "a", "n"}, {"--group=" + gid, "a", "n"}, {"--g", gid, "a", "n"}, 0},
      {{"-m", "0600", "a", "n"}, {"--mode=0600", "a", "n"}, {"--m", "0600", "a", "n"}, 0},
      // The directory is taken as the destination's name itself, which it cannot be.
      {{"-T", "a", "dir"}, {"--no-target-directory", "a", "dir"}, {"--n", "a", "dir"}, 1},
      {{"-o", uid, "a", "n"}, {"--owner=" + uid, "a", "n"}, {"--o", uid, "a", "n"}, 0},
      {{"-p", "a", "n"}, {"--preserve-timestamps", "a", "n"}, {"--p", "a", "n"}, 0},
      // The source is no object file: strip fails, and so does the run.
      {{"-s", "a", "n"}, {"--strip", "a", "n"}, {"--st", "a", "n"}, 1},
      {{"-S", ".old", "-b", "a", "dest"},
       {"--suffix=.old", "-b", "a", "dest"},
       {"--su", ".old", "-b", "a", "dest"},
       0},
      {{"-t", "dir", "a"}, {"--target-directory=dir", "a"}, {"--t", "dir", "a"}, 0},
      {{"-v", "a", "n"}, {"--verbose", "a", "n"}, {"--verb", "a", "n"}, 0},
      // Long-only options: the full name against its prefix.
      {{"--help"}, {"--help"}, {"--h"}, 0},
      {{"--version"}, {"--version"}, {"--vers"}, 0},
  };
  for (const auto& c : cases) {
    const outcome want = install(c.short_form);
    EXPECT_EQ(want.run.status, c.status) << c.short_form[0] << want.run.err;
    for (const auto& form : {c.long_form, c.prefix_form}) {
      const outcome got = install(form);
      EXPECT_EQ(got.run.out, want.run.out) << form[0];
      EXPECT_EQ(got.run.err, want.run.err) << form[0];
      EXPECT_EQ(got.run.status, want.run.status) << form[0];
      EXPECT_EQ(got.files, want.files) << form[0];
    }
  }
}

}  // namespace
