#include "src/man.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "getopt/getopt_long.h"
#include "src/different.h"
#include "src/glob.h"
#include "src/gripes.h"
#include "src/man-config.h"
#include "src/man-getopt.h"
#include "src/manfile.h"
#include "src/manpath.h"
#include "src/to_cat.h"
#include "src/util.h"
#include "src/win32/winposix.h"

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

// Reads the first line of an open page into `line`. A page that ends before any text has an
// empty first line; only a read error fails (with the system error and message 31).
bool first_line_of(FILE* in, const char* file, char* line, int size) {
  line[0] = '\0';
  if (fgets(line, size, in) != nullptr) return true;
  if (!ferror(in)) return true;
  perror("fgets");
  gripe(kMsgCannotReadPage, file);
  return false;
}

// Opens a page file that is no pipe: null after the system error (or, for what is no regular
// file, without one) and message 30.
FILE* open_page_or_gripe(const char* file) {
  bool not_regular = false;
  FILE* in = open_page_file(file, &not_regular);
  if (in == nullptr) {
    if (!not_regular) perror("fopen");
    gripe(kMsgCannotOpenPage, file);
  }
  return in;
}

// Reads the first line of `file` (through its expander `x` when that is not empty) into `line`.
// On failure writes the system error where a call set one, and message 29, 30 or 31, and
// returns false.
bool read_first_line(const char* x, const char* file, char* line, int size) {
  if (x != nullptr && *x != '\0') {
    // The expander would wait on a fifo, or read a device without end.
    struct stat st;
    if (stat(file, &st) == 0 && !S_ISREG(st.st_mode)) {
      gripe(kMsgCannotOpenPage, file);
      return false;
    }
    const owned_text command(my_xsprintf("%s %S", x, file));
    FILE* in = my_popen(command.get(), "r");
    if (in == nullptr) {
      perror("popen");
      gripe(kMsgExpandFailed, command.get());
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
  FILE* in = open_page_or_gripe(file);
  if (in == nullptr) return false;
  const bool read = first_line_of(in, file, line, size);
  fclose(in);
  return read;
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
  const size_t room = static_cast<size_t>(buflen);
  // A refused pipeline stays exactly the refusal marker, and a refused stage refuses it.
  if (is_refused_command(buf)) return;
  if (is_refused_command(value)) {
    if (kRefusalMarkerLength < room) strcpy(buf, kRefusalMarker);
    return;
  }
  if (*buf == '\0') {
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

int parse_roff_directive(const char* cp, const char* file, char* buf, int buflen) {
  const bool japanese = is_japanese_page(file);
  bool tbl = false;
  for (; *cp != '\0' && *cp != ' ' && *cp != '\t' && *cp != '\n'; ++cp) {
    const roff_preprocessor* found = nullptr;
    for (const roff_preprocessor& p : kRoffPreprocessors) {
      if (p.letter == *cp) found = &p;
    }
    if (found == nullptr) return -1;
    if (debug) gripe(found->found);
    const char* key = found->key;
    if (key == nullptr) key = do_troff ? "EQN" : japanese ? "JNEQN" : "NEQN";
    add_directive(key, file, buf, buflen);
    if (found->letter == 't') tbl = true;
  }
  if (*buf == '\0') return 1;
  add_directive(do_troff ? "TROFF" : japanese ? "JNROFF" : "NROFF", "", buf, buflen);
  if (tbl && !do_troff && *getval("COL") != '\0') add_directive("COL", "", buf, buflen);
  return 0;
}

char* make_roff_command(const char* /*path*/, const char* file) {
  char buf[kPipelineBufferSize];   // a pipeline of at most 8191 characters
  char line[kPipelineBufferSize];  // a first line of at most 8191 characters

  const int ll = setll();
  if (ll != 0 && debug) gripe(kMsgNonstandardLineLength);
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
  if (x != nullptr && *x != '\0') {
    start.reset(my_xsprintf("%s%s '%S'%s", head.c_str(), x, file, tail.c_str()));
  } else if (framed) {
    const char* cat = getval("CAT");
    start.reset(
        my_xsprintf("%s%s '%S'%s", head.c_str(), *cat != '\0' ? cat : "cat", file, tail.c_str()));
  } else {
    start.reset(my_strdup(""));
  }
  if (strlen(start.get()) >= sizeof buf) exit(1);
  strcpy(buf, start.get());
  if (pl != nullptr && unsafe_in_double_quotes(pl)) strcpy(buf, kRefusalMarker);

  // With -t and no stage that reads the page, the formatter reads it itself.
  auto finish = [&]() {
    if (do_troff && buf[0] == '\0') add_directive("TROFF", file, buf, sizeof buf);
    return my_strdup(buf);
  };

  if (roff_directive != nullptr) {
    if (debug) gripe(kMsgDirectiveFromCommandLine);
    const int r = parse_roff_directive(roff_directive, file, buf, sizeof buf);
    if (r == 0) return finish();
    if (r < 0) gripe(kMsgRoffFromCommandLineError);
  }

  if (!read_first_line(x, file, line, sizeof line)) return nullptr;
  if (strncmp(line, kDirectiveMarker, sizeof kDirectiveMarker - 1) == 0) {
    if (debug) gripe(kMsgDirectiveFromFile, file);
    const int r = parse_roff_directive(line + sizeof kDirectiveMarker - 1, file, buf, sizeof buf);
    if (r == 0) return finish();
    if (r < 0) gripe(kMsgRoffFromFileError, file);
  }

  if (const char* seq = getenv("MANROFFSEQ")) {
    if (debug) gripe(kMsgDirectiveFromEnvironment);
    const int r = parse_roff_directive(seq, file, buf, sizeof buf);
    if (r == 0) return finish();
    if (r < 0) gripe(kMsgRoffFromEnvironmentError);
  }

  if (debug) gripe(kMsgDefaultPreprocessors);
  parse_roff_directive("t", file, buf, sizeof buf);
  return finish();
}

char* ultimate_source(char* name0) {
  char line[kPipelineBufferSize];  // a first line of at most 8191 characters

  // The name followed fits the 8192-byte .so path buffer: at most 8191 characters.
  const size_t limit = kPipelineBufferSize - 1;
  if (strlen(name0) > limit) return name0;
  std::string ultname = name0;
  bool expanded = false;

  for (int links = 0;; ++links) {
    const char* x = get_expander(ultname.c_str());
    if (x != nullptr && *x != '\0') {
      if (!read_first_line(x, ultname.c_str(), line, sizeof line)) return nullptr;
      expanded = true;
    } else {
      bool not_regular = false;
      FILE* in = open_page_file(ultname.c_str(), &not_regular);
      if (in == nullptr && !not_regular) {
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
          in = open_page_file(ultname.c_str(), &not_regular);
        }
      }
      if (in == nullptr) {
        if (!not_regular) perror("fopen");
        gripe(kMsgCannotOpenPage, ultname.c_str());
        return nullptr;
      }
      const bool read = first_line_of(in, ultname.c_str(), line, sizeof line);
      fclose(in);
      if (!read) return nullptr;
    }

    if (strncmp(line, ".so", 3) != 0) return my_strdup(ultname.c_str());
    if (links == kMaxSoLinks) return nullptr;

    const char* target = line + 3;
    while (*target == ' ' || *target == '\t') ++target;
    const size_t target_length = strcspn(target, " \t\n");

    const size_t slash = ultname.rfind('/');
    if (slash == std::string::npos) return nullptr;
    std::string dir = ultname.substr(0, slash);
    if (dir.size() >= 2 && dir.compare(dir.size() - 2, 2, "/.") == 0) dir.resize(dir.size() - 2);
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
    ultname = std::move(next);
  }
}

// ---- Display of pages and cat pages -------------------------------------------------------

namespace {

// The cat page road sends the page the direct road: formatted straight into the pager.
constexpr int kDirectRoad = -1;
// Tries at a fresh name for the file a new cat page is written into.
constexpr int kTempNameTries = 100;

const char* cat_command() {
  const char* command = getval("CAT");
  return *command != '\0' ? command : "cat";
}

// A pager, browser or HTML pager left empty would make the shell run the page file itself.
const char* display_command(const char* command) {
  return command != nullptr && *command != '\0' ? command : cat_command();
}

int run_and_release(owned_text command, int silent) {
  return do_system_command(command.get(), silent);
}

// Runs a display pipeline (in `dir` when not null) and releases it.
pipeline_status run_pipeline(const char* dir, owned_text pipeline, int output) {
  return do_pipeline_command(dir, pipeline.get(), output, 0);
}

// What a display command's outcome makes of the page: a refused command shows nothing, so the
// page counts as not shown.
int outcome(const pipeline_status& status) {
  if (status.refused) return kNotShown;
  return status.succeeded() ? kShown : kDisplayFailed;
}

std::string directory_of(const char* path) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, slash - path);
}

// The cat page path of the page text file `source`; null when it does not map.
char* cat_page_of(const char* source) {
  const char* ext = do_compress ? getval("COMPRESS_EXT") : nullptr;
  int standards = 0;
  if (fhs) standards |= STD_FHS;
  if (fsstnd) standards |= STD_FSSTND;
  if (dohp != nullptr) standards |= STD_HP;
  return convert_to_cat(source, ext, standards);
}

// Whether the dry run would write the cat page: 0, or the errno of why not. Nothing is created,
// emptied or removed.
int dry_run_cannot_write(const char* cat) {
  if (access(cat, W_OK) == 0 || access(directory_of(cat).c_str(), W_OK | X_OK) == 0) return 0;
  return errno;
}

// A cat page that cannot be written sends the page the direct road; with -F, which writes cat
// pages only, it ends the page's handling as failed, and says so. `say` asks for message 44
// without -F too (with -d, where the reason is not a missing directory or a read-only system).
int cannot_write(const char* cat, bool say) {
  if (say || preformat) gripe(kMsgCannotWrite, cat);
  return preformat ? kDisplayFailed : kDirectRoad;
}

// The file a new cat page is written into, beside it in the cat directory, until it is renamed
// onto the cat page or removed; empty when none is being written.
std::string pending_cat_page;

// Runs when an interrupt, a hangup or a termination ends the run while a cat page is written.
void remove_pending_cat_page(void*) {
  if (!pending_cat_page.empty()) unlink(pending_cat_page.c_str());
}

// Creates a new empty file in the directory of `cat` under a hidden name of its own, never
// through a link and never one that exists; its name goes to `name`. The descriptor, or -1 with
// errno telling why.
int create_beside(const char* cat, std::string& name) {
  const char* slash = strrchr(cat, '/');
  const std::string dir = directory_of(cat);
  const std::string base = slash != nullptr ? slash + 1 : cat;
  static unsigned serial = 0;
  for (int i = 0; i < kTempNameTries; ++i) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char suffix[48];
    snprintf(suffix, sizeof suffix, ".%x.%lx.%x", static_cast<unsigned>(getpid()),
             static_cast<unsigned long>(now.tv_nsec), serial++);
    name = dir + "/." + base + suffix;
    const int fd =
        open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Whether a written cat page `file` holds any text; `cat` names the expander by its ending. A
// compressor turns even an empty stream into a few bytes: such a page is read through its
// expander.
bool cat_page_has_content(const char* cat, const char* file, const struct stat& st) {
  if (st.st_size == 0) return false;
  const char* expander = get_expander(cat);
  if (expander == nullptr || *expander == '\0') return true;
  FILE* stream = my_popen(owned_text(my_xsprintf("%s %S", expander, file)).get(), "r");
  if (stream == nullptr) return false;
  // Read to the end, so that the expander never meets a closed pipe.
  bool any = false;
  char buf[4096];
  while (fread(buf, 1, sizeof buf, stream) > 0) any = true;
  my_pclose(stream);
  return any;
}

// Removes the other forms of a cat page just written compressed: the uncompressed page, and the
// page under another compression ending that has an expander. Only names that are the cat page
// base itself plus at most one ending count, so another page's files always stay, even when the
// base holds wildcard characters.
void remove_other_forms(const char* cat) {
  const char* ext = getval("COMPRESS_EXT");
  const char* dot = strrchr(cat, '.');
  if (dot == nullptr || strcmp(dot, ext) != 0) return;
  const size_t base = dot - cat;
  const std::string pattern = std::string(cat, base) + "*";
  char** forms = glob_filename(pattern.c_str());
  if (forms == nullptr || forms == glob_cannot_open) return;
  for (char** form = forms; *form != nullptr; ++form) {
    if (strncmp(*form, cat, base) != 0) continue;
    const char* rest = *form + base;
    const bool plain = *rest == '\0';
    const bool other_ending = rest[0] == '.' && strpbrk(rest + 1, "./") == nullptr &&
                              strcmp(rest, ext) != 0 && get_expander(*form) != nullptr;
    if (plain || other_ending) remove_file(*form);
  }
  glob_release(forms);
}

// The command that writes a cat page: the formatting pipeline, through the compressor.
owned_text cat_page_pipeline(const char* roff) {
  return owned_text(do_compress ? my_xsprintf("%s | %s", roff, getval("COMPRESS"))
                                : my_xsprintf("%s", roff));
}

// Formats the page text file `source` into a new cat page `cat`. A reader of the cat page sees
// the old page or the whole new one: the page is written into a new file beside it, which is
// renamed onto it only once the command succeeded and left text, with mode 0444 and the source's
// modification time, so that a cat page not older than its source was made from it. kShown when
// the new cat page stands; kDisplayFailed when a stage of the formatting failed (or any stage,
// with -F); kNotShown with -F when the page cannot be read, the command was refused or left no
// text; else kDirectRoad (the compressor failed, or any of the above without -F) or what
// cannot_write gives.
int write_cat_page(const char* root, const char* source, const char* cat) {
  if (is_dry_run()) {
    if (const int why = dry_run_cannot_write(cat))
      return cannot_write(cat, why != ENOENT && why != EROFS);
    const owned_text roff(make_roff_command(root, source));
    if (roff == nullptr) return preformat ? kNotShown : kDirectRoad;
    gripe(kMsgFormattingPage);
    run_pipeline(root, cat_page_pipeline(roff.get()), -1);
    if (debug) gripe(kMsgChangedMode, cat, 0444);
    return kShown;
  }

  struct stat from;
  if (stat(source, &from) != 0) return kDirectRoad;
  begin_guarded_write(remove_pending_cat_page, nullptr);
  const int fd = create_beside(cat, pending_cat_page);
  if (fd < 0) {
    const int why = errno;
    pending_cat_page.clear();
    end_guarded_write();
    return cannot_write(cat, debug && why != ENOENT && why != EROFS);
  }

  int result = kShown;
  const owned_text roff(make_roff_command(root, source));
  if (roff == nullptr) {
    result = preformat ? kNotShown : kDirectRoad;
    hold_guarded_write();
  } else {
    gripe(kMsgFormattingPage);
    const pipeline_status status = run_pipeline(root, cat_page_pipeline(roff.get()), fd);
    // From here to the rename a SIGINT is ignored, a hangup or termination waits.
    hold_guarded_write();
    struct stat st;
    const bool written = status.succeeded() && fstat(fd, &st) == 0 &&
                         cat_page_has_content(cat, pending_cat_page.c_str(), st);
    if (written) {
      // Failures of the mode and the time leave a cat page that works: not reported.
      fchmod(fd, 0444);
      const struct timespec times[2] = {{0, UTIME_NOW}, from.st_mtim};
      futimens(fd, times);
      if (rename(pending_cat_page.c_str(), cat) == 0) {
        pending_cat_page.clear();
        if (debug) gripe(kMsgChangedMode, cat, 0444);
      } else {
        result = cannot_write(cat, debug);
      }
    } else if (status.refused || status.succeeded()) {
      result = preformat ? kNotShown : kDirectRoad;
    } else if (preformat || !(do_compress && status.failed_stage == status.stages - 1)) {
      // The page itself cannot be formatted: the direct road would only fail again.
      result = kDisplayFailed;
    } else {
      result = kDirectRoad;
    }
  }
  if (!pending_cat_page.empty()) unlink(pending_cat_page.c_str());
  pending_cat_page.clear();
  close(fd);
  end_guarded_write();
  return result;
}

// Shows a cat page; `compare` tells whether a page shown before with equal content hides it.
// `damaged` tells whether its expander failed (the page cannot be read as it stands).
int show_cat_page(const char* file, bool compare, bool* damaged) {
  *damaged = false;
  if (preformat) return kShown;
  if (access(file, R_OK) != 0) return kNotShown;
  if (compare && !different_cat_file(file)) return kNotShown;
  const char* expander = get_expander(file);
  const bool expanded = expander != nullptr && *expander != '\0';
  const bool terminal = isatty(STDOUT_FILENO);
  owned_text pipeline;
  if (expanded) {
    pipeline.reset(terminal ? my_xsprintf("%s %S | %s", expander, file, display_command(pager))
                            : my_xsprintf("%s %S", expander, file));
  } else {
    pipeline.reset(my_xsprintf("%s %S", terminal ? display_command(pager) : cat_command(), file));
  }
  const pipeline_status status = run_pipeline(nullptr, std::move(pipeline), -1);
  *damaged = expanded && status.failed_stage == 0;
  return outcome(status);
}

// The road through the cat page: kDirectRoad sends the page the direct road, else the result.
int show_through_cat_page(const char* root, char* source) {
  owned_text cat(cat_page_of(source));
  if (cat == nullptr) return kDirectRoad;
  if (debug) gripe(kMsgWillTryToWrite, cat.get());

  // Whatever stands at the cat page path that is no regular file (a link above all) is left
  // alone: neither read as a cat page nor written through.
  struct stat st;
  if (lstat(cat.get(), &st) == 0 && !S_ISREG(st.st_mode)) return cannot_write(cat.get(), debug);

  int status = (preformat || nocats) ? -2 : is_newer(source, cat.get());
  if (debug) gripe(kMsgIsNewerStatus, status);
  if (status == -1 || status == -3) {
    gripe(kMsgCannotStat, source);
    return kDirectRoad;
  }
  bool repair = false;
  if (status == 0 && access(cat.get(), R_OK) == 0) {
    if (print_where) {
      if (one_per_line)
        printf("%s\n%s\n", cat.get(), source);
      else
        printf("%s (<-- %s)\n", cat.get(), source);
      return kShown;
    }
    const int shown = show_cat_page(cat.get(), true, &repair);
    // Equal to a page shown before, it still counts as shown.
    if (!repair) return shown == kNotShown ? kShown : shown;
    // A cat page its expander cannot read counts as missing: it is made anew.
    status = -2;
  }
  if (print_where) {
    printf("%s\n", source);
    return kShown;
  }

  const int written = write_cat_page(root, source, cat.get());
  if (written != kShown) return written;
  if (status == -2 && do_compress && !is_dry_run()) remove_other_forms(cat.get());
  bool damaged = false;
  const int shown = show_cat_page(cat.get(), !repair, &damaged);
  return shown == kNotShown ? kShown : shown;
}

}  // namespace

int format_and_display(char* man_file) {
  if (access(man_file, R_OK) != 0) return kNotShown;
  owned_text root(mandir_of(man_file));
  if (root == nullptr) return kNotShown;
  char* source = ultimate_source(man_file);
  if (source == nullptr) return kNotShown;
  // An over-long name comes back as the argument itself.
  owned_text owned_source(source != man_file ? source : nullptr);

  if (do_troff) {
    owned_text roff(make_roff_command(root.get(), source));
    if (roff == nullptr) return kNotShown;
    return outcome(run_pipeline(root.get(), std::move(roff), -1));
  }
  if (can_use_cache) {
    const int shown = show_through_cat_page(root.get(), source);
    if (shown != kDirectRoad) return shown;
  } else if (preformat && nocache) {
    // No cat page may be written.
    owned_text cat(cat_page_of(source));
    return cat != nullptr ? cannot_write(cat.get(), true) : kDisplayFailed;
  } else if (is_newer(source, source) == -3) {
    // An empty source page is said so on every road, then formatted straight into the pager.
    gripe(kMsgCannotStat, source);
  }
  if (print_where) {
    printf("%s\n", source);
    return kShown;
  }
  // -F writes cat pages and shows nothing: a page without one is not formatted. (A page chosen
  // at the prompt of -K, which never uses cat pages, is shown.)
  if (preformat && can_use_cache) return kDisplayFailed;
  return display_man_file(root.get(), source);
}

int display_cat_file(const char* file) {
  bool damaged = false;
  return show_cat_page(file, true, &damaged);
}

int display_man_file(const char* path, const char* man_file) {
  if (!different_man_file(man_file)) return kNotShown;
  owned_text roff(make_roff_command(path, man_file));
  if (roff == nullptr) return kNotShown;
  if (!do_troff) roff.reset(my_xsprintf("%s | %s", roff.get(), display_command(pager)));
  return outcome(run_pipeline(path, std::move(roff), -1));
}

void remove_file(const char* file) {
  if (is_dry_run()) return;
  if (unlink(file) != 0) {
    if (debug) perror(file);
  } else if (debug) {
    gripe(kMsgUnlinked, file);
  }
}

// ---- Main flow ----------------------------------------------------------------------------

namespace {

// Names and paths given by path are kept within 8191 characters and the NUL.
constexpr int kPathBufferSize = 8192;

// The section in force for the names that follow it; reachable until exit.
char* current_section = nullptr;

// The positive leading number of a MANWIDTH or COLUMNS value, clamped to INT_MAX; 0 when unset
// or not positive.
int width_from(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr) return 0;
  errno = 0;
  const long long n = strtoll(value, nullptr, 10);
  if (n <= 0) return 0;
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

void build_section_list() {
  if (colon_sep_section_list == nullptr) {
    const char* from_environment = getenv("MANSECT");
    colon_sep_section_list =
        my_strdup(from_environment != nullptr ? from_environment : getval("MANSECT"));
  }
  int n = 0;
  char* piece = colon_sep_section_list;
  for (;;) {
    char* colon = strchr(piece, ':');
    if (colon != nullptr) *colon = '\0';
    tmp_section_list[n++] = my_strdup(piece);
    // The last slot is the terminating null: later pieces are dropped.
    if (colon == nullptr || n == kSectionSlots - 1) break;
    piece = colon + 1;
  }
  tmp_section_list[n] = nullptr;
  section_list = tmp_section_list;
}

bool is_section_candidate(const char* arg) {
  if (isdigit(static_cast<unsigned char>(arg[0])) && !isdigit(static_cast<unsigned char>(arg[1])) &&
      strlen(arg) <= 4)
    return true;
  for (char** s = section_list; *s != nullptr; ++s)
    if (strcmp(*s, arg) == 0) return true;
  return false;
}

// The first character of the answer line, 0 for an empty line or the end of the input.
int read_answer() {
  const int first = getchar();
  for (int c = first; c != EOF && c != '\n';) c = getchar();
  return first == EOF || first == '\n' ? 0 : first;
}

// -K: every page of the searched section directories that holds the word is offered (or
// printed with -w). 1 when every search that ran found the word.
int search_all_pages(const char* word, const char* section) {
  // A page chosen at the prompt is shown without cat pages.
  can_use_cache = 0;
  init_manpath();
  int combined = 0;
  for (char** dir = mandirlist; dir != nullptr && *dir != nullptr; ++dir) {
    if (debug) gripe(kMsgSearchingIn, *dir);
    const std::string pattern =
        std::string(*dir) + "/man" + (section != nullptr ? section : "*") + "/*";
    char** files = glob_filename(pattern.c_str());
    if (files == nullptr || files == glob_cannot_open) continue;
    for (char** file = files; *file != nullptr; ++file) {
      // Only regular files are pages: a fifo or a device would never end.
      if (!is_regular_file(*file)) continue;
      const char* expander = get_expander(*file);
      // -e: the word is the pattern even when it begins with '-'.
      owned_text command(expander != nullptr && *expander != '\0'
                             ? my_xsprintf("%s %S | grep %s '%Q'", expander, *file, "-q -e", word)
                             : my_xsprintf("grep %s '%Q' %S", "-q -e", word, *file));
      const int status = run_and_release(std::move(command), 1);
      combined |= status;
      if (status != 0) continue;
      if (print_where) {
        printf("%s\n", *file);
        continue;
      }
      printf("%s? [ynq] ", *file);
      fflush(stdout);
      const int answer = read_answer();
      if (answer != 0 && strchr("QqXx", answer) != nullptr) {
        glob_release(files);
        exit(0);
      }
      if (answer != 0 && strchr("YyJj", answer) != nullptr) format_and_display(*file);
    }
    glob_release(files);
  }
  return combined == 0;
}

// A page file given by path, formatted in the tree above its directory; no cat page.
int show_file_by_path(char* name) {
  // The open test never waits on a fifo; what is no regular file is refused when the page is
  // read.
  const int test = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (test < 0) {
    perror(name);
    return kNotShown;
  }
  close(test);

  // A full name is at most 8191 characters: a relative name goes below the working directory
  // only where the two fit together, and a name longer than that is refused.
  std::string full;
  char cwd[kPathBufferSize];
  const size_t length = strlen(name);
  if (!win32path_is_absolute(name) && getcwd(cwd, sizeof cwd) != nullptr &&
      strlen(cwd) + length + 3 <= kPathBufferSize - 1) {
    full = std::string(cwd) + "/" + name;
  } else if (length + 2 > kPathBufferSize - 1) {
    fprintf(stderr, "%s: name too long\n", name);
    return kNotShown;
  } else {
    full = name;
  }
  win32path_transform(full.data());
  const size_t slash = full.rfind('/');
  const size_t at = slash != std::string::npos ? slash : 0;
  const std::string root = at + 4 > kPathBufferSize - 1 ? "." : full.substr(0, at) + "/..";

  char* source = ultimate_source(full.data());
  if (source == nullptr) return kNotShown;
  // An over-long name comes back as the argument itself.
  const owned_text owned_source(source != full.data() ? source : nullptr);
  int shown = kShown;
  if (print_where)
    printf("%s\n", source);
  else
    shown = display_man_file(root.c_str(), source);
  return shown;
}

// One page shown from the lookup, as the display functions give it.
int show_hit(const manpage* hit) {
  if (hit->type == MAN_PAGE) return format_and_display(hit->filename);
  if (print_where) {
    printf("%s\n", hit->filename);
    return kShown;
  }
  if (hit->type != HTML_PAGE) return display_cat_file(hit->filename);
  // -F writes cat pages and shows nothing; an HTML page has none.
  if (preformat) return kShown;
  if (access(hit->filename, R_OK) != 0 || !different_cat_file(hit->filename)) return kNotShown;
  const char* shower = display_command(isatty(STDOUT_FILENO) ? browser : htmlpager);
  return outcome(
      run_pipeline(nullptr, owned_text(my_xsprintf("%s %S", shower, hit->filename)), -1));
}

int look_up_and_show(const char* name, const char* section) {
  fflush(stdout);
  init_manpath();
  if (nocache)
    can_use_cache = 0;
  else if (preformat || print_where)
    can_use_cache = 1;
  else
    can_use_cache = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && setll() == 0;

  int flags = 0;
  if (do_troff) {
    flags = MAN_PAGE;
  } else {
    // A cat page is the page only where its directory holds no source of the name, and then it
    // is shown whatever the terminal: only cat pages of sources follow the terminal rule.
    if (!nocache) flags |= CAT_PAGE;
    if (*getval("NROFF") != '\0') flags |= MAN_PAGE;
    if (fhs || fsstnd) flags |= STRAY_CAT;
    if (*getval("BROWSER") != '\0') flags |= HTML_PAGE;
  }
  if (!findall) flags |= FIRST_SECTION_ONLY;
  if (fsstnd)
    flags |= STD_FSSTND;
  else if (fhs)
    flags |= STD_FHS;
  if (dohp != nullptr) flags |= STD_HP;
  if (do_irix) flags |= STD_IRIX;
  if (do_win32) flags |= NAME_COLON_WILDCARD;

  manpage* hits = manfile(name, section, flags, section_list, mandirlist, convert_to_cat);
  // With -a a later hit equal to one shown before does not undo the earlier ones. A page whose
  // display failed ends the walk like one shown.
  bool shown = false;
  bool failed = false;
  for (const manpage* hit = hits; hit != nullptr; hit = hit->next) {
    const int result = show_hit(hit);
    if (result == kShown) shown = true;
    if (result == kDisplayFailed) failed = true;
    if ((shown || failed) && !findall) break;
  }
  manpage_release(hits);
  return shown ? kShown : failed ? kDisplayFailed : kNotShown;
}

// One name, on the first road that applies: 1 when it was handled.
int handle_name(char* name, const char* section) {
  if (global_apropos) return search_all_pages(name, section);
  if (apropos || whatis) {
    const char* program = getval(apropos ? "APROPOS" : "WHATIS");
    // A word that begins with '-' is still the word searched for, never an option.
    const char* format = name[0] == '-' ? "'%s' -- '%Q'" : "'%s' '%Q'";
    return run_and_release(owned_text(my_xsprintf(format, program, name)), 0) == 0;
  }
  const int shown =
      strchr(name, '/') != nullptr ? show_file_by_path(name) : look_up_and_show(name, section);
  // A page found whose display failed has been reported: it is not "no entry".
  if (shown == kNotShown) {
    if (section != nullptr)
      gripe(kMsgNoEntryInSection, name, section);
    else
      gripe(kMsgNoEntry, name);
  }
  return shown == kShown;
}

}  // namespace

int man_main(int argc, char** argv) {
  setlocale(LC_CTYPE, "");
  language = getenv("LANG");
  if (language == nullptr) language = getenv("LC_ALL");
  if (language == nullptr) language = getenv("LC_CTYPE");
  is_japanese = language != nullptr && strncmp(language, "ja", 2) == 0;
  dohp = getenv("MAN_HP_DIREXT");
  if (getenv("MAN_IRIX_CATNAMES") != nullptr) do_irix = 1;
  do_win32 = 1;
  progname = mkprogname(argc > 0 ? argv[0] : nullptr);
  // Output lost on the way (a full disk, a closed pipe) makes the run fail.
  atexit(close_stdout_at_exit);
  get_permissions();
  line_length = width_from("MANWIDTH");
  if (line_length == 0) line_length = width_from("COLUMNS");
  if (line_length == 0) line_length = 80;

  man_getopt(argc, argv);
  if (preformat) line_length = 80;

  if (strcmp(progname, "manpath") == 0) {
    init_manpath();
    prmanpath();
    return 0;
  }
  const int first = kit_getopt::optind;
  if (first >= argc) {
    if (print_where) {
      init_manpath();
      prmanpath();
      return 0;
    }
    gripe(kMsgWhichPage);
    return 1;
  }

  build_section_list();
  int status = 0;
  for (int i = first; i < argc; ++i) {
    char* arg = win32path_transform(argv[i]);
    if (i + 1 < argc && is_section_candidate(arg)) {
      free(current_section);
      current_section = my_strdup(arg);
      if (debug) gripe(kMsgSection, current_section);
      continue;
    }
    status = handle_name(arg, current_section);
  }
  return status ? 0 : 1;
}

void reset_man_for_tests() {
  language = nullptr;
  dohp = nullptr;
  progname = nullptr;
  is_japanese = do_irix = do_win32 = can_use_cache = 0;
  line_length = 80;
  for (char*& section : tmp_section_list) {
    free(section);
    section = nullptr;
  }
  section_list = nullptr;
  free(current_section);
  current_section = nullptr;
  pending_cat_page.clear();
}
