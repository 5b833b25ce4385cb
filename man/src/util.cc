// Command lines and commands, memory, the program name and the privilege stubs of man.
#include "src/util.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "src/gripes.h"
#include "src/man.h"
#include "src/win32/wincmds.h"
#include "src/win32/winposix.h"

int ruid = 0;
int euid = 0;
int rgid = 0;
int egid = 0;
int suid = 0;

namespace {

// Set by the interrupt handler while a command runs; only ever set, the run ends right after.
volatile sig_atomic_t interrupted = 0;

void (*interrupt_cleanup)(void*) = nullptr;
void* interrupt_cleanup_arg = nullptr;

// Streams that my_popen opened on the empty device instead of starting a refused command.
std::vector<FILE*> empty_streams;

// A path refuses these: what the shell would split, quote, redirect, substitute, run in the
// background or expand into other names (braces, '*', '?', and the ']' that closes a bracket
// set: a lone '[' stays itself), and every control byte.
bool refused_in_path(unsigned char c) {
  if (c < 0x20 || c == 0x7f) return true;
  return strchr(" ;'\\\"<>|$`&(){}*?]", c) != nullptr;
}

// A search word stands inside apostrophes: only what could leave them or end the command.
bool refused_in_word(unsigned char c) {
  return strchr(";'\\\"<>|", c) != nullptr;
}

bool holds_refused(const char* s, bool (*refused)(unsigned char)) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != '\0'; ++p)
    if (refused(*p)) return true;
  return false;
}

void catch_int(int) {
  interrupted = 1;
}

// The signals that end a run while a file is written that may only appear whole, and their
// handling before begin_guarded_write.
constexpr int kGuardedSignals[] = {SIGINT, SIGHUP, SIGTERM};
struct sigaction guarded_previous[std::size(kGuardedSignals)];
bool guarding = false;

sigset_t guarded_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kGuardedSignals) sigaddset(&set, sig);
  return set;
}

// The run ends once an interrupt has arrived, after the clean-up.
void end_if_interrupted() {
  if (!interrupted) return;
  if (interrupt_cleanup != nullptr) interrupt_cleanup(interrupt_cleanup_arg);
  exit(1);
}

// Runs a command line through the shell while an interrupt only marks the run; ends the run when
// one arrived. The shell's status.
int run_marking_interrupts(const char* command, std::span<const spawn_descriptor> descriptors) {
  end_if_interrupted();
  struct sigaction on_int = {};
  struct sigaction previous = {};
  on_int.sa_handler = catch_int;
  sigemptyset(&on_int.sa_mask);
  sigaction(SIGINT, &on_int, &previous);
  const int status = win32run_command_sequence(command, descriptors);
  end_if_interrupted();
  sigaction(SIGINT, &previous, nullptr);
  return status;
}

// Each stage of a watched pipeline writes its number and status here when it fails: the highest
// descriptor that every POSIX shell can redirect.
constexpr int kStatusDescriptor = 9;
// Descriptors handed to a command are first moved to this one or above, clear of the ones the
// command gets them as.
constexpr int kFirstFreeDescriptor = 10;

// How a shell reports a stage that a broken pipe ended: 128 + the signal, or 256 + it (ksh).
bool is_broken_pipe(int status) {
  return status == 128 + SIGPIPE || status == 256 + SIGPIPE;
}

std::string trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The stages of a pipeline: the text cut at each '|' outside quotes, parentheses and braces.
// False when the text joins commands at that level in another way (";", "&", "&&", "||", a line
// end) or does not balance; it then counts as one stage.
bool split_pipeline(const std::string& text, std::vector<std::string>& stages) {
  stages.clear();
  int depth = 0;
  char quote = 0;
  size_t start = 0;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      continue;
    }
    if (c == '\\') {
      ++i;
      continue;
    }
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    switch (c) {
      case '\'':
      case '"':
      case '`':
        quote = c;
        break;
      case '(':
      case '{':
        ++depth;
        break;
      case ')':
      case '}':
        if (--depth < 0) return false;
        break;
      case '|':
        if (depth > 0) break;
        if (i + 1 < n && (text[i + 1] == '|' || text[i + 1] == '&')) return false;
        stages.push_back(trimmed(text.substr(start, i - start)));
        start = i + 1;
        break;
      case '&':
        // A redirection such as 2>&1 or >&2 joins nothing.
        if (depth == 0 && !(i > 0 && (text[i - 1] == '>' || text[i - 1] == '<')) &&
            !(i + 1 < n && text[i + 1] == '>'))
          return false;
        break;
      case ';':
      case '\n':
        if (depth == 0) return false;
        break;
      default:
        break;
    }
  }
  if (quote != 0 || depth != 0) return false;
  stages.push_back(trimmed(text.substr(start)));
  for (const std::string& stage : stages)
    if (stage.empty()) return false;
  return true;
}

// A descriptor moved above the ones a command is given; -1 when it cannot be.
int moved_clear(int fd) {
  return fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
}

}  // namespace

bool is_refused_command(const char* command) {
  return strncmp(command, kRefusalMarker, kRefusalMarkerLength) == 0;
}

char* my_xsprintf(const char* format, ...) {
  std::string out;
  va_list ap;
  va_start(ap, format);
  bool refused = false;
  for (const char* p = format; *p != '\0' && !refused; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    const char conversion = p[1];
    switch (conversion) {
      case 's':
      case 'S':
      case 'Q': {
        const char* value = va_arg(ap, const char*);
        // A missing value or a part that was itself refused leaves no command worth running.
        if (value == nullptr || (conversion == 's' && is_refused_command(value)) ||
            (conversion == 'S' && holds_refused(value, refused_in_path)) ||
            (conversion == 'Q' && holds_refused(value, refused_in_word))) {
          refused = true;
          break;
        }
        out += value;
        break;
      }
      case 'c':
        out += static_cast<char>(va_arg(ap, int));
        break;
      case 'd':
        out += std::to_string(va_arg(ap, int));
        break;
      case 'o': {
        char octal[24];
        snprintf(octal, sizeof octal, "%o", va_arg(ap, unsigned int));
        out += octal;
        break;
      }
      default:
        fprintf(stderr, "my_xsprintf called with %s\n", format);
        exit(1);
    }
    ++p;  // the conversion character
  }
  va_end(ap);
  return my_strdup(refused ? kRefusalMarker : out.c_str());
}

bool is_dry_run() {
  return debug % 2 != 0;
}

int do_system_command(const char* command, int silent) {
  if (command == nullptr) command = kRefusalMarker;
  if (is_dry_run()) {
    gripe(kMsgNotExecuting, command);
    return 0;
  }
  if (is_refused_command(command)) {
    gripe(kMsgNotExecuting, command);
    return 1;
  }

  const int status = run_marking_interrupts(command, {});
  if (status != 0 && !silent) gripe(kMsgCommandFailed, command, status);
  return status;
}

pipeline_status do_pipeline_command(const char* dir, const char* pipeline, int output, int silent) {
  const owned_text shown(dir != nullptr ? my_xsprintf("(cd %S && %s)", dir, pipeline)
                                        : my_xsprintf("%s", pipeline));
  pipeline_status result{0, -1, 1, !is_dry_run() && is_refused_command(shown.get())};
  if (is_dry_run() || result.refused) {
    result.status = do_system_command(shown.get(), silent);
    return result;
  }

  // Each stage reports its own failure on the status descriptor: the shell's status is only the
  // last stage's, and not every shell can be told otherwise.
  std::vector<std::string> stages;
  if (!split_pipeline(pipeline, stages)) stages.assign(1, pipeline);
  result.stages = static_cast<int>(stages.size());
  std::string watched;
  for (size_t k = 0; k < stages.size(); ++k) {
    if (k > 0) watched += " | ";
    watched += "{ " + stages[k] + " || echo " + std::to_string(k) + " $? >&" +
               std::to_string(kStatusDescriptor) + "; }";
  }
  const std::string run =
      dir != nullptr ? "(cd " + std::string(dir) + " && " + watched + ")" : watched;

  int channel[2] = {-1, -1};
  int writer = -1;
  if (pipe2(channel, O_CLOEXEC) == 0) {
    writer = moved_clear(channel[1]);
    close(channel[1]);
    fcntl(channel[0], F_SETFL, O_NONBLOCK);
  }
  const int out = output != -1 ? moved_clear(output) : -1;
  std::vector<spawn_descriptor> descriptors;
  if (writer != -1) descriptors.push_back({writer, kStatusDescriptor});
  if (out != -1) descriptors.push_back({out, STDOUT_FILENO});

  int status;
  if ((output != -1 && out == -1) || writer == -1) {
    // No descriptor to spare: the command cannot run as asked.
    status = -1;
  } else {
    status = run_marking_interrupts(run.c_str(), descriptors);
  }
  if (out != -1) close(out);
  if (writer != -1) close(writer);

  // Every stage has ended with the shell, so all that was reported is in the pipe.
  std::string reports;
  if (channel[0] != -1) {
    char buf[512];
    ssize_t got;
    while ((got = read(channel[0], buf, sizeof buf)) > 0) reports.append(buf, got);
    close(channel[0]);
  }
  for (size_t at = 0; at < reports.size();) {
    const size_t end = reports.find('\n', at);
    int stage = -1;
    int stage_status = 0;
    if (sscanf(reports.c_str() + at, "%d %d", &stage, &stage_status) == 2 && stage_status != 0 &&
        !is_broken_pipe(stage_status) &&
        (result.failed_stage == -1 || stage < result.failed_stage)) {
      result.status = stage_status;
      result.failed_stage = stage;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (result.failed_stage == -1 && status != 0 && !is_broken_pipe(status)) result.status = status;

  if (result.status != 0 && !silent) gripe(kMsgCommandFailed, shown.get(), result.status);
  return result;
}

FILE* my_popen(const char* command, const char* type) {
  if (command == nullptr || is_refused_command(command)) {
    FILE* empty = fopen("/dev/null", type);
    if (empty != nullptr) empty_streams.push_back(empty);
    return empty;
  }
  if (suid) no_privileges();
  fflush(stdout);
  return popen(command, type);
}

int my_pclose(FILE* stream) {
  const auto empty = std::find(empty_streams.begin(), empty_streams.end(), stream);
  if (empty != empty_streams.end()) {
    empty_streams.erase(empty);
    return fclose(stream) == 0 ? 0 : -1;
  }
  return pclose(stream);
}

void set_interrupt_cleanup(void (*cleanup)(void* arg), void* arg) {
  interrupt_cleanup = cleanup;
  interrupt_cleanup_arg = arg;
}

void begin_guarded_write(void (*cleanup)(void* arg), void* arg) {
  set_interrupt_cleanup(cleanup, arg);
  struct sigaction mark = {};
  mark.sa_handler = catch_int;
  sigemptyset(&mark.sa_mask);
  for (size_t i = 0; i < std::size(kGuardedSignals); ++i)
    sigaction(kGuardedSignals[i], &mark, &guarded_previous[i]);
  guarding = true;
}

void hold_guarded_write() {
  const sigset_t set = guarded_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  end_if_interrupted();
}

void end_guarded_write() {
  hold_guarded_write();
  if (guarding) {
    // Setting SIGINT to be ignored drops one that is pending.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, nullptr);
    for (size_t i = 0; i < std::size(kGuardedSignals); ++i)
      sigaction(kGuardedSignals[i], &guarded_previous[i], nullptr);
    guarding = false;
  }
  set_interrupt_cleanup(nullptr, nullptr);
  const sigset_t set = guarded_set();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

namespace {

bool (*allocation_refused)(size_t) = nullptr;
int bad_alloc_scopes = 0;

void* allocate(size_t n) {
  if (allocation_refused != nullptr && allocation_refused(n)) return nullptr;
  // A request for nothing still gets a pointer of its own.
  return malloc(n == 0 ? 1 : n);
}

[[noreturn]] void out_of_memory(size_t n) {
  // The message shows an int; a larger request is shown as the largest int.
  fatal(kMsgOutOfMemory, static_cast<int>(std::min<size_t>(n, INT_MAX)));
}

// What the containers of the whole program allocate: memory, or the end of the run with
// message 16; only the wildcard code, which answers "absent" when memory runs out, gets the
// exception instead.
void* allocate_or_end(size_t n) {
  void* p = allocate(n);
  if (p == nullptr) {
    if (bad_alloc_scopes > 0) throw std::bad_alloc();
    out_of_memory(n);
  }
  return p;
}

}  // namespace

void* operator new(size_t n) {
  return allocate_or_end(n);
}
void* operator new[](size_t n) {
  return allocate_or_end(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void operator delete(void* p) noexcept {
  free(p);
}
void operator delete[](void* p) noexcept {
  free(p);
}
void operator delete(void* p, size_t) noexcept {
  free(p);
}
void operator delete[](void* p, size_t) noexcept {
  free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  free(p);
}

bad_alloc_allowed::bad_alloc_allowed() {
  ++bad_alloc_scopes;
}
bad_alloc_allowed::~bad_alloc_allowed() {
  --bad_alloc_scopes;
}

void refuse_allocations_for_tests(bool (*refused)(size_t n)) {
  allocation_refused = refused;
}

void* my_malloc(size_t n) {
  void* p = allocate(n);
  if (p == nullptr) out_of_memory(n);
  return p;
}

char* my_strdup(const char* s) {
  const size_t n = strlen(s) + 1;
  char* copy = static_cast<char*>(my_malloc(n));
  memcpy(copy, s, n);
  return copy;
}

char* mkprogname(char* s) {
  // A program started with an empty argument vector still needs a name for its messages.
  if (s == nullptr) return my_strdup("man");
  win32path_transform(s);
  const char* last = strrchr(s, '/');
  return my_strdup(last != nullptr ? last + 1 : s);
}

void get_permissions() {
  ruid = euid = rgid = egid = 0;
  suid = 0;
}

void no_privileges() {
  suid = 0;
}

int is_newer(const char* fa, const char* fb) {
  struct stat a = {};
  struct stat b = {};
  int code = 0;
  if (stat(fa, &a) != 0 || a.st_size == 0) code += 1;
  if (stat(fb, &b) != 0 || b.st_size == 0) code += 2;
  if (code != 0) return -code;
  if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec ? 1 : 0;
  return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec ? 1 : 0;
}

bool is_regular_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

FILE* open_page_file(const char* path, bool* not_regular) {
  *not_regular = false;
  // Without O_NONBLOCK the open of a fifo would wait for a writer.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *not_regular = true;
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* stream = fdopen(fd, "r");
  if (stream == nullptr) close(fd);
  return stream;
}

void close_stdout_at_exit() {
  const bool had_error = ferror(stdout) != 0;
  const bool nothing_pending = __fpending(stdout) == 0;
  const bool closed = fclose(stdout) == 0;
  const int errnum = closed ? 0 : errno;
  if (closed && !had_error) return;
  // Standard output closed from the start, with nothing written to it, lost nothing.
  if (errnum == EBADF && !had_error && nothing_pending) return;
  fprintf(stderr, "%s: write error", progname != nullptr ? progname : "man");
  if (errnum != 0) fprintf(stderr, ": %s", strerror(errnum));
  fputc('\n', stderr);
  fflush(stderr);
  // Already inside exit(): end the run directly.
  _exit(1);
}
