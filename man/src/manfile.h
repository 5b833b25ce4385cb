// Page lookup: the files that hold a page of a given name and section along the man directory
// list.
#pragma once

// Page types (also lookup flags), tried in the order HTML, source, cat, stray cat.
inline constexpr int MAN_PAGE = 1;
inline constexpr int CAT_PAGE = 2;
inline constexpr int STRAY_CAT = 4;
inline constexpr int HTML_PAGE = 8;
// Lookup flags.
inline constexpr int FIRST_SECTION_ONLY = 0x40;
inline constexpr int STD_FSSTND = 0x80;
inline constexpr int STD_FHS = 0x100;
inline constexpr int STD_HP = 0x200;
inline constexpr int STD_IRIX = 0x400;
inline constexpr int NAME_COLON_WILDCARD = 0x1000;
inline constexpr int kStandardFlags = 0x780;  // STD_FSSTND | STD_FHS | STD_HP | STD_IRIX

// One hit; the list and its strings belong to the caller.
struct manpage {
  manpage* next;
  char* filename;
  int type;  // one of the four page types
};

// The man-to-cat conversion used for CAT_PAGE (convert_to_cat in the program).
using to_cat_fn = char* (*)(const char* name0, const char* ext, int standards);

// The readable pages called `name` in `section` (or along `sectionlist` when section is null)
// over the directories `manpath`, in search order; null when none.
manpage* manfile(const char* name, const char* section, int flags, char** sectionlist,
                 char** manpath, to_cat_fn tocat);
// Releases a list of hits.
void manpage_release(manpage* list);
