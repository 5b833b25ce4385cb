// Page lookup: along the man directory list, the HTML, source, cat and stray cat pages of a name
// in a section, found by expanding one wildcard pattern per directory, type and extension.
#include "src/manfile.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/glob.h"
#include "src/gripes.h"
#include "src/settings.h"
#include "src/util-memory.h"
#include "src/util.h"

namespace {

// The standard flags of the current lookup and its man-to-cat conversion.
int standards = 0;
to_cat_fn to_cat_filename = nullptr;

// Lookup tracing starts at the second -d.
constexpr int kLookupTraceLevel = 2;

// The page types in the order they are tried in one directory.
constexpr int kTypeOrder[] = {HTML_PAGE, MAN_PAGE, CAT_PAGE, STRAY_CAT};

// The suffix that section directories may carry under STD_HP (MAN_HP_DIREXT set).
constexpr const char* kHpDirSuffix = ".Z";

bool tracing() {
  return settings::debug >= kLookupTraceLevel;
}

// Links `tail` behind the last record of `list`; gives the head.
manpage* append(manpage* list, manpage* tail) {
  if (list == nullptr) return tail;
  if (tail == nullptr) return list;
  manpage* p = list;
  while (p->next != nullptr) p = p->next;
  p->next = tail;
  return list;
}

// The page name as written into a pattern: a '[' that no later ']' closes would make the whole
// pattern unmatchable, so it is quoted to match itself.
std::string pattern_name(const char* name) {
  std::string out;
  for (const char* p = name; *p != '\0'; p++) {
    if (*p == '[' && strchr(p + 1, ']') == nullptr) out += '\\';
    out += *p;
  }
  return out;
}

// Drops from the list what is no regular file after following links (a fifo or a device named
// like a page would never end, a directory is no page), and for cat pages (`cat`) what another
// user than root or the run's own put into a cat directory, keeping the order.
void keep_page_files(char** list, bool cat) {
  char** kept = list;
  for (char** p = list; *p != nullptr; p++) {
    if (cat ? is_cat_page_file(*p) : is_regular_file(*p))
      *kept++ = *p;
    else
      free(*p);
  }
  *kept = nullptr;
}

// Builds and expands one pattern: a list (possibly empty), or glob_cannot_open when the directory
// cannot be opened or memory ran out in the expansion. A pattern is as long as its parts: no
// limit applies, and memory exhausted in building it ends the run with message 16.
char** glob_for_file_ext_glob(const char* dir, const char* sec, const char* name, const char* ext,
                              const char* hpx, int glob, int type) {
  if (tracing()) gripe(kMsgGlobExtTrace, dir, sec, name, ext, hpx, glob, type);
  const char* kind = type == HTML_PAGE ? "html" : type == STRAY_CAT ? "cat" : "man";
  const std::string pname = pattern_name(name);
  std::string pattern = std::string(dir) + "/" + kind + sec + hpx + "/" + pname + "." + ext +
                        (type == HTML_PAGE ? ".html" : "") + (glob ? "*" : "");

  if (type == CAT_PAGE) {
    const owned_text cat(to_cat_filename != nullptr
                             ? to_cat_filename(pattern.c_str(), nullptr, standards)
                             : nullptr);
    if (cat != nullptr) {
      pattern = cat.get();
    } else {
      pattern = std::string(dir) + "/cat" + sec + hpx + "/" + pname + "." + ext + (glob ? "*" : "");
    }
  }

  if (tracing()) gripe(kMsgGlobWillExpand, pattern.c_str());
  char** list = glob_filename(pattern.c_str());
  if (list == nullptr) return glob_cannot_open;
  if (list != glob_cannot_open) keep_page_files(list, type == CAT_PAGE || type == STRAY_CAT);
  return list;
}

// Puts the names whose rest after NAME.EXT is empty or begins with '.' (compressed forms of the
// page) before those with a longer extension, keeping the order within each group.
void prefer_plain_extension(char** list, const char* name, const char* ext) {
  std::string base = pattern_name(name) + "." + ext;
  std::string compressed = base + ".*";
  size_t n = 0;
  while (list[n] != nullptr) n++;
  std::vector<char*> ordered;
  ordered.reserve(n);
  for (int pass = 0; pass < 2; pass++) {
    for (size_t i = 0; i < n; i++) {
      const char* slash = strrchr(list[i], '/');
      const char* file = slash != nullptr ? slash + 1 : list[i];
      bool plain = glob_match(base.c_str(), file, 0) || glob_match(compressed.c_str(), file, 0);
      if (plain == (pass == 0)) ordered.push_back(list[i]);
    }
  }
  std::copy(ordered.begin(), ordered.end(), list);
}

// The candidates for one extension: the wildcard list, or the exact name alone when it exists.
// With STD_HP a missing manSEC.Z directory is retried as manSEC.
char** glob_for_file_ext(const char* dir, const char* sec, const char* name, const char* ext,
                         int type) {
  const char* hpx = (standards & STD_HP) ? kHpDirSuffix : "";
  char** list = glob_for_file_ext_glob(dir, sec, name, ext, hpx, 1, type);
  if (list == glob_cannot_open && *hpx != '\0') {
    hpx = "";
    list = glob_for_file_ext_glob(dir, sec, name, ext, hpx, 1, type);
  }
  if (list == glob_cannot_open || list[0] == nullptr) return list;

  char** exact = glob_for_file_ext_glob(dir, sec, name, ext, hpx, 0, type);
  if (exact != glob_cannot_open && exact[0] != nullptr) {
    glob_release(list);
    return exact;
  }
  glob_release(exact);
  if (*ext != '\0') prefer_plain_extension(list, name, ext);
  return list;
}

// The candidate files of one type in one section directory; an empty list when none.
char** glob_for_file(const char* dir, const char* sec, const char* name, int type) {
  if (tracing()) gripe(kMsgGlobForFileTrace, dir, sec, name, type);
  if (standards & STD_IRIX) return glob_for_file_ext(dir, sec, name, "", type);

  char** list = glob_for_file_ext(dir, sec, name, sec, type);
  if (list != glob_cannot_open && list[0] == nullptr &&
      isdigit(static_cast<unsigned char>(sec[0])) && sec[1] != '\0') {
    glob_release(list);
    const char digit[2] = {sec[0], '\0'};
    list = glob_for_file_ext(dir, sec, name, digit, type);
  }
  if (list != glob_cannot_open && list[0] == nullptr) {
    glob_release(list);
    list = glob_for_file_ext(dir, sec, name, "man", type);
  }
  if (list == glob_cannot_open) list = nullptr;

  if (tracing()) {
    if (list == nullptr || list[0] == nullptr) {
      gripe(kMsgGlobNoMatches);
    } else {
      for (char** p = list; *p != nullptr; p++) gripe(kMsgGlobReturns, *p);
    }
  }
  return list;
}

// The readable pages of the first type (HTML, source, cat, stray cat) that has any in `dir`.
manpage* manfile_from_sec_and_dir(const char* dir, const char* sec, const char* name, int flags) {
  if (tracing()) gripe(kMsgManfileTrace, dir, sec, name, flags);
  manpage* hits = nullptr;
  manpage** tail = &hits;
  for (int type : kTypeOrder) {
    if (!(flags & type)) continue;
    char** names = glob_for_file(dir, sec, name, type);
    if (names == nullptr) continue;
    for (char** p = names; *p != nullptr; p++) {
      if (access(*p, R_OK) != 0) continue;
      if (tracing()) gripe(kMsgManfileFound, *p);
      // Memory exhausted here ends the run (message 16): a hit is never dropped silently.
      manpage* rec = static_cast<manpage*>(my_malloc(sizeof(manpage)));
      *rec = {nullptr, my_strdup(*p), type};
      *tail = rec;
      tail = &rec->next;
    }
    glob_release(names);
    if (hits != nullptr) break;
  }
  return hits;
}

manpage* manfile_from_section(const char* name, const char* section, int flags, char** manpath) {
  manpage* hits = nullptr;
  for (char** dir = manpath; *dir != nullptr; dir++)
    hits = append(hits, manfile_from_sec_and_dir(*dir, section, name, flags));
  return hits;
}

manpage* lookup(const char* name, const char* section, int flags, char** sectionlist,
                char** manpath) {
  if (section != nullptr) return manfile_from_section(name, section, flags, manpath);
  manpage* hits = nullptr;
  if (sectionlist == nullptr) return nullptr;
  for (char** sec = sectionlist; *sec != nullptr; sec++) {
    hits = append(hits, manfile_from_section(name, *sec, flags, manpath));
    if (hits != nullptr && (flags & FIRST_SECTION_ONLY)) break;
  }
  return hits;
}

}  // namespace

manpage* manfile(const char* name, const char* section, int flags, char** sectionlist,
                 char** manpath, to_cat_fn tocat) {
  standards = flags & kStandardFlags;
  to_cat_filename = tocat;
  // An empty name would make patterns such as man1/.1* that list unrelated dot files.
  if (name == nullptr || *name == '\0' || manpath == nullptr) return nullptr;

  manpage* hits = lookup(name, section, flags, sectionlist, manpath);
  if (hits != nullptr || !(flags & NAME_COLON_WILDCARD) || strchr(name, ':') == nullptr)
    return hits;

  // Nothing under the name as typed: let every run of ':' stand for one character, so that a:b
  // finds a_b.
  std::string wild;
  for (const char* p = name; *p != '\0'; p++) {
    if (*p == ':') {
      if (p == name || p[-1] != ':') wild += '?';
    } else {
      wild += *p;
    }
  }
  return lookup(wild.c_str(), section, flags, sectionlist, manpath);
}

void manpage_release(manpage* list) {
  while (list != nullptr) {
    manpage* next = list->next;
    free(list->filename);
    free(list);
    list = next;
  }
}
