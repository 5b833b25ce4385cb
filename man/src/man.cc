// The main flow of man: options, names and sections, the lookup, and the display of pages and
// cat pages. The cat page writer (catpage.h) and the formatting pipeline (roff-command.h) are
// below it.
#include "src/man.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "getopt/getopt_long.h"
#include "src/catpage.h"
#include "src/different.h"
#include "src/glob.h"
#include "src/gripes.h"
#include "src/man-config.h"
#include "src/man-getopt.h"
#include "src/manfile.h"
#include "src/manpath.h"
#include "src/page-file.h"
#include "src/roff-command.h"
#include "src/settings.h"
#include "src/to_cat.h"
#include "src/util-memory.h"
#include "src/util-pipeline.h"
#include "src/util.h"
#include "src/win32/winposix.h"

// ---- Display of pages and cat pages -------------------------------------------------------

namespace {

// A pager, browser or HTML pager left empty would make the shell run the page file itself.
const char* display_command(const char* command) {
  return command != nullptr && *command != '\0' ? command : cat_command();
}

int run_and_release(owned_text command, command_options options) {
  return do_system_command(command.get(), options);
}

// Runs a display pipeline (in `dir` when not null) with the page open on `page` as its standard
// input, rewound, and releases it.
pipeline_status run_pipeline(const char* dir, owned_text pipeline, int page) {
  if (lseek(page, 0, SEEK_SET) != 0) {
    perror("lseek");
    return {1, -1, 1, false, false};
  }
  return do_pipeline_command(pipeline.get(), {.directory = dir, .input = page});
}

// Where a display command's status ends the page's display: a refused command shows nothing,
// so the page counts as not shown.
display_end end_after(const pipeline_status& status) {
  if (status.refused) return display_end::not_shown;
  return status.succeeded() ? display_end::shown : display_end::failed;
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

// Whether a reason for not writing is to be told with message 44 with -d: a missing directory
// or a read-only file system is not.
bool should_say_why(int why) {
  return settings::debug && why != ENOENT && why != EROFS;
}

// Where a writing command that did not leave a cat page sends the page: the direct road when
// the command was refused, left no text, or its last stage (the one writing into the file)
// failed; a failure of any other stage means that the page itself cannot be formatted, which
// the direct road would only repeat. A pipeline that is one stage tells nothing apart. With -F,
// which shows nothing, a failed write fails the page.
display_end road_after_failed_write(const pipeline_status& status) {
  if (status.refused || status.succeeded())
    return settings::preformat ? display_end::not_shown : display_end::direct_road;
  const bool last_stage = status.stages > 1 && status.failed_stage == status.stages - 1;
  return settings::preformat || !last_stage ? display_end::failed : display_end::direct_road;
}

// Where the writing of the cat page `cat` sends the page: display_end::shown when the new cat
// page stands; otherwise the direct road, or with -F an end, after message 44 where it is due.
display_end road_after_write(const cat_write_result& result, const char* cat) {
  using kind = cat_write_result::kind;
  switch (result.what) {
    case kind::written:
      return display_end::shown;
    case kind::not_writable:
      return cannot_write(cat, should_say_why(result.error));
    case kind::not_placed:
      return cannot_write(cat, settings::debug);
    case kind::unreadable_page:
      return settings::preformat ? display_end::not_shown : display_end::direct_road;
    case kind::source_gone:
      return display_end::direct_road;
    case kind::failed:
      break;
  }
  return road_after_failed_write(result.status);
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
// whether a page shown before with equal content hides it (compared through the descriptor). The
// page is shown from that descriptor, never opened again by its name: its expander, or without
// one the pager (CAT off a terminal), reads it as its standard input.
shown_cat_page show_cat_page(int fd, const char* file, bool compare) {
  if (settings::preformat) return {display_end::shown, cat_state::fresh};
  if (fd < 0) return {display_end::not_shown, cat_state::fresh};
  if (compare && !different_cat_file(file, fd)) return {display_end::not_shown, cat_state::fresh};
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
  const pipeline_status status = do_pipeline_command(pipeline.get(), {.input = fd});
  const bool unreadable = expanded && status.failed_stage == 0;
  return {end_after(status), unreadable ? cat_state::unreadable : cat_state::fresh};
}

// What is_newer's code for a source and its cat page says of the cat page; the codes of a
// source without status or text say nothing of it.
cat_state state_of(int newer) {
  if (newer == 0) return cat_state::fresh;
  return newer == 1 ? cat_state::stale : cat_state::missing;
}

// Whether `file` has no status or is empty: is_newer counts such a file as missing.
bool has_no_text(const char* file) {
  struct stat st;
  return stat(file, &st) != 0 || st.st_size == 0;
}

// The road through the cat page: display_end::direct_road sends the page the direct road.
display_end show_through_cat_page(const char* root, const page_text& text) {
  const char* source = text.name.c_str();
  owned_text cat(cat_page_of(source));
  if (cat == nullptr) return display_end::direct_road;
  if (settings::debug) gripe(kMsgWillTryToWrite, cat.get());
  cat_directory dir;
  if (!dir.open(cat.get())) return cannot_write(cat.get(), should_say_why(errno));
  // A cat directory along a path that another user can change counts as none: nothing is read
  // from it as a cat page, nor written into it.
  if (!dir.trusted()) return cannot_write(cat.get(), settings::debug);

  // Whatever stands at the cat page path that is no regular file (a link above all) is left
  // alone: neither read as a cat page nor written through. The page is opened once: its
  // freshness and its display come from that one descriptor.
  const opened_page page = open_page_at(dir.fd(), dir.page_name());
  if (page.present && !page.regular) return cannot_write(cat.get(), settings::debug);

  // -c and -F write the cat page anew, as if there were none; so does a cat page that another
  // user put there (in a cat directory that others may write), whatever its date.
  struct stat from;
  const bool source_present = fstat(text.fd.get(), &from) == 0;
  const bool counts = page.present && is_cat_page_owner(page.st);
  const int newer =
      (settings::preformat || settings::nocats)
          ? kSecondMissing
          : is_newer_status(source_present ? &from : nullptr, counts ? &page.st : nullptr);
  if (settings::debug) gripe(kMsgIsNewerStatus, newer);
  if (newer == kFirstMissing || newer == kBothMissing) {
    gripe(kMsgCannotStat, source);
    return display_end::direct_road;
  }
  cat_state state = state_of(newer);
  if (state == cat_state::fresh && page.opened()) {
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

  // A cat page is written only along a trusted path, from a source of root's or the run's user
  // that everybody may read and reach.
  if (!source_may_be_cached(root, text, dir)) return cannot_write(cat.get(), settings::debug);
  const display_end written = road_after_write(write_cat_page(root, text, dir), cat.get());
  if (written != display_end::shown) return written;
  // A cat page made anew in place of none takes the place of its other forms.
  if ((state == cat_state::missing || state == cat_state::unreadable) && settings::do_compress &&
      !is_dry_run())
    remove_other_forms(dir);
  // The unreadable page was compared already, when it failed.
  const opened_page made = open_page_at(dir.fd(), dir.page_name());
  const display_end shown =
      show_cat_page(made.fd.get(), cat.get(), state != cat_state::unreadable).end;
  return shown == display_end::not_shown ? display_end::shown : shown;
}

}  // namespace

namespace {

// Formats the page `text` (in the tree root `path`) into the pager, or with -t for the
// typesetter: its pipeline reads the page from its descriptor.
display_end display_page_text(const char* path, const page_text& text) {
  if (!different_man_file(text.name.c_str(), text.fd.get())) return display_end::not_shown;
  owned_text roff(make_roff_command_from(text));
  if (roff == nullptr) return display_end::not_shown;
  if (!settings::do_troff)
    roff.reset(my_xsprintf("%s | %s", roff.get(), display_command(settings::pager)));
  return end_after(run_pipeline(path, std::move(roff), text.fd.get()));
}

}  // namespace

display_end format_and_display(char* man_file) {
  if (access(man_file, R_OK) != 0) return display_end::not_shown;
  owned_text root(mandir_of(man_file));
  if (root == nullptr) return display_end::not_shown;
  // Each page of the .so chain is opened once; the last is read only through its descriptor.
  page_text text;
  if (!open_page_text(man_file, text)) return display_end::not_shown;
  const char* source = text.name.c_str();

  if (settings::do_troff) {
    owned_text roff(make_roff_command_from(text));
    if (roff == nullptr) return display_end::not_shown;
    return end_after(run_pipeline(root.get(), std::move(roff), text.fd.get()));
  }
  if (settings::can_use_cache) {
    const display_end shown = show_through_cat_page(root.get(), text);
    if (shown != display_end::direct_road) return shown;
  } else if (settings::preformat && settings::nocache) {
    // No cat page may be written.
    owned_text cat(cat_page_of(source));
    return cat != nullptr ? cannot_write(cat.get(), true) : display_end::failed;
  } else if (has_no_text(source)) {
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
  return display_page_text(root.get(), text);
}

display_end display_cat_file(const char* file) {
  if (settings::preformat) return display_end::shown;
  // The name is walked, so that its last link is followed by the walk, never by the open.
  trustwalk::walked_path walked;
  if (!trustwalk::walk_path(walked, cat_walk_rules(), file) || walked.leaf.empty())
    return display_end::not_shown;
  const opened_page page = open_page_at(walked.dir.get(), walked.leaf.c_str());
  // Another user's file in a cat directory is no cat page (the lookup passed it over unless it
  // was put there since).
  if (page.opened() && !is_cat_page_owner(page.st)) return display_end::not_shown;
  return show_cat_page(page.fd.get(), file, true).end;
}

display_end display_man_file(const char* path, const char* man_file) {
  page_text text;
  if (!open_page_text(man_file, text)) return display_end::not_shown;
  return display_page_text(path, text);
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
      const int status = run_and_release(std::move(command), {.silent = true});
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
  page_text text;
  if (!open_page_text(full.c_str(), text)) return display_end::not_shown;
  display_end shown = display_end::shown;
  if (settings::print_where)
    printf("%s\n", text.name.c_str());
  else
    shown = display_page_text(root.c_str(), text);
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
  // The page is opened once, and the browser or HTML pager reads it as its standard input.
  const opened_page page = open_page(hit->filename);
  if (!page.opened() || !different_cat_file(hit->filename, page.fd.get()))
    return display_end::not_shown;
  const char* shower =
      display_command(isatty(STDOUT_FILENO) ? settings::browser : settings::htmlpager);
  return end_after(run_pipeline(nullptr, owned_text(my_strdup(shower)), page.fd.get()));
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
    return run_and_release(owned_text(my_xsprintf(format, program, name)), {}) == 0;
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
  reset_catpage_for_tests();
}
