// How man runs a command line and what its status means: command lines formatted with the
// refusal of shell-special values, run through the shell, pipelines with every stage's status.
#include "src/util-pipeline.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "src/gripes.h"
#include "src/settings.h"
#include "src/util-memory.h"
#include "src/util-signals.h"
#include "src/util.h"
#include "src/win32/execvw.h"
#include "src/win32/wincmds.h"

namespace {

// Streams that my_popen opened on the empty device instead of starting a refused command.
std::vector<FILE*> empty_streams;
// Streams of my_popen_from and the shells that write them.
struct spawned_stream {
  FILE* stream;
  pid_t pid;
};
std::vector<spawned_stream> spawned_streams;

// A path refuses these: what the shell would split, quote, redirect, substitute, run in the
// background or expand into other names (braces, '*', '?', the ']' that closes a bracket set: a
// lone '[' stays itself, and '~', which starts a home directory at the start of a word or behind
// '='), and every control byte.
bool refused_in_path(unsigned char c) {
  if (c < 0x20 || c == 0x7f) return true;
  return strchr(" ;'\\\"<>|$`&(){}*?]~", c) != nullptr;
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

// A path also refuses to start as a word that is no file name: '#' would turn the rest of the
// command line into a comment, '-' would make an option of it.
bool refused_path(const char* s) {
  return *s == '#' || *s == '-' || holds_refused(s, refused_in_path);
}

// The time in which an interrupt only marks the run: from start_marking to end_marking.
struct interrupt_marking {
  struct sigaction previous;
  bool marking;  // false when man's caller ignored SIGINT: it then stays ignored
};

// Ends the run when an interrupt arrived already; otherwise an interrupt from now on only marks
// the run, unless SIGINT is ignored.
interrupt_marking start_marking() {
  end_if_interrupted();
  interrupt_marking m = {};
  sigaction(SIGINT, nullptr, &m.previous);
  m.marking = m.previous.sa_handler != SIG_IGN;
  if (m.marking) mark_interrupts(SIGINT, &m.previous);
  return m;
}

// Puts back the previous handling of SIGINT and ends the run when an interrupt was marked. SIGINT
// is blocked from before the handling is put back until after the check, so that an interrupt in
// between is not lost: it is marked and ends the run here, or it waits for the previous handling.
void end_marking(const interrupt_marking& m) {
  sigset_t interrupt, mask;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, &mask);
  if (m.marking) sigaction(SIGINT, &m.previous, nullptr);
  end_if_interrupted();
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// Runs a command line through the shell while an interrupt only marks the run; ends the run when
// one arrived.
int run_marking_interrupts(const char* command, std::span<const spawn_descriptor> descriptors) {
  const interrupt_marking m = start_marking();
  const int status = win32run_command_sequence(command, descriptors);
  end_marking(m);
  return status;
}

// Each stage of a watched pipeline writes its number and status here when it has ended: the
// highest descriptor that every POSIX shell can redirect.
constexpr int kStatusDescriptor = 9;
// Descriptors handed to a command are first moved to this one or above, clear of the ones the
// command gets them as.
constexpr int kFirstFreeDescriptor = 10;

// How the shells report a stage that a signal ended: 128 + the signal, 256 + it (ksh93), or
// 384 + it (yash).
constexpr int kSignalStatusBases[] = {kSignalStatusBase, 256, 384};

// Whether `status` is a stage that a broken pipe ended, as any of the shells reports it.
bool is_broken_pipe(int status) {
  for (int base : kSignalStatusBases)
    if (status == base + SIGPIPE) return true;
  return false;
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

// The pipeline as the shell runs it: each stage in a group that reports the stage's number and
// status on the status descriptor once the stage has ended, whatever its status (the shell's
// status is only the last stage's, and not every shell can be told otherwise). The stage runs in
// a subshell without the status descriptor, so its programs never see it: a subshell, as some
// shells drop a redirection inside a brace group that has one itself, and its last command
// starts in place of the subshell, so it costs no process more. The last group is a subshell
// too: a shell that runs the last member of a pipeline itself (zsh) ends the other members when
// that member's command dies of a signal, before they report; a subshell's own end is a normal
// one. Each group first turns errexit off, which the shell may have from its environment
// (SHELLOPTS, or "set -e" in the file BASH_ENV or ENV names): a stage that failed or met a broken
// pipe would otherwise end its group before it reports, and the stage runs as it would without
// it. The line end lets a stage end in "&" or a comment.
std::string watched_pipeline(const std::vector<std::string>& stages) {
  const std::string channel = std::to_string(kStatusDescriptor);
  std::string watched;
  for (size_t k = 0; k < stages.size(); ++k) {
    const bool last = k + 1 == stages.size();
    if (k > 0) watched += " | ";
    watched += std::string(last ? "( " : "{ ") + "set +e; ( " + stages[k] + "\n) " + channel +
               ">&-; echo " + std::to_string(k) + " $? >&" + channel + (last ? " )" : "; }");
  }
  return watched;
}

// A whole number of the stage reports, from `p` to the next space or line end, in [low, high];
// -1 when there is none such. `p` moves behind it.
long report_number(const char*& p, long low, long high) {
  if (*p < '0' || *p > '9') return -1;
  char* end = nullptr;
  errno = 0;
  const long n = strtol(p, &end, 10);
  if (errno != 0 || n < low || n > high || (*end != ' ' && *end != '\n' && *end != '\0')) return -1;
  p = end;
  return n;
}

// The largest status a shell reports for a stage: 384 + a signal (yash) at most.
constexpr long kLargestStageStatus = 384 + 127;

// Reads the stage reports ("STAGE STATUS" lines) into `result`: the leftmost stage that failed
// (a broken pipe is no failure) and whether every stage reported. A line that is not a report
// of one of the stages is passed over.
void read_stage_reports(const std::string& reports, pipeline_status& result) {
  std::vector<bool> reported(result.stages, false);
  for (size_t at = 0; at < reports.size();) {
    const char* p = reports.c_str() + at;
    const long stage = report_number(p, 0, result.stages - 1);
    long status = -1;
    if (stage != -1 && *p == ' ') {
      ++p;
      status = report_number(p, 0, kLargestStageStatus);
    }
    if (status != -1 && (*p == '\n' || *p == '\0')) {
      reported[stage] = true;
      if (status != 0 && !is_broken_pipe(static_cast<int>(status)) &&
          (result.failed_stage == -1 || stage < result.failed_stage)) {
        result.status = static_cast<int>(status);
        result.failed_stage = static_cast<int>(stage);
      }
    }
    const size_t end = reports.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  result.complete = std::find(reported.begin(), reported.end(), false) == reported.end();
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
            (conversion == 'S' && refused_path(value)) ||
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
  return settings::debug % 2 != 0;
}

int do_system_command(const char* command, command_options options) {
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
  if (status != 0 && !options.silent) gripe(kMsgCommandFailed, command, status);
  return status;
}

pipeline_status do_pipeline_command(const char* pipeline, const run_options& options) {
  const char* dir = options.directory;
  const int output = options.output;
  const int input = options.input;
  const owned_text shown(dir != nullptr ? my_xsprintf("(cd %S && %s)", dir, pipeline)
                                        : my_xsprintf("%s", pipeline));
  pipeline_status result{0, -1, 1, !is_dry_run() && is_refused_command(shown.get()), true};
  if (is_dry_run() || result.refused) {
    result.status = do_system_command(shown.get(), {.silent = options.silent});
    return result;
  }

  std::vector<std::string> stages;
  if (!split_pipeline(pipeline, stages)) stages.assign(1, pipeline);
  result.stages = static_cast<int>(stages.size());
  const std::string watched = watched_pipeline(stages);
  const std::string run =
      dir != nullptr ? "(cd " + std::string(dir) + " && " + watched + ")" : watched;

  int channel[2] = {-1, -1};
  int writer = -1;
  if (pipe2(channel, O_CLOEXEC) == 0) {
    writer = moved_clear(channel[1]);
    close(channel[1]);
  }
  const int out = output != -1 ? moved_clear(output) : -1;
  const int in = input != -1 ? moved_clear(input) : -1;
  std::vector<spawn_descriptor> descriptors;
  if (writer != -1) descriptors.push_back({writer, kStatusDescriptor});
  if (out != -1) descriptors.push_back({out, STDOUT_FILENO});
  if (in != -1) descriptors.push_back({in, STDIN_FILENO});

  int status = -1;
  std::string reports;
  // No descriptor to spare: the command cannot run as asked.
  const bool runs = (output == -1 || out != -1) && (input == -1 || in != -1) && writer != -1;
  const interrupt_marking marking = start_marking();
  if (runs) status = win32run_command_sequence(run.c_str(), descriptors);
  if (out != -1) close(out);
  if (in != -1) close(in);
  if (writer != -1) close(writer);
  // Not every shell waits for every stage, but each stage's group holds the channel until it has
  // reported: its end comes once every stage has ended, as the shells that wait have it.
  if (channel[0] != -1) {
    char buf[512];
    ssize_t got;
    while ((got = read(channel[0], buf, sizeof buf)) != 0) {
      if (got > 0)
        reports.append(buf, got);
      else if (errno != EINTR)
        break;
    }
    close(channel[0]);
  }
  end_marking(marking);
  read_stage_reports(reports, result);
  // Without a report from every stage the shell did not run the pipeline as written (it could
  // not parse it, it was killed, or none started): whatever its status, that is no success.
  if (result.failed_stage == -1 && (!result.complete || (status != 0 && !is_broken_pipe(status))))
    result.status = status;

  if (!options.silent) report_pipeline_failure(shown.get(), result);
  return result;
}

void report_pipeline_failure(const char* command, const pipeline_status& status) {
  if (status.succeeded()) return;
  // A shell that ran and ended, but not after every stage: its status says nothing of a stage.
  if (!status.refused && !status.complete && status.failed_stage == -1 && status.status >= 0)
    gripe(kMsgPipelineNotWhole, command, status.status);
  else
    gripe(kMsgCommandFailed, command, status.status);
}

FILE* my_popen(const char* command, const char* type) {
  if (command == nullptr || is_refused_command(command)) {
    FILE* empty = fopen("/dev/null", type);
    if (empty != nullptr) empty_streams.push_back(empty);
    return empty;
  }
  if (settings::suid) no_privileges();
  fflush(stdout);
  // The command starts with the default broken-pipe action, as the shells of do_system_command
  // do: the read stops after the first line, and the command is then meant to end quietly, even
  // when man was started with SIGPIPE ignored. Nothing is written while the default is in force.
  struct sigaction previous = {};
  set_signal_handling(SIGPIPE, SIG_DFL, &previous);
  FILE* stream = popen(command, type);
  const int saved = errno;
  sigaction(SIGPIPE, &previous, nullptr);
  errno = saved;
  return stream;
}

FILE* my_popen_from(const char* command, int input) {
  if (command == nullptr || is_refused_command(command)) return my_popen(command, "r");
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return nullptr;
  fflush(stdout);
  char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>(command), nullptr};
  const spawn_descriptor descriptors[] = {{input, STDIN_FILENO}, {out[1], STDOUT_FILENO}};
  const int pid = spawnvp_wrapper(kSpawnNoWait, "/bin/sh", argv, descriptors);
  const int saved = errno;
  close(out[1]);
  FILE* stream = pid > 0 ? fdopen(out[0], "r") : nullptr;
  if (stream == nullptr) {
    close(out[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    errno = saved;
    return nullptr;
  }
  spawned_streams.push_back({stream, pid});
  return stream;
}

int my_pclose(FILE* stream) {
  const auto empty = std::find(empty_streams.begin(), empty_streams.end(), stream);
  if (empty != empty_streams.end()) {
    empty_streams.erase(empty);
    return fclose(stream) == 0 ? 0 : -1;
  }
  const auto spawned =
      std::find_if(spawned_streams.begin(), spawned_streams.end(),
                   [stream](const spawned_stream& s) { return s.stream == stream; });
  if (spawned != spawned_streams.end()) {
    const pid_t pid = spawned->pid;
    spawned_streams.erase(spawned);
    fclose(stream);
    int status = 0;
    pid_t waited;
    do {
      waited = waitpid(pid, &status, 0);
    } while (waited == -1 && errno == EINTR);
    return waited == pid ? status : -1;
  }
  return pclose(stream);
}
