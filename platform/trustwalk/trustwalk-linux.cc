// The trusted walk on Linux system calls: see trustwalk.h.
#include "trustwalk/trustwalk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

namespace trustwalk {

namespace {

// Every directory is opened for looking up names only: that needs no read permission.
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kEntryFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

bool trusted_owner(const struct stat& st) {
  return st.st_uid == 0 || st.st_uid == geteuid();
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool fail(walked_path& w, walk_failure why, int error) {
  w.failure = why;
  errno = error;
  return false;
}

bool fail_system(walked_path& w) {
  return fail(w, walk_failure::system, errno);
}

bool tell(walked_path& w, walk_event event) {
  if (!w.rules.hook) return true;
  const int saved_errno = errno;
  if (!w.rules.hook(w, event)) return fail(w, walk_failure::stopped, errno);
  errno = saved_errno;
  return true;
}

// Whether the directory held by `fd` (status `st`) lists no entry but "." and "..".
bool is_empty_directory(int fd, const struct stat& st) {
  unique_fd listing(openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return errno == EACCES && st.st_nlink <= 2;
  DIR* entries = fdopendir(listing.get());
  if (entries == nullptr) return false;
  listing.release();
  bool empty = true;
  while (const dirent* entry = readdir(entries)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) empty = false;
  }
  closedir(entries);
  return empty;
}

// Makes the standing directory `fd` (status `st`, name `name`, made by the walk or not) the one
// the walk stands in.
bool enter(walked_path& w, unique_fd fd, const struct stat& st, std::string_view name, bool made) {
  w.dir = std::move(fd);
  w.chain.push_back({st, std::string(name), made});
  if (!check_trust(w, st, false, {})) return false;
  return tell(w, walk_event::entered);
}

// Stands at '/' with nothing walked before it.
bool restart_at_root(walked_path& w) {
  struct stat st;
  unique_fd root(open("/", kDirFlags));
  if (!root.valid() || fstat(root.get(), &st) != 0) return fail_system(w);
  w.dir = std::move(root);
  w.chain.clear();
  w.chain.push_back({st, "/", false});
  if (!check_trust(w, st, false, {})) return false;
  return tell(w, walk_event::start);
}

// Takes the entry `name` of the directory the walk stands in, held by `fd` with status `st`: a
// directory is entered, a link followed, anything else is the leaf.
bool take_entry(walked_path& w, unique_fd fd, const struct stat& st, std::string_view name) {
  if (S_ISLNK(st.st_mode)) return step_link(w, std::move(fd), st, name);
  if (S_ISDIR(st.st_mode)) return enter(w, std::move(fd), st, name, false);
  w.leaf.assign(name);
  w.leaf_st = st;
  return true;
}

// Makes the missing `name` and enters it once it proves to be the one made; a component made by
// another process first is walked as found.
bool make_and_enter(walked_path& w, const std::string& name) {
  struct stat st;
  if (mkdirat(w.dir.get(), name.c_str(), w.rules.make_mode) != 0) {
    if (errno != EEXIST) return fail_system(w);
    unique_fd found(openat(w.dir.get(), name.c_str(), kEntryFlags));
    if (!found.valid() || fstat(found.get(), &st) != 0) return fail_system(w);
    return take_entry(w, std::move(found), st, name);
  }
  if (!tell(w, walk_event::made)) return false;
  // Whoever may write to the parent can have put anything under the name since.
  unique_fd made(openat(w.dir.get(), name.c_str(), kDirFlags));
  if (!made.valid()) return fail(w, walk_failure::not_own, errno);
  if (fstat(made.get(), &st) != 0) return fail_system(w);
  if (st.st_uid != geteuid() || !is_empty_directory(made.get(), st))
    return fail(w, walk_failure::not_own, EPERM);
  return enter(w, std::move(made), st, name, true);
}

// Hands each component of `text` to `take`, with the offset of its end in `text`; a trailing
// '/' is handed on as "." so that it asks for a directory. False as soon as `take` is.
template <typename Take>
bool for_each_component(std::string_view text, Take take) {
  size_t at = 0;
  while (at < text.size()) {
    size_t slash = text.find('/', at);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > at && !take(text.substr(at, slash - at), slash)) return false;
    if (slash + 1 == text.size() && !take(std::string_view("."), slash + 1)) return false;
    at = slash + 1;
  }
  return true;
}

bool take_component(walked_path& w, std::string_view component) {
  w.name.assign(component);
  if (!w.leaf.empty()) return fail(w, walk_failure::system, ENOTDIR);
  if (component == "." || component.empty()) return true;
  if (component == "..") return step_up(w);
  return step_into(w, component);
}

}  // namespace

std::string walked_path::path(std::string_view entry) const {
  if (chain.empty()) return std::string(entry);
  const std::string& first = chain.front().name;
  const bool absolute = first == "/";
  std::string text = absolute || first == "." ? "" : first;
  for (size_t i = 1; i < chain.size(); ++i) {
    if (!text.empty() || absolute) text += '/';
    text += chain[i].name;
  }
  if (!entry.empty()) {
    if (!text.empty() || absolute) text += '/';
    text += entry;
  }
  if (text.empty()) return absolute ? "/" : ".";
  return text;
}

distrust trust_of(const walk_rules& rules, const struct stat& st, bool looked_into) {
  if (S_ISLNK(st.st_mode)) return trusted_owner(st) ? distrust::none : distrust::owner;
  if (rules.directory_owners && !trusted_owner(st)) return distrust::owner;
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (rules.shared_writable && looked_into && others_write && (st.st_mode & S_ISVTX) == 0)
    return distrust::writable;
  return distrust::none;
}

bool check_trust(walked_path& w, const struct stat& st, bool looked_into, std::string_view entry) {
  const distrust why = trust_of(w.rules, st, looked_into);
  if (why == distrust::none) return true;
  if (w.doubt == distrust::none) {
    w.doubt = why;
    w.doubted = w.path(entry);
  }
  if (!w.rules.refuse_breaks) return true;
  return fail(w, walk_failure::refused, EACCES);
}

bool walk_begin(walked_path& w, const walk_rules& rules, bool at_root) {
  w.rules = rules;
  w.dir.reset();
  w.chain.clear();
  w.leaf.clear();
  w.name.clear();
  w.given = {};
  w.links = 0;
  w.doubt = distrust::none;
  w.doubted.clear();
  w.failure = walk_failure::none;
  w.link_depth = 0;
  if (at_root) return restart_at_root(w);
  struct stat st;
  if (stat(".", &st) != 0) return fail_system(w);
  w.dir.reset(AT_FDCWD);
  w.chain.push_back({st, ".", false});
  if (!check_trust(w, st, false, {})) return false;
  return tell(w, walk_event::start);
}

bool walk_path(walked_path& w, const walk_rules& rules, const char* path) {
  const std::string_view text(path);
  // As for the kernel, an empty path names nothing.
  if (text.empty()) {
    walk_begin(w, rules, false);
    return fail(w, walk_failure::system, ENOENT);
  }
  const bool absolute = !text.empty() && text[0] == '/';
  if (!walk_begin(w, rules, absolute || rules.from_root)) return false;
  if (!absolute && rules.from_root) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return fail_system(w);
    const bool walked = for_each_component(
        cwd, [&](std::string_view component, size_t) { return walk_component(w, component); });
    if (!walked) return false;
  }
  const bool walked = for_each_component(text, [&](std::string_view component, size_t end) {
    w.given = text.substr(0, end);
    return walk_component(w, component);
  });
  w.given = {};
  return walked;
}

bool walk_component(walked_path& w, std::string_view component) {
  return take_component(w, component);
}

bool walk_look_into(walked_path& w) {
  if (!w.leaf.empty()) return fail(w, walk_failure::system, ENOTDIR);
  return check_trust(w, w.chain.back().st, true, {});
}

bool step_into(walked_path& w, std::string_view name) {
  w.name.assign(name);
  if (!w.leaf.empty()) return fail(w, walk_failure::system, ENOTDIR);
  // Taking a name from a directory looks into it.
  if (!check_trust(w, w.chain.back().st, true, {})) return false;
  const std::string entry(name);
  const int saved_errno = errno;
  unique_fd fd(openat(w.dir.get(), entry.c_str(), kEntryFlags));
  if (!fd.valid()) {
    if (errno != ENOENT || !w.rules.make || w.link_depth > 0) return fail_system(w);
    if (!make_and_enter(w, entry)) return false;
    errno = saved_errno;
    return true;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return fail_system(w);
  return take_entry(w, std::move(fd), st, name);
}

bool step_up(walked_path& w) {
  if (!w.leaf.empty()) return fail(w, walk_failure::system, ENOTDIR);
  unique_fd up(openat(w.dir.get(), "..", kDirFlags));
  struct stat st;
  if (!up.valid() || fstat(up.get(), &st) != 0) return fail_system(w);
  if (w.chain.size() > 1) {
    if (!same_file(st, w.chain[w.chain.size() - 2].st)) return fail(w, walk_failure::moved, EAGAIN);
    w.chain.pop_back();
  } else if (w.chain.front().name == "/") {
    // '/' is its own parent.
    if (!same_file(st, w.chain.front().st)) return fail(w, walk_failure::moved, EAGAIN);
  } else {
    // Above the start of a walk from the working directory.
    walked_dir& start = w.chain.front();
    start.name = start.name == "." ? ".." : "../" + start.name;
    start.st = st;
    start.made = false;
  }
  w.dir = std::move(up);
  return tell(w, walk_event::parent);
}

bool step_link(walked_path& w, unique_fd link, const struct stat& st, std::string_view name) {
  if (!w.leaf.empty()) return fail(w, walk_failure::system, ENOTDIR);
  if (!check_trust(w, st, false, name)) return false;
  if (++w.links > kMaxLinks) return fail(w, walk_failure::system, ELOOP);
  std::string target(PATH_MAX, '\0');
  const ssize_t length = readlinkat(link.get(), "", target.data(), target.size());
  if (length < 0) return fail_system(w);
  if (length == 0) return fail(w, walk_failure::system, ENOENT);
  if (static_cast<size_t>(length) >= target.size())
    return fail(w, walk_failure::system, ENAMETOOLONG);
  target.resize(static_cast<size_t>(length));
  link.reset();
  const std::string_view given = w.given;
  w.given = {};
  ++w.link_depth;
  bool walked = target[0] != '/' || restart_at_root(w);
  walked = walked && for_each_component(target, [&](std::string_view component, size_t) {
             return take_component(w, component);
           });
  --w.link_depth;
  w.given = given;
  return walked;
}

}  // namespace trustwalk
