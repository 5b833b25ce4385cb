#include "src/glob.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "src/util-memory.h"

namespace settings {
int noglob_dot_filenames = 1;
}  // namespace settings
int glob_directory_reads = 0;

// A distinct address that is never a list.
static char* cannot_open_marker[1] = {nullptr};
char** const glob_cannot_open = cannot_open_marker;

namespace {

size_t list_length(char** list) {
  size_t n = 0;
  while (list[n] != nullptr) ++n;
  return n;
}

char* copy_of(const char* s, size_t n) {
  char* copy = static_cast<char*>(malloc(n + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, s, n);
  copy[n] = '\0';
  return copy;
}

// Matches a bracket set; `p` points after the '[' and `ch` is the text character. Returns the
// pattern position after the closing ']' when the set accepts ch, null when it does not or when
// the set is not closed.
const char* match_set(const char* p, signed char ch) {
  const bool invert = *p == '!';
  if (invert) ++p;
  bool matched = false;
  // The first member is taken before looking for ']', so "[]x]" holds ']' and 'x'.
  char c = *p++;
  for (;;) {
    if (c == '\0') return nullptr;
    signed char first = static_cast<signed char>(c);
    if (c == '\\') {
      if (*p == '\0') return nullptr;
      first = static_cast<signed char>(*p++);
    }
    signed char last = first;
    c = *p++;
    if (c == '-') {
      char end = *p++;
      if (end == '\\') end = *p++;
      if (end == '\0') return nullptr;
      last = static_cast<signed char>(end);
      c = *p++;
    }
    if (first <= ch && ch <= last) {
      matched = true;
      break;
    }
    if (c == ']') break;
  }
  if (matched) {
    // Skip the rest of the set, honouring '\', up to its ']'.
    while (c != ']') {
      if (c == '\0') return nullptr;
      if (c == '\\') {
        if (*p == '\0') return nullptr;
        ++p;
      }
      c = *p++;
    }
  }
  return matched != invert ? p : nullptr;
}

}  // namespace

int glob_pattern_p(const char* pattern) {
  int open = 0;
  for (const char* p = pattern; *p != '\0'; ++p) {
    switch (*p) {
      case '*':
      case '?':
        return 1;
      case '[':
        ++open;
        break;
      case ']':
        if (open) return 1;
        break;
      case '\\':
        if (p[1] == '\0') return 0;
        ++p;
        break;
      default:
        break;
    }
  }
  return 0;
}

namespace {

// One match of a pattern against a name. A '*' tries the rest of the pattern at every later
// position of the name; the rest at a given pair of positions always gives the same answer, so
// the pairs that failed are remembered and no pair is tried twice: the cost stays the product of
// the two lengths instead of growing with the power of the number of '*'.
class matcher {
 public:
  matcher(const char* pattern, const char* text)
      : pattern_(pattern), text_(text), text_length_(strlen(text)) {}

  bool ran_out() const { return ran_out_; }

  bool match(const char* p, const char* t, bool dot_special) {
    char c;
    while ((c = *p++) != '\0') {
      switch (c) {
        case '?':
          if (*t == '\0' || (dot_special && t == text_ && *t == '.')) return false;
          ++t;
          break;
        case '\\':
          // A pattern ending in a lone '\' never matches.
          if (*p == '\0' || *p != *t) return false;
          ++p;
          ++t;
          break;
        case '[':
          if (*t == '\0') return false;
          p = match_set(p, static_cast<signed char>(*t));
          if (p == nullptr) return false;
          ++t;
          break;
        case '*': {
          if (ran_out_ || (dot_special && t == text_ && *t == '.')) return false;
          for (c = *p++; c == '*' || c == '?'; c = *p++) {
            if (c == '?') {
              if (*t == '\0') return false;
              ++t;
            }
          }
          if (c == '\0') return true;
          --p;  // back on the character after the wildcards
          const char k = c == '\\' ? p[1] : c;
          if (k == '\0') return false;  // "*\" at the end: never matches
          for (; *t != '\0'; ++t) {
            if ((c == '[' || *t == k) && match_rest(p, t)) return true;
          }
          return false;
        }
        default:
          if (c != *t) return false;
          ++t;
          break;
      }
    }
    return *t == '\0';
  }

 private:
  // The rest of the pattern from p against the rest of the name from t, leading dots unguarded.
  bool match_rest(const char* p, const char* t) {
    if (failed_.empty()) {
      try {
        bad_alloc_allowed answer_absent;
        failed_.resize((strlen(pattern_) + 1) * (text_length_ + 1));
      } catch (const std::bad_alloc&) {
        ran_out_ = true;
        return false;
      }
    }
    const size_t pair =
        static_cast<size_t>(p - pattern_) * (text_length_ + 1) + static_cast<size_t>(t - text_);
    if (failed_[pair]) return false;
    if (match(p, t, false)) return true;
    failed_[pair] = true;
    return false;
  }

  const char* pattern_;
  const char* text_;
  size_t text_length_;
  std::vector<bool> failed_;  // by pair of positions; sized at the first '*' that needs it
  bool ran_out_ = false;      // memory ran out: the answer "no match" then says nothing
};

// glob_match that also tells when memory ran out (the answer is then 0).
int match_or_out(const char* pattern, const char* text, int dot_special, bool* ran_out) {
  matcher m(pattern, text);
  const bool matched = m.match(pattern, text, dot_special != 0);
  if (m.ran_out()) *ran_out = true;
  return matched && !m.ran_out() ? 1 : 0;
}

}  // namespace

int glob_match(const char* pattern, const char* text, int dot_special) {
  bool ran_out = false;
  return match_or_out(pattern, text, dot_special, &ran_out);
}

void glob_release(char** list) {
  if (list == nullptr || list == glob_cannot_open) return;
  for (char** name = list; *name != nullptr; ++name) free(*name);
  free(list);
}

namespace {

// Directory listings kept for the run. Page lookup expands several patterns per name in the same
// section directories, which may hold thousands of pages, and reading a directory is most of
// what a lookup costs. A listing is used again while the directory keeps the device, inode,
// modification and change times it was read with, and only when it was read well after the
// directory's entries last changed, so that a change within the same timestamp tick is never
// missed.
struct listing {
  dev_t dev;
  ino_t ino;
  timespec mtime;
  timespec ctime;
  std::string names;  // every name followed by a NUL, in reading order
  // Calls `fn` with each name in reading order.
  template <typename Fn>
  void each(Fn fn) const {
    for (size_t at = 0; at < names.size(); at += strlen(names.data() + at) + 1)
      fn(names.data() + at);
  }
};

// How long a directory must have been left unchanged before its listing is kept (a margin above
// the coarsest timestamp granularity of the file systems in use).
constexpr time_t kSettledSeconds = 2;

// The most that is set aside at once for a directory's names.
constexpr size_t kMostReserved = 16 << 20;

// The listings kept for the rest of the run, by directory name.
std::map<std::string, listing> listings;

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What listing_of found.
enum class listing_status { listed, cannot_open, out_of_memory };

// The listing of `dir` into `*out`: the kept one, if it still stands; else the directory is read,
// and the listing is kept when the directory has settled, or else read into the caller's
// `unkept`, for this expansion only.
listing_status listing_of(const char* dir, listing& unkept, const listing** out) {
  bad_alloc_allowed answer_absent;
  try {
    struct stat st;
    if (stat(dir, &st) != 0) return listing_status::cannot_open;
    const auto kept = listings.find(dir);
    if (kept != listings.end()) {
      const listing& l = kept->second;
      if (l.dev == st.st_dev && l.ino == st.st_ino && same_time(l.mtime, st.st_mtim) &&
          same_time(l.ctime, st.st_ctim)) {
        *out = &l;
        return listing_status::listed;
      }
      listings.erase(kept);
    }

    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    DIR* d = opendir(dir);
    if (d == nullptr) return listing_status::cannot_open;
    listing fresh;
    if (fstat(dirfd(d), &st) != 0) {
      closedir(d);
      return listing_status::cannot_open;
    }
    fresh.dev = st.st_dev;
    fresh.ino = st.st_ino;
    fresh.mtime = st.st_mtim;
    fresh.ctime = st.st_ctim;
    ++glob_directory_reads;
    try {
      // The directory's own size bounds the bytes of its names on the usual file systems: one
      // allocation, no copies while it grows (within reason, whatever a file system reports).
      fresh.names.reserve(std::min(static_cast<size_t>(st.st_size), kMostReserved));
      while (const dirent* entry = readdir(d))
        fresh.names.append(entry->d_name, strlen(entry->d_name) + 1);
    } catch (const std::bad_alloc&) {
      closedir(d);
      return listing_status::out_of_memory;
    }
    closedir(d);
    // Adding, removing or renaming an entry sets the modification time.
    if (now.tv_sec - st.st_mtim.tv_sec <= kSettledSeconds) {
      // Too recent to be kept.
      unkept = std::move(fresh);
      *out = &unkept;
    } else {
      *out = &listings.emplace(dir, std::move(fresh)).first->second;
    }
    return listing_status::listed;
  } catch (const std::bad_alloc&) {
    return listing_status::out_of_memory;
  }
}

// The names of `l` matching `pat` as a list, in the reverse of the reading order; null when
// memory ran out.
char** matching_names(const listing& l, const char* pat) {
  bad_alloc_allowed answer_absent;
  std::vector<const char*> hits;
  bool ran_out = false;
  try {
    l.each([&](const char* name) {
      if (match_or_out(pat, name, settings::noglob_dot_filenames, &ran_out)) hits.push_back(name);
    });
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (ran_out) return nullptr;
  char** list = static_cast<char**>(malloc((hits.size() + 1) * sizeof(char*)));
  if (list == nullptr) return nullptr;
  size_t n = 0;
  for (auto hit = hits.rbegin(); hit != hits.rend(); ++hit) {
    list[n] = copy_of(*hit, strlen(*hit));
    if (list[n] == nullptr) {
      glob_release(list);
      return nullptr;
    }
    list[++n] = nullptr;
  }
  list[n] = nullptr;
  return list;
}

}  // namespace

char** glob_vector(const char* pat, const char* dir) {
  listing unkept;
  const listing* l = nullptr;
  switch (listing_of(dir, unkept, &l)) {
    case listing_status::listed:
      return matching_names(*l, pat);
    case listing_status::cannot_open:
      return glob_cannot_open;
    case listing_status::out_of_memory:
      break;
  }
  return nullptr;
}

char** glob_dir_to_array(const char* dir, char** array) {
  const size_t dir_length = strlen(dir);
  if (dir_length == 0) return array;
  const bool add_slash = dir[dir_length - 1] != '/';
  const size_t n = list_length(array);
  char** result = static_cast<char**>(malloc((n + 1) * sizeof(char*)));
  if (result != nullptr) {
    for (size_t i = 0; i < n; ++i) {
      const size_t name_length = strlen(array[i]);
      char* path = static_cast<char*>(malloc(dir_length + add_slash + name_length + 1));
      if (path == nullptr) {
        result[i] = nullptr;
        glob_release(result);
        result = nullptr;
        break;
      }
      memcpy(path, dir, dir_length);
      if (add_slash) path[dir_length] = '/';
      memcpy(path + dir_length + add_slash, array[i], name_length + 1);
      result[i] = path;
    }
    if (result != nullptr) result[n] = nullptr;
  }
  glob_release(array);
  return result;
}

namespace {

// Appends the names of `more` to `*result` (both lists), releasing `more`. False when memory
// ran out (then `more` is released and `*result` is left as it was).
bool append_list(char*** result, char** more) {
  const size_t have = list_length(*result);
  const size_t add = list_length(more);
  char** grown = static_cast<char**>(realloc(*result, (have + add + 1) * sizeof(char*)));
  if (grown == nullptr) {
    glob_release(more);
    return false;
  }
  memcpy(grown + have, more, (add + 1) * sizeof(char*));
  free(more);
  *result = grown;
  return true;
}

// The directories of `dirs` that can be opened, each with a '/' added: what a pattern ending in
// '/' names when its directory part holds a wildcard.
char** directories_of(char** dirs) {
  size_t n = list_length(dirs);
  char** result = static_cast<char**>(malloc((n + 1) * sizeof(char*)));
  if (result == nullptr) return nullptr;
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    DIR* d = opendir(dirs[i]);
    if (d == nullptr) continue;
    closedir(d);
    const size_t length = strlen(dirs[i]);
    char* path = copy_of(dirs[i], length + 1);
    if (path == nullptr) {
      result[kept] = nullptr;
      glob_release(result);
      return nullptr;
    }
    path[length] = '/';
    result[kept++] = path;
  }
  result[kept] = nullptr;
  return result;
}

}  // namespace

char** glob_filename(const char* pathname) {
  char** result = static_cast<char**>(malloc(sizeof(char*)));
  if (result == nullptr) return nullptr;
  result[0] = nullptr;

  const char* slash = strrchr(pathname, '/');
  const size_t dir_length = slash != nullptr ? static_cast<size_t>(slash - pathname) + 1 : 0;
  char* directory = copy_of(pathname, dir_length);
  if (directory == nullptr) {
    free(result);
    return nullptr;
  }
  const char* filename = pathname + dir_length;

  if (!glob_pattern_p(directory)) {
    free(result);
    if (*filename == '\0') {
      // The directory part itself, whether or not it exists.
      result = static_cast<char**>(malloc(2 * sizeof(char*)));
      if (result != nullptr) {
        result[0] = directory;
        result[1] = nullptr;
      } else {
        free(directory);
      }
      return result;
    }
    char** names = glob_vector(filename, dir_length == 0 ? "." : directory);
    if (names != nullptr && names != glob_cannot_open) names = glob_dir_to_array(directory, names);
    free(directory);
    return names;
  }

  // Every directory level may hold wildcards: expand the directory part first.
  directory[dir_length - 1] = '\0';
  char** dirs = glob_filename(directory);
  free(directory);
  if (dirs == nullptr || dirs == glob_cannot_open) {
    free(result);
    return dirs;
  }
  if (dirs[0] == nullptr) {
    glob_release(dirs);
    free(result);
    return glob_cannot_open;
  }
  if (*filename == '\0') {
    free(result);
    result = directories_of(dirs);
    glob_release(dirs);
    return result;
  }
  for (char** dir = dirs; *dir != nullptr; ++dir) {
    char** names = glob_vector(filename, *dir);
    if (names == glob_cannot_open) continue;
    if (names != nullptr) names = glob_dir_to_array(*dir, names);
    if (names == nullptr || !append_list(&result, names)) {
      glob_release(dirs);
      glob_release(result);
      return nullptr;
    }
  }
  glob_release(dirs);
  return result;
}

void reset_glob_for_tests() {
  listings.clear();
  glob_directory_reads = 0;
  settings::noglob_dot_filenames = 1;
}
