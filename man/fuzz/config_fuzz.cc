// man's configuration file: the whole input is the file, read with read_config_file.
//
// MANPATH lines may hold wildcards that are expanded over the real file system; the target
// turns '*', '?' and '[' into '_' on those lines, so that a run never walks the whole disk (the
// matcher has a target of its own).
//
// Invariants, from a line-by-line reading of the same file: every key holds the value of the
// last line that names it (comments and trailing blanks cut), or its default; the keyword flags
// are set by exactly the lines that begin with them; the directory records and uncompressor
// records are those of the directory and '.' lines, in file order, with every field cut to 258
// characters; unknown lines are reported with message 20 and a line too long without a comment
// ends the reading with messages 25 and 1; nothing else is written.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "src/man-config.h"
#include "src/settings.h"
#include "testing/fuzz/fuzz_support.h"

namespace {

constexpr size_t kLineLimit = 4095;
constexpr size_t kField = kDirFieldSize - 1;

std::string file;

struct dir_record {
  std::string bindir, mandir, catdir;
  int mandatory;
  bool operator==(const dir_record&) const = default;
};

struct expected_config {
  std::map<std::string, std::string> values;
  std::vector<dir_record> dirs;
  std::vector<std::pair<std::string, std::string>> uncompressors;
  int fhs = 0, fsstnd = 0, noautopath = 0, nocache = 0;
  std::string err;
};

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string skip_blanks(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  return s.substr(i);
}

// A directory line's words: up to three fields, starting at the first when it names the PATH
// directory too.
void add_dir(expected_config& c, const std::string& rest, int mandatory) {
  std::string text = skip_blanks(rest);
  if (text.empty()) c.err += "Error parsing config file\n";
  dir_record d{"", "", "", mandatory};
  std::string* fields[] = {&d.bindir, &d.mandir, &d.catdir};
  for (size_t field = mandatory ? 1 : 0; !text.empty() && field < 3; ++field) {
    size_t end = 0;
    while (end < text.size() && !is_blank(text[end])) ++end;
    *fields[field] = text.substr(0, std::min(end, kField));
    text = skip_blanks(text.substr(end));
  }
  c.dirs.push_back(d);
}

bool starts_with(const std::string& text, const char* word) {
  return text.compare(0, std::strlen(word), word) == 0;
}

void take(expected_config& c, const std::string& text) {
  if (starts_with(text, "MANPATH_MAP")) {
    add_dir(c, text.substr(11), 0);
  } else if (starts_with(text, "MANPATH")) {
    add_dir(c, text.substr(7), 1);
  } else if (starts_with(text, "MANDATORY_MANPATH")) {
    add_dir(c, text.substr(17), 1);
  } else if (starts_with(text, "FHS")) {
    c.fhs = 1;
  } else if (starts_with(text, "FSSTND")) {
    c.fsstnd = 1;
  } else if (starts_with(text, "NOAUTOPATH")) {
    c.noautopath = 1;
  } else if (starts_with(text, "NOCACHE")) {
    c.nocache = 1;
  } else if (text[0] == '.') {
    size_t end = 0;
    while (end < text.size() && !is_blank(text[end])) ++end;
    c.uncompressors.emplace_back(text.substr(0, end), skip_blanks(text.substr(end)));
  } else {
    for (const config_key& key : settings::paths) {
      const size_t n = std::strlen(key.name);
      if (text.compare(0, n, key.name) == 0 && (text.size() == n || is_blank(text[n]))) {
        c.values[key.name] = skip_blanks(text.substr(n));
        return;
      }
    }
    c.err += "Unrecognized line in config file (ignored)\n" + text + "\n";
  }
}

expected_config read_expected(const std::string& contents) {
  expected_config c;
  for (size_t pos = 0; pos < contents.size();) {
    size_t end = contents.find('\n', pos);
    if (end == std::string::npos) end = contents.size();
    std::string line = contents.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() > kLineLimit + 1 || (line.size() == kLineLimit + 1 && line.back() != '\r')) {
      // Too long: only a comment within the first 4095 characters keeps the reading going.
      line.resize(kLineLimit);
      if (line.find('#') == std::string::npos) {
        c.err += "Line too long in config file\nunable to make sense of the file " + file + "\n";
        return c;
      }
    } else if (line.ends_with('\r')) {
      line.pop_back();
    }
    line = line.substr(0, line.find('\0'));  // what the reader sees as text ends at a NUL
    std::string text = skip_blanks(line);
    text = text.substr(0, text.find('#'));
    while (!text.empty() && is_blank(text.back())) text.pop_back();
    if (!text.empty()) take(c, text);
  }
  return c;
}

// MANPATH lines (not MANPATH_MAP) lose their wildcards.
std::string without_manpath_wildcards(std::string contents) {
  for (size_t pos = 0; pos < contents.size();) {
    size_t end = contents.find('\n', pos);
    if (end == std::string::npos) end = contents.size();
    size_t text = pos;
    while (text < end && is_blank(contents[text])) ++text;
    if (contents.compare(text, 7, "MANPATH") == 0 &&
        contents.compare(text, 11, "MANPATH_MAP") != 0) {
      for (size_t i = text; i < end; ++i)
        if (contents[i] == '*' || contents[i] == '?' || contents[i] == '[') contents[i] = '_';
    }
    pos = end + 1;
  }
  return contents;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (file.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    file = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/config_fuzz." +
           std::to_string(getpid()) + ".conf";
    std::atexit([] { unlink(file.c_str()); });
  }
  const std::string contents =
      without_manpath_wildcards(std::string(reinterpret_cast<const char*>(data), size));
  std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;

  reset_man_config_for_tests();
  std::string err;
  {
    kit_fuzz::captured_stream capture(stderr);
    read_config_file(file.c_str());
    err = capture.text();
  }
  const expected_config expected = read_expected(contents);

  FUZZ_CHECK(std::string(settings::configuration_file) == file);
  for (const config_key& key : settings::paths) {
    FUZZ_CHECK(key.path != nullptr);
    const auto value = expected.values.find(key.name);
    if (value != expected.values.end()) FUZZ_CHECK(key.path == value->second, key.name);
  }
  FUZZ_CHECK(settings::fhs == expected.fhs && settings::fsstnd == expected.fsstnd &&
             settings::noautopath == expected.noautopath && settings::nocache == expected.nocache);
  std::vector<dir_record> dirs_read;
  for (const dirs* d = settings::cfdirlist.nxt; d != nullptr; d = d->nxt) {
    for (const char* field : {d->bindir, d->mandir, d->catdir})
      FUZZ_CHECK(strnlen(field, kDirFieldSize) < kDirFieldSize, "a field without its end");
    dirs_read.push_back({d->bindir, d->mandir, d->catdir, d->mandatory});
  }
  FUZZ_CHECK(dirs_read == expected.dirs, "directory records");
  std::vector<std::pair<std::string, std::string>> uncompressors_read;
  for (const xp* x = settings::uncompressors.nxt; x != nullptr; x = x->nxt)
    uncompressors_read.emplace_back(x->extension, x->expander);
  FUZZ_CHECK(uncompressors_read == expected.uncompressors, "uncompressor records");
  FUZZ_CHECK(err == expected.err, "messages:\n" + err + "expected:\n" + expected.err);
  reset_man_config_for_tests();
  return 0;
}
