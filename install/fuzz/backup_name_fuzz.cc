// Backup file names over a small directory of real backups.
//
// Input: a byte choosing the backup type (1 simple, 2 existing, 3 numbered), then NUL-separated
// words: the file's last component, the simple suffix, and the names of the entries the
// directory holds ("+REST" stands for the component followed by REST, as in "+.~12~"). The
// entries are made as empty files in a scratch directory before each run.
//
// Invariants: the name is the file name with the suffix, or with ".~N~" where N is one more than
// the highest numbered backup of that file in the directory (numbers compared as digit strings,
// with no upper limit), or ".~1~" when there is none; a new last component longer than the
// directory's limit is cut to (at most limit - 1 bytes of) the old component and "~".
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jastel/jastel.h"
#include "lib/backupfile.h"
#include "testing/fuzz/fuzz_support.h"

namespace {

constexpr size_t kMaxEntries = 32;
constexpr size_t kNameMax = 255;
constexpr size_t kShortestLimitedName = 14;

// The scratch directory, made once, and the entries the last run made in it.
std::string scratch;
std::vector<std::string> made;
size_t directory_limit = kNameMax;

// The platform's separators, as the backup rules see them.
// The platform's rule ('/' alone on Linux).
bool is_separator(char c) {
  return jastel::is_separator(c);
}

bool is_digits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Adds one to a decimal number of any length.
std::string plus_one(std::string number) {
  for (size_t i = number.size(); i-- > 0;) {
    if (number[i] != '9') {
      ++number[i];
      return number;
    }
    number[i] = '0';
  }
  return "1" + number;
}

bool greater_number(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() > b.size() : a > b;
}

// The name with its last component cut to fit the limit, as the backup rules do; `old_length`
// is the length of the file name the backup name was made from.
std::string fit_limit(const std::string& name, size_t old_length) {
  size_t end = name.size();
  while (end > 1 && is_separator(name[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !is_separator(name[start - 1])) --start;
  const size_t length = end - start;
  const size_t limit = length <= kShortestLimitedName ? kNameMax : directory_limit;
  if (length <= limit) return name;
  size_t keep = start <= old_length ? old_length - start : 0;
  if (keep >= limit) keep = limit > 0 ? limit - 1 : 0;
  return name.substr(0, start + keep) + "~";
}

void make_scratch() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/backup_name_fuzz.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  scratch = pattern;
  const long limit = pathconf(scratch.c_str(), _PC_NAME_MAX);
  if (limit > 0) directory_limit = static_cast<size_t>(limit);
  std::atexit([] {
    for (const std::string& name : made) unlink((scratch + "/" + name).c_str());
    rmdir(scratch.c_str());
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (scratch.empty()) make_scratch();
  kit_fuzz::input_reader in(data, size);
  const int type = 1 + in.byte() % 3;
  std::string component(in.word());
  const std::string suffix(in.word());
  // The component is one name inside the scratch directory.
  std::erase_if(component, is_separator);
  if (component.empty()) component = "f";

  for (const std::string& name : made) unlink((scratch + "/" + name).c_str());
  made.clear();
  while (!in.empty() && made.size() < kMaxEntries) {
    std::string entry(in.word());
    if (entry.starts_with('+')) entry = component + entry.substr(1);
    std::erase(entry, '/');
    if (entry.size() > kNameMax) entry.resize(kNameMax);
    if (entry.empty() || entry == "." || entry == "..") continue;
    const int fd = open((scratch + "/" + entry).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    close(fd);
    made.push_back(entry);
  }

  // What the rules give.
  const std::string file = scratch + "/" + component;
  std::string highest;
  for (const std::string& entry : made) {
    const std::string marker = component + ".~";
    if (!entry.starts_with(marker) || !entry.ends_with('~')) continue;
    if (entry.size() < marker.size() + 2) continue;
    const std::string digits = entry.substr(marker.size(), entry.size() - marker.size() - 1);
    if (!is_digits(digits) || digits[0] == '0') continue;
    if (highest.empty() || greater_number(digits, highest)) highest = digits;
  }
  std::string expected;
  if (type == kSimpleBackups || (type == kExistingNumberedBackups && highest.empty())) {
    expected = fit_limit(file + suffix, file.size());
  } else if (highest.empty()) {
    expected = fit_limit(file + ".~1~", file.size());
  } else if (plus_one(highest).size() == highest.size()) {
    expected = file + ".~" + plus_one(highest) + "~";  // as long as a name that exists
  } else {
    expected = fit_limit(file + ".~" + plus_one(highest) + "~", file.size());
  }

  backup_suffix = suffix.c_str();
  char* name = backup_file_name(file.c_str(), static_cast<backup_kind>(type));
  backup_suffix = "~";
  FUZZ_CHECK(name != nullptr);
  const std::string got = name;
  std::free(name);
  FUZZ_CHECK(got == expected,
             "type " + std::to_string(type) + ": " + got + "\n  expected " + expected);
  return 0;
}
