#include "src/man-config.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "src/glob.h"
#include "src/gripes.h"
#include "src/man.h"
#include "src/util.h"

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

// A compiled-in value; the table never writes through it.
constexpr char* builtin(const char* s) {
  return const_cast<char*>(s);
}

// The compiled-in values, in table order; a value equal to its default is not ours to free.
constexpr char* kDefaults[kConfigKeyCount] = {
    builtin(""),
    builtin(FORMATTER_DIR "apropos"),
    builtin(FORMATTER_DIR "whatis"),
    builtin(FORMATTER_DIR "groff -Tps -mandoc"),
    builtin(FORMATTER_DIR "nroff -Tlatin1 -mandoc -c"),
    builtin(FORMATTER_DIR "groff -Tnippon -mandocj"),
    builtin(FORMATTER_DIR "eqn -Tps"),
    builtin(FORMATTER_DIR "neqn -Tlatin1"),
    builtin(FORMATTER_DIR "neqn -Tlatin1"),
    builtin(FORMATTER_DIR "tbl"),
    builtin(""),
    builtin(FORMATTER_DIR "refer"),
    builtin(FORMATTER_DIR "pic"),
    builtin(""),
    builtin(""),
    builtin(RUNTIME_DIR "less -is"),
    builtin(RUNTIME_DIR "less -is"),
    builtin(RUNTIME_DIR "cat"),
    builtin(RUNTIME_DIR "cmp -s"),
    builtin(RUNTIME_DIR "cat"),
    builtin(RUNTIME_DIR "bzip2 -c"),
    builtin(".bz2"),
    builtin(RUNTIME_DIR "bzip2 -c -d"),
    builtin("1:1p:8:2:3:3p:4:5:6:7:9:0p:tcl:n:l:p:o"),
    builtin(""),
};

// Whether the key's value is a command that man runs, in table order.
constexpr bool kRunsAProgram[kConfigKeyCount] = {
    false,                                                         // MANBIN
    true,  true,  true, true, true, true, true, true, true, true,  // APROPOS ... COL
    true,  true,  true, true,                                      // REFER ... GRAP
    true,  true,  true, true, true, true,                          // PAGER ... COMPRESS
    false, true,                                                   // COMPRESS_EXT, DECOMPRESS
    false, false,                                                  // MANSECT, MANDEFOPTIONS
};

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

void set_value(struct paths& key, const char* value) {
  const int index = static_cast<int>(&key - paths);
  if (key.path != kDefaults[index]) free(key.path);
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
  xp* tail = &uncompressors;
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

bool starts_with(const char* text, const char* keyword) {
  return strncmp(text, keyword, strlen(keyword)) == 0;
}

// Takes one configuration text (comment and trailing blanks already removed, not empty).
void take_line(char* text) {
  if (starts_with(text, "MANPATH_MAP")) {
    adddir(text + 11, 0);
  } else if (starts_with(text, "MANPATH")) {
    add_manpath(text + 7);
  } else if (starts_with(text, "MANDATORY_MANPATH")) {
    adddir(text + 17, 1);
  } else if (starts_with(text, "FHS")) {
    fhs = 1;
  } else if (starts_with(text, "FSSTND")) {
    fsstnd = 1;
  } else if (starts_with(text, "NOAUTOPATH")) {
    noautopath = 1;
  } else if (starts_with(text, "NOCACHE")) {
    nocache = 1;
  } else if (text[0] == '.') {
    add_uncompressor(text);
  } else {
    for (struct paths& key : paths) {
      const size_t n = strlen(key.name);
      if (strncmp(text, key.name, n) == 0 && (text[n] == '\0' || is_blank(text[n]))) {
        set_value(key, skip_blanks(text + n));
        return;
      }
    }
    gripe(20, text);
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
        gripe(25);
        gripe(1, path);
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

struct paths paths[kConfigKeyCount] = {
    {"MANBIN", kDefaults[0]},
    {"APROPOS", kDefaults[1]},
    {"WHATIS", kDefaults[2]},
    {"TROFF", kDefaults[3]},
    {"NROFF", kDefaults[4]},
    {"JNROFF", kDefaults[5]},
    {"EQN", kDefaults[6]},
    {"NEQN", kDefaults[7]},
    {"JNEQN", kDefaults[8]},
    {"TBL", kDefaults[9]},
    {"COL", kDefaults[10]},
    {"REFER", kDefaults[11]},
    {"PIC", kDefaults[12]},
    {"VGRIND", kDefaults[13]},
    {"GRAP", kDefaults[14]},
    {"PAGER", kDefaults[15]},
    {"BROWSER", kDefaults[16]},
    {"HTMLPAGER", kDefaults[17]},
    {"CMP", kDefaults[18]},
    {"CAT", kDefaults[19]},
    {"COMPRESS", kDefaults[20]},
    {"COMPRESS_EXT", kDefaults[21]},
    {"DECOMPRESS", kDefaults[22]},
    {"MANSECT", kDefaults[23]},
    {"MANDEFOPTIONS", kDefaults[24]},
};

dirs cfdirlist = {};
xp uncompressors = {};
const char* configuration_file = kNoConfigurationFile;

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
      gripe(2, cf);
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
      gripe(2, default_config_files[0]);
      return;
    }
  }
  if (debug) fprintf(stderr, "Reading config file %s\n", path);
  free(file_read);
  file_read = my_strdup(path);
  configuration_file = file_read;
  read_lines(f, file_read);
  fclose(f);
}

const char* getval(const char* cmd) {
  for (int i = 0; i < kConfigKeyCount; ++i) {
    if (strcmp(cmd, paths[i].name) == 0) {
      // A compiled-in command that is no absolute path (a drive path of the other platform)
      // would be looked up below the working directory or the tree: it is refused, never run.
      if (kRunsAProgram[i] && paths[i].path == kDefaults[i] && paths[i].path[0] != '\0' &&
          paths[i].path[0] != '/')
        return kRefusalMarker;
      return paths[i].path;
    }
  }
  gripe(21, cmd);
  return "";
}

const char* get_expander(const char* file) {
  const char* suffix;
  if (dohp != nullptr) {
    const char* slash = strrchr(file, '/');
    if (slash == nullptr) return nullptr;
    const size_t dir_length = static_cast<size_t>(slash - file);
    const size_t n = strlen(dohp);
    if (dir_length < n || strncmp(slash - n, dohp, n) != 0) return nullptr;
    suffix = dohp;
  } else {
    suffix = strrchr(file, '.');
    if (suffix == nullptr) return nullptr;
  }
  if (uncompressors.nxt == nullptr) {
    return strcmp(suffix, getval("COMPRESS_EXT")) == 0 ? getval("DECOMPRESS") : nullptr;
  }
  for (const xp* x = uncompressors.nxt; x != nullptr; x = x->nxt) {
    if (strcmp(x->extension, suffix) == 0) return x->expander;
  }
  return nullptr;
}

void adddir(const char* bp, int mandatory) {
  bp = skip_blanks(bp);
  if (*bp == '\0') gripe(3);

  dirs* record = static_cast<dirs*>(my_malloc(sizeof(dirs)));
  memset(record, 0, sizeof(dirs));
  record->mandatory = mandatory;
  dirs* tail = &cfdirlist;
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

  if (debug) {
    if (mandatory) {
      gripe(22, record->mandir);
    } else {
      gripe(23, record->bindir, record->mandir);
    }
    if (record->catdir[0] != '\0') gripe(24, record->catdir);
  }
}

void reset_config_for_tests() {
  for (int i = 0; i < kConfigKeyCount; ++i) {
    if (paths[i].path != kDefaults[i]) free(paths[i].path);
    paths[i].path = kDefaults[i];
  }
  while (dirs* d = cfdirlist.nxt) {
    cfdirlist.nxt = d->nxt;
    free(d);
  }
  while (xp* x = uncompressors.nxt) {
    uncompressors.nxt = x->nxt;
    free(x->extension);
    free(x->expander);
    free(x);
  }
  configuration_file = kNoConfigurationFile;
  free(file_read);
  file_read = nullptr;
  fhs = fsstnd = noautopath = nocache = 0;
}
