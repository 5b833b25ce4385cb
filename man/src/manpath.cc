// The man directory list: built once from -M or MANPATH, with PATH-derived and mandatory
// configuration directories standing in for an empty element, each directory entered with its
// locale subdirectories when it exists, and only once.
#include "src/manpath.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "src/gripes.h"
#include "src/man-config.h"
#include "src/settings.h"
#include "src/util-memory.h"
#include "src/win32/winposix.h"

char** mandirlist = nullptr;
int mandirlistlth = 0;
int mandirlistmax = 0;

namespace {

// Set once the list has been built; kept at file scope so that tests can start over.
int done = 0;

// The list grows by this many slots whenever the next entry and its null would not fit.
constexpr int kGrowth = 100;
// Candidate directories are built in a buffer of this size; longer ones are left out.
constexpr size_t kPathBufferSize = 512;

// Piece separators: MANPATH, -M and LANGUAGE are lists in either notation, PATH is a POSIX list,
// the other locale variables use ';' only.
constexpr const char* kManpathSeparators = ";:";
constexpr const char* kPathSeparators = ":";
constexpr const char* kLocaleSeparators = ";";
constexpr const char* kLanguageSeparators = ";:";

// 1 when `path` is a directory, 0 when it exists and is none, -1 when it cannot be examined.
int is_directory(const char* path) {
  struct stat sb;
  if (stat(path, &sb) != 0) return -1;
  return S_ISDIR(sb.st_mode) ? 1 : 0;
}

// Calls fn on each piece of `string` cut at any of `separators`, empty pieces included. The
// string itself gets '/' for '\' (environment values are thereby changed in place).
template <typename Fn>
void split(char* string, const char* separators, Fn fn) {
  if (string == nullptr) return;
  win32path_transform(string);
  std::string copy(string);
  size_t start = 0;
  for (;;) {
    size_t end = copy.find_first_of(separators, start);
    std::string piece = copy.substr(start, end == std::string::npos ? end : end - start);
    fn(piece.data());
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

void append_entry(const char* dir) {
  if (mandirlistlth + 1 >= mandirlistmax) {
    int newmax = mandirlistmax + kGrowth;
    char** grown = static_cast<char**>(my_malloc(sizeof(char*) * static_cast<size_t>(newmax)));
    for (int i = 0; i < mandirlistlth; i++) grown[i] = mandirlist[i];
    free(mandirlist);
    mandirlist = grown;
    mandirlistmax = newmax;
  }
  mandirlist[mandirlistlth++] = my_strdup(dir);
  mandirlist[mandirlistlth] = nullptr;
}

bool listed(const std::string& dir) {
  for (int i = 0; i < mandirlistlth; i++)
    if (dir == mandirlist[i]) return true;
  return false;
}

// Enters `dir`, or `dir`/`lang` when lang is not empty, made absolute against the working
// directory; left out silently when it does not fit, repeats an entry, holds "/../" or is no
// directory.
void add_to_list(char* dir, const char* lang) {
  if (lang == nullptr) lang = "";
  size_t dirlen = strlen(dir);
  size_t langlen = strlen(lang);
  std::string candidate;
  if (win32path_is_absolute(dir)) {
    candidate = dir;
    if (*lang != '\0') {
      if (dirlen + langlen + 2 > kPathBufferSize) return;
      candidate += '/';
      candidate += lang;
    }
  } else {
    char cwd[kPathBufferSize];  // the working directory must fit the 512-byte buffer
    if (getcwd(cwd, sizeof cwd) == nullptr || !win32path_is_absolute(cwd)) return;
    size_t cwdlen = strlen(cwd);
    if (dirlen + langlen + cwdlen + 3 > kPathBufferSize) return;
    const char* rest = dir;
    if (strncmp(rest, "./", 2) == 0) rest += 2;
    while (strncmp(rest, "../", 3) == 0) {
      rest += 3;
      char* slash = strrchr(cwd, '/');
      if (slash == nullptr || slash == cwd)
        cwd[1] = '\0';
      else
        *slash = '\0';
    }
    candidate = cwd;
    // The root directory already ends in '/'; a second one would make "//man".
    if (candidate.empty() || candidate.back() != '/') candidate += '/';
    candidate += rest;
    if (*lang != '\0') {
      candidate += '/';
      candidate += lang;
    }
  }
  if (listed(candidate)) return;
  if (candidate.find("/../") != std::string::npos) return;
  if (is_directory(candidate.c_str()) != 1) return;
  if (settings::debug) gripe(kMsgAddingToManpath, candidate.c_str());
  append_entry(candidate.c_str());
}

// Enters dir/lang and the shorter locale names derived from lang (de_DE.UTF-8 gives de_DE and
// de); with lang absent, dir itself.
void add_to_mandirlist_x(char* dir, const char* lang) {
  if (lang == nullptr) {
    add_to_list(dir, nullptr);
    return;
  }
  add_to_list(dir, lang);
  size_t len = strlen(lang);
  if (len > 5 && lang[5] == '.') add_to_list(dir, std::string(lang, 5).c_str());
  if (len > 2) add_to_list(dir, std::string(lang, 2).c_str());
}

// Enters a man directory with its locale subdirectories, or with -m only its subdirectory of
// the other system's name.
void add_to_mandirlist(char* dir) {
  if (settings::alt_system) {
    add_to_list(dir, settings::alt_system_name);
    return;
  }
  static constexpr struct {
    const char* name;
    const char* separators;
  } kLocaleVariables[] = {{"LC_ALL", kLocaleSeparators},
                          {"LC_MESSAGES", kLocaleSeparators},
                          {"LANG", kLocaleSeparators},
                          {"LANGUAGE", kLanguageSeparators}};
  for (const auto& var : kLocaleVariables) {
    char* value = getenv(var.name);
    if (value != nullptr)
      split(value, var.separators, [dir](char* lang) { add_to_mandirlist_x(dir, lang); });
  }
  add_to_mandirlist_x(dir, nullptr);
}

// Enters the man directory that belongs to the PATH directory `dir`: its MANPATH_MAP directory,
// else a man directory next to it.
void get_manpath_from_pathdir(char* dir) {
  if (settings::debug) gripe(kMsgPathDirectory, dir);
  if (*dir != '\0') {
    for (dirs* d = settings::cfdirlist.nxt; d != nullptr; d = d->nxt) {
      if (strcmp(d->bindir, dir) == 0) {
        if (settings::debug) gripe(kMsgInConfigFile);
        add_to_mandirlist(d->mandir);
        return;
      }
    }
  }
  if (settings::noautopath) return;
  if (settings::debug) gripe(kMsgNotInConfigFile);

  std::string d = dir;
  std::string parent;
  size_t slash = d.rfind('/');
  if (slash == std::string::npos)
    parent = d + "/..";
  else
    parent = d.substr(0, slash);
  std::string found;
  for (const std::string& c : {d + "/man", d + "/MAN", parent + "/man"}) {
    if (is_directory(c.c_str()) == 1) {
      found = c;
      break;
    }
  }
  if (found.empty() && (is_directory((parent + "/man1").c_str()) == 1 ||
                        is_directory((parent + "/man8").c_str()) == 1))
    found = parent;
  if (found.empty()) {
    if (settings::debug) gripe(kMsgNoManDirNearby);
    return;
  }
  if (settings::debug) gripe(kMsgManDirNearby);
  add_to_mandirlist(found.data());
}

// Enters one element of the man path; an empty one stands for the PATH-derived directories and
// the mandatory directories of the configuration.
void to_mandirlist(char* s) {
  if (*s != '\0') {
    add_to_mandirlist(s);
    return;
  }
  // The commands man runs get PATH as it was: the directories come from a converted copy.
  if (const char* path = getenv("PATH")) {
    std::string copy = path;
    split(copy.data(), kPathSeparators, get_manpath_from_pathdir);
  }
  if (settings::debug) gripe(kMsgAddingMandatoryDirs);
  for (dirs* d = settings::cfdirlist.nxt; d != nullptr; d = d->nxt)
    if (d->mandatory) add_to_mandirlist(d->mandir);
}

}  // namespace

void init_manpath() {
  if (done) return;
  char empty[] = "";
  char* manpath = settings::opt_manpath;
  if (manpath == nullptr) manpath = getenv("MANPATH");
  if (manpath == nullptr) manpath = empty;
  split(manpath, kManpathSeparators, to_mandirlist);
  done = 1;
}

void prmanpath() {
  for (int i = 0; i < mandirlistlth; i++) {
    if (i > 0) fputc(';', stdout);
    fputs(mandirlist[i], stdout);
  }
  fputc('\n', stdout);
}

void reset_manpath_for_tests() {
  for (int i = 0; i < mandirlistlth; i++) free(mandirlist[i]);
  free(mandirlist);
  mandirlist = nullptr;
  mandirlistlth = 0;
  mandirlistmax = 0;
  done = 0;
}
