// Installing the kit with CMake, staged below a temporary directory with DESTDIR: where each
// file lands for the usual prefixes, that the install manifest records every one of them, and
// that --strip strips every program.
#include <elf.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/runner.h"
#include "testing/work_dir.h"

namespace {

constexpr const char* kPrograms[] = {"install", "man", "proxyenv", "tindrel"};

class KitInstallLayout : public kit_test::work_dir_test {
 protected:
  // With `own_manifest`, everything is installed as the component every file of the kit belongs
  // to, which records the files in a manifest of that name (install_manifest_Unspecified.txt)
  // that no other test writes: the tests that install at the same time write install_manifest.txt.
  kit_test::run_result install(const std::string& prefix, bool strip, bool own_manifest = false) {
    kit_test::command c;
    c.program = KIT_CMAKE;
    c.argv = {KIT_CMAKE, "--install", KIT_BUILD_DIR, "--prefix", prefix};
    if (strip) c.argv.push_back("--strip");
    if (own_manifest) c.argv.insert(c.argv.end(), {"--component", "Unspecified"});
    c.env = {"PATH=/usr/bin:/bin", "DESTDIR=" + dir.path()};
    c.timeout_ms = 120000;
    return kit_test::run(c);
  }

  // Every path of the staged tree below the temporary directory, as listing() marks them.
  std::vector<std::string> staged() const {
    std::vector<std::string> names;
    for (const std::string& name : listing()) names.push_back(name.substr(dir.path().size()));
    return names;
  }

  // The files the manifest of an own_manifest install records (without DESTDIR), sorted.
  std::vector<std::string> recorded() const {
    std::vector<std::string> names;
    std::istringstream manifest(
        kit_test::read_file(KIT_BUILD_DIR "/install_manifest_Unspecified.txt"));
    for (std::string line; std::getline(manifest, line);) names.push_back(line);
    std::sort(names.begin(), names.end());
    return names;
  }
};

// True when the file is a 64-bit ELF file that still has a symbol table.
bool has_symbol_table(const std::string& data) {
  if (data.size() < sizeof(Elf64_Ehdr) || data.compare(0, SELFMAG, ELFMAG) != 0) {
    ADD_FAILURE() << "not an ELF file";
    return false;
  }
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(data.data());
  for (int i = 0; i < header->e_shnum; i++) {
    const size_t at = header->e_shoff + size_t{header->e_shentsize} * i;
    if (at + sizeof(Elf64_Shdr) > data.size()) break;
    if (reinterpret_cast<const Elf64_Shdr*>(data.data() + at)->sh_type == SHT_SYMTAB) return true;
  }
  return false;
}

TEST_F(KitInstallLayout, FilesLandInTheStandardDirectoriesOfEachPrefix) {
  const struct {
    std::string prefix;
    std::string config;  // where man.conf lands
    std::vector<std::string> tree;
  } cases[] = {
      // The prefix /usr keeps its configuration in /etc.
      {"/usr",
       "/etc/man.conf",
       {"/etc/", "/etc/man.conf", "/usr/", "/usr/bin/", "/usr/bin/install", "/usr/bin/man",
        "/usr/bin/manpath@", "/usr/bin/proxyenv", "/usr/bin/tindrel"}},
      {"/usr/local",
       "/usr/local/etc/man.conf",
       {"/usr/", "/usr/local/", "/usr/local/bin/", "/usr/local/bin/install", "/usr/local/bin/man",
        "/usr/local/bin/manpath@", "/usr/local/bin/proxyenv", "/usr/local/bin/tindrel",
        "/usr/local/etc/", "/usr/local/etc/man.conf"}},
      {"/opt/kit",
       "/opt/kit/etc/man.conf",
       {"/opt/", "/opt/kit/", "/opt/kit/bin/", "/opt/kit/bin/install", "/opt/kit/bin/man",
        "/opt/kit/bin/manpath@", "/opt/kit/bin/proxyenv", "/opt/kit/bin/tindrel", "/opt/kit/etc/",
        "/opt/kit/etc/man.conf"}},
  };
  const std::string config = kit_test::read_file(KIT_SOURCE_DIR "/man/etc/man.conf");
  for (const auto& c : cases) {
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      std::filesystem::remove_all(e.path());
    const kit_test::run_result r = install(c.prefix, true, true);
    ASSERT_EQ(r.status, 0) << c.prefix << r.out << r.err;
    EXPECT_EQ(r.err, "") << c.prefix;
    EXPECT_EQ(staged(), c.tree) << c.prefix;
    // Every file and link installed is in the manifest, so an uninstall by it leaves nothing.
    std::vector<std::string> files;
    for (const std::string& name : c.tree) {
      if (!name.ends_with("/"))
        files.push_back(name.ends_with("@") ? name.substr(0, name.size() - 1) : name);
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(recorded(), files) << c.prefix;
    const std::string bin = c.prefix.substr(1) + "/bin/";
    EXPECT_EQ(link_target(bin + "manpath"), "man") << c.prefix;
    for (const char* program : kPrograms) {
      EXPECT_EQ(mode_of(bin + program), 0755u) << c.prefix << " " << program;
      EXPECT_FALSE(has_symbol_table(read(bin + program))) << c.prefix << " " << program;
    }
    EXPECT_EQ(read(c.config.substr(1)), config) << c.prefix;
    EXPECT_EQ(mode_of(c.config.substr(1)), 0644u) << c.prefix;
  }
}

TEST_F(KitInstallLayout, WithoutStripTheProgramsKeepTheirSymbols) {
  // The built programs have symbol tables, so the check above sees what --strip did.
  const kit_test::run_result r = install("/opt/kit", false);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* program : kPrograms)
    EXPECT_TRUE(has_symbol_table(read(std::string("opt/kit/bin/") + program))) << program;
}

}  // namespace
