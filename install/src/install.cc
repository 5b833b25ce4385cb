// install: copies files into place with a mode, an owner and a group, optionally keeping a
// backup of what they replace, stripping them and giving them the source's times; or creates
// directories with all their missing ancestors.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "getopt/getopt_long.h"
#include "jastel/jastel.h"
#include "lib/argmatch.h"
#include "lib/backupfile.h"
#include "lib/checked_alloc.h"
#include "lib/dirchain.h"
#include "lib/error.h"
#include "lib/filenames.h"
#include "lib/modechange.h"
#include "lib/quote.h"
#include "lib/xstrtol.h"
#include "src/copy_engine.h"
#include "src/rescue.h"
#include "src/strip.h"

namespace {

constexpr const char* kPackageName = "Zelm Morlant";
constexpr const char* kVersion = "5.97";
constexpr const char* kAuthors = "The Zelm Morlant developers";
constexpr const char* kRightsHolder = "The Zelm Morlant developers";
constexpr int kRightsYear = 2006;
constexpr const char* kReportAddress = "zelm-morlant-bugs@example.org";

constexpr mode_t kDefaultMode = 0755;
// The largest owner or group given as a number; as a number it means "leave unchanged".
constexpr unsigned long kLargestNumericId = 65535;
constexpr const char* kVerboseDirFormat = "creating directory %s";

// Run settings: set by main before the first file is touched, only read afterwards.
mode_t install_mode = kDefaultMode;
uid_t install_uid = static_cast<uid_t>(-1);  // -1: owner left unchanged
gid_t install_gid = static_cast<gid_t>(-1);  // -1: group left unchanged
const char* owner_arg = nullptr;
const char* group_arg = nullptr;
bool strip_wanted = false;
bool dirs_only = false;

// Long-only options.
enum { kHelpOption = 256, kVersionOption };

const kit_getopt::option long_options[] = {
    {"backup", kit_getopt::kOptionalArgument, nullptr, 'b'},
    {"directory", kit_getopt::kNoArgument, nullptr, 'd'},
    {"group", kit_getopt::kRequiredArgument, nullptr, 'g'},
    {"mode", kit_getopt::kRequiredArgument, nullptr, 'm'},
    {"no-target-directory", kit_getopt::kNoArgument, nullptr, 'T'},
    {"owner", kit_getopt::kRequiredArgument, nullptr, 'o'},
    {"preserve-timestamps", kit_getopt::kNoArgument, nullptr, 'p'},
    {"strip", kit_getopt::kNoArgument, nullptr, 's'},
    {"suffix", kit_getopt::kRequiredArgument, nullptr, 'S'},
    {"target-directory", kit_getopt::kRequiredArgument, nullptr, 't'},
    {"verbose", kit_getopt::kNoArgument, nullptr, 'v'},
    {"help", kit_getopt::kNoArgument, nullptr, kHelpOption},
    {"version", kit_getopt::kNoArgument, nullptr, kVersionOption},
    {nullptr, 0, nullptr, 0},
};

[[noreturn]] void print_usage(int status) {
  if (status != 0) {
    std::fprintf(stderr, "Try `%s --help' for more information.\n", program_name);
  } else {
    std::printf(
        "Usage: %s [OPTION]... [-T] SOURCE DEST\n"
        "  or:  %s [OPTION]... SOURCE... DIRECTORY\n"
        "  or:  %s [OPTION]... -t DIRECTORY SOURCE...\n"
        "  or:  %s [OPTION]... -d DIRECTORY...\n",
        program_name, program_name, program_name, program_name);
    std::fputs(
        "In the first three forms, copy SOURCE to DEST or multiple SOURCE(s) to\n"
        "the existing DIRECTORY, while setting permission modes and owner/group.\n"
        "In the 4th form, create all components of the given DIRECTORY(ies).\n"
        "\n"
        "Mandatory arguments to long options are mandatory for short options too.\n"
        "      --backup[=CONTROL] make a backup of each existing destination file\n"
        "  -b                  like --backup but does not accept an argument\n"
        "  -c                  (ignored)\n"
        "  -d, --directory     treat all arguments as directory names; create all\n"
        "\t\t\tcomponents of the specified directories\n"
        "  -D                  create all leading components of DEST except the last,\n"
        "\t\t\tthen copy SOURCE to DEST\n"
        "  -g, --group=GROUP   set group ownership, instead of process' current group\n"
        "  -m, --mode=MODE     set permission mode (as in chmod), instead of rwxr-xr-x\n"
        "  -o, --owner=OWNER   set ownership (super-user only)\n"
        "  -p, --preserve-timestamps   apply access/modification times of SOURCE files\n"
        "\t\t\tto corresponding destination files\n"
        "  -s, --strip         strip symbol tables\n"
        "  -S, --suffix=SUFFIX override the usual backup suffix\n"
        "  -t, --target-directory=DIRECTORY  copy all SOURCE arguments into DIRECTORY\n"
        "  -T, --no-target-directory  treat DEST as a normal file\n"
        "  -v, --verbose       print the name of each directory as it is created\n"
        "      --help     display this help and exit\n"
        "      --version  output version information and exit\n"
        "\n"
        "The backup suffix is `~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.\n"
        "The version control method may be selected via the --backup option or through\n"
        "the VERSION_CONTROL environment variable.  Here are the values:\n"
        "\n"
        "  none, off       never make backups (even if --backup is given)\n"
        "  numbered, t     make numbered backups\n"
        "  existing, nil   numbered if numbered backups exist, simple otherwise\n"
        "  simple, never   always make simple backups\n"
        "\n",
        stdout);
    std::printf("Report bugs to <%s>.\n", kReportAddress);
  }
  std::exit(status);
}

void usage_after_rejected_argument() {
  print_usage(kFailureStatus);
}

// Writes the version text; the author names end with a null pointer.
void print_version_info(FILE* stream, const char* command, const char* package, const char* version,
                        ...) {
  std::fprintf(stream, "%s (%s) %s\n", command, package, version);
  std::fprintf(stream, "Copyright (C) %d %s", kRightsYear, kRightsHolder);
  std::fputs(
      "\nCopies of this program may be redistributed under the terms of the MIT License\n"
      "<https://opensource.org/license/mit>.\n"
      "It comes with no warranty, to the extent permitted by law.\n\n",
      stream);
  va_list authors;
  va_start(authors, version);
  std::string names;
  const char* first = va_arg(authors, const char*);
  if (first != nullptr) {
    names = first;
    for (const char* next = va_arg(authors, const char*); next != nullptr;) {
      const char* after = va_arg(authors, const char*);
      names += after == nullptr ? " and " : ", ";
      names += next;
      next = after;
    }
  }
  va_end(authors);
  std::fprintf(stream, "Written by %s.\n", names.c_str());
}

// The id of an owner or group argument that the database does not know: a number of 0 to
// 65535 that is the whole text, where 65535 leaves the id unchanged (-1). Anything else ends
// the run with `invalid_format`.
id_t numeric_id_or_die(const char* text, const char* invalid_format) {
  unsigned long id;
  if (xstrtol_ulong(text, nullptr, 0, &id, nullptr) != kStrtolOk || id > kLargestNumericId) {
    report_error(kFailureStatus, 0, invalid_format, quote_name(text));
  }
  return id == kLargestNumericId ? static_cast<id_t>(-1) : static_cast<id_t>(id);
}

// A name the database knows wins over a numeric reading, and its id is used whole.
void resolve_owner_group() {
  install_uid = static_cast<uid_t>(-1);
  if (owner_arg != nullptr) {
    const passwd* pw = getpwnam(owner_arg);
    install_uid = pw != nullptr ? pw->pw_uid : numeric_id_or_die(owner_arg, "invalid user %s");
    endpwent();
  }
  install_gid = static_cast<gid_t>(-1);
  if (group_arg != nullptr) {
    const group* gr = getgrnam(group_arg);
    install_gid = gr != nullptr ? gr->gr_gid : numeric_id_or_die(group_arg, "invalid group %s");
    endgrent();
  }
}

// Whether the last operand of the SOURCE... DIRECTORY form names an existing directory; ends
// the run when it cannot be examined, or looks like a directory (ends in a separator) and is
// none.
bool is_target_dir_operand(const char* name) {
  const char* last = base_component(name);
  size_t length = std::strlen(last);
  bool looks_like_dir = length == 0 || jastel::is_separator(last[length - 1]);
  struct stat status;
  int stat_errno = 0;
  bool is_dir = false;
  if (jastel::stat(name, &status) == 0) {
    is_dir = S_ISDIR(status.st_mode);
  } else {
    stat_errno = errno;
    if (stat_errno != ENOENT) {
      report_error(kFailureStatus, stat_errno, "accessing %s", quote_name(name));
    }
  }
  if (looks_like_dir && !is_dir) {
    report_error(kFailureStatus, stat_errno, "target %s is not a directory", quote_name(name));
  }
  return is_dir;
}

// ---- Installing one file -------------------------------------------------------------------

// Whether DEST's name still holds the copy (`copy`, as created) with one link: whoever can write
// to its directory may have put another file there since, which then gets nothing. Reports the
// operand's failure otherwise. With `dest_dir` (not -1) DEST's last component is looked at there.
bool name_holds_copy(const char* dest, const struct stat& copy, bool owner_asked, int dest_dir) {
  struct stat now;
  int error = 0;
  const int looked = dest_dir >= 0
                         ? fstatat(dest_dir, jastel::created_name(base_component(dest)).c_str(),
                                   &now, AT_SYMLINK_NOFOLLOW)
                         : lstat(jastel::created_name(dest).c_str(), &now);
  if (looked != 0) {
    error = errno;
  } else if (!S_ISREG(now.st_mode) || now.st_nlink != 1 || now.st_ino != copy.st_ino ||
             now.st_dev != copy.st_dev) {
    error = EPERM;
  }
  if (error == 0) return true;
  report_error(0, error,
               owner_asked ? "cannot change ownership of %s" : "cannot change permissions of %s",
               quote_name(dest));
  return false;
}

// Whether -o or -g asks for a change.
bool owner_asked() {
  return install_uid != static_cast<uid_t>(-1) || install_gid != static_cast<gid_t>(-1);
}

// Owner and group first, then the mode, given through the copy's own descriptor. With neither
// -o nor -g there is nothing to change.
bool apply_owner_and_mode(int fd, const char* dest) {
  if (owner_asked() && fchown(fd, install_uid, install_gid) != 0) {
    report_error(0, errno, "cannot change ownership of %s", quote_name(dest));
    return false;
  }
  if (fchmod(fd, install_mode) != 0) {
    report_error(0, errno, "cannot change permissions of %s", quote_name(dest));
    return false;
  }
  return true;
}

// Gives the installed file the source's times (whole seconds) through its descriptor.
bool apply_source_times(const struct stat* source_status, int fd, const char* dest) {
  const time_pair times{source_status->st_atim, source_status->st_mtim};
  if (set_file_times_fd(fd, dest, &times) != 0) {
    report_error(0, errno, "cannot set time stamps for %s", quote_name(dest));
    return false;
  }
  return true;
}

// The steps after the copy, all through its descriptor: strip, owner and group, mode, times.
// A failure to remove what strip left is reported and fails the operand, but DEST, stripped,
// still gets the rest.
bool finish_copy(int fd, const char* dest, const struct stat& copy, const copy_options* co,
                 const struct stat& source_status, int dest_dir) {
  const bool stripped = !strip_wanted || strip_copy(fd, dest, dest_dir);
  if (!name_holds_copy(dest, copy, owner_asked(), dest_dir) || !apply_owner_and_mode(fd, dest)) {
    return false;
  }
  if (co->keep_times && (strip_wanted || !S_ISREG(source_status.st_mode))) {
    return apply_source_times(&source_status, fd, dest) && stripped;
  }
  return stripped;
}

// With `dest_dir` (not -1, -D) DEST is made, backed up and looked at as its last component in
// that directory, which the caller walked to.
bool install_one_file(const char* source, const char* dest, const copy_options* co,
                      int dest_dir = -1) {
  struct stat source_status = {};  // taken only with -p
  if (co->keep_times && jastel::stat(source, &source_status) != 0) {
    report_error(0, errno, "cannot stat %s", quote_name(source));
    return false;
  }
  const bool completed = complete_exe_suffix(&source, &dest);
  const struct stat* known = co->keep_times && !completed ? &source_status : nullptr;
  struct stat copy;
  int fd = -1;
  if (!copy_start_completed(source, dest, co, known, &copy, &fd, dest_dir)) return false;
  bool closed_ok = true;
  bool ok;
  {
    const open_file installed(fd, dest, closed_ok);
    ok = finish_copy(fd, dest, copy, co, source_status, dest_dir);
  }
  settle_backup(true);
  return ok && closed_ok;
}

// -D: DEST's directory part is walked by the link rule of -d, also where it exists, and made
// where it is missing; the file then goes into the directory the walk ended on, never through
// that part's name, which another user could have changed meanwhile.
bool install_with_parent_dirs(const char* source, const char* dest, const copy_options* co) {
  char* dir = parent_dir_name(dest);
  const bool has_dir = std::strcmp(dir, ".") != 0;
  const int dest_dir = has_dir
                           ? open_dir_with_ancestors(dir, kDefaultMode, install_uid, install_gid,
                                                     co->verbose ? kVerboseDirFormat : nullptr)
                           : -1;
  free(dir);
  if (has_dir && dest_dir < 0) return false;
  const bool ok = install_one_file(source, dest, co, dest_dir);
  if (dest_dir >= 0) close(dest_dir);
  return ok;
}

bool install_into_dir(const char* source, const char* directory, const copy_options* co) {
  char* dest = join_file_name(directory, base_component(source));
  bool ok = install_one_file(source, dest, co);
  free(dest);
  return ok;
}

// ---- The command line -----------------------------------------------------------------------

// What the options ask for beyond the run settings and the copy record that they set directly.
struct requests {
  bool backups_wanted = false;
  const char* control_text = nullptr;
  const char* suffix_text = nullptr;
  const char* mode_text = nullptr;
  const char* target_directory = nullptr;
  bool no_target = false;
  bool make_parents = false;
};

// -t: the directory must exist and may be given once.
void take_target_directory(const char* arg, requests& req) {
  if (req.target_directory != nullptr) {
    report_error(kFailureStatus, 0, "multiple target directories specified");
  }
  struct stat status;
  if (jastel::stat(arg, &status) != 0) {
    report_error(kFailureStatus, errno, "accessing %s", quote_name(arg));
  }
  if (!S_ISDIR(status.st_mode)) {
    report_error(kFailureStatus, 0, "target %s is not a directory", quote_name(arg));
  }
  req.target_directory = arg;
}

// Acts on one option as the parser returned it; --help, --version and a rejected option end
// the run here.
void take_option(int option, const char* arg, requests& req, copy_options& co) {
  switch (option) {
    case 'b':
      req.backups_wanted = true;
      if (arg != nullptr) req.control_text = arg;
      break;
    case 'c':
      break;
    case 'd':
      dirs_only = true;
      break;
    case 'D':
      req.make_parents = true;
      break;
    case 'g':
      group_arg = arg;
      break;
    case 'm':
      req.mode_text = arg;
      break;
    case 'o':
      owner_arg = arg;
      break;
    case 'p':
      co.keep_times = true;
      break;
    case 's':
      strip_wanted = true;
      std::signal(SIGCHLD, SIG_DFL);
      break;
    case 'S':
      req.backups_wanted = true;
      req.suffix_text = arg;
      break;
    case 't':
      take_target_directory(arg, req);
      break;
    case 'T':
      req.no_target = true;
      break;
    case 'v':
      co.verbose = true;
      break;
    case kHelpOption:
      print_usage(0);
    case kVersionOption:
      print_version_info(stdout, "install", kPackageName, kVersion, kAuthors, nullptr);
      std::exit(0);
    default:
      print_usage(kFailureStatus);
  }
}

void parse_options(int argc, char** argv, requests& req, copy_options& co) {
  kit_getopt::set_diagnostics(kit_getopt::diagnostics::quoted_option);
  int option;
  while ((option = kit_getopt::getopt_long(argc, argv, "bcsDdg:m:o:pt:TvS:", long_options,
                                           nullptr)) != -1) {
    take_option(option, kit_getopt::optarg, req, co);
  }
}

// The operands left after the options, checked against the form of the command; with the
// SOURCE... DIRECTORY form the last operand becomes the target directory and leaves the list.
void check_operands(char** operands, int& n, requests& req) {
  if (n < ((dirs_only || req.target_directory != nullptr) ? 1 : 2)) {
    if (n == 0) {
      report_error(0, 0, "missing file operand");
    } else {
      report_error(0, 0, "missing destination file operand after %s", quote_name(operands[0]));
    }
    print_usage(kFailureStatus);
  }
  if (req.no_target) {
    if (req.target_directory != nullptr) {
      report_error(kFailureStatus, 0,
                   "Cannot combine --target-directory (-t) and --no-target-directory (-T)");
    }
    if (n > 2) {
      report_error(0, 0, "extra operand %s", quote_name(operands[2]));
      print_usage(kFailureStatus);
    }
  } else if (!dirs_only && req.target_directory == nullptr) {
    if (n >= 2 && is_target_dir_operand(operands[n - 1])) {
      req.target_directory = operands[--n];
    } else if (n > 2) {
      report_error(kFailureStatus, 0, "target %s is not a directory", quote_name(operands[n - 1]));
    }
  }
}

void resolve_mode(const char* mode_text) {
  if (mode_text == nullptr) return;
  mode_op* changes = compile_mode(mode_text);
  if (changes == nullptr) report_error(kFailureStatus, 0, "invalid mode %s", quote_name(mode_text));
  install_mode = apply_mode_changes(0, changes, 0);
  free(changes);
}

// ---- The roads ------------------------------------------------------------------------------

// -d: every operand a directory, made with its missing ancestors.
bool make_directories(char** operands, int n, const copy_options& co) {
  bool ok = true;
  for (int i = 0; i < n; ++i) {
    ok &= make_dir_with_ancestors(operands[i], install_mode, install_mode, install_uid, install_gid,
                                  false, co.verbose ? kVerboseDirFormat : nullptr);
  }
  return ok;
}

bool install_operands(char** operands, int n, const requests& req, copy_options& co) {
  if (dirs_only) return make_directories(operands, n, co);
  if (req.target_directory != nullptr) {
    create_dest_table(&co);
    bool ok = true;
    for (int i = 0; i < n; ++i) ok &= install_into_dir(operands[i], req.target_directory, &co);
    return ok;
  }
  if (req.make_parents) return install_with_parent_dirs(operands[0], operands[1], &co);
  return install_one_file(operands[0], operands[1], &co);
}

}  // namespace

int main(int argc, char** argv) {
  // A program started without any argument at all still needs a name for its messages.
  program_name = argc > 0 ? argv[0] : "install";
  std::setlocale(LC_ALL, "");
  std::atexit(close_stdout_at_exit);
  // A write to a closed pipe, or past the file-size limit, must not end the run between the
  // removal of a DEST and the making of its successor: the write fails instead (EPIPE is
  // reported at exit, EFBIG as a failed write of the copy, whose backup then returns).
  const bool caller_ignored_pipe = std::signal(SIGPIPE, SIG_IGN) == SIG_IGN;
  std::signal(SIGXFSZ, SIG_IGN);

  copy_options co;
  co.may_chown_any = can_chown_any();
  umask(0);
  requests req;
  req.suffix_text = std::getenv("SIMPLE_BACKUP_SUFFIX");
  argmatch_failure_hook = usage_after_rejected_argument;
  parse_options(argc, argv, req, co);

  if (dirs_only && strip_wanted) {
    report_error(kFailureStatus, 0, "the strip option may not be used when installing a directory");
  }
  if (dirs_only && req.target_directory != nullptr) {
    report_error(kFailureStatus, 0, "target directory not allowed when installing a directory");
  }
  if (req.suffix_text != nullptr) backup_suffix = checked_strdup(req.suffix_text);
  co.backup_type =
      req.backups_wanted ? backup_type_from_env("backup type", req.control_text) : kNoBackups;
  // A backup or strip's private directory is what a signal may find in flight.
  if (co.backup_type != kNoBackups || strip_wanted) rescue::catch_signals(caller_ignored_pipe);

  char** operands = argv + kit_getopt::optind;
  int n = argc > kit_getopt::optind ? argc - kit_getopt::optind : 0;
  check_operands(operands, n, req);
  resolve_mode(req.mode_text);
  resolve_owner_group();
  std::exit(install_operands(operands, n, req, co) ? 0 : kFailureStatus);
}
