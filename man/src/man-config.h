// The configuration file of man: the key table of outside commands and settings, the man
// directory records and the uncompressor list, each with compiled-in defaults.
#pragma once

#include <span>

// One key of the table. `path` is never null; a configuration line replaces it by a new copy.
struct config_key {
  const char* name;
  char* path;
};
inline constexpr int kConfigKeyCount = 25;
namespace settings {
// The key table, in a fixed order; it starts as the compiled-in values.
extern const std::span<config_key, kConfigKeyCount> paths;
}  // namespace settings

// Directory fields hold at most 258 characters and the NUL (longer words are cut).
inline constexpr int kDirFieldSize = 259;

// One MANPATH_MAP, MANPATH (per expanded name) or MANDATORY_MANPATH line.
struct dirs {
  dirs* nxt;
  char mandir[kDirFieldSize];
  char catdir[kDirFieldSize];  // empty when none was given
  char bindir[kDirFieldSize];  // the PATH directory of a MANPATH_MAP line, else empty
  int mandatory;               // 1 for MANPATH and MANDATORY_MANPATH, 0 for MANPATH_MAP
};
namespace settings {
// Head of the chain of records, in file order; only its `nxt` is used.
extern dirs cfdirlist;
}  // namespace settings

// One uncompressor line: the ending (with its dot) and the command that expands such a file.
struct xp {
  char* extension;
  char* expander;  // possibly empty
  xp* nxt;
};
namespace settings {
// Head of the chain of uncompressor lines, in file order; only its `nxt` is used.
extern xp uncompressors;

// "[no configuration file]" until a file is opened, then its path.
extern const char* configuration_file;
}  // namespace settings
inline constexpr int kDefaultConfigFileCount = 7;
// Tried in order when no -C file is given; slot 0 is this build's own location.
extern const char* const default_config_files[kDefaultConfigFileCount];

// Reads the -C file `cf`, or the first default file that opens; the defaults stay otherwise.
void read_config_file(const char* cf);
// The value of a key (never null); an unknown key writes message 21 and gives "".
const char* getval(const char* cmd);
// The command that expands `file` to its text, or null when it needs none.
const char* get_expander(const char* file);
// Appends one directory record made from the rest of a directory line.
void adddir(const char* bp, int mandatory);

// Tests only: every key back to its compiled-in value, the chains emptied (records released),
// the keyword flags cleared and configuration_file back to "[no configuration file]".
void reset_man_config_for_tests();
