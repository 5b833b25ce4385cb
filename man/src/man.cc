#include "man.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "gripes.h"
#include "man-config.h"
#include "util.h"

// Settings of the run (see man.h).
char* language = nullptr;
int is_japanese = 0;
char* dohp = nullptr;
int do_irix = 0;
int do_win32 = 0;
char* progname = nullptr;
int line_length = 80;
int can_use_cache = 0;
char* tmp_section_list[kSectionSlots];
char** section_list = nullptr;
char* colon_sep_section_list = nullptr;

int findall = 0;
int nocats = 0;
int debug = 0;
int whatis = 0;
int preformat = 0;
int apropos = 0;
int global_apropos = 0;
int alt_system = 0;
char* alt_system_name = nullptr;
char* roff_directive = nullptr;
int do_troff = 0;
int print_where = 0;
int one_per_line = 0;
char* pager = nullptr;
char* browser = nullptr;
char* htmlpager = nullptr;
char* opt_manpath = nullptr;
int do_compress = 1;

int fhs = 0;
int fsstnd = 0;
int noautopath = 0;
int nocache = 0;

// Formatting pipeline.

namespace {

// Where a .so chain is given up: a page that includes itself, directly or through others,
// would otherwise be followed without end.
constexpr int kMaxSoLinks = 16;
// A .so target joined to its directory may not exceed this many characters.
constexpr size_t kMaxSoPath = 511;
// The page length value is cut to this many characters in the ".pl" request.
constexpr size_t kMaxPageLength = 128;
// The language part of a Japanese directory name is built in a buffer of this size, so at most
// 15 characters take part in the comparison.
constexpr size_t kLanguageDirSize = 16;
// The page length after which the page-end requests trim the blank lines of the last page.
constexpr char kLongPage[] = "1100i";
// The page-end requests: a comment line, then a page length of the current position plus 10
// units. Written with printf because the echo of several shells rewrites the backslashes.
constexpr char kPageEndRequests[] = "; printf '%s\\n' '.\\\"' '.pl \\n(nlu+10'";
// The marker that opens a page's first line naming its preprocessors.
constexpr char kDirectiveMarker[] = "'\\\" ";

bool is_refused(const char* command) {
  return strncmp(command, kRefusalMarker, kRefusalMarkerLength) == 0;
}

// The text stands inside double quotes in an echo command: anything the shell would expand
// there, or a control byte, keeps it out of every command.
bool unsafe_in_double_quotes(const char* s) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    if (*p == '"' || *p == '\\' || *p == '$' || *p == '`' || *p < 0x20 || *p == 0x7f) return true;
  }
  return false;
}

// The value of the ".pl" request, or null when none is given (with -t).
const char* page_length() {
  if (do_troff) return nullptr;
  if (preformat) return kLongPage;
  if (const char* manpl = getenv("MANPL")) return manpl;
  if (isatty(0) && isatty(1)) return kLongPage;
  return "11i";
}

bool is_japanese_page(const char* file) {
  if (!is_japanese || language == nullptr) return false;
  if (strstr(file, "/jman/") != nullptr) return true;
  char dir[kLanguageDirSize];
  snprintf(dir, sizeof dir, "/%s/", language);
  if (strstr(file, dir) != nullptr) return true;
  if (strlen(language) > 2) {
    snprintf(dir, sizeof dir, "/%.2s/", language);
    if (strstr(file, dir) != nullptr) return true;
  }
  return false;
}

// Reads the first line of `file` (through its expander `x` when that is not empty) into `line`.
// On failure writes the system error and message 29, 30 or 31, and returns false.
bool read_first_line(const char* x, const char* file, char* line, int size) {
  char* got = nullptr;
  if (x != nullptr && *x != '\0') {
    char* command = my_xsprintf("%s %S", x, file);
    FILE* in = my_popen(command, "r");
    if (in == nullptr) {
      perror("popen");
      gripe(29, command);
      free(command);
      return false;
    }
    free(command);
    got = fgets(line, size, in);
    my_pclose(in);
  } else {
    FILE* in = fopen(file, "r");
    if (in == nullptr) {
      perror("fopen");
      gripe(30, file);
      return false;
    }
    got = fgets(line, size, in);
    fclose(in);
  }
  if (got == nullptr) {
    perror("fgets");
    gripe(31, file);
    return false;
  }
  return true;
}

}  // namespace

int setll() {
  if (do_troff || (line_length >= 66 && line_length <= 80)) return 0;
  // In 64 bits: nine tenths of any int fits into an int, nine times it may not.
  return static_cast<int>(static_cast<long long>(line_length) * 9 / 10);
}

char* eos(char* s) {
  while (*s != '\0') ++s;
  return s;
}

void add_directive(const char* d, const char* file, char* buf, int buflen) {
  const char* value = getval(d);
  if (*value == '\0') return;
  // A refused pipeline stays exactly the refusal marker.
  if (is_refused(buf)) return;
  const size_t room = static_cast<size_t>(buflen);
  if (*buf == '\0') {
    if (strlen(value) + strlen(file) + 2 > room) return;
    // The file stands unquoted here, so it passes the same check as every other path.
    char* stage = my_xsprintf("%s %S", value, file);
    strcpy(buf, stage);
    free(stage);
  } else if (strlen(buf) + strlen(value) + 4 <= room) {
    strcat(buf, " | ");
    strcat(buf, value);
  }
}

int parse_roff_directive(const char* cp, const char* file, char* buf, int buflen) {
  const bool japanese = is_japanese_page(file);
  bool tbl = false;
  for (; *cp != '\0' && *cp != ' ' && *cp != '\t' && *cp != '\n'; ++cp) {
    switch (*cp) {
      case 'e':
        if (debug) gripe(32);
        add_directive(do_troff ? "EQN" : japanese ? "JNEQN" : "NEQN", file, buf, buflen);
        break;
      case 'g':
        if (debug) gripe(33);
        add_directive("GRAP", file, buf, buflen);
        break;
      case 'p':
        if (debug) gripe(34);
        add_directive("PIC", file, buf, buflen);
        break;
      case 't':
        if (debug) gripe(35);
        add_directive("TBL", file, buf, buflen);
        tbl = true;
        break;
      case 'v':
        if (debug) gripe(36);
        add_directive("VGRIND", file, buf, buflen);
        break;
      case 'r':
        if (debug) gripe(37);
        add_directive("REFER", file, buf, buflen);
        break;
      default:
        return -1;
    }
  }
  if (*buf == '\0') return 1;
  add_directive(do_troff ? "TROFF" : japanese ? "JNROFF" : "NROFF", "", buf, buflen);
  if (tbl && !do_troff && *getval("COL") != '\0') add_directive("COL", "", buf, buflen);
  return 0;
}

char* make_roff_command(const char* /*path*/, const char* file) {
  static char buf[kPipelineBufferSize];
  char line[kPipelineBufferSize];  // a first line of at most 8191 characters

  const int ll = setll();
  if (ll != 0 && debug) gripe(78);
  const char* x = get_expander(file);
  const char* pl = page_length();
  const bool framed = ll != 0 || pl != nullptr;

  std::string head;
  std::string tail;
  if (framed) {
    head = "(";
    if (ll != 0) {
      char requests[64];
      snprintf(requests, sizeof requests, "echo \".ll %d.%di\"; echo \".nr LL %d.%di\"; ",
               ll / 10, ll % 10, ll / 10, ll % 10);
      head += requests;
    }
    if (pl != nullptr) {
      head += "echo \".pl ";
      head.append(pl, strnlen(pl, kMaxPageLength));
      head += "\"; ";
      if (strcmp(pl, kLongPage) == 0) tail = kPageEndRequests;
    }
    tail += ")";
  }

  char* start = nullptr;
  if (x != nullptr && *x != '\0') {
    start = my_xsprintf("%s%s '%S'%s", head.c_str(), x, file, tail.c_str());
  } else if (framed) {
    const char* cat = getval("CAT");
    start = my_xsprintf("%s%s '%S'%s", head.c_str(), *cat != '\0' ? cat : "cat", file,
                        tail.c_str());
  } else {
    start = my_strdup("");
  }
  if (strlen(start) >= sizeof buf) {
    free(start);
    exit(1);
  }
  strcpy(buf, start);
  free(start);
  if (pl != nullptr && unsafe_in_double_quotes(pl)) strcpy(buf, kRefusalMarker);

  // With -t and no stage that reads the page, the formatter reads it itself.
  auto finish = [&]() {
    if (do_troff && buf[0] == '\0') add_directive("TROFF", file, buf, sizeof buf);
    return buf;
  };

  if (roff_directive != nullptr) {
    if (debug) gripe(38);
    const int r = parse_roff_directive(roff_directive, file, buf, sizeof buf);
    if (r == 0) return finish();
    if (r < 0) gripe(19);
  }

  if (!read_first_line(x, file, line, sizeof line)) return nullptr;
  if (strncmp(line, kDirectiveMarker, sizeof kDirectiveMarker - 1) == 0) {
    if (debug) gripe(39, file);
    const int r = parse_roff_directive(line + sizeof kDirectiveMarker - 1, file, buf, sizeof buf);
    if (r == 0) return finish();
    if (r < 0) gripe(17, file);
  }

  if (const char* seq = getenv("MANROFFSEQ")) {
    if (debug) gripe(40);
    const int r = parse_roff_directive(seq, file, buf, sizeof buf);
    if (r == 0) return finish();
    if (r < 0) gripe(18);
  }

  if (debug) gripe(41);
  parse_roff_directive("t", file, buf, sizeof buf);
  return finish();
}

char* ultimate_source(char* name0) {
  static char ultname[kPipelineBufferSize];
  char line[kPipelineBufferSize];  // a first line of at most 8191 characters

  if (strlen(name0) >= sizeof ultname) return name0;
  strcpy(ultname, name0);
  bool expanded = false;

  for (int links = 0;; ++links) {
    const char* x = get_expander(ultname);
    if (x != nullptr && *x != '\0') {
      if (!read_first_line(x, ultname, line, sizeof line)) return nullptr;
      expanded = true;
    } else {
      FILE* in = fopen(ultname, "r");
      if (in == nullptr) {
        // The included page may exist only in compressed form: try the ending of the page the
        // chain began with, or .gz when nothing was expanded yet.
        const char* ending = nullptr;
        if (expanded) {
          ending = strrchr(name0, '.');
        } else if (get_expander(".gz") != nullptr) {
          ending = ".gz";
        }
        if (ending != nullptr && strlen(ultname) + strlen(ending) < sizeof ultname) {
          strcat(ultname, ending);
          in = fopen(ultname, "r");
        }
      }
      if (in == nullptr) {
        perror("fopen");
        gripe(30, ultname);
        return nullptr;
      }
      const char* got = fgets(line, sizeof line, in);
      fclose(in);
      if (got == nullptr) {
        perror("fgets");
        gripe(31, ultname);
        return nullptr;
      }
    }

    if (strncmp(line, ".so", 3) != 0) return my_strdup(ultname);
    if (links == kMaxSoLinks) return nullptr;

    const char* target = line + 3;
    while (*target == ' ' || *target == '\t') ++target;
    const size_t target_length = strcspn(target, " \t\n");

    char* slash = strrchr(ultname, '/');
    if (slash == nullptr) return nullptr;
    *slash = '\0';
    const size_t dir_length = strlen(ultname);
    if (dir_length >= 2 && strcmp(ultname + dir_length - 2, "/.") == 0) {
      ultname[dir_length - 2] = '\0';
    }
    std::string dir = ultname;
    if (dir.size() + target_length + 1 > kMaxSoPath) return nullptr;

    const std::string_view name(target, target_length);
    const size_t target_slash = name.rfind('/');
    const size_t dir_slash = dir.rfind('/');
    const size_t component = dir_slash == std::string::npos ? 0 : dir_slash + 1;
    std::string next;
    if (target_slash == std::string_view::npos) {
      next = dir + "/" + std::string(name);
    } else if (dir.compare(component, 3, "man") == 0) {
      next = dir.substr(0, component) + std::string(name);
    } else {
      next = dir + std::string(name.substr(target_slash));
    }
    strcpy(ultname, next.c_str());
  }
}

// The main flow is not written yet.
int man_main(int, char**) { return 1; }
