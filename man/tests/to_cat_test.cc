#include "src/to_cat.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "src/man-config.h"
#include "src/man.h"
#include "src/manfile.h"
#include "src/settings.h"
#include "test_support.h"

namespace {

// Sets the configuration records and dohp for one test; the reset hooks put them back.
class ToCat : public ::testing::Test {
 protected:
  void SetUp() override { reset_all(); }
  void TearDown() override { reset_all(); }
  static void reset_all() {
    reset_man_config_for_tests();
    reset_man_for_tests();
  }

  // Appends a configuration directory record (a MANPATH line with a cat directory).
  void add_dir(const char* mandir, const char* catdir) {
    dirs* d = man_test::append_new_record(settings::cfdirlist);
    snprintf(d->mandir, sizeof d->mandir, "%s", mandir);
    snprintf(d->catdir, sizeof d->catdir, "%s", catdir);
    d->mandatory = 1;
  }

  // Appends an uncompressor line.
  void add_uncompressor(const char* ext, const char* expander) {
    xp* x = man_test::append_new_record(settings::uncompressors);
    x->extension = strdup(ext);
    x->expander = strdup(expander);
  }
};

// convert_to_cat as a string; "(none)" when the path does not map.
std::string to_cat(const char* name, const char* ext, int standards) {
  char* result = convert_to_cat(name, ext, standards);
  std::string s = result != nullptr ? result : "(none)";
  free(result);
  return s;
}

struct Case {
  const char* name;
  const char* ext;
  int standards;
  const char* expected;
};

void check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c)
    EXPECT_EQ(to_cat(c->name, c->ext, c->standards), c->expected)
        << c->name << " ext " << (c->ext ? c->ext : "(none)") << " standards " << c->standards;
}

TEST_F(ToCat, SiblingCatDirectoryWithoutStandards) {
  add_uncompressor(".gz", "/bin/gzip -c -d");
  const Case cases[] = {
      {"C:/m/man1/ls.1.gz", nullptr, 0, "C:/m/cat1/ls.1"},
      {"C:/m/man1/ls.1.gz", ".bz2", 0, "C:/m/cat1/ls.1.bz2"},
      // Only endings with an expander are cut.
      {"C:/m/man1/ls.1.bz2", nullptr, 0, "C:/m/cat1/ls.1.bz2"},
      {"C:/m/man1/ls.1", nullptr, 0, "C:/m/cat1/ls.1"},
      {"/a/b/man3p/printf.3p", ".gz", 0, "/a/b/cat3p/printf.3p.gz"},
      {"C:/m/man1/ls", nullptr, 0, "C:/m/cat1/ls"},
      {"/man1/ls.1", nullptr, 0, "/cat1/ls.1"},
      // A pattern maps like a path, wildcards and all.
      {"/m/man1/ls.1*", nullptr, 0, "/m/cat1/ls.1*"},
      // Too few '/' or no man component: no mapping.
      {"ls.1", nullptr, 0, "(none)"},
      {"C:/ls.1", nullptr, 0, "(none)"},
      {"C:/m/sman1/ls.1", nullptr, 0, "(none)"},
      {"C:/m/ma/ls.1", nullptr, 0, "(none)"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST_F(ToCat, DefaultExpanderIsTheConfiguredCompressorEnding) {
  // Without uncompressor lines only COMPRESS_EXT (.bz2 by default) has an expander.
  const Case cases[] = {
      {"/m/man1/ls.1.bz2", nullptr, 0, "/m/cat1/ls.1"},
      {"/m/man1/ls.1.gz", nullptr, 0, "/m/cat1/ls.1.gz"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST_F(ToCat, FhsRule) {
  const Case cases[] = {
      {"/usr/share/man/man1/ls.1", nullptr, STD_FHS, "/var/cache/man/cat1/ls.1"},
      {"/usr/man/man1/ls.1", nullptr, STD_FHS, "/var/cache/man/cat1/ls.1"},
      {"/usr/local/man/man1/ls.1", nullptr, STD_FHS, "/var/cache/man/local/cat1/ls.1"},
      {"/usr/share/man/de/man1/ls.1", nullptr, STD_FHS, "/var/cache/man/de/cat1/ls.1"},
      {"/opt/x/man/man1/ls.1", nullptr, STD_FHS, "/var/cache/man/opt/x/cat1/ls.1"},
      {"/man/man1/ls.1", nullptr, STD_FHS, "/var/cache/man/cat1/ls.1"},
      {"/usr/share/man/man1/ls.1", ".bz2", STD_FHS, "/var/cache/man/cat1/ls.1.bz2"},
      // Both standards: FHS decides.
      {"/usr/man/man1/ls.1", nullptr, STD_FHS | STD_FSSTND, "/var/cache/man/cat1/ls.1"},
      {"C:/m/man1/ls.1", nullptr, STD_FHS, "(none)"},
      {"/opt/x/man1/ls.1", nullptr, STD_FHS, "(none)"},
      {"/de/man1/ls.1", nullptr, STD_FHS, "(none)"},
      {"/man1/ls.1", nullptr, STD_FHS, "(none)"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST_F(ToCat, FsstndRule) {
  const Case cases[] = {
      {"/usr/man/man1/ls.1", nullptr, STD_FSSTND, "/var/catman/cat1/ls.1"},
      {"/usr/share/man/man1/ls.1", nullptr, STD_FSSTND, "/var/catman/share/cat1/ls.1"},
      {"/usr/local/man/de/man1/x.1", nullptr, STD_FSSTND, "/var/catman/local/de/cat1/x.1"},
      {"/usr/man/man1/x.1", ".gz", STD_FSSTND, "/var/catman/cat1/x.1.gz"},
      // Outside /usr/, or no man component below it: the sibling directory.
      {"/opt/man/man1/x.1", nullptr, STD_FSSTND, "/opt/man/cat1/x.1"},
      {"/usr/x/man1/x.1", nullptr, STD_FSSTND, "/usr/x/cat1/x.1"},
      {"C:/usr/man/man1/x.1", nullptr, STD_FSSTND, "C:/usr/man/cat1/x.1"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST_F(ToCat, ConfiguredCatDirectoryWinsOverEveryRule) {
  add_dir("C:/m", "C:/cache");
  add_dir("/usr/share/man", "/srv/cat");
  const Case cases[] = {
      {"C:/m/man1/ls.1", nullptr, 0, "C:/cache/cat1/ls.1"},
      {"C:/m/man1/ls.1", nullptr, STD_FHS, "C:/cache/cat1/ls.1"},
      {"C:/m/man1/ls.1", nullptr, STD_FSSTND, "C:/cache/cat1/ls.1"},
      {"C:/m/man1/ls.1", ".bz2", STD_FHS | STD_FSSTND, "C:/cache/cat1/ls.1.bz2"},
      {"/usr/share/man/man1/ls.1", nullptr, STD_FHS, "/srv/cat/cat1/ls.1"},
      // The man directory must equal the root exactly.
      {"C:/m/x/man1/ls.1", nullptr, 0, "C:/m/x/cat1/ls.1"},
      {"C:/M/man1/ls.1", nullptr, 0, "C:/M/cat1/ls.1"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST_F(ToCat, OnlyTheFirstRecordOfAManDirectoryIsConsulted) {
  add_dir("/m", "");
  add_dir("/m", "/cache");
  EXPECT_EQ(to_cat("/m/man1/ls.1", nullptr, 0), "/m/cat1/ls.1");
  EXPECT_EQ(to_cat("/usr/man/man1/ls.1", nullptr, STD_FHS), "/var/cache/man/cat1/ls.1");
}

TEST_F(ToCat, HpDirectorySuffix) {
  char suffix[] = ".Z";
  settings::dohp = suffix;
  add_uncompressor(".Z", "/bin/zcat");
  const Case cases[] = {
      // The cat directory carries the suffix, so the compressed ending is not appended.
      {"/usr/man/man1.Z/ls.1", ".Z", STD_HP, "/usr/man/cat1.Z/ls.1"},
      {"/usr/man/man1.Z/ls.1", ".Z", 0, "/usr/man/cat1.Z/ls.1.Z"},
      {"/usr/man/man1/ls.1", ".Z", STD_HP, "/usr/man/cat1/ls.1.Z"},
      // With MAN_HP_DIREXT a plain file ending is no directory suffix, so it stays.
      {"/usr/man/man1/ls.1.Z", nullptr, 0, "/usr/man/cat1/ls.1.Z"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(MandirOf, CutsAtTheSecondToLastSlash) {
  struct {
    const char* name;
    const char* root;
  } cases[] = {
      {"C:/m/man1/ls.1", "C:/m"},
      {"/usr/share/man/man1/ls.1.gz", "/usr/share/man"},
      {"a/b/c/d", "a/b"},
      {"/man1/ls.1", ""},
      {"//ls.1", ""},
      {"ls.1", nullptr},
      {"C:/ls.1", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    char* root = mandir_of(c.name);
    EXPECT_STREQ(root, c.root) << c.name;
    free(root);
  }
}

}  // namespace
