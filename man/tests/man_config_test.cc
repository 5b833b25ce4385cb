/*
 * These tests check the man configuration reader. Each case writes text to a temporary file and
 * reads it as the -C file through read_config_file, with standard error captured. It then inspects
 * the settings globals, getval, the directory chain settings::cfdirlist, the uncompressor chain
 * and get_expander. The Config fixture resets the config, getopt and man state around every test,
 * and the table-driven tests reset the config again before each case, because a read appends to
 * the chains and keeps values from earlier lines.
 */
#include "src/man-config.h"

#include <dirent.h>

#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/glob.h"
#include "src/man-getopt.h"
#include "src/man.h"
#include "src/settings.h"
#include "test_support.h"
#include "testing/runner.h"

namespace {

using kit_test::temp_dir;
using kit_test::write_file;

// Counts the entries of /proc/self/fd, which include "." and ".." and the descriptor that opendir
// holds. Only the difference between two counts is used, so those fixed entries cancel out.
int open_descriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// One node of the directory chain, copied into owned strings so that the defaulted == compares
// field by field. In the cases below, mandatory is 1 for MANPATH and MANDATORY_MANPATH lines and 0
// for MANPATH_MAP lines.
struct Record {
  std::string bindir, mandir, catdir;
  int mandatory;
  bool operator==(const Record&) const = default;
};

// Lets gtest print a Record's fields when an EXPECT_EQ on record vectors fails.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{" << r.bindir << " | " << r.mandir << " | " << r.catdir << " | " << r.mandatory
            << "}";
}

std::vector<Record> records() {
  std::vector<Record> out;
  // cfdirlist is a head node whose own fields carry no data. The walk starts at its nxt and stops
  // at null, so the records come out in chain order.
  for (const dirs* d = settings::cfdirlist.nxt; d != nullptr; d = d->nxt) {
    out.push_back({d->bindir, d->mandir, d->catdir, d->mandatory});
  }
  return out;
}

class Config : public ::testing::Test {
 protected:
  // Resetting after each test as well keeps globals such as settings::debug from leaking into the
  // next test if this one fails partway.
  void SetUp() override { reset_all(); }
  void TearDown() override { reset_all(); }
  static void reset_all() {
    reset_man_config_for_tests();
    reset_man_getopt_for_tests();
    reset_man_for_tests();
  }

  // Reads `text` as the -C file and gives what was written on standard error.
  std::string read(const std::string& text) {
    write_file(file_, text);
    ::testing::internal::CaptureStderr();
    read_config_file(file_.c_str());
    return ::testing::internal::GetCapturedStderr();
  }

  temp_dir tmp_;
  // Members are built in declaration order, so tmp_ already exists when its path is used here.
  // Declaring file_ first would read an unconstructed tmp_.
  const std::string file_ = tmp_ / "man.conf";
};

TEST_F(Config, EveryKeyTakesItsValue) {
  std::string text;
  // Each key gets its own name inside its value, so a value stored under the wrong key shows up as
  // a mismatch.
  for (const config_key& key : settings::paths)
    text += std::string(key.name) + " value of " + key.name + "\n";
  EXPECT_EQ(read(text), "");
  for (const config_key& key : settings::paths) {
    EXPECT_EQ(std::string(getval(key.name)), std::string("value of ") + key.name);
  }
  // Each key alone empties its value.
  text.clear();
  // A key with nothing after it sets its value to the empty string; it does not keep the previous
  // value.
  for (const config_key& key : settings::paths) text += std::string(key.name) + "\n";
  EXPECT_EQ(read(text), "");
  for (const config_key& key : settings::paths) EXPECT_STREQ(getval(key.name), "") << key.name;
}

// A value runs from the first non-blank after the key up to a '#' or the line end, with trailing
// blanks and a trailing \r dropped; inner tabs and a \r inside the line stay. The last line for a
// key wins. A key must be followed by a blank and matches case-sensitively. COMPRESS_EXT sets only
// itself, not COMPRESS. An unrecognized line is reported and skipped, and reading goes on.
TEST_F(Config, KeyLines) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;
    const char* err;
  } cases[] = {
      {"PAGER more -s # my pager\n", "PAGER", "more -s", ""},
      {"PAGER more -s#x\n", "PAGER", "more -s", ""},
      {"PAGER\n", "PAGER", "", ""},
      {"PAGER \t \n", "PAGER", "", ""},
      {"PAGER # nothing\n", "PAGER", "", ""},
      {" \t PAGER\t more \t -s \t\n", "PAGER", "more \t -s", ""},
      {"PAGER a\nPAGER b\n", "PAGER", "b", ""},
      {"PAGER more\r\n", "PAGER", "more", ""},
      {"PAGER more\r", "PAGER", "more", ""},
      {"PAGER more", "PAGER", "more", ""},
      {"PAGER more\rx\n", "PAGER", "more\rx", ""},
      {"COMPRESS_EXT .gz\n", "COMPRESS_EXT", ".gz", ""},
      {"COMPRESS_EXT .gz\n", "COMPRESS", "/bin/bzip2 -c", ""},
      {"COMPRESS\n", "COMPRESS", "", ""},
      {"COMPRESS\n", "COMPRESS_EXT", ".bz2", ""},
      {"   # indented comment\n\n \t \n#\nPAGER x\n", "PAGER", "x", ""},
      {"PAGERX more\n", "PAGER", "/bin/less -is",
       "Unrecognized line in config file (ignored)\nPAGERX more\n"},
      {"pager more\n", "PAGER", "/bin/less -is",
       "Unrecognized line in config file (ignored)\npager more\n"},
      {"PAGER=more\nPAGER last\n", "PAGER", "last",
       "Unrecognized line in config file (ignored)\nPAGER=more\n"},
      {"  MANSECT 1:8 # short\n", "MANSECT", "1:8", ""},
      {"MANDEFOPTIONS -a -c\n", "MANDEFOPTIONS", "-a -c", ""},
  };
  for (const Case& c : cases) {
    // Brings PAGER back to its default of /bin/less -is, so each case starts from the compiled-in
    // values.
    reset_man_config_for_tests();
    EXPECT_EQ(read(c.text), c.err) << c.text;
    EXPECT_STREQ(getval(c.key), c.value) << c.text;
  }
}

// A keyword matches on its own characters only, so "FHSX" still sets fhs. A keyword after '#' sets
// nothing.
TEST_F(Config, Keywords) {
  struct Case {
    const char* text;
    int fhs, fsstnd, noautopath, nocache;
  } cases[] = {
      {"FHS\n", 1, 0, 0, 0},
      {"FSSTND\n", 0, 1, 0, 0},
      {"NOAUTOPATH\n", 0, 0, 1, 0},
      {"NOCACHE\n", 0, 0, 0, 1},
      {"FHSX\n", 1, 0, 0, 0},  // only the keyword's characters are compared
      {"  NOCACHE # off\n", 0, 0, 0, 1},
      {"PAGER x\nNOCACHE", 0, 0, 0, 1},  // a last line without a newline
      {"NOCACHE\r", 0, 0, 0, 1},
      {"FHS\nFSSTND\nNOAUTOPATH\nNOCACHE\n", 1, 1, 1, 1},
      {"# FHS\n", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    reset_man_config_for_tests();
    EXPECT_EQ(read(c.text), "") << c.text;
    EXPECT_EQ(settings::fhs, c.fhs) << c.text;
    EXPECT_EQ(settings::fsstnd, c.fsstnd) << c.text;
    EXPECT_EQ(settings::noautopath, c.noautopath) << c.text;
    EXPECT_EQ(settings::nocache, c.nocache) << c.text;
  }
}

// MANPATH_MAP takes a bin directory, a man directory and an optional cat directory, and drops any
// further words. MANPATH and MANDATORY_MANPATH take a man directory and a cat directory.
// "MANPATHS" matches MANPATH and leaves "S" as the directory. A missing first word reports an
// error, yet a record with empty fields is still added.
TEST_F(Config, DirectoryLines) {
  // Longer than a field can hold: each directory is cut to its first 258 characters.
  const std::string word300(300, 'w');
  struct Case {
    std::string text;
    std::vector<Record> records;
    std::string err;
  } cases[] = {
      {"MANPATH_MAP /usr/bin /usr/man\n", {{"/usr/bin", "/usr/man", "", 0}}, ""},
      {"MANPATH_MAP\t/bin  /man /cat extra\n", {{"/bin", "/man", "/cat", 0}}, ""},
      {"MANPATH_MAP /bin\n", {{"/bin", "", "", 0}}, ""},
      {"MANPATH /opt/man /var/cache/opt\n", {{"", "/opt/man", "/var/cache/opt", 1}}, ""},
      {"MANDATORY_MANPATH /usr/man # always\n", {{"", "/usr/man", "", 1}}, ""},
      {"MANDATORY_MANPATH /a /b /c\n", {{"", "/a", "/b", 1}}, ""},
      {"MANPATHS\n", {{"", "S", "", 1}}, ""},
      {"MANPATH\n", {{"", "", "", 1}}, "Error parsing config file\n"},
      {"MANPATH_MAP # none\n", {{"", "", "", 0}}, "Error parsing config file\n"},
      {"MANPATH " + word300 + " " + word300 + "\n",
       {{"", word300.substr(0, 258), word300.substr(0, 258), 1}},
       ""},
      {"MANPATH /a\nMANPATH_MAP /bin /b\nMANDATORY_MANPATH /c\n",
       {{"", "/a", "", 1}, {"/bin", "/b", "", 0}, {"", "/c", "", 1}},
       ""},
  };
  for (const Case& c : cases) {
    reset_man_config_for_tests();
    EXPECT_EQ(read(c.text), c.err) << c.text;
    EXPECT_EQ(records(), c.records) << c.text;
  }
}

TEST_F(Config, DirectoryLinesTracedWithDebug) {
  // With debug at 1, each directory line is traced on standard error.
  settings::debug = 1;
  EXPECT_EQ(read("MANPATH_MAP /usr/bin /usr/man\nMANPATH /opt/man /var/cache/opt\n"),
            "Reading config file " + file_ +
                "\nfound manpath map /usr/bin --> /usr/man\n"
                "found man directory /opt/man\ncorresponding catdir is /var/cache/opt\n");
}

TEST_F(Config, ManpathWithWildcards) {
  for (const char* dir : {"opt", "opt/a", "opt/a/man", "opt/b", "opt/b/man", "opt/c"}) {
    ASSERT_EQ(mkdir((tmp_ / dir).c_str(), 0755), 0);
  }
  write_file(tmp_ / "opt/plain", "");

  // One record per match, in the expansion's order.
  const std::string pattern = tmp_ / "opt/*/man";
  std::vector<Record> expected;
  // The expected order comes from glob_filename itself, so the test does not assume a sort order.
  // The list is released once it has been copied.
  char** list = glob_filename(pattern.c_str());
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list, glob_cannot_open);
  for (char** p = list; *p != nullptr; ++p) expected.push_back({"", *p, "", 1});
  glob_release(list);
  ASSERT_EQ(expected.size(), 2u);
  // Each match becomes a mandatory record with no cat directory.
  EXPECT_EQ(read("MANPATH " + pattern + "\n"), "");
  EXPECT_EQ(records(), expected);

  struct Case {
    std::string text;
    std::vector<Record> records;
  } cases[] = {
      // An empty list adds nothing.
      {"MANPATH " + (tmp_ / "opt/*/none") + "\n", {}},
      {"MANPATH " + (tmp_ / "opt/[x]") + "\n", {}},
      // Cannot be opened: the pattern itself.
      {"MANPATH " + (tmp_ / "none/*/man") + "\n", {{"", tmp_ / "none/*/man", "", 1}}},
      {"MANPATH " + (tmp_ / "opt/z*/man") + "\n", {{"", tmp_ / "opt/z*/man", "", 1}}},
      // The whole rest is the pattern: with a second word it matches nothing here.
      {"MANPATH " + (tmp_ / "opt/*/man") + " " + (tmp_ / "cat") + "\n",
       {{"", tmp_ / "opt/*/man", tmp_ / "cat", 1}}},
      // A plain file part without wildcards in the pattern's last level.
      {"MANPATH " + (tmp_ / "op?/a/man") + "\n", {{"", tmp_ / "opt/a/man", "", 1}}},
  };
  // A pattern whose directory part matches nothing counts as unopenable: the line then reads as
  // plain words, with the first word as the man directory and the second as the cat directory.
  for (const Case& c : cases) {
    reset_man_config_for_tests();
    EXPECT_EQ(read(c.text), "") << c.text;
    EXPECT_EQ(records(), c.records) << c.text;
  }
}

// A line starting with '.' maps that extension to the command after it. An extension with no
// command maps to "", which differs from the null get_expander returns for an unknown extension.
TEST_F(Config, UncompressorLines) {
  EXPECT_EQ(read(".gz /bin/gzip -c -d\n.Z\n  .xz\txz -dc # comment\n"), "");
  struct Case {
    const char* file;
    const char* expander;  // null: none
  } cases[] = {
      {"/m/man1/ls.1.gz", "/bin/gzip -c -d"},
      {"/m/man1/ls.1.Z", ""},
      {"/m/man1/ls.1.xz", "xz -dc"},
      {"/m/man1/ls.1.bz2", nullptr},  // COMPRESS_EXT is not consulted when lines exist
      {"/m/man1/ls.1", nullptr},
      {"/m/man1/ls", nullptr},
      {"/m.gz/man1/ls", nullptr},  // the suffix runs from the last '.' on: ".gz/man1/ls"
  };
  // The extension runs from the last '.' in the whole path, so a dot in a directory name can hide
  // the file's own extension.
  for (const Case& c : cases) EXPECT_STREQ(get_expander(c.file), c.expander) << c.file;
  // The chain keeps file order.
  ASSERT_NE(settings::uncompressors.nxt, nullptr);
  EXPECT_STREQ(settings::uncompressors.nxt->extension, ".gz");
  EXPECT_STREQ(settings::uncompressors.nxt->nxt->extension, ".Z");
  EXPECT_STREQ(settings::uncompressors.nxt->nxt->nxt->extension, ".xz");
  EXPECT_EQ(settings::uncompressors.nxt->nxt->nxt->nxt, nullptr);
}

TEST_F(Config, ExpanderWithoutUncompressorLines) {
  // With no uncompressor lines, the only expander is DECOMPRESS, and it applies to COMPRESS_EXT
  // alone (.bz2 by default).
  EXPECT_STREQ(get_expander("/m/man1/ls.1.bz2"), "/bin/bzip2 -c -d");
  EXPECT_EQ(get_expander("/m/man1/ls.1.gz"), nullptr);
  EXPECT_EQ(get_expander("/m/man1/ls"), nullptr);
  EXPECT_EQ(read("COMPRESS_EXT .gz\nDECOMPRESS gzip -dc\n"), "");
  EXPECT_STREQ(get_expander("/m/man1/ls.1.gz"), "gzip -dc");
  EXPECT_EQ(get_expander("/m/man1/ls.1.bz2"), nullptr);
}

// With dohp set, the suffix is looked for at the end of the directory part, the text before the
// last '/'. ".Z/ls.1" has the directory ".Z", which ends with the suffix. "Z/ls.1" has "Z", which
// is too short.
TEST_F(Config, ExpanderOfHpDirectories) {
  char suffix[] = ".Z";
  settings::dohp = suffix;
  EXPECT_EQ(read("COMPRESS_EXT .Z\nDECOMPRESS zcat\n"), "");
  struct Case {
    const char* file;
    const char* expander;
  } cases[] = {
      {"/usr/man/man1.Z/ls.1", "zcat"},
      {"/usr/man/man1/ls.1.Z", nullptr},
      {"ls.1.Z", nullptr},  // no directory part
      {"Z/ls.1", nullptr},  // directory part shorter than the suffix
      {".Z/ls.1", "zcat"},
  };
  for (const Case& c : cases) EXPECT_STREQ(get_expander(c.file), c.expander) << c.file;
  // With uncompressor lines, the line for the directory suffix.
  EXPECT_EQ(read(".Z /bin/uncompress -c\n"), "");
  EXPECT_STREQ(get_expander("/usr/man/man1.Z/ls.1"), "/bin/uncompress -c");
  EXPECT_EQ(get_expander("/usr/man/man1/ls.1.Z"), nullptr);
}

// Lines of up to 4095 characters are read, whether a newline or the end of file ends them. A
// longer line stops the read with a message, and later lines are lost while earlier ones stay.
// Four thousand ninety-five spaces followed by '#' stops the read because the '#' lies past the
// examined part.
TEST_F(Config, LongLines) {
  const std::string too_long = "unable to make sense of the file ";
  // "PAGER " is 6 characters, so the value starts 6 characters in, hence the +6 in the expected
  // pagers.
  const std::string limit_text = "PAGER " + std::string(4089, 'p');  // 4095 characters
  struct Case {
    std::string text;
    const char* pager;
    int fhs;
    int nocache;
    bool stopped;
  } cases[] = {
      {"PAGER first\n" + std::string(5000, 'x') + "\nPAGER second\nFHS\n", "first", 0, 0, true},
      {"PAGER first\n" + std::string(4096, 'x') + "\nFHS\n", "first", 0, 0, true},
      {limit_text + "\nFHS\n", limit_text.c_str() + 6, 1, 0, false},
      {limit_text + "\r\nFHS\n", limit_text.c_str() + 6, 1, 0, false},
      {"FHS\n" + limit_text, limit_text.c_str() + 6, 1, 0, false},  // ended by the end of file
      {"FHS\n" + limit_text + "x", "/bin/less -is", 1, 0, true},
      // A comment within the examined part saves the line; the rest of that line is dropped.
      {"PAGER a #" + std::string(4100, 'y') + "FHS\nNOCACHE\n", "a", 0, 1, false},
      {std::string(4095, ' ') + "#\nFHS\n", "/bin/less -is", 0, 0, true},
  };
  for (const Case& c : cases) {
    reset_man_config_for_tests();
    // A 20-character prefix labels each failure without dumping the whole text.
    const std::string what = c.text.substr(0, 20);
    const std::string err = read(c.text);
    EXPECT_EQ(err, c.stopped ? "Line too long in config file\n" + too_long + file_ + "\n" : "")
        << what;
    EXPECT_STREQ(getval("PAGER"), c.pager) << what;
    EXPECT_EQ(settings::fhs, c.fhs) << what;
    EXPECT_EQ(settings::nocache, c.nocache) << what;
  }
}

TEST_F(Config, FileGivenWithC) {
  const int before = open_descriptors();
  EXPECT_EQ(read("PAGER x\n"), "");
  // configuration_file records the path actually read.
  EXPECT_EQ(std::string(settings::configuration_file), file_);
  EXPECT_EQ(open_descriptors(), before);  // closed once read

  reset_man_config_for_tests();
  settings::debug = 2;
  // Debug level 2 also announces the file being read.
  EXPECT_EQ(read("PAGER y\n"), "Reading config file " + file_ + "\n");
  settings::debug = 0;

  // A -C file that does not open: the system's error, message 2, the defaults stay.
  reset_man_config_for_tests();
  const std::string missing = tmp_ / "missing.conf";
  ::testing::internal::CaptureStderr();
  read_config_file(missing.c_str());
  // The first line is the system error for the path; the warning follows it.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            missing + ": No such file or directory\nWarning: cannot open configuration file " +
                missing + "\n");
  EXPECT_STREQ(settings::configuration_file, "[no configuration file]");
  EXPECT_STREQ(getval("PAGER"), "/bin/less -is");
}

TEST_F(Config, UnknownKey) {
  ::testing::internal::CaptureStderr();
  // An unknown name, and a known name in the wrong case, both give "" and an internal error
  // message.
  EXPECT_STREQ(getval("NOSUCH"), "");
  EXPECT_STREQ(getval("pager"), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "man-config: internal error: string NOSUCH not found\n"
            "man-config: internal error: string pager not found\n");
}

TEST_F(Config, CompiledInDefaultsWhenNoFileIsFound) {
  // A default file on the machine would be read and change the expected values.
  SKIP_WHEN_A_DEFAULT_CONFIG_FILE_EXISTS();
  const char* const files[] = {"/etc/man.conf",
                               "/etc/man.conf",
                               "/etc/man.config",
                               "/usr/lib/man.conf",
                               "/usr/lib/man.config",
                               "/usr/share/misc/man.conf",
                               "/usr/share/misc/man.config"};
  for (int i = 0; i < kDefaultConfigFileCount; ++i) {
    EXPECT_STREQ(default_config_files[i], files[i]);
  }
  ::testing::internal::CaptureStderr();
  // A null path searches the default list. When nothing opens, the warning names only the first
  // entry.
  read_config_file(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning: cannot open configuration file /etc/man.conf\n");
  EXPECT_STREQ(settings::configuration_file, "[no configuration file]");

  struct Case {
    const char* key;
    const char* value;
  } defaults[] = {
      {"MANBIN", ""},
      {"APROPOS", "/sorquil/bin/apropos"},
      {"WHATIS", "/sorquil/bin/whatis"},
      {"TROFF", "/sorquil/bin/groff -Tps -mandoc"},
      {"NROFF", "/sorquil/bin/nroff -Tlatin1 -mandoc -c"},
      {"JNROFF", "/sorquil/bin/groff -Tnippon -mandocj"},
      {"EQN", "/sorquil/bin/eqn -Tps"},
      {"NEQN", "/sorquil/bin/neqn -Tlatin1"},
      {"JNEQN", "/sorquil/bin/neqn -Tlatin1"},
      {"TBL", "/sorquil/bin/tbl"},
      {"COL", ""},
      {"REFER", "/sorquil/bin/refer"},
      {"PIC", "/sorquil/bin/pic"},
      {"VGRIND", ""},
      {"GRAP", ""},
      {"PAGER", "/bin/less -is"},
      {"BROWSER", "/bin/less -is"},
      {"HTMLPAGER", "/bin/cat"},
      {"CMP", "/bin/cmp -s"},
      {"CAT", "/bin/cat"},
      {"COMPRESS", "/bin/bzip2 -c"},
      {"COMPRESS_EXT", ".bz2"},
      {"DECOMPRESS", "/bin/bzip2 -c -d"},
      {"MANSECT", "1:1p:8:2:3:3p:4:5:6:7:9:0p:tcl:n:l:p:o"},
      {"MANDEFOPTIONS", ""},
  };
  // The size check makes sure the table covers every key; the loop also checks the table order of
  // settings::paths.
  ASSERT_EQ(std::size(defaults), static_cast<size_t>(kConfigKeyCount));
  for (int i = 0; i < kConfigKeyCount; ++i) {
    EXPECT_STREQ(settings::paths[i].name, defaults[i].key);  // table order
    EXPECT_STREQ(getval(defaults[i].key), defaults[i].value);
  }
  // With no file read, both chains stay empty.
  EXPECT_EQ(settings::cfdirlist.nxt, nullptr);
  EXPECT_EQ(settings::uncompressors.nxt, nullptr);
}

}  // namespace
