// The formatting pipeline of a page: see roff-command.h.
#include "src/roff-command.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "src/gripes.h"
#include "src/man-config.h"
#include "src/page-file.h"
#include "src/settings.h"
#include "src/util-memory.h"
#include "src/util-pipeline.h"
#include "src/util.h"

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
  if (settings::do_troff) return nullptr;
  if (settings::preformat) return kLongPage;
  if (const char* manpl = getenv("MANPL")) return manpl;
  if (isatty(0) && isatty(1)) return kLongPage;
  return "11i";
}

bool is_japanese_page(const char* file) {
  if (!settings::is_japanese || settings::language == nullptr) return false;
  if (strstr(file, "/jman/") != nullptr) return true;
  char dir[kLanguageDirSize];
  snprintf(dir, sizeof dir, "/%s/", settings::language);
  if (strstr(file, dir) != nullptr) return true;
  if (strlen(settings::language) > 2) {
    snprintf(dir, sizeof dir, "/%.2s/", settings::language);
    if (strstr(file, dir) != nullptr) return true;
  }
  return false;
}

// Reads the first line of the page open on `fd` (a line of at most size - 1 bytes, its line end
// included, as fgets reads it) into `line`, from the start of the file, whatever the offset. A
// page that ends before any text has an empty first line; only a read error fails (with the
// system error and message 31).
bool first_line_of(int fd, const char* file, char* line, int size) {
  size_t have = 0;
  const size_t room = static_cast<size_t>(size) - 1;
  while (have < room) {
    const ssize_t got = pread(fd, line + have, room - have, static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      line[0] = '\0';
      perror("fgets");
      gripe(kMsgCannotReadPage, file);
      return false;
    }
    if (got == 0) break;
    const void* end = memchr(line + have, '\n', static_cast<size_t>(got));
    have += static_cast<size_t>(got);
    if (end != nullptr) {
      have = static_cast<size_t>(static_cast<const char*>(end) - line) + 1;
      break;
    }
  }
  line[have] = '\0';
  return true;
}

// Reads the first line of the page `file`, open on `fd`, into `line`: through its expander `x`
// when that is not empty, which gets the descriptor, rewound, as its standard input, so that
// nothing that now stands at the page's name is read. On failure writes the system error where
// a call set one, and message 29 or 31, and returns false.
bool read_first_line(const char* x, int fd, const char* file, char* line, int size) {
  if (x == nullptr || *x == '\0') return first_line_of(fd, file, line, size);
  FILE* in = lseek(fd, 0, SEEK_SET) == 0 ? my_popen_from(x, fd) : nullptr;
  if (in == nullptr) {
    perror("popen");
    gripe(kMsgExpandFailed, x);
    return false;
  }
  const char* got = fgets(line, size, in);
  const bool failed = ferror(in) != 0;
  my_pclose(in);
  if (got == nullptr) {
    // An expander that gave nothing is a page that cannot be read; the end of its output sets
    // no system error.
    if (failed) perror("fgets");
    gripe(kMsgCannotReadPage, file);
    return false;
  }
  return true;
}

// Opens the page `file` once (open_page): false after the system error (none for what is no
// regular file) and message 30.
bool open_page_or_gripe(const char* file, opened_page& page) {
  page = open_page(file);
  if (page.opened()) return true;
  if (!page.present || page.regular) perror("fopen");
  gripe(kMsgCannotOpenPage, file);
  return false;
}

}  // namespace

namespace {

// The line lengths that need no ".ll" request; only pages formatted for these are kept as cat
// pages on a terminal.
constexpr int kShortestPlainLine = 66;
constexpr int kLongestPlainLine = 80;

}  // namespace

int setll() {
  if (settings::do_troff ||
      (settings::line_length >= kShortestPlainLine && settings::line_length <= kLongestPlainLine))
    return 0;
  // In 64 bits: nine tenths of any int fits into an int, nine times it may not.
  return static_cast<int>(static_cast<long long>(settings::line_length) * 9 / 10);
}

const char* cat_command() {
  const char* command = getval("CAT");
  return *command != '\0' ? command : "cat";
}

char* eos(char* s) {
  while (*s != '\0') ++s;
  return s;
}

void add_directive(const char* d, const char* file, char* buf, int buflen) {
  const char* value = getval(d);
  if (*value == '\0') return;
  const size_t room = static_cast<size_t>(buflen);
  // A refused pipeline stays exactly the refusal marker, and a refused stage refuses it.
  if (is_refused_command(buf)) return;
  if (is_refused_command(value)) {
    if (kRefusalMarkerLength < room) strcpy(buf, kRefusalMarker);
    return;
  }
  if (*buf == '\0' && *file == '\0') {
    // A first stage that reads the page as its standard input.
    if (strlen(value) < room) strcpy(buf, value);
  } else if (*buf == '\0') {
    if (strlen(value) + strlen(file) + 2 > room) return;
    // The file stands unquoted here, so it passes the same check as every other path; a refused
    // one gives the refusal marker, which may be longer than the stage would have been.
    const owned_text stage(my_xsprintf("%s %S", value, file));
    if (strlen(stage.get()) < room) strcpy(buf, stage.get());
  } else if (strlen(buf) + strlen(value) + 4 <= room) {
    strcat(buf, " | ");
    strcat(buf, value);
  }
}

namespace {

// The preprocessors a directive names, by letter: the message traced and the key of the stage.
// Null for 'e' (equations), whose key depends on the output and the page's language.
struct roff_preprocessor {
  char letter;
  message_id found;
  const char* key;
};
constexpr roff_preprocessor kRoffPreprocessors[] = {
    {'e', kMsgFoundEqn, nullptr}, {'g', kMsgFoundGrap, "GRAP"},     {'p', kMsgFoundPic, "PIC"},
    {'t', kMsgFoundTbl, "TBL"},   {'v', kMsgFoundVgrind, "VGRIND"}, {'r', kMsgFoundRefer, "REFER"},
};

}  // namespace

namespace {

// parse_roff_directive for the page `file`, whose first stage names `named` ("": the stage reads
// the page as its standard input).
int parse_directive(const char* cp, const char* file, const char* named, char* buf, int buflen) {
  const bool japanese = is_japanese_page(file);
  bool tbl = false;
  for (; *cp != '\0' && *cp != ' ' && *cp != '\t' && *cp != '\n'; ++cp) {
    const roff_preprocessor* found = nullptr;
    for (const roff_preprocessor& p : kRoffPreprocessors) {
      if (p.letter == *cp) found = &p;
    }
    if (found == nullptr) return -1;
    if (settings::debug) gripe(found->found);
    const char* key = found->key;
    if (key == nullptr) key = settings::do_troff ? "EQN" : japanese ? "JNEQN" : "NEQN";
    add_directive(key, named, buf, buflen);
    if (found->letter == 't') tbl = true;
  }
  if (*buf == '\0') return 1;
  add_directive(settings::do_troff ? "TROFF" : japanese ? "JNROFF" : "NROFF", "", buf, buflen);
  if (tbl && !settings::do_troff && *getval("COL") != '\0') add_directive("COL", "", buf, buflen);
  return 0;
}

// The formatting pipeline of the page `file`, whose first stage names `named` ("": it reads the
// page as its standard input); `first_line` puts the page's first line into its buffer when the
// pipeline needs it, or says (false) that the page cannot be read.
char* roff_command(const char* file, const char* named,
                   const std::function<bool(char*, int)>& first_line) {
  char buf[kPipelineBufferSize];   // a pipeline of at most 8191 characters
  char line[kPipelineBufferSize];  // a first line of at most 8191 characters

  const int ll = setll();
  if (ll != 0 && settings::debug) gripe(kMsgNonstandardLineLength);
  const char* x = get_expander(file);
  const char* pl = page_length();
  const bool framed = ll != 0 || pl != nullptr;

  std::string head;
  std::string tail;
  if (framed) {
    head = "(";
    if (ll != 0) {
      char requests[64];
      snprintf(requests, sizeof requests, "echo \".ll %d.%di\"; echo \".nr LL %d.%di\"; ", ll / 10,
               ll % 10, ll / 10, ll % 10);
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

  owned_text start;
  const char* reader = x != nullptr && *x != '\0' ? x : framed ? cat_command() : nullptr;
  if (reader != nullptr && *named == '\0') {
    start.reset(my_xsprintf("%s%s%s", head.c_str(), reader, tail.c_str()));
  } else if (reader != nullptr) {
    start.reset(my_xsprintf("%s%s '%S'%s", head.c_str(), reader, named, tail.c_str()));
  } else {
    start.reset(my_strdup(""));
  }
  if (strlen(start.get()) >= sizeof buf) exit(1);
  strcpy(buf, start.get());
  if (pl != nullptr && unsafe_in_double_quotes(pl)) strcpy(buf, kRefusalMarker);

  // With -t and no stage that reads the page, the formatter reads it itself.
  auto finish = [&]() {
    if (settings::do_troff && buf[0] == '\0') add_directive("TROFF", named, buf, sizeof buf);
    return my_strdup(buf);
  };

  if (settings::roff_directive != nullptr) {
    if (settings::debug) gripe(kMsgDirectiveFromCommandLine);
    const int r = parse_directive(settings::roff_directive, file, named, buf, sizeof buf);
    if (r == 0) return finish();
    if (r < 0) gripe(kMsgRoffFromCommandLineError);
  }

  if (!first_line(line, sizeof line)) return nullptr;
  if (strncmp(line, kDirectiveMarker, sizeof kDirectiveMarker - 1) == 0) {
    if (settings::debug) gripe(kMsgDirectiveFromFile, file);
    const int r = parse_directive(line + sizeof kDirectiveMarker - 1, file, named, buf, sizeof buf);
    if (r == 0) return finish();
    if (r < 0) gripe(kMsgRoffFromFileError, file);
  }

  if (const char* seq = getenv("MANROFFSEQ")) {
    if (settings::debug) gripe(kMsgDirectiveFromEnvironment);
    const int r = parse_directive(seq, file, named, buf, sizeof buf);
    if (r == 0) return finish();
    if (r < 0) gripe(kMsgRoffFromEnvironmentError);
  }

  if (settings::debug) gripe(kMsgDefaultPreprocessors);
  parse_directive("t", file, named, buf, sizeof buf);
  return finish();
}

}  // namespace

int parse_roff_directive(const char* cp, const char* file, char* buf, int buflen) {
  return parse_directive(cp, file, file, buf, buflen);
}

char* make_roff_command(const char* /*path*/, const char* file) {
  const char* x = get_expander(file);
  return roff_command(file, file, [&](char* line, int size) {
    opened_page page;
    return open_page_or_gripe(file, page) && read_first_line(x, page.fd.get(), file, line, size);
  });
}

char* make_roff_command_from(const page_text& page) {
  const char* file = page.name.c_str();
  return roff_command(file, "", [&](char* line, int size) {
    snprintf(line, static_cast<size_t>(size), "%s", page.first_line.c_str());
    return true;
  });
}

bool open_page_text(const char* name0, page_text& text) {
  char line[kPipelineBufferSize];  // a first line of at most 8191 characters

  // The name followed fits the 8192-byte .so path buffer: at most 8191 characters.
  const size_t limit = kPipelineBufferSize - 1;
  std::string ultname = name0;
  bool expanded = false;

  for (int links = 0;; ++links) {
    opened_page page = open_page(ultname.c_str());
    const char* x = get_expander(ultname.c_str());
    if (x != nullptr && *x != '\0') {
      expanded = true;
    } else if (!page.opened() && (!page.present || page.regular)) {
      // The included page may exist only in compressed form: try the ending of the page the
      // chain began with, or .gz when nothing was expanded yet.
      const char* ending = nullptr;
      if (expanded) {
        ending = strrchr(name0, '.');
      } else if (get_expander(".gz") != nullptr) {
        ending = ".gz";
      }
      if (ending != nullptr && ultname.size() + strlen(ending) <= limit) {
        ultname += ending;
        page = open_page(ultname.c_str());
        x = get_expander(ultname.c_str());
      }
    }
    if (!page.opened()) {
      if (!page.present || page.regular) perror("fopen");
      gripe(kMsgCannotOpenPage, ultname.c_str());
      return false;
    }
    if (!read_first_line(x, page.fd.get(), ultname.c_str(), line, sizeof line)) return false;

    if (strncmp(line, ".so", 3) != 0) {
      text.name = ultname;
      text.fd = std::move(page.fd);
      text.first_line = line;
      return true;
    }
    if (links == kMaxSoLinks) return false;

    const char* target = line + 3;
    while (*target == ' ' || *target == '\t') ++target;
    const size_t target_length = strcspn(target, " \t\n");

    const size_t slash = ultname.rfind('/');
    if (slash == std::string::npos) return false;
    std::string dir = ultname.substr(0, slash);
    if (dir.size() >= 2 && dir.compare(dir.size() - 2, 2, "/.") == 0) dir.resize(dir.size() - 2);
    if (dir.size() + target_length + 1 > kMaxSoPath) return false;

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
    ultname = std::move(next);
  }
}

char* ultimate_source(char* name0) {
  if (strlen(name0) > kPipelineBufferSize - 1) return my_strdup(name0);
  page_text text;
  return open_page_text(name0, text) ? my_strdup(text.name.c_str()) : nullptr;
}
