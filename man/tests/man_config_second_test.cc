// The compiled-in defaults of the second build.
#include <filesystem>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "src/man-config.h"
#include "src/settings.h"
#include "test_support.h"
#include "testing/runner.h"
#include "testing/scoped_state.h"

namespace {

constexpr char kOwnConfigFile[] = "D:/jastel/1.0/etc/man.conf";

class SecondBuildConfig : public ::testing::Test {
 protected:
  // Resetting in both SetUp and TearDown keeps settings read in one test from leaking into
  // another, whatever order the tests run in.
  void SetUp() override { reset_man_config_for_tests(); }
  void TearDown() override { reset_man_config_for_tests(); }
};

TEST_F(SecondBuildConfig, DefaultFileList) {
  const char* const files[] = {kOwnConfigFile,
                               "/etc/man.conf",
                               "/etc/man.config",
                               "/usr/lib/man.conf",
                               "/usr/lib/man.config",
                               "/usr/share/misc/man.conf",
                               "/usr/share/misc/man.config"};
  // Only the first kDefaultConfigFileCount entries are compared, so that count must stay within
  // the seven names listed here.
  for (int i = 0; i < kDefaultConfigFileCount; ++i) {
    EXPECT_STREQ(default_config_files[i], files[i]);
  }
}

TEST_F(SecondBuildConfig, CompiledInDefaultsWhenNoFileIsFound) {
  // The test is skipped when a default file exists, since read_config_file(nullptr) would then
  // load it and both the warning and the values would differ.
  SKIP_WHEN_A_DEFAULT_CONFIG_FILE_EXISTS();
  ::testing::internal::CaptureStderr();
  // With nullptr and no default file present, the expected outcome is a single warning that names
  // only the first default file, then the compiled-in table.
  read_config_file(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string("Warning: cannot open configuration file ") + kOwnConfigFile + "\n");
  EXPECT_STREQ(settings::configuration_file, "[no configuration file]");

  struct Case {
    const char* key;
    const char* value;
  } defaults[] = {
      {"MANBIN", ""},
      {"APROPOS", "d:/Sorquil/bin/apropos"},
      {"WHATIS", "d:/Sorquil/bin/whatis"},
      {"TROFF", "d:/Sorquil/bin/groff -Tps -mandoc"},
      {"NROFF", "d:/Sorquil/bin/nroff -Tlatin1 -mandoc -c"},
      {"JNROFF", "d:/Sorquil/bin/groff -Tnippon -mandocj"},
      {"EQN", "d:/Sorquil/bin/eqn -Tps"},
      {"NEQN", "d:/Sorquil/bin/neqn -Tlatin1"},
      {"JNEQN", "d:/Sorquil/bin/neqn -Tlatin1"},
      {"TBL", "d:/Sorquil/bin/tbl"},
      {"COL", ""},
      {"REFER", "d:/Sorquil/bin/refer"},
      {"PIC", "d:/Sorquil/bin/pic"},
      {"VGRIND", ""},
      {"GRAP", ""},
      {"PAGER", "D:/jastel/1.0/bin/less -is"},
      {"BROWSER", "D:/jastel/1.0/bin/less -is"},
      {"HTMLPAGER", "D:/jastel/1.0/bin/cat"},
      {"CMP", "D:/jastel/1.0/bin/cmp -s"},
      {"CAT", "D:/jastel/1.0/bin/cat"},
      {"COMPRESS", "D:/jastel/1.0/bin/bzip2 -c"},
      {"COMPRESS_EXT", ".bz2"},
      {"DECOMPRESS", "D:/jastel/1.0/bin/bzip2 -c -d"},
      {"MANSECT", "1:1p:8:2:3:3p:4:5:6:7:9:0p:tcl:n:l:p:o"},
      {"MANDEFOPTIONS", ""},
  };
  // The assert stops the test before the loop indexes defaults up to kConfigKeyCount if the two
  // counts disagree.
  ASSERT_EQ(std::size(defaults), static_cast<size_t>(kConfigKeyCount));
  // The table holds the compiled-in commands, but a command that is no absolute path here is
  // refused: it would be looked up below the working directory or the man tree.
  const std::string settings = " MANBIN COL VGRIND GRAP COMPRESS_EXT MANSECT MANDEFOPTIONS ";
  for (int i = 0; i < kConfigKeyCount; ++i) {
    EXPECT_STREQ(settings::paths[i].name, defaults[i].key);
    EXPECT_STREQ(settings::paths[i].path, defaults[i].value);
    // Keys are padded with spaces on both sides so only whole keys match: " COMPRESS " is not
    // found even though COMPRESS_EXT is listed, so COMPRESS reads "/unsafe/" while COMPRESS_EXT
    // keeps ".bz2".
    const bool kept = settings.find(std::string(" ") + defaults[i].key + " ") != std::string::npos;
    EXPECT_STREQ(getval(defaults[i].key), kept ? defaults[i].value : "/unsafe/") << defaults[i].key;
  }
  // Expanding a .bz2 page also yields "/unsafe/", so no compiled-in command is returned for it.
  EXPECT_STREQ(get_expander("/m/man1/ls.1.bz2"), "/unsafe/");
  // Set by a configuration line, the same text is the user's choice and stands.
  kit_test::temp_dir tmp;
  kit_test::write_file(tmp / "man.conf", "APROPOS d:/Sorquil/bin/apropos\n");
  // Reading a named file after the defaults sets APROPOS from the file, while WHATIS, which the
  // file never mentions, keeps its refused default.
  read_config_file((tmp / "man.conf").c_str());
  EXPECT_STREQ(getval("APROPOS"), "d:/Sorquil/bin/apropos");
  EXPECT_STREQ(getval("WHATIS"), "/unsafe/");
}

// The drive path is a relative name here: a file under it in the working directory must never
// decide which commands run.
TEST_F(SecondBuildConfig, DrivePathIsNeverOpenedRelatively) {
  SKIP_WHEN_A_DEFAULT_CONFIG_FILE_EXISTS();
  kit_test::temp_dir tmp;
  // The drive path is appended below tmp, which builds a real directory whose relative name
  // matches kOwnConfigFile.
  std::filesystem::create_directories(tmp / "D:/jastel/1.0/etc");
  kit_test::write_file(tmp / kOwnConfigFile, "PAGER evil\n");

  std::string err;
  {
    // The block scope restores the working directory before the assertions run and before the
    // later read by full path.
    kit_test::scoped_cwd in_tmp(tmp.path());
    ::testing::internal::CaptureStderr();
    read_config_file(nullptr);
    err = ::testing::internal::GetCapturedStderr();
  }

  // The file exists relative to the working directory, yet the same warning appears and PAGER
  // stays refused, so the default lookup did not open it.
  EXPECT_EQ(err, std::string("Warning: cannot open configuration file ") + kOwnConfigFile + "\n");
  EXPECT_STREQ(getval("PAGER"), "/unsafe/");
  EXPECT_STREQ(settings::configuration_file, "[no configuration file]");

  // Named with -C, the same file is read.
  ::testing::internal::CaptureStderr();
  // The full path under tmp is opened directly, with no warning, and its PAGER line is accepted as
  // the user's choice.
  read_config_file((tmp / kOwnConfigFile).c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ(getval("PAGER"), "evil");
}

}  // namespace
