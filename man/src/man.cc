#include "src/man.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "getopt/getopt_long.h"
#include "src/different.h"
#include "src/glob.h"
#include "src/gripes.h"
#include "src/man-config.h"
#include "src/man-getopt.h"
#include "src/manfile.h"
#include "src/manpath.h"
#include "src/settings.h"
#include "src/to_cat.h"
#include "src/util-memory.h"
#include "src/util-pipeline.h"
#include "src/util-signals.h"
#include "src/util.h"
#include "src/win32/winposix.h"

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
    if (settings::debug) gripe(found->found);
    const char* key = found->key;
    if (key == nullptr) key = settings::do_troff ? "EQN" : japanese ? "JNEQN" : "NEQN";
    add_directive(key, file, buf, buflen);
    if (found->letter == 't') tbl = true;
  }
  if (*buf == '\0') return 1;
  add_directive(settings::do_troff ? "TROFF" : japanese ? "JNROFF" : "NROFF", "", buf, buflen);
  if (tbl && !settings::do_troff && *getval("COL") != '\0') add_directive("COL", "", buf, buflen);
  return 0;
}

char* make_roff_command(const char* /*path*/, const char* file) {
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
    if (settings::do_troff && buf[0] == '\0') add_directive("TROFF", file, buf, sizeof buf);
    return my_strdup(buf);
  };

  if (settings::roff_directive != nullptr) {
    if (settings::debug) gripe(kMsgDirectiveFromCommandLine);
    const int r = parse_roff_directive(settings::roff_directive, file, buf, sizeof buf);
    if (r == 0) return finish();
    if (r < 0) gripe(kMsgRoffFromCommandLineError);
  }

  if (!read_first_line(x, file, line, sizeof line)) return nullptr;
  if (strncmp(line, kDirectiveMarker, sizeof kDirectiveMarker - 1) == 0) {
    if (settings::debug) gripe(kMsgDirectiveFromFile, file);
    const int r = parse_roff_directive(line + sizeof kDirectiveMarker - 1, file, buf, sizeof buf);
    if (r == 0) return finish();
    if (r < 0) gripe(kMsgRoffFromFileError, file);
  }

  if (const char* seq = getenv("MANROFFSEQ")) {
    if (settings::debug) gripe(kMsgDirectiveFromEnvironment);
    const int r = parse_roff_directive(seq, file, buf, sizeof buf);
    if (r == 0) return finish();
    if (r < 0) gripe(kMsgRoffFromEnvironmentError);
  }

  if (settings::debug) gripe(kMsgDefaultPreprocessors);
  parse_roff_directive("t", file, buf, sizeof buf);
  return finish();
}

char* ultimate_source(char* name0) {
  char line[kPipelineBufferSize];  // a first line of at most 8191 characters

  // The name followed fits the 8192-byte .so path buffer: at most 8191 characters.
  const size_t limit = kPipelineBufferSize - 1;
  if (strlen(name0) > limit) return my_strdup(name0);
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

// The mode of a cat page: read-only for everybody.
constexpr mode_t kCatPageMode = 0444;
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
display_end outcome(const pipeline_status& status) {
  if (status.refused) return display_end::not_shown;
  return status.succeeded() ? display_end::shown : display_end::failed;
}

std::string directory_of(const char* path) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, slash - path);
}

// The cat page path of the page text file `source`; null when it does not map.
char* cat_page_of(const char* source) {
  const char* ext = settings::do_compress ? getval("COMPRESS_EXT") : nullptr;
  int standards = 0;
  if (settings::fhs) standards |= STD_FHS;
  if (settings::fsstnd) standards |= STD_FSSTND;
  if (settings::dohp != nullptr) standards |= STD_HP;
  return convert_to_cat(source, ext, standards);
}

// A cat page that cannot be written sends the page the direct road; with -F, which writes cat
// pages only, it ends the page's handling as failed, and says so. `say` asks for message 44
// without -F too (with -d, where the reason is not a missing directory or a read-only system).
display_end cannot_write(const char* cat, bool say) {
  if (say || settings::preformat) gripe(kMsgCannotWrite, cat);
  return settings::preformat ? display_end::failed : display_end::direct_road;
}

// Whether a reason for not writing is worth message 44 with -d: a missing directory or a
// read-only file system is not.
bool worth_saying(int why) {
  return settings::debug && why != ENOENT && why != EROFS;
}

// A descriptor, closed at the end of its scope.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// What keeps a path from being trusted for a cat page.
enum class distrust {
  none,
  owner,     // a directory or link of another user than root and the run's user
  writable,  // a directory that its group or others may write, and not sticky
};

// Where a walk of a path ended, and whether the path is trusted.
struct walk_end {
  unique_fd dir;      // the last directory reached (opened as a path only)
  std::string name;   // the last component in it when that is no directory; empty otherwise
  struct stat st {};  // the status of what the path names, links followed
  distrust doubt = distrust::none;
  std::string doubted;  // the first directory or link that breaks the rule, as walked
};

// Links one walk follows at most, as many as the kernel follows in one path.
constexpr int kMaxWalkLinks = 40;

bool trusted_owner(const struct stat& st) {
  return st.st_uid == 0 || st.st_uid == geteuid();
}

distrust distrust_of_directory(const struct stat& st, bool passed) {
  if (!trusted_owner(st)) return distrust::owner;
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return passed && others_write && (st.st_mode & S_ISVTX) == 0 ? distrust::writable
                                                               : distrust::none;
}

// The components of `path`, in order, without empty ones and ".".
std::vector<std::string> components_of(std::string_view path) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= path.size();) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    at = slash + 1;
  }
  return parts;
}

// Walks `path` from '/' one component at a time (a relative path from the working directory's
// absolute name, so that the directories above it count as well): each component is opened
// without following it, and a link is followed only by reading it through a descriptor of the
// link itself, so no name is resolved that the walk has not looked at. Records in `end` the first
// directory or link that breaks the trust rule: every directory and link owned by root or the
// run's user, and every directory looked into (`last_too`: the one the path ends in as well)
// writable by nobody else unless it is sticky. False with errno when the path leads nowhere.
bool walk_path(const char* path, bool last_too, walk_end& end) {
  std::string full = path;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    full = std::string(cwd) + "/" + path;
  }
  // The directories from '/' to where the walk stands, and their names for the messages.
  std::vector<unique_fd> stack;
  std::vector<std::string> names;
  std::vector<struct stat> status;
  auto shown = [&](const std::string& name) {
    std::string text;
    for (const std::string& n : names) text += "/" + n;
    if (!name.empty()) text += "/" + name;
    return text.empty() ? std::string("/") : text;
  };
  auto doubt = [&](distrust why, const std::string& where) {
    if (end.doubt == distrust::none && why != distrust::none) {
      end.doubt = why;
      end.doubted = where;
    }
  };
  auto push = [&](unique_fd fd, const struct stat& st, const std::string& name) {
    stack.push_back(std::move(fd));
    status.push_back(st);
    if (!name.empty()) names.push_back(name);
    doubt(distrust_of_directory(st, false), shown(""));
  };
  struct stat st;
  unique_fd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0 || fstat(root.get(), &st) != 0) return false;
  push(std::move(root), st, "");

  std::vector<std::string> todo = components_of(full);
  std::reverse(todo.begin(), todo.end());  // taken from the back
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == "..") {
      if (stack.size() > 1) {
        stack.pop_back();
        status.pop_back();
        names.pop_back();
      }
      continue;
    }
    // Looking into a directory passes it.
    doubt(distrust_of_directory(status.back(), true), shown(""));
    unique_fd fd(openat(stack.back().get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      if (!trusted_owner(st)) doubt(distrust::owner, shown(name));
      if (++links > kMaxWalkLinks) {
        errno = ELOOP;
        return false;
      }
      char target[PATH_MAX];
      const ssize_t n = readlinkat(fd.get(), "", target, sizeof target);
      if (n <= 0 || static_cast<size_t>(n) >= sizeof target) {
        if (n >= 0) errno = ENAMETOOLONG;
        return false;
      }
      if (target[0] == '/') {
        stack.resize(1);
        status.resize(1);
        names.clear();
      }
      std::vector<std::string> more = components_of(std::string_view(target, n));
      todo.insert(todo.end(), more.rbegin(), more.rend());
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      push(std::move(fd), st, name);
      continue;
    }
    // Anything else ends the path.
    if (!todo.empty()) {
      errno = ENOTDIR;
      return false;
    }
    end.dir = std::move(stack.back());
    end.name = name;
    end.st = st;
    return true;
  }
  if (last_too) doubt(distrust_of_directory(status.back(), true), shown(""));
  end.st = status.back();
  end.dir = std::move(stack.back());
  return true;
}

// Says with -d why a walked path keeps a cat page from being written; false when it does.
bool doubted(const walk_end& end) {
  if (end.doubt == distrust::none) return false;
  if (settings::debug)
    gripe(end.doubt == distrust::owner ? kMsgNotWrittenOwner : kMsgNotWrittenWritable,
          end.doubted.c_str());
  return true;
}

// The directory of a cat page, opened once by a walk of its path: every later look at the cat
// page and every change made to the directory goes through this descriptor, so nothing is ever
// read, created, renamed or removed outside it, whatever is renamed or linked meanwhile.
class cat_directory {
 public:
  cat_directory() = default;
  cat_directory(const cat_directory&) = delete;
  cat_directory& operator=(const cat_directory&) = delete;
  ~cat_directory() {
    if (fd_ >= 0) close(fd_);
  }
  // Opens the directory of the cat page `cat` (see walk_path). False with errno telling why.
  bool open(const char* cat);
  int fd() const { return fd_; }
  const char* name() const { return name_.c_str(); }
  // The path of an entry, for messages.
  std::string path_of(const char* entry) const { return path_ + "/" + entry; }
  // Whether a cat page may be written there: the whole path is trusted. Says why not with -d.
  bool trusted() const { return !doubted(walked_); }

 private:
  int fd_ = -1;
  std::string path_;  // the directory as the cat page path names it
  std::string name_;  // the cat page's name in it
  walk_end walked_;
};

bool cat_directory::open(const char* cat) {
  const char* slash = strrchr(cat, '/');
  path_ = directory_of(cat);
  name_ = slash != nullptr ? slash + 1 : cat;
  if (!walk_path(path_.c_str(), false, walked_)) return false;
  if (!walked_.name.empty()) {
    errno = ENOTDIR;
    return false;
  }
  fd_ = openat(walked_.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  walked_.dir.reset();
  return fd_ >= 0;
}

// Whether the cat page of `source` may be made: the tree root `root`, where the formatter runs,
// and the path of the source are trusted as the cat directory's is, so that what the shell
// resolves there again is what was looked at, and the source, links followed, is a regular file
// that everybody may read, so that its cat page is never more readable than it. Says why not
// with -d.
bool source_may_be_cached(const char* root, const char* source) {
  walk_end tree;
  if (!walk_path(root, true, tree)) return false;
  if (doubted(tree)) return false;
  walk_end page;
  if (!walk_path(source, false, page)) return false;
  if (doubted(page)) return false;
  if (!S_ISREG(page.st.st_mode) || (page.st.st_mode & S_IROTH) == 0) {
    if (settings::debug) gripe(kMsgNotWrittenUnreadable, source);
    return false;
  }
  return true;
}

// A page file opened once for reading, never through a link at its last component and never a
// fifo or device put at its name: the open does not wait, and the file opened is the regular
// file looked at. Reads block again once it is open.
struct opened_page {
  unique_fd fd;          // -1 when it cannot be read
  bool present = false;  // something stands at the name
  bool regular = false;  // it is a regular file (the one opened, when open)
  struct stat st {};     // its status (the descriptor's, when open)
};

opened_page open_page_at(int dir, const char* name) {
  opened_page page;
  if (fstatat(dir, name, &page.st, AT_SYMLINK_NOFOLLOW) != 0) return page;
  page.present = true;
  if (!S_ISREG(page.st.st_mode)) return page;
  page.regular = true;
  unique_fd fd(openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  struct stat opened;
  if (fd.get() < 0) {
    // Something else than that regular file now stands there.
    page.regular = errno != ELOOP && errno != ENXIO;
    return page;
  }
  if (fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_dev != page.st.st_dev || opened.st_ino != page.st.st_ino) {
    page.regular = false;
    return page;
  }
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  page.st = opened;
  page.fd = std::move(fd);
  return page;
}

// The file a new cat page is written into until it is renamed onto the cat page or removed:
// its directory, its name there and its identity. The clean-up that removes it may run in a
// signal handler, so it is plain data.
struct pending_file {
  volatile sig_atomic_t active;
  int dir;
  char name[16];
  dev_t dev;
  ino_t ino;
};
pending_file pending_cat_page;

// Whether the pending file's name still gives the file that was created.
bool pending_name_is_ours() {
  struct stat st;
  return fstatat(pending_cat_page.dir, pending_cat_page.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_dev == pending_cat_page.dev && st.st_ino == pending_cat_page.ino;
}

// Removes the pending file, only while its name still gives the file created; runs at the end
// of the write and when a signal or an exit ends the run meanwhile.
// The record is cleared only after the removal: a second ending signal meanwhile runs it again,
// which the identity check makes harmless.
void remove_pending_cat_page(void*) {
  if (!pending_cat_page.active) return;
  if (pending_name_is_ours()) unlinkat(pending_cat_page.dir, pending_cat_page.name, 0);
  pending_cat_page.active = 0;
}

// A hidden name of fixed length for the file a new cat page is written into: short, so that
// any cat page name that fits its directory has one, and unique by the exclusive create.
void next_pending_name(char (&name)[16]) {
  static unsigned serial = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const uint32_t mix = static_cast<uint32_t>(getpid()) * 2654435761u ^
                       static_cast<uint32_t>(now.tv_nsec) ^ (serial++ * 40503u);
  snprintf(name, sizeof name, ".man%08x", mix);
}

// Creates the new empty file of a cat page in `dir`, under a hidden name of its own, never
// through a link and never one that exists, and records it as pending. The descriptor (open
// for reading and writing), or -1 with errno telling why.
int create_pending(const cat_directory& dir) {
  // No signal comes between the create and the record that lets the clean-up find the file.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  for (int i = 0; i < kTempNameTries; ++i) {
    char name[16];
    next_pending_name(name);
    sigprocmask(SIG_BLOCK, &all, &before);
    int fd = openat(dir.fd(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    S_IRUSR | S_IWUSR);
    int why = errno;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
      pending_cat_page.dir = dir.fd();
      memcpy(pending_cat_page.name, name, sizeof name);
      pending_cat_page.dev = st.st_dev;
      pending_cat_page.ino = st.st_ino;
      pending_cat_page.active = 1;
    } else if (fd >= 0) {
      // Without its identity the clean-up could never tell the file by its name: it is
      // removed at once, as a create that failed.
      why = errno;
      unlinkat(dir.fd(), name, 0);
      close(fd);
      fd = -1;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd >= 0 || why != EEXIST) {
      errno = why;
      return fd;
    }
  }
  errno = EEXIST;
  return -1;
}

// Whether the written cat page on `fd` holds any text; `cat`, its whole path, names the
// expander (by its ending, or by its directory's with MAN_HP_DIREXT).
// A compressor turns even an empty stream into a few bytes: such a page is read through its
// expander, which gets the descriptor written as its standard input, so that nothing a name
// now gives (a fifo, a link) is read instead.
bool cat_page_has_content(const char* cat, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size == 0) return false;
  const char* expander = get_expander(cat);
  if (expander == nullptr || *expander == '\0') return true;
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  const int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  // dup2 onto the same descriptor would leave it closed on exec.
  if (fd == STDIN_FILENO ? fcntl(fd, F_SETFD, 0) < 0 : dup2(fd, STDIN_FILENO) < 0) {
    if (saved >= 0) close(saved);
    return false;
  }
  FILE* stream = my_popen(expander, "r");
  if (saved >= 0) {
    dup2(saved, STDIN_FILENO);
    close(saved);
  } else {
    close(STDIN_FILENO);
  }
  if (stream == nullptr) return false;
  // Read to the end, so that the expander never meets a closed pipe.
  bool any = false;
  char buf[4096];
  while (fread(buf, 1, sizeof buf, stream) > 0) any = true;
  my_pclose(stream);
  return any;
}

// Removes a file `name` of the directory `dir` (AT_FDCWD: a path); `shown` names it in the
// messages of -d.
void remove_file_at(int dir, const char* name, const char* shown) {
  if (is_dry_run()) return;
  if (unlinkat(dir, name, 0) != 0) {
    if (settings::debug) perror(shown);
  } else if (settings::debug) {
    gripe(kMsgUnlinked, shown);
  }
}

// Removes the other forms of a cat page just written compressed: the uncompressed page, and the
// page under another compression ending that has an expander. Only names of the cat directory
// that are the cat page base itself plus at most one ending count, so another page's files
// always stay.
void remove_other_forms(const cat_directory& dir) {
  const char* cat = dir.name();
  const char* ext = getval("COMPRESS_EXT");
  const char* dot = strrchr(cat, '.');
  if (dot == nullptr || strcmp(dot, ext) != 0) return;
  const size_t base = dot - cat;
  const int listing = openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
  if (entries == nullptr) {
    if (listing >= 0) close(listing);
    return;
  }
  std::vector<std::string> forms;
  while (const dirent* e = readdir(entries)) {
    if (strncmp(e->d_name, cat, base) != 0) continue;
    const char* rest = e->d_name + base;
    const bool plain = *rest == '\0';
    const bool other_ending = rest[0] == '.' && strchr(rest + 1, '.') == nullptr &&
                              strcmp(rest, ext) != 0 &&
                              get_expander(dir.path_of(e->d_name).c_str()) != nullptr;
    if (plain || other_ending) forms.push_back(e->d_name);
  }
  closedir(entries);
  std::sort(forms.begin(), forms.end());
  for (const std::string& form : forms)
    remove_file_at(dir.fd(), form.c_str(), dir.path_of(form.c_str()).c_str());
}

// The command that writes a cat page: the formatting pipeline, through the compressor, or
// through CAT when nothing compresses, so that a failed write into the file (a full disk) is a
// failure of the last stage, never of the formatter.
owned_text cat_page_pipeline(const char* roff) {
  return owned_text(
      my_xsprintf("%s | %s", roff, settings::do_compress ? getval("COMPRESS") : cat_command()));
}

// Whether the cat directory may take a new file: 0, or the errno of why not.
int cannot_create_in(const cat_directory& dir) {
  return faccessat(dir.fd(), ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// What a writing command that did not leave a cat page makes of the page: the page is sent the
// direct road when the command was refused, left no text, or its last stage (the one writing
// into the file) failed; a failure of any other stage means that the page itself cannot be
// formatted, which the direct road would only repeat. A pipeline that is one stage tells
// nothing apart. With -F, which shows nothing, a failed write fails the page.
display_end unwritten(const pipeline_status& status) {
  if (status.refused || status.succeeded())
    return settings::preformat ? display_end::not_shown : display_end::direct_road;
  const bool last_stage = status.stages > 1 && status.failed_stage == status.stages - 1;
  return settings::preformat || !last_stage ? display_end::failed : display_end::direct_road;
}

// Formats the page text file `source` into the new cat page named by `dir`. A reader of the cat
// page sees the old page or the whole new one: the page is written into a new hidden file in
// the cat directory, which is renamed onto it only once the command succeeded and left text,
// with mode 0444 and the source's modification time, and only while the hidden name still
// gives that file. display_end::shown when the new cat page stands; otherwise
// display_end::direct_road, display_end::failed or display_end::not_shown as unwritten and
// cannot_write give.
display_end write_cat_page(const char* root, const char* source, const cat_directory& dir) {
  const std::string cat = dir.path_of(dir.name());
  if (const int why = cannot_create_in(dir)) return cannot_write(cat.c_str(), worth_saying(why));
  // Everything that may end the run is done before the file is created.
  const owned_text roff(make_roff_command(root, source));
  if (roff == nullptr)
    return settings::preformat ? display_end::not_shown : display_end::direct_road;
  const owned_text pipeline(cat_page_pipeline(roff.get()));
  const owned_text shown(my_xsprintf("(cd %S && %s)", root, pipeline.get()));
  struct stat from;
  if (stat(source, &from) != 0) return display_end::direct_road;
  gripe(kMsgFormattingPage);
  if (is_dry_run() || is_refused_command(shown.get())) {
    const pipeline_status status = do_pipeline_command(root, pipeline.get(), -1, 0);
    if (!is_dry_run()) return unwritten(status);
    if (settings::debug) gripe(kMsgChangedMode, cat.c_str(), kCatPageMode);
    return display_end::shown;
  }

  // From the create to the rename nothing is written to a stream that may be closed: message
  // 14 of a failed command waits until the file is gone.
  fflush(stdout);
  begin_guarded_write(remove_pending_cat_page, nullptr);
  const int fd = create_pending(dir);
  if (fd < 0) {
    const int why = errno;
    end_guarded_write();
    return cannot_write(cat.c_str(), worth_saying(why));
  }
  const pipeline_status status = do_pipeline_command(root, pipeline.get(), fd, 1);
  // The check reads only the file the clean-up removes: an interrupt still ends it.
  const bool written =
      status.succeeded() && cat_page_has_content(dir.path_of(dir.name()).c_str(), fd);
  // From here to the rename a SIGINT is ignored, a hangup or termination waits.
  hold_guarded_write();
  bool renamed = false;
  if (written) {
    // Failures of the mode and the time leave a cat page that works: not reported.
    fchmod(fd, kCatPageMode);
    const struct timespec times[2] = {{0, UTIME_NOW}, from.st_mtim};
    futimens(fd, times);
    renamed = pending_name_is_ours() &&
              renameat(dir.fd(), pending_cat_page.name, dir.fd(), dir.name()) == 0;
    if (renamed) pending_cat_page.active = 0;
  }
  remove_pending_cat_page(nullptr);
  close(fd);
  end_guarded_write();
  report_pipeline_failure(shown.get(), status);
  if (!written) return unwritten(status);
  if (!renamed) return cannot_write(cat.c_str(), settings::debug);
  if (settings::debug) gripe(kMsgChangedMode, cat.c_str(), kCatPageMode);
  return display_end::shown;
}

// The state of a cat page beside its source.
enum class cat_state {
  fresh,       // not empty, and not older than its source
  stale,       // older than its source
  missing,     // none, empty, or to be written anew whatever it is (-c, -F)
  unreadable,  // fresh by its time, but its expander cannot read it
};

// A cat page shown: where the display ended, and whether its expander could read the page
// (fresh) or failed on it (unreadable).
struct shown_cat_page {
  display_end end;
  cat_state state;
};

// Shows the cat page `file`, open for reading on `fd` (-1: it cannot be read); `compare` tells
// whether a page shown before with equal content hides it. The page is shown from that
// descriptor, never opened again by its name: its expander, or without one the pager (CAT off
// a terminal), reads it as its standard input.
shown_cat_page show_cat_page(int fd, const char* file, bool compare) {
  if (settings::preformat) return {display_end::shown, cat_state::fresh};
  if (fd < 0) return {display_end::not_shown, cat_state::fresh};
  if (compare && !different_cat_file(file)) return {display_end::not_shown, cat_state::fresh};
  const char* expander = get_expander(file);
  const bool expanded = expander != nullptr && *expander != '\0';
  const bool terminal = isatty(STDOUT_FILENO);
  owned_text pipeline;
  if (expanded) {
    pipeline.reset(terminal ? my_xsprintf("%s | %s", expander, display_command(settings::pager))
                            : my_strdup(expander));
  } else {
    pipeline.reset(my_strdup(terminal ? display_command(settings::pager) : cat_command()));
  }
  if (lseek(fd, 0, SEEK_SET) != 0) return {display_end::not_shown, cat_state::fresh};
  const pipeline_status status = do_pipeline_command(nullptr, pipeline.get(), -1, 0, fd);
  const bool unreadable = expanded && status.failed_stage == 0;
  return {outcome(status), unreadable ? cat_state::unreadable : cat_state::fresh};
}

// What is_newer's code for a source and its cat page says of the cat page; the codes of a
// source without status or text say nothing of it.
cat_state state_of(int newer) {
  if (newer == 0) return cat_state::fresh;
  return newer == 1 ? cat_state::stale : cat_state::missing;
}

// The road through the cat page: display_end::direct_road sends the page the direct road.
display_end show_through_cat_page(const char* root, char* source) {
  owned_text cat(cat_page_of(source));
  if (cat == nullptr) return display_end::direct_road;
  if (settings::debug) gripe(kMsgWillTryToWrite, cat.get());
  cat_directory dir;
  if (!dir.open(cat.get())) return cannot_write(cat.get(), worth_saying(errno));
  // A cat directory along a path that another user can change counts as none: nothing is read
  // from it as a cat page, nor written into it.
  if (!dir.trusted()) return cannot_write(cat.get(), settings::debug);

  // Whatever stands at the cat page path that is no regular file (a link above all) is left
  // alone: neither read as a cat page nor written through. The page is opened once: its
  // freshness and its display come from that one descriptor.
  const opened_page page = open_page_at(dir.fd(), dir.name());
  if (page.present && !page.regular) return cannot_write(cat.get(), settings::debug);

  // -c and -F write the cat page anew, as if there were none.
  struct stat from;
  const bool source_present = stat(source, &from) == 0;
  const int newer =
      (settings::preformat || settings::nocats)
          ? kSecondMissing
          : is_newer_status(source_present ? &from : nullptr, page.present ? &page.st : nullptr);
  if (settings::debug) gripe(kMsgIsNewerStatus, newer);
  if (newer == kFirstMissing || newer == kBothMissing) {
    gripe(kMsgCannotStat, source);
    return display_end::direct_road;
  }
  cat_state state = state_of(newer);
  if (state == cat_state::fresh && page.fd.get() >= 0) {
    if (settings::print_where) {
      if (settings::one_per_line)
        printf("%s\n%s\n", cat.get(), source);
      else
        printf("%s (<-- %s)\n", cat.get(), source);
      return display_end::shown;
    }
    const shown_cat_page shown = show_cat_page(page.fd.get(), cat.get(), true);
    state = shown.state;
    // Equal to a page shown before, it still counts as shown.
    if (state == cat_state::fresh)
      return shown.end == display_end::not_shown ? display_end::shown : shown.end;
  }
  if (settings::print_where) {
    printf("%s\n", source);
    return display_end::shown;
  }

  // A cat page is written only along a trusted path, from a source everybody may read.
  if (!source_may_be_cached(root, source)) return cannot_write(cat.get(), settings::debug);
  const display_end written = write_cat_page(root, source, dir);
  if (written != display_end::shown) return written;
  // A cat page made anew in place of none takes the place of its other forms.
  if ((state == cat_state::missing || state == cat_state::unreadable) && settings::do_compress &&
      !is_dry_run())
    remove_other_forms(dir);
  // The unreadable page was compared already, when it failed.
  const opened_page made = open_page_at(dir.fd(), dir.name());
  const display_end shown =
      show_cat_page(made.fd.get(), cat.get(), state != cat_state::unreadable).end;
  return shown == display_end::not_shown ? display_end::shown : shown;
}

}  // namespace

display_end format_and_display(char* man_file) {
  if (access(man_file, R_OK) != 0) return display_end::not_shown;
  owned_text root(mandir_of(man_file));
  if (root == nullptr) return display_end::not_shown;
  const owned_text text(ultimate_source(man_file));
  if (text == nullptr) return display_end::not_shown;
  char* source = text.get();

  if (settings::do_troff) {
    owned_text roff(make_roff_command(root.get(), source));
    if (roff == nullptr) return display_end::not_shown;
    return outcome(run_pipeline(root.get(), std::move(roff), -1));
  }
  if (settings::can_use_cache) {
    const display_end shown = show_through_cat_page(root.get(), source);
    if (shown != display_end::direct_road) return shown;
  } else if (settings::preformat && settings::nocache) {
    // No cat page may be written.
    owned_text cat(cat_page_of(source));
    return cat != nullptr ? cannot_write(cat.get(), true) : display_end::failed;
  } else if (is_newer(source, source) == kBothMissing) {
    // An empty source page is said so on every road, then formatted straight into the pager.
    gripe(kMsgCannotStat, source);
  }
  if (settings::print_where) {
    printf("%s\n", source);
    return display_end::shown;
  }
  // -F writes cat pages and shows nothing: a page without one is not formatted. (A page chosen
  // at the prompt of -K, which never uses cat pages, is shown.)
  if (settings::preformat && settings::can_use_cache) return display_end::failed;
  return display_man_file(root.get(), source);
}

display_end display_cat_file(const char* file) {
  if (settings::preformat) return display_end::shown;
  // The name is walked, so that its last link is followed by the walk, never by the open.
  walk_end end;
  if (!walk_path(file, false, end) || end.name.empty()) return display_end::not_shown;
  const opened_page page = open_page_at(end.dir.get(), end.name.c_str());
  return show_cat_page(page.fd.get(), file, true).end;
}

display_end display_man_file(const char* path, const char* man_file) {
  if (!different_man_file(man_file)) return display_end::not_shown;
  owned_text roff(make_roff_command(path, man_file));
  if (roff == nullptr) return display_end::not_shown;
  if (!settings::do_troff)
    roff.reset(my_xsprintf("%s | %s", roff.get(), display_command(settings::pager)));
  return outcome(run_pipeline(path, std::move(roff), -1));
}

void remove_file(const char* file) {
  remove_file_at(AT_FDCWD, file, file);
}

// ---- Main flow ----------------------------------------------------------------------------

namespace {

// Names and paths given by path are kept within 8191 characters and the NUL.
constexpr int kPathBufferSize = 8192;
constexpr size_t kMaxFullName = kPathBufferSize - 1;
// The room a page name given by path keeps below that: the name taken as it stands two bytes,
// joined to the working directory one more for the '/'.
constexpr size_t kNameMargin = 2;
constexpr size_t kJoinedNameMargin = kNameMargin + 1;
// The tree root of a page given by path: its directory and this, which takes its own size (NUL
// included) of the room.
constexpr char kRootAbove[] = "/..";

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
  if (settings::colon_sep_section_list == nullptr) {
    const char* from_environment = getenv("MANSECT");
    settings::colon_sep_section_list =
        my_strdup(from_environment != nullptr ? from_environment : getval("MANSECT"));
  }
  int n = 0;
  char* piece = settings::colon_sep_section_list;
  for (;;) {
    char* colon = strchr(piece, ':');
    if (colon != nullptr) *colon = '\0';
    settings::tmp_section_list[n++] = my_strdup(piece);
    // The last slot is the terminating null: later pieces are dropped.
    if (colon == nullptr || n == kSectionSlots - 1) break;
    piece = colon + 1;
  }
  settings::tmp_section_list[n] = nullptr;
  settings::section_list = settings::tmp_section_list;
}

bool is_section_candidate(const char* arg) {
  if (isdigit(static_cast<unsigned char>(arg[0])) && !isdigit(static_cast<unsigned char>(arg[1])) &&
      strlen(arg) <= 4)
    return true;
  for (char** s = settings::section_list; *s != nullptr; ++s)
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
  settings::can_use_cache = 0;
  init_manpath();
  int combined = 0;
  for (char** dir = mandirlist; dir != nullptr && *dir != nullptr; ++dir) {
    if (settings::debug) gripe(kMsgSearchingIn, *dir);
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
      if (settings::print_where) {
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
display_end show_file_by_path(char* name) {
  // The open test never waits on a fifo; what is no regular file is refused when the page is
  // read.
  const int test = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (test < 0) {
    perror(name);
    return display_end::not_shown;
  }
  close(test);

  // A full name is at most 8191 characters: a relative name goes below the working directory
  // only where the two fit together, and a name longer than that is refused.
  std::string full;
  char cwd[kPathBufferSize];
  const size_t length = strlen(name);
  if (!win32path_is_absolute(name) && getcwd(cwd, sizeof cwd) != nullptr &&
      strlen(cwd) + length + kJoinedNameMargin <= kMaxFullName) {
    full = std::string(cwd) + "/" + name;
  } else if (length + kNameMargin > kMaxFullName) {
    fprintf(stderr, "%s: name too long\n", name);
    return display_end::not_shown;
  } else {
    full = name;
  }
  win32path_transform(full.data());
  const size_t slash = full.rfind('/');
  const size_t at = slash != std::string::npos ? slash : 0;
  const std::string root =
      at + sizeof kRootAbove > kMaxFullName ? "." : full.substr(0, at) + kRootAbove;

  // A page given by path has no cat page: -F, which only writes cat pages, has nothing to do.
  if (settings::preformat && !settings::print_where) {
    gripe(kMsgNoCatPageByPath, name);
    return display_end::failed;
  }
  const owned_text source(ultimate_source(full.data()));
  if (source == nullptr) return display_end::not_shown;
  display_end shown = display_end::shown;
  if (settings::print_where)
    printf("%s\n", source.get());
  else
    shown = display_man_file(root.c_str(), source.get());
  return shown;
}

// One page shown from the lookup, as the display functions give it.
display_end show_hit(const manpage* hit) {
  if (hit->type == MAN_PAGE) return format_and_display(hit->filename);
  if (settings::print_where) {
    printf("%s\n", hit->filename);
    return display_end::shown;
  }
  if (hit->type != HTML_PAGE) return display_cat_file(hit->filename);
  // -F writes cat pages and shows nothing; an HTML page has none.
  if (settings::preformat) return display_end::shown;
  if (access(hit->filename, R_OK) != 0 || !different_cat_file(hit->filename))
    return display_end::not_shown;
  const char* shower =
      display_command(isatty(STDOUT_FILENO) ? settings::browser : settings::htmlpager);
  return outcome(
      run_pipeline(nullptr, owned_text(my_xsprintf("%s %S", shower, hit->filename)), -1));
}

display_end look_up_and_show(const char* name, const char* section) {
  fflush(stdout);
  init_manpath();
  if (settings::nocache)
    settings::can_use_cache = 0;
  else if (settings::preformat || settings::print_where)
    settings::can_use_cache = 1;
  else
    settings::can_use_cache = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && setll() == 0;

  int flags = 0;
  if (settings::do_troff) {
    flags = MAN_PAGE;
  } else {
    // A cat page is the page only where its directory holds no source of the name, and then it
    // is shown whatever the terminal: only cat pages of sources follow the terminal rule.
    if (!settings::nocache) flags |= CAT_PAGE;
    if (*getval("NROFF") != '\0') flags |= MAN_PAGE;
    if (settings::fhs || settings::fsstnd) flags |= STRAY_CAT;
    if (*getval("BROWSER") != '\0') flags |= HTML_PAGE;
  }
  if (!settings::findall) flags |= FIRST_SECTION_ONLY;
  if (settings::fsstnd)
    flags |= STD_FSSTND;
  else if (settings::fhs)
    flags |= STD_FHS;
  if (settings::dohp != nullptr) flags |= STD_HP;
  if (settings::do_irix) flags |= STD_IRIX;
  if (settings::do_win32) flags |= NAME_COLON_WILDCARD;

  manpage* hits = manfile(name, section, flags, settings::section_list, mandirlist, convert_to_cat);
  // With -a a later hit equal to one shown before does not undo the earlier ones. A page whose
  // display failed ends the walk like one shown.
  bool shown = false;
  bool failed = false;
  for (const manpage* hit = hits; hit != nullptr; hit = hit->next) {
    const display_end result = show_hit(hit);
    if (result == display_end::shown) shown = true;
    if (result == display_end::failed) failed = true;
    if ((shown || failed) && !settings::findall) break;
  }
  manpage_release(hits);
  return shown ? display_end::shown : failed ? display_end::failed : display_end::not_shown;
}

// One name, on the first road that applies: 1 when it was handled.
int handle_name(char* name, const char* section) {
  if (settings::global_apropos) return search_all_pages(name, section);
  if (settings::apropos || settings::whatis) {
    const char* program = getval(settings::apropos ? "APROPOS" : "WHATIS");
    // A word that begins with '-' is still the word searched for, never an option.
    const char* format = name[0] == '-' ? "'%s' -- '%Q'" : "'%s' '%Q'";
    return run_and_release(owned_text(my_xsprintf(format, program, name)), 0) == 0;
  }
  const display_end shown =
      strchr(name, '/') != nullptr ? show_file_by_path(name) : look_up_and_show(name, section);
  // A page found whose display failed has been reported: it is not "no entry".
  if (shown == display_end::not_shown) {
    if (section != nullptr)
      gripe(kMsgNoEntryInSection, name, section);
    else
      gripe(kMsgNoEntry, name);
  }
  return shown == display_end::shown;
}

}  // namespace

int man_main(int argc, char** argv) {
  setlocale(LC_CTYPE, "");
  settings::language = getenv("LANG");
  if (settings::language == nullptr) settings::language = getenv("LC_ALL");
  if (settings::language == nullptr) settings::language = getenv("LC_CTYPE");
  settings::is_japanese =
      settings::language != nullptr && strncmp(settings::language, "ja", 2) == 0;
  settings::dohp = getenv("MAN_HP_DIREXT");
  if (getenv("MAN_IRIX_CATNAMES") != nullptr) settings::do_irix = 1;
  settings::do_win32 = 1;
  settings::progname = mkprogname(argc > 0 ? argv[0] : nullptr);
  // Output lost on the way (a full disk, a closed pipe) makes the run fail.
  atexit(close_stdout_at_exit);
  get_permissions();
  settings::line_length = width_from("MANWIDTH");
  if (settings::line_length == 0) settings::line_length = width_from("COLUMNS");
  if (settings::line_length == 0) settings::line_length = kDefaultLineLength;

  man_getopt(argc, argv);
  if (settings::preformat) settings::line_length = kDefaultLineLength;

  if (strcmp(settings::progname, "manpath") == 0) {
    init_manpath();
    prmanpath();
    return 0;
  }
  const int first = kit_getopt::optind;
  if (first >= argc) {
    if (settings::print_where) {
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
      if (settings::debug) gripe(kMsgSection, current_section);
      continue;
    }
    status = handle_name(arg, current_section);
  }
  return status ? 0 : 1;
}

void reset_man_for_tests() {
  settings::language = nullptr;
  settings::dohp = nullptr;
  settings::progname = nullptr;
  settings::is_japanese = settings::do_irix = settings::do_win32 = settings::can_use_cache = 0;
  settings::line_length = kDefaultLineLength;
  for (char*& section : settings::tmp_section_list) {
    free(section);
    section = nullptr;
  }
  settings::section_list = nullptr;
  free(current_section);
  current_section = nullptr;
  pending_cat_page.active = 0;
}
