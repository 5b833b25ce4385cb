/*
 * Checks how manfile finds pages for a name under a list of man directories, using a fresh tree
 * whose pages are empty troff files made by page(). Each lookup's linked result list is turned by
 * take() into ordered (file, type) pairs and freed, so tests compare plain vectors. find()
 * searches one section over d1 then d2, while some tests call manfile directly to pass their own
 * section or directory lists. Where several hits come from one glob in one directory, their order
 * follows directory reading, so those tests compare through sorted().
 */
#include "src/manfile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "src/man-getopt.h"
#include "src/settings.h"
#include "src/to_cat.h"
#include "src/util-memory.h"
#include "testing/child.h"
#include "testing/runner.h"

namespace {

using kit_test::temp_dir;
using Hit = std::pair<std::string, int>;  // file, type
using Hits = std::vector<Hit>;

// Asks for all three page types plus the first-section-only and colon-wildcard behaviour; where
// HTML, source and cat pages all exist in one directory, only the HTML page is kept.
constexpr int kDefaultFlags =
    CAT_PAGE | MAN_PAGE | HTML_PAGE | FIRST_SECTION_ONLY | NAME_COLON_WILDCARD;

// Filename and type are copied out before manpage_release frees the list, and their order is kept
// as manfile linked it, so tests can check priority.
Hits take(manpage* list) {
  Hits out;
  for (manpage* p = list; p != nullptr; p = p->next) out.emplace_back(p->filename, p->type);
  manpage_release(list);
  return out;
}

// Pairs compare by file, then type, so two hits from the same pattern compare equal whatever order
// the directory listing gave them.
Hits sorted(Hits h) {
  std::sort(h.begin(), h.end());
  return h;
}

// A null-terminated list of strings for the directory and section lists.
class CList {
 public:
  // strings_ is filled once here and never grows afterwards, so the data() pointers taken into it
  // stay valid while the CList lives; an empty list yields just the terminating null.
  CList(std::initializer_list<std::string> items) : strings_(items) {
    for (auto& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  // Gives the non-const char** form that manfile takes for its section and directory lists.
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// Each test works in a fresh tree T whose man directories are T/d1 and T/d2.
class Manfile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opens the tree root to other users; the unprivileged-user test must reach the pages through
    // it.
    ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
    d1_ = tmp_ / "d1";
    d2_ = tmp_ / "d2";
    mkdir(d1_.c_str(), 0755);
    mkdir(d2_.c_str(), 0755);
  }
  // Restores option state between tests, since DebugMessages changes settings::debug and leaves it
  // at 1.
  void TearDown() override { reset_man_getopt_for_tests(); }

  // Creates T/rel (and its directories).
  std::string page(const std::string& rel, int mode = 0644) {
    // The directory part is everything before the last '/', so "d1/man1/ls.1" creates T/d1/man1.
    std::string path = tmp_ / rel;
    std::filesystem::create_directories(path.substr(0, path.rfind('/')));
    // Written at 0644 first so the content can always be stored; the requested mode, such as 0 for
    // an unreadable page, is applied afterwards.
    kit_test::write_file(path, ".TH X 1\n", 0644);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }

  // The hits of one name in one section over d1 and d2.
  Hits find(const char* name, const char* section, int flags, to_cat_fn tocat = convert_to_cat) {
    // No section list is passed, since find always names the section itself.
    CList dirs{d1_, d2_};
    return take(manfile(name, section, flags, nullptr, dirs.get(), tocat));
  }

  temp_dir tmp_;
  std::string d1_, d2_;
};

TEST_F(Manfile, SourcePagesPreferTheExactName) {
  std::string exact = page("d1/man1/ls.1");
  page("d1/man1/ls.1.gz");
  // ls.1 exists, so ls.1.gz beside it is not reported.
  EXPECT_EQ(find("ls", "1", MAN_PAGE), (Hits{{exact, MAN_PAGE}}));

  std::string gz = page("d2/man1/cp.1.gz"), bz2 = page("d2/man1/cp.1.bz2");
  page("d2/man1/cpio.1.gz");
  // With no cp.1, the pattern cp.1* yields both compressed forms; cpio.1.gz fails it because "cp"
  // must be followed by ".1".
  EXPECT_EQ(sorted(find("cp", "1", MAN_PAGE)), sorted({{bz2, MAN_PAGE}, {gz, MAN_PAGE}}));
}

// Only a regular file (after following links) is a page: a fifo, a device or a directory named
// like one is skipped, and the compressed page beside it is found.
TEST_F(Manfile, OnlyRegularFilesArePages) {
  std::string gz = page("d1/man1/ls.1.gz");
  // The fifo takes the exact name, yet the lookup still goes on to ls.1.gz.
  ASSERT_EQ(mkfifo((tmp_ / "d1/man1/ls.1").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/null", (tmp_ / "d1/man1/null.1").c_str()), 0);
  ASSERT_EQ(mkdir((tmp_ / "d1/man1/dir.1").c_str(), 0755), 0);
  std::string cat = page("d1/cat1/dir.1");
  EXPECT_EQ(find("ls", "1", MAN_PAGE), (Hits{{gz, MAN_PAGE}}));
  // The link resolves to a character device, so null.1 is never a page of any type.
  EXPECT_EQ(find("null", "1", kDefaultFlags), Hits{});
  // The directory dir.1 gives no source page, so the lookup falls through to the cat page in cat1.
  EXPECT_EQ(find("dir", "1", kDefaultFlags), (Hits{{cat, CAT_PAGE}}));
}

// Memory exhausted while a hit is recorded ends the run with message 16: no hit is dropped
// silently.
TEST_F(Manfile, ExhaustedMemoryEndsTheRun) {
  page("d1/man1/ls.1");
  const kit_test::child_outcome o = kit_test::run_in_child([&] {
    // Only allocations of one manpage node are refused, so the failure lands exactly where a hit
    // is recorded; the child process absorbs the exit.
    refuse_allocations_for_tests([](size_t n) { return n == sizeof(manpage); });
    find("ls", "1", MAN_PAGE);
  });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "man: Out of memory - can't malloc " + std::to_string(sizeof(manpage)) + " bytes\n");
}

TEST_F(Manfile, CompressedFormsComeBeforeLongerExtensions) {
  // Made in both orders so that the directory's reading order cannot decide.
  page("d1/man1/cmp.1ssl.gz");
  std::string a = page("d1/man1/cmp.1.gz");
  std::string b = page("d2/man1/cmp.1.bz2");
  page("d2/man1/cmp.1x");
  page("d2/man1/cmp.1ssl");
  Hits hits = find("cmp", "1", MAN_PAGE);
  // d1's hits come before d2's, and within each directory a compressed exact name comes before a
  // name that only begins with the section.
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0], (Hit{a, MAN_PAGE}));
  EXPECT_EQ(hits[1].first, tmp_ / "d1/man1/cmp.1ssl.gz");
  EXPECT_EQ(hits[2], (Hit{b, MAN_PAGE}));
  // cmp.1x and cmp.1ssl come from one pattern, so their order is left open.
  EXPECT_EQ(sorted({hits[3], hits[4]}),
            sorted({{tmp_ / "d2/man1/cmp.1x", MAN_PAGE}, {tmp_ / "d2/man1/cmp.1ssl", MAN_PAGE}}));
}

TEST_F(Manfile, FirstTypeWithHitsWinsInEachDirectory) {
  std::string html = page("d1/html1/ls.1.html");
  page("d1/man1/ls.1");
  page("d1/cat1/ls.1");
  std::string src = page("d2/man1/ls.1");
  page("d2/cat1/ls.1.bz2");
  // Types are tried as HTML, then source, then cat in each directory: d1 stops at its HTML page,
  // and d2, which has none, at its source page.
  EXPECT_EQ(find("ls", "1", kDefaultFlags), (Hits{{html, HTML_PAGE}, {src, MAN_PAGE}}));
  EXPECT_EQ(find("ls", "1", MAN_PAGE | CAT_PAGE),
            (Hits{{tmp_ / "d1/man1/ls.1", MAN_PAGE}, {src, MAN_PAGE}}));
  // With CAT_PAGE also asked for, the cat files are reported as CAT_PAGE, not STRAY_CAT.
  EXPECT_EQ(find("ls", "1", CAT_PAGE | STRAY_CAT),
            (Hits{{tmp_ / "d1/cat1/ls.1", CAT_PAGE}, {tmp_ / "d2/cat1/ls.1.bz2", CAT_PAGE}}));
  // Asked for alone, the same files carry the STRAY_CAT type, and a compressed one counts too.
  EXPECT_EQ(find("ls", "1", STRAY_CAT),
            (Hits{{tmp_ / "d1/cat1/ls.1", STRAY_CAT}, {tmp_ / "d2/cat1/ls.1.bz2", STRAY_CAT}}));
  EXPECT_EQ(find("ls", "1", HTML_PAGE), (Hits{{html, HTML_PAGE}}));
}

TEST_F(Manfile, CatPagesGoThroughTheConversion) {
  page("d1/cat1/ls.1");
  std::string cached = page("cache/cat1/ls.1.bz2");
  // A conversion that puts every cat page under T/cache.
  static std::string cache;
  cache = tmp_ / "cache";
  // For a source path ending in "/ls.1" this returns T/cache/cat1/ls.1, and the cat lookup then
  // globs ls.1* there and finds ls.1.bz2.
  to_cat_fn to_cache = [](const char* name0, const char*, int) -> char* {
    std::string path = cache + "/cat1" + strrchr(name0, '/');
    return strdup(path.c_str());
  };
  // Both directories map to the same cache, so it is searched for each.
  EXPECT_EQ(find("ls", "1", CAT_PAGE, to_cache), (Hits{{cached, CAT_PAGE}, {cached, CAT_PAGE}}));
  // When the conversion gives nothing, the cat directory beside the source is searched.
  to_cat_fn nothing = [](const char*, const char*, int) -> char* { return nullptr; };
  EXPECT_EQ(find("ls", "1", CAT_PAGE, nothing), (Hits{{tmp_ / "d1/cat1/ls.1", CAT_PAGE}}));
  // A null conversion function behaves like one that returns null.
  EXPECT_EQ(find("ls", "1", CAT_PAGE, nullptr), (Hits{{tmp_ / "d1/cat1/ls.1", CAT_PAGE}}));
}

TEST_F(Manfile, ExtensionFallbacks) {
  std::string man = page("d1/man1/ls.man");
  std::string onep = page("d1/man1p/ls.1");
  std::string threep = page("d1/man3p/printf.3.gz");
  page("d1/man3p/printf.man");
  std::string tcl = page("d1/mantcl/foo.man");
  struct {
    const char* name;
    const char* section;
    Hits expected;
  } cases[] = {
      {"ls", "1", {{man, MAN_PAGE}}},
      {"ls", "1p", {{onep, MAN_PAGE}}},
      {"printf", "3p", {{threep, MAN_PAGE}}},
      // A section without a leading digit goes straight to the "man" extension.
      {"foo", "tcl", {{tcl, MAN_PAGE}}},
  };
  // The section is streamed so that a failure names the failing case.
  for (const auto& c : cases) EXPECT_EQ(find(c.name, c.section, MAN_PAGE), c.expected) << c.section;

  // Once ls.1p* exists, ls.1 is not tried.
  std::string own = page("d1/man1p/ls.1p.gz");
  EXPECT_EQ(find("ls", "1p", MAN_PAGE), (Hits{{own, MAN_PAGE}}));
}

TEST_F(Manfile, SectionListsAndFirstSectionOnly) {
  std::string a = page("d1/man8/ls.8"), b = page("d2/man8/ls.8");
  std::string c = page("d2/man2/ls.2");
  CList sections{"1", "8", "2"};
  CList dirs{d1_, d2_};
  // Section 1 has no ls, so section 8 is the first with hits and both its directories are kept;
  // section 2 is never searched.
  EXPECT_EQ(take(manfile("ls", nullptr, MAN_PAGE | FIRST_SECTION_ONLY, sections.get(), dirs.get(),
                         convert_to_cat)),
            (Hits{{a, MAN_PAGE}, {b, MAN_PAGE}}));
  // Hits are grouped by section in list order, then by directory.
  EXPECT_EQ(take(manfile("ls", nullptr, MAN_PAGE, sections.get(), dirs.get(), convert_to_cat)),
            (Hits{{a, MAN_PAGE}, {b, MAN_PAGE}, {c, MAN_PAGE}}));
  // A section given directly searches that section alone.
  EXPECT_EQ(take(manfile("ls", "2", MAN_PAGE, sections.get(), dirs.get(), convert_to_cat)),
            (Hits{{c, MAN_PAGE}}));
  CList none{};
  // With no sections to walk and no section given, nothing is searched.
  EXPECT_EQ(take(manfile("ls", nullptr, MAN_PAGE, none.get(), dirs.get(), convert_to_cat)), Hits{});
  EXPECT_EQ(take(manfile("ls", nullptr, MAN_PAGE, nullptr, dirs.get(), convert_to_cat)), Hits{});
}

TEST_F(Manfile, NothingToSearch) {
  page("d1/man1/ls.1");
  CList dirs{d1_};
  CList empty{};
  CList missing{tmp_ / "nowhere"};
  // A null or empty name, no directory list, an empty one or a directory that does not exist each
  // give an empty result.
  EXPECT_EQ(take(manfile(nullptr, "1", MAN_PAGE, nullptr, dirs.get(), convert_to_cat)), Hits{});
  EXPECT_EQ(take(manfile("", "1", MAN_PAGE, nullptr, dirs.get(), convert_to_cat)), Hits{});
  EXPECT_EQ(take(manfile("ls", "1", MAN_PAGE, nullptr, nullptr, convert_to_cat)), Hits{});
  EXPECT_EQ(take(manfile("ls", "1", MAN_PAGE, nullptr, empty.get(), convert_to_cat)), Hits{});
  EXPECT_EQ(take(manfile("ls", "1", kDefaultFlags | STD_HP | STRAY_CAT, nullptr, missing.get(),
                         convert_to_cat)),
            Hits{});
}

TEST_F(Manfile, NamesWithColons) {
  std::string typed = page("d1/man3/File::Basename.3perl.gz");
  page("d1/man3/File_Basename.3perl.gz");
  std::string ab = page("d1/man1/a_b.1");
  struct {
    const char* name;
    const char* section;
    int flags;
    Hits expected;
  } cases[] = {
      // As typed first: the one-character stand-in is not consulted.
      {"File::Basename", "3", kDefaultFlags, {{typed, MAN_PAGE}}},
      {"a:b", "1", kDefaultFlags, {{ab, MAN_PAGE}}},
      {"a::::b", "1", kDefaultFlags, {{ab, MAN_PAGE}}},
      {"a:b", "1", MAN_PAGE, {}},
      {":a_b", "1", kDefaultFlags, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.name, c.section, c.flags), c.expected) << c.name;

  // One run of ':' stands for exactly one character.
  EXPECT_EQ(find("File:Basename", "3", kDefaultFlags),
            (Hits{{tmp_ / "d1/man3/File_Basename.3perl.gz", MAN_PAGE}}));
}

TEST_F(Manfile, WildcardsAndBracketsInNames) {
  std::string ls = page("d1/man1/ls.1");
  std::string lx = page("d2/man1/lx.1.gz"), ly = page("d2/man1/ly.1.bz2");
  std::string bracket = page("d1/man1/[.1.gz");
  std::string ax = page("d1/man1/ax.1");
  page("d1/man1/.hidden.1");
  // The exact pattern l*.1 decides in d1 as it would for a plain name.
  Hits hits = find("l*", "1", MAN_PAGE);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0], (Hit{ls, MAN_PAGE}));
  EXPECT_EQ(sorted({hits[1], hits[2]}), sorted({{lx, MAN_PAGE}, {ly, MAN_PAGE}}));
  EXPECT_EQ(find("l?", "1", MAN_PAGE).size(), 3u);
  // A lone '[' opens no bracket expression and matches itself.
  EXPECT_EQ(find("[", "1", MAN_PAGE), (Hits{{bracket, MAN_PAGE}}));
  EXPECT_EQ(find("[ab]x", "1", MAN_PAGE), (Hits{{ax, MAN_PAGE}}));
  EXPECT_EQ(find("[!l]x", "1", MAN_PAGE), (Hits{{ax, MAN_PAGE}}));
  // No tree holds a section 9 directory, so even "*" finds nothing.
  EXPECT_EQ(find("*", "9", MAN_PAGE), Hits{});
  // A leading '*' does not match the leading dot of .hidden.1.
  EXPECT_EQ(find("*hidden", "1", MAN_PAGE), Hits{});
}

TEST_F(Manfile, HpCompressedSectionDirectories) {
  std::string plain = page("d1/man1/ls.1");
  std::string z = page("d2/man1.Z/ls.1");
  page("d2/man1/ls.1");
  // d1 has no man1.Z, so its plain man1 is searched; in d2, man1.Z exists and wins over man1.
  EXPECT_EQ(find("ls", "1", MAN_PAGE | STD_HP), (Hits{{plain, MAN_PAGE}, {z, MAN_PAGE}}));
  // Without STD_HP, man1.Z is never looked at.
  EXPECT_EQ(find("ls", "1", MAN_PAGE),
            (Hits{{plain, MAN_PAGE}, {tmp_ / "d2/man1/ls.1", MAN_PAGE}}));
  // Only a missing .Z directory sends the lookup to the plain one.
  page("d2/man1/mv.1");
  // man1.Z exists in d2 but holds no mv, and the plain man1 is not tried.
  EXPECT_EQ(find("mv", "1", MAN_PAGE | STD_HP), Hits{});
  std::string cat = page("d1/cat1.Z/cp.1");
  // The .Z directory rule applies to cat directories as well.
  EXPECT_EQ(find("cp", "1", STRAY_CAT | STD_HP), (Hits{{cat, STRAY_CAT}}));
}

TEST_F(Manfile, IrixNamesHaveNoSectionExtension) {
  std::string z = page("d1/man1/ls.z");
  page("d1/man1/ls.1");
  // STD_IRIX adds ls.z, which carries no section extension, next to the usual ls.1.
  EXPECT_EQ(sorted(find("ls", "1", MAN_PAGE | STD_IRIX)),
            sorted({{z, MAN_PAGE}, {tmp_ / "d1/man1/ls.1", MAN_PAGE}}));
  EXPECT_EQ(find("ls", "1", MAN_PAGE), (Hits{{tmp_ / "d1/man1/ls.1", MAN_PAGE}}));
  std::string only = page("d2/man4/nd.z");
  EXPECT_EQ(find("nd", "4", MAN_PAGE | STD_IRIX), (Hits{{only, MAN_PAGE}}));
  // Without STD_IRIX a page named only with .z is not found.
  EXPECT_EQ(find("nd", "4", MAN_PAGE), Hits{});
}

// Runs `body` in a child process as the unprivileged user (root passes every access test) and
// gives what it wrote, or a description of how the child failed.
std::string as_nobody(const std::function<std::string()>& body) {
  const kit_test::child_outcome child = kit_test::run_in_child([&] {
    const kit_test::user u = kit_test::unprivileged_user();
    // Exit status 2 marks a failed change of user, before body runs.
    if (!kit_test::become(u.uid, u.gid)) _exit(2);
    const std::string out = body();
    // The result travels back through stderr, which run_in_child captures.
    std::fputs(out.c_str(), stderr);
  });
  if (child.status != 0) return "child failed with status " + std::to_string(child.status);
  return child.err;
}

std::string describe(const Hits& hits) {
  std::string s;
  // Types print in decimal, so MAN_PAGE shows as 1 and STRAY_CAT as 4, matching the type=0x1 and
  // type=0x4 in the debug traces.
  for (const auto& [file, type] : hits) s += file + " " + std::to_string(type) + "\n";
  return s;
}

TEST_F(Manfile, UnreadablePagesAreSkippedAsUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become the unprivileged user";
  page("d1/html1/ls.1.html", 0);
  std::string src = page("d1/man1/ls.1");
  page("d2/man1/ls.1", 0);
  std::string stray = page("d2/cat1/ls.1");
  page("d1/man1/cp.1.gz", 0);
  std::string cp = page("d1/man1/cp.1.bz2");
  page("d1/man1/mv.1", 0);
  page("d1/man1/mv.1.gz");
  std::string out = as_nobody([&] {
    // Lookups run in the child, because the user change cannot be undone in this process.
    return describe(find("ls", "1", HTML_PAGE | MAN_PAGE | STRAY_CAT)) + "--\n" +
           describe(find("cp", "1", MAN_PAGE)) + "--\n" +
           describe(find("mv", "1", MAN_PAGE | STRAY_CAT));
  });
  // An unreadable page lets the next type be tried in its directory; an unreadable exact name
  // hides its compressed forms all the same.
  EXPECT_EQ(out, src + " 1\n" + stray + " 4\n--\n" + cp + " 1\n--\n");
  // As root every one of them is readable.
  EXPECT_EQ(find("ls", "1", HTML_PAGE | MAN_PAGE | STRAY_CAT).size(), 2u);
  // Run as root, the HTML page read with mode 0 wins d1 again.
  EXPECT_EQ(find("ls", "1", HTML_PAGE | MAN_PAGE | STRAY_CAT)[0].second, HTML_PAGE);
}

TEST_F(Manfile, DebugMessages) {
  std::string ls = page("d1/man1/ls.1");
  settings::debug = 2;
  ::testing::internal::CaptureStderr();
  CList dirs{d1_};
  Hits hits = take(manfile("ls", "1", MAN_PAGE | STD_HP, nullptr, dirs.get(), convert_to_cat));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(hits, (Hits{{ls, MAN_PAGE}}));
  const std::string d = d1_;
  // With STD_HP the .Z pattern is expanded first, then the plain pattern, then the exact name with
  // glob=0, whose hit ends the search.
  EXPECT_EQ(err, "manfile_from_sec_and_dir(dir=" + d + ", sec=1, name=ls, flags=0x201)\n" +
                     "glob_for_file(dir=" + d + ", sec=1, name=ls, type=0x1, ...)\n" +
                     "glob_for_file_ext_glob(dir=" + d +
                     ", sec=1, name=ls, ext=1, hpx=.Z, glob=1, type=0x1);\n" +
                     "glob_for_file_ext_glob will expand " + d + "/man1.Z/ls.1*\n" +
                     "glob_for_file_ext_glob(dir=" + d +
                     ", sec=1, name=ls, ext=1, hpx=, glob=1, type=0x1);\n" +
                     "glob_for_file_ext_glob will expand " + d + "/man1/ls.1*\n" +
                     "glob_for_file_ext_glob(dir=" + d +
                     ", sec=1, name=ls, ext=1, hpx=, glob=0, type=0x1);\n" +
                     "glob_for_file_ext_glob will expand " + d + "/man1/ls.1\n" +
                     "glob_for_file returns " + ls + ".\n" + "manfile_from_sec_and_dir() found " +
                     ls + "\n");

  // No match: every extension tried, then message 82; an IRIX lookup writes no verdict.
  ::testing::internal::CaptureStderr();
  // cat1p does not exist, so after the first pattern no further extension is tried.
  take(manfile("zz", "1p", STRAY_CAT, nullptr, dirs.get(), convert_to_cat));
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "manfile_from_sec_and_dir(dir=" + d + ", sec=1p, name=zz, flags=0x4)\n" +
                     "glob_for_file(dir=" + d + ", sec=1p, name=zz, type=0x4, ...)\n" +
                     "glob_for_file_ext_glob(dir=" + d +
                     ", sec=1p, name=zz, ext=1p, hpx=, glob=1, type=0x4);\n" +
                     "glob_for_file_ext_glob will expand " + d + "/cat1p/zz.1p*\n" +
                     "glob_for_file found no matches.\n");
  // Once cat1p exists, the lookup goes on through ".1" and "man" before reporting no match.
  page("d1/cat1p/other");
  page("d1/html3/x.3.html");
  ::testing::internal::CaptureStderr();
  take(manfile("zz", "1p", STRAY_CAT, nullptr, dirs.get(), convert_to_cat));
  // Under STD_IRIX the extension is empty, which gives the doubled dot in "zz..html*".
  take(manfile("zz", "3", HTML_PAGE | STD_IRIX, nullptr, dirs.get(), convert_to_cat));
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "manfile_from_sec_and_dir(dir=" + d + ", sec=1p, name=zz, flags=0x4)\n" +
                     "glob_for_file(dir=" + d + ", sec=1p, name=zz, type=0x4, ...)\n" +
                     "glob_for_file_ext_glob(dir=" + d +
                     ", sec=1p, name=zz, ext=1p, hpx=, glob=1, type=0x4);\n" +
                     "glob_for_file_ext_glob will expand " + d + "/cat1p/zz.1p*\n" +
                     "glob_for_file_ext_glob(dir=" + d +
                     ", sec=1p, name=zz, ext=1, hpx=, glob=1, type=0x4);\n" +
                     "glob_for_file_ext_glob will expand " + d + "/cat1p/zz.1*\n" +
                     "glob_for_file_ext_glob(dir=" + d +
                     ", sec=1p, name=zz, ext=man, hpx=, glob=1, type=0x4);\n" +
                     "glob_for_file_ext_glob will expand " + d + "/cat1p/zz.man*\n" +
                     "glob_for_file found no matches.\n" + "manfile_from_sec_and_dir(dir=" + d +
                     ", sec=3, name=zz, flags=0x408)\n" + "glob_for_file(dir=" + d +
                     ", sec=3, name=zz, type=0x8, ...)\n" + "glob_for_file_ext_glob(dir=" + d +
                     ", sec=3, name=zz, ext=, hpx=, glob=1, type=0x8);\n" +
                     "glob_for_file_ext_glob will expand " + d + "/html3/zz..html*\n");

  // The cat pattern is the converted one; one -d traces nothing here.
  ::testing::internal::CaptureStderr();
  // The cat1 path in the trace comes from convert_to_cat mapping the source page.
  take(manfile("ls", "1", CAT_PAGE, nullptr, dirs.get(), convert_to_cat));
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("will expand " + d + "/cat1/ls.1*\n"), std::string::npos) << err;
  settings::debug = 1;
  ::testing::internal::CaptureStderr();
  // At level 1 even a full lookup writes no trace.
  take(manfile("ls", "1", kDefaultFlags, nullptr, dirs.get(), convert_to_cat));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
