// The man-to-cat path mapping (configured cat directories, the FHS and FSSTND cache trees, or
// the catSEC directory beside manSEC) and the man tree root of a page path.
#include "src/to_cat.h"

#include <string.h>

#include <string>

#include "src/man-config.h"
#include "src/manfile.h"
#include "src/util-memory.h"

namespace {

// The position of the second-to-last '/' of `name`, or null when it holds fewer than two.
const char* mantail_of(const char* name) {
  const char* last = nullptr;
  const char* before = nullptr;
  for (const char* p = name; *p != '\0'; p++) {
    if (*p == '/') {
      before = last;
      last = p;
    }
  }
  return before;
}

bool ends_with(const std::string& s, const char* tail) {
  size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The last component of `root` (after its last '/', or all of it).
std::string last_component(const std::string& root) {
  size_t slash = root.rfind('/');
  return slash == std::string::npos ? root : root.substr(slash + 1);
}

// Moves the last component of `root`, with its '/', to the front of `tail`.
void move_last_component(std::string& root, std::string& tail) {
  const size_t slash = root.rfind('/');
  if (slash == std::string::npos) {
    tail = "/" + root + tail;
    root.clear();
  } else {
    tail = root.substr(slash) + tail;
    root.erase(slash);
  }
}

// The cat path of root + tail by the FHS rule; false when it does not map.
bool fhs_path(std::string root, std::string tail, std::string& result) {
  if (root.empty() || root[0] != '/') return false;
  if (last_component(root) != "man") move_last_component(root, tail);
  if (!ends_with(root, "/man")) return false;
  if (root.compare(0, 5, "/usr/") == 0) root.erase(0, 4);
  root.erase(root.size() - 4);
  if (root.size() > 5 && ends_with(root, "/share")) root.erase(root.size() - 6);
  result = "/var/cache/man" + root + tail;
  return true;
}

// The cat path of root + tail by the FSSTND rule; false when the root holds no "man" component.
bool fsstnd_path(std::string root, std::string tail, std::string& result) {
  while (!root.empty() && last_component(root) != "man") move_last_component(root, tail);
  if (root.empty()) return false;
  root.erase(root.size() - 4);  // "/man"
  root.erase(0, 4);             // "/usr"
  result = "/var/catman" + root + tail;
  return true;
}

}  // namespace

char* convert_to_cat(const char* name0, const char* ext, int standards) {
  std::string name = name0;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && get_expander(name.c_str() + dot) != nullptr) name.erase(dot);

  const char* second = mantail_of(name.c_str());
  if (second == nullptr) return nullptr;
  size_t at = static_cast<size_t>(second - name.c_str());
  if (name.compare(at + 1, 3, "man") != 0) return nullptr;
  name[at + 1] = 'c';
  name[at + 3] = 't';
  std::string root = name.substr(0, at);
  std::string tail = name.substr(at);

  std::string result;
  bool mapped = false;
  for (dirs* d = settings::cfdirlist.nxt; d != nullptr; d = d->nxt) {
    if (root == d->mandir) {
      if (d->catdir[0] != '\0') {
        result = d->catdir + tail;
        mapped = true;
      }
      break;
    }
  }
  if (!mapped) {
    if (standards & STD_FHS) {
      if (!fhs_path(root, tail, result)) return nullptr;
    } else if (!((standards & STD_FSSTND) && root.compare(0, 5, "/usr/") == 0 &&
                 fsstnd_path(root, tail, result))) {
      result = root + tail;
    }
  }

  if (ext != nullptr && !((standards & STD_HP) && get_expander(result.c_str()) != nullptr))
    result += ext;
  return my_strdup(result.c_str());
}

char* mandir_of(const char* name) {
  const char* second = mantail_of(name);
  if (second == nullptr) return nullptr;
  return my_strdup(std::string(name, second).c_str());
}
