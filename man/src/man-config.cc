#include "src/man-config.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <utility>

#include "src/glob.h"
#include "src/gripes.h"
#include "src/settings.h"
#include "src/util-memory.h"
#include "src/util-pipeline.h"

// The two builds differ only in where their programs and their own configuration file lie.
#ifdef MAN_SECOND_BUILD
#define FORMATTER_DIR "d:/Sorquil/bin/"
#define RUNTIME_DIR "D:/jastel/1.0/bin/"
#define OWN_CONFIG_FILE "D:/jastel/1.0/etc/man.conf"
#else
#define FORMATTER_DIR "/sorquil/bin/"
#define RUNTIME_DIR "/bin/"
#define OWN_CONFIG_FILE "/etc/man.conf"
#endif

namespace {

// One key with its compiled-in value, and whether that value is a command man runs.
struct builtin_key {
  const char* name;
  const char* value;
  bool runs_a_program;
};
// The keys in table order. A value still equal (the same pointer) to its compiled-in one is not
// ours to free.
constexpr builtin_key kBuiltinKeys[kConfigKeyCount] = {
    {"MANBIN", "", false},
    {"APROPOS", FORMATTER_DIR "apropos", true},
    {"WHATIS", FORMATTER_DIR "whatis", true},
    {"TROFF", FORMATTER_DIR "groff -Tps -mandoc", true},
    {"NROFF", FORMATTER_DIR "nroff -Tlatin1 -mandoc -c", true},
    {"JNROFF", FORMATTER_DIR "groff -Tnippon -mandocj", true},
    {"EQN", FORMATTER_DIR "eqn -Tps", true},
    {"NEQN", FORMATTER_DIR "neqn -Tlatin1", true},
    {"JNEQN", FORMATTER_DIR "neqn -Tlatin1", true},
    {"TBL", FORMATTER_DIR "tbl", true},
    {"COL", "", true},
    {"REFER", FORMATTER_DIR "refer", true},
    {"PIC", FORMATTER_DIR "pic", true},
    {"VGRIND", "", true},
    {"GRAP", "", true},
    {"PAGER", RUNTIME_DIR "less -is", true},
    {"BROWSER", RUNTIME_DIR "less -is", true},
    {"HTMLPAGER", RUNTIME_DIR "cat", true},
    {"CMP", RUNTIME_DIR "cmp -s", true},
    {"CAT", RUNTIME_DIR "cat", true},
    {"COMPRESS", RUNTIME_DIR "bzip2 -c", true},
    {"COMPRESS_EXT", ".bz2", false},
    {"DECOMPRESS", RUNTIME_DIR "bzip2 -c -d", true},
    {"MANSECT", "1:1p:8:2:3:3p:4:5:6:7:9:0p:tcl:n:l:p:o", false},
    {"MANDEFOPTIONS", "", false},
};

// The key table starts as the compiled-in one; the table never writes through these values.
struct key_table {
  config_key keys[kConfigKeyCount];
};
template <size_t... I>
constexpr key_table builtin_table(std::index_sequence<I...>) {
  return {{{kBuiltinKeys[I].name, const_cast<char*>(kBuiltinKeys[I].value)}...}};
}
constinit key_table key_values = builtin_table(std::make_index_sequence<kConfigKeyCount>());

constexpr char kNoConfigurationFile[] = "[no configuration file]";
// The path of the file read, kept for configuration_file.
char* file_read = nullptr;

// A line is read into 4096 bytes: its first 4095 characters are what is examined.
constexpr size_t kLineLimit = 4095;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

char* skip_blanks(char* s) {
  while (is_blank(*s)) ++s;
  return s;
}
const char* skip_blanks(const char* s) {
  while (is_blank(*s)) ++s;
  return s;
}

// Reads one line without its newline (a carriage return before the line end is dropped). Keeps
// one character more than the limit, so that `line.size() > kLineLimit` tells a line too long;
// the reading of such a line stops there unless its examined part holds a '#' (the rest is then
// a comment, skipped to the line end), so that a file without line ends (a device) never keeps
// the run. False at the end of the file when no character was read.
bool read_line(FILE* f, std::string& line) {
  line.clear();
  size_t length = 0;
  bool comment = false;  // a '#' within the examined part
  int c;
  while ((c = getc(f)) != EOF && c != '\n') {
    // Two more than the limit: a carriage return may still be dropped.
    if (length < kLineLimit + 2) {
      line.push_back(static_cast<char>(c));
      if (c == '#' && length < kLineLimit) comment = true;
    } else if (!comment) {
      break;
    }
    ++length;
  }
  if (c == EOF && length == 0) return false;
  if (length == line.size() && !line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kLineLimit + 1) line.resize(kLineLimit + 1);
  return true;
}

// Copies at most one field's worth of a word.
void copy_word(char* field, const char* word, size_t length) {
  if (length > kDirFieldSize - 1) length = kDirFieldSize - 1;
  memcpy(field, word, length);
  field[length] = '\0';
}

void set_value(config_key& key, const char* value) {
  const int index = static_cast<int>(&key - settings::paths.data());
  if (key.path != kBuiltinKeys[index].value) free(key.path);
  key.path = my_strdup(value);
}

void add_uncompressor(char* text) {
  char* end = text;
  while (*end != '\0' && !is_blank(*end)) ++end;
  const std::string extension(text, end);
  xp* record = static_cast<xp*>(my_malloc(sizeof(xp)));
  record->extension = my_strdup(extension.c_str());
  record->expander = my_strdup(skip_blanks(end));
  record->nxt = nullptr;
  xp* tail = &settings::uncompressors;
  while (tail->nxt != nullptr) tail = tail->nxt;
  tail->nxt = record;
}

void add_manpath(char* rest) {
  rest = skip_blanks(rest);
  if (strpbrk(rest, "*?[") == nullptr) {
    adddir(rest, 1);
    return;
  }
  char** names = glob_filename(rest);
  if (names == nullptr || names == glob_cannot_open) {
    adddir(rest, 1);
    return;
  }
  for (char** name = names; *name != nullptr; ++name) adddir(*name, 1);
  glob_release(names);
}

// The text after `keyword` when `text` starts with it, else null.
char* after_keyword(char* text, std::string_view keyword) {
  return strncmp(text, keyword.data(), keyword.size()) == 0 ? text + keyword.size() : nullptr;
}

// Takes one configuration text (comment and trailing blanks already removed, not empty).
void take_line(char* text) {
  if (char* map = after_keyword(text, "MANPATH_MAP")) {
    adddir(map, 0);
  } else if (char* globbed = after_keyword(text, "MANPATH")) {
    add_manpath(globbed);
  } else if (char* mandatory = after_keyword(text, "MANDATORY_MANPATH")) {
    adddir(mandatory, 1);
  } else if (after_keyword(text, "FHS") != nullptr) {
    settings::fhs = 1;
  } else if (after_keyword(text, "FSSTND") != nullptr) {
    settings::fsstnd = 1;
  } else if (after_keyword(text, "NOAUTOPATH") != nullptr) {
    settings::noautopath = 1;
  } else if (after_keyword(text, "NOCACHE") != nullptr) {
    settings::nocache = 1;
  } else if (text[0] == '.') {
    add_uncompressor(text);
  } else {
    for (config_key& key : settings::paths) {
      const size_t n = strlen(key.name);
      if (strncmp(text, key.name, n) == 0 && (text[n] == '\0' || is_blank(text[n]))) {
        set_value(key, skip_blanks(text + n));
        return;
      }
    }
    gripe(kMsgUnrecognizedConfigLine, text);
  }
}

// Reads the open file line by line; a line too long ends the reading.
void read_lines(FILE* f, const char* path) {
  std::string line;
  while (read_line(f, line)) {
    if (line.size() > kLineLimit) {
      // Only a comment within the examined part saves a line that long; the rest of the line
      // is dropped with it.
      line.resize(kLineLimit);
      if (line.find('#') == std::string::npos) {
        gripe(kMsgConfigLineTooLong);
        gripe(kMsgUnparsableFile, path);
        return;
      }
    }
    char* text = skip_blanks(line.data());
    if (*text == '#' || *text == '\0') continue;
    char* end = strchr(text, '#');
    if (end == nullptr) end = text + strlen(text);
    while (end > text && is_blank(end[-1])) --end;
    if (end == text) continue;
    *end = '\0';
    take_line(text);
  }
}

}  // namespace

namespace settings {
constinit const std::span<config_key, kConfigKeyCount> paths = key_values.keys;

dirs cfdirlist = {};
xp uncompressors = {};
const char* configuration_file = kNoConfigurationFile;
}  // namespace settings

const char* const default_config_files[kDefaultConfigFileCount] = {
    OWN_CONFIG_FILE,
    "/etc/man.conf",
    "/etc/man.config",
    "/usr/lib/man.conf",
    "/usr/lib/man.config",
    "/usr/share/misc/man.conf",
    "/usr/share/misc/man.config",
};

void read_config_file(const char* cf) {
  FILE* f = nullptr;
  const char* path = cf;
  if (cf != nullptr) {
    f = fopen(cf, "r");
    if (f == nullptr) {
      perror(cf);
      gripe(kMsgCannotOpenConfig, cf);
      return;
    }
  } else {
    for (const char* candidate : default_config_files) {
      // A default that is no absolute path here (a drive path of the other platform) would be
      // looked up in the working directory, which must never decide what runs.
      if (candidate[0] != '/') continue;
      f = fopen(candidate, "r");
      if (f != nullptr) {
        path = candidate;
        break;
      }
    }
    if (f == nullptr) {
      gripe(kMsgCannotOpenConfig, default_config_files[0]);
      return;
    }
  }
  if (settings::debug) fprintf(stderr, "Reading config file %s\n", path);
  free(file_read);
  file_read = my_strdup(path);
  settings::configuration_file = file_read;
  read_lines(f, file_read);
  fclose(f);
}

const char* getval(const char* cmd) {
  for (int i = 0; i < kConfigKeyCount; ++i) {
    if (strcmp(cmd, settings::paths[i].name) == 0) {
      // A compiled-in command that is no absolute path (a drive path of the other platform)
      // would be looked up below the working directory or the tree: it is refused, never run.
      if (kBuiltinKeys[i].runs_a_program && settings::paths[i].path == kBuiltinKeys[i].value &&
          settings::paths[i].path[0] != '\0' && settings::paths[i].path[0] != '/')
        return kRefusalMarker;
      return settings::paths[i].path;
    }
  }
  gripe(kMsgConfigKeyNotFound, cmd);
  return "";
}

const char* get_expander(const char* file) {
  const char* suffix;
  if (settings::dohp != nullptr) {
    const char* slash = strrchr(file, '/');
    if (slash == nullptr) return nullptr;
    const size_t dir_length = static_cast<size_t>(slash - file);
    const size_t n = strlen(settings::dohp);
    if (dir_length < n || strncmp(slash - n, settings::dohp, n) != 0) return nullptr;
    suffix = settings::dohp;
  } else {
    suffix = strrchr(file, '.');
    if (suffix == nullptr) return nullptr;
  }
  if (settings::uncompressors.nxt == nullptr) {
    return strcmp(suffix, getval("COMPRESS_EXT")) == 0 ? getval("DECOMPRESS") : nullptr;
  }
  for (const xp* x = settings::uncompressors.nxt; x != nullptr; x = x->nxt) {
    if (strcmp(x->extension, suffix) == 0) return x->expander;
  }
  return nullptr;
}

void adddir(const char* bp, int mandatory) {
  bp = skip_blanks(bp);
  if (*bp == '\0') gripe(kMsgConfigParseError);

  dirs* record = static_cast<dirs*>(my_malloc(sizeof(dirs)));
  memset(record, 0, sizeof(dirs));
  record->mandatory = mandatory;
  dirs* tail = &settings::cfdirlist;
  while (tail->nxt != nullptr) tail = tail->nxt;
  tail->nxt = record;

  // MANPATH_MAP lines name the PATH directory first.
  char* fields[3] = {record->bindir, record->mandir, record->catdir};
  int field = mandatory ? 1 : 0;
  while (*bp != '\0' && field < 3) {
    const char* end = bp;
    while (*end != '\0' && !is_blank(*end)) ++end;
    copy_word(fields[field++], bp, static_cast<size_t>(end - bp));
    bp = skip_blanks(end);
  }

  if (settings::debug) {
    if (mandatory) {
      gripe(kMsgFoundManDir, record->mandir);
    } else {
      gripe(kMsgFoundManpathMap, record->bindir, record->mandir);
    }
    if (record->catdir[0] != '\0') gripe(kMsgCatDirIs, record->catdir);
  }
}

void reset_man_config_for_tests() {
  for (int i = 0; i < kConfigKeyCount; ++i) {
    if (settings::paths[i].path != kBuiltinKeys[i].value) free(settings::paths[i].path);
    settings::paths[i].path = const_cast<char*>(kBuiltinKeys[i].value);
  }
  while (dirs* d = settings::cfdirlist.nxt) {
    settings::cfdirlist.nxt = d->nxt;
    free(d);
  }
  while (xp* x = settings::uncompressors.nxt) {
    settings::uncompressors.nxt = x->nxt;
    free(x->extension);
    free(x->expander);
    free(x);
  }
  settings::configuration_file = kNoConfigurationFile;
  free(file_read);
  file_read = nullptr;
  settings::fhs = settings::fsstnd = settings::noautopath = settings::nocache = 0;
}
