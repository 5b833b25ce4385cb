// The first lines of man pages: the ".so" chain that ultimate_source follows, and the
// preprocessor letters of the '\" line that make_roff_command turns into pipeline stages.
//
// Input: NUL-separated first lines of four pages of a small man tree (root/man1/a.1,
// root/man1/b.1, root/man3/c.3, root/extra/d.1); each page is its line and a newline. ".." is
// taken out of the lines so that a chain stays inside the tree, and no page is compressed.
//
// Invariants: ultimate_source ends and gives the page the ".so" rules lead to (a target without
// '/' beside the including page, one with '/' in place of a man* directory or below another
// directory, the chain given up after 16 links, past 511 characters or when a page cannot be
// read); make_roff_command gives the framed page followed by the stages of the letters of the
// page's marker line (or of the default "t" when there is none or a letter is unknown, behind
// what the known letters before it added), then the formatter, each stage only while it fits
// the 8192-byte pipeline, with message 17 for an unknown letter.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "src/man-config.h"
#include "src/man.h"
#include "src/roff-command.h"
#include "src/settings.h"
#include "src/util-memory.h"
#include "testing/fuzz/fuzz_support.h"

namespace {

constexpr size_t kMaxLinks = 16;
constexpr size_t kMaxSoPath = 511;
constexpr size_t kLineMax = 8191;
constexpr size_t kPipeline = 8192;
const char* const kPages[] = {"man1/a.1", "man1/b.1", "man3/c.3", "extra/d.1"};

std::string root;

void make_tree() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/first_line_fuzz.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  root = pattern;
  for (const char* dir : {"/man1", "/man3", "/extra"}) mkdir((root + dir).c_str(), 0755);
  std::atexit([] {
    for (const char* page : kPages) unlink((root + "/" + page).c_str());
    for (const char* dir : {"/man1", "/man3", "/extra", ""}) rmdir((root + dir).c_str());
  });
  // No page is compressed: no ending has an expander, so nothing is started through a pipe.
  for (config_key& key : settings::paths) {
    if (std::strcmp(key.name, "COMPRESS_EXT") == 0) key.path = my_strdup("");
  }
  settings::line_length = kDefaultLineLength;
  unsetenv("MANROFFSEQ");
  unsetenv("MANPL");
}

// The first line as fgets reads it: up to and with the newline, at most 8191 characters.
std::optional<std::string> first_line(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  char c;
  while (line.size() < kLineMax && in.get(c)) {
    line += c;
    if (c == '\n') break;
  }
  if (line.empty()) return std::nullopt;
  return line;
}

// Where the ".so" chain from `start` leads, or nullopt where it is given up.
std::optional<std::string> follow_chain(std::string name) {
  for (size_t links = 0;; ++links) {
    const std::optional<std::string> line = first_line(name);
    if (!line) return std::nullopt;
    if (!line->starts_with(".so")) return name;
    if (links == kMaxLinks) return std::nullopt;
    size_t begin = 3;
    while (begin < line->size() && ((*line)[begin] == ' ' || (*line)[begin] == '\t')) ++begin;
    const size_t end = line->find_first_of(" \t\n", begin);
    const std::string target = line->substr(begin, end == std::string::npos ? end : end - begin);
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string dir = name.substr(0, slash);
    if (dir.ends_with("/.")) dir.resize(dir.size() - 2);
    if (dir.size() + target.size() + 1 > kMaxSoPath) return std::nullopt;
    const size_t target_slash = target.rfind('/');
    const size_t dir_slash = dir.rfind('/');
    const size_t component = dir_slash == std::string::npos ? 0 : dir_slash + 1;
    if (target_slash == std::string::npos) {
      name = dir + "/" + target;
    } else if (dir.compare(component, 3, "man") == 0) {
      name = dir.substr(0, component) + target;
    } else {
      name = dir + target.substr(target_slash);
    }
  }
}

// The configuration key each preprocessor letter adds (no -t, no Japanese page).
const char* key_of(char letter) {
  switch (letter) {
    case 'e':
      return "NEQN";
    case 'g':
      return "GRAP";
    case 'p':
      return "PIC";
    case 't':
      return "TBL";
    case 'v':
      return "VGRIND";
    case 'r':
      return "REFER";
    default:
      return nullptr;
  }
}

// Appends the command of `key` as add_directive does: only a non-empty one, only when it fits.
void add_stage(std::string& pipeline, const char* key) {
  const std::string value = getval(key);
  if (value.empty()) return;
  if (pipeline.size() + value.size() + 4 <= kPipeline) pipeline += " | " + value;
}

// Adds the stages of `letters`; false when a letter is unknown (the stages before it stay).
bool add_letters(std::string& pipeline, const std::string& letters) {
  bool tbl = false;
  for (char c : letters) {
    if (c == ' ' || c == '\t' || c == '\n') break;
    const char* key = key_of(c);
    if (key == nullptr) return false;
    add_stage(pipeline, key);
    tbl |= c == 't';
  }
  add_stage(pipeline, "NROFF");
  if (tbl) add_stage(pipeline, "COL");
  return true;
}

void write_page(const std::string& path, const std::string& line) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << line << "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (root.empty()) make_tree();
  kit_fuzz::input_reader in(data, size);
  std::vector<std::string> lines;
  for (const char* page : kPages) {
    std::string line(in.word());
    for (size_t at; (at = line.find("..")) != std::string::npos;) line.replace(at, 2, "__");
    lines.push_back(line);
    write_page(root + "/" + page, line);
  }

  // The .so chain from the first page.
  const std::string start = root + "/" + kPages[0];
  std::string err;
  char* source;
  {
    std::vector<char> name(start.begin(), start.end());
    name.push_back('\0');
    kit_fuzz::captured_stream capture(stderr);
    source = ultimate_source(name.data());
    err = capture.text();
  }
  const std::optional<std::string> expected = follow_chain(start);
  FUZZ_CHECK((source != nullptr) == expected.has_value(), "chain given up or not");
  if (source != nullptr) {
    FUZZ_CHECK(source == *expected, std::string("chain led to ") + source + ", not " + *expected);
    std::free(source);
  }

  // The pipeline of the first page. The frame comes from a page without a marker line, whose
  // pipeline is the frame followed by the default stages.
  const std::string control = root + "/extra/d.1";
  write_page(control, "plain text");
  const owned_text framed(make_roff_command(root.c_str(), control.c_str()));
  FUZZ_CHECK(framed != nullptr);
  std::string frame = framed.get();
  std::string defaults;
  add_letters(defaults, "t");
  FUZZ_CHECK(frame.ends_with(defaults));
  frame.resize(frame.size() - defaults.size());
  const size_t control_at = frame.find(control);
  FUZZ_CHECK(control_at != std::string::npos);
  frame.replace(control_at, control.size(), start);

  std::string pipeline = frame;
  std::string expected_err;
  const std::string& line = lines[0];
  constexpr char kMarker[] = "'\\\" ";
  bool taken = false;
  if (line.starts_with(kMarker)) {
    taken = add_letters(pipeline, line.substr(sizeof kMarker - 1));
    if (!taken) expected_err = "Error parsing *roff command from file " + start + "\n";
  }
  if (!taken) add_letters(pipeline, "t");

  owned_text got;
  {
    kit_fuzz::captured_stream capture(stderr);
    got.reset(make_roff_command(root.c_str(), start.c_str()));
    err = capture.text();
  }
  FUZZ_CHECK(got != nullptr);
  FUZZ_CHECK(std::strlen(got.get()) < kPipeline);
  FUZZ_CHECK(got.get() == pipeline,
             std::string("pipeline ") + got.get() + "\n  expected " + pipeline);
  FUZZ_CHECK(err == expected_err, "messages: " + err);
  return 0;
}
