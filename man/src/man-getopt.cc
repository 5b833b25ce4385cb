#include "src/man-getopt.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "getopt/getopt_long.h"
#include "src/gripes.h"
#include "src/man-config.h"
#include "src/settings.h"
#include "src/util-memory.h"
#include "src/util.h"

namespace {

constexpr char short_opts[] = "B:C:H:xM:P:S:acdfFhkKm:p:s:tvVwW?";

constexpr kit_getopt::option long_opts[] = {
    {"help", kit_getopt::kNoArgument, nullptr, 'h'},
    {"version", kit_getopt::kNoArgument, nullptr, 'v'},
    {"path", kit_getopt::kNoArgument, nullptr, 'w'},
    {"preformat", kit_getopt::kNoArgument, nullptr, 'F'},
    {nullptr, 0, nullptr, 0},
};

void print_version() {
  gripe(kMsgVersion, settings::progname, kManVersion);
}

[[noreturn]] void usage() {
  print_version();
  gripe(kMsgUsageFirst, settings::progname);
  for (int n = kMsgUsageFirst + 1; n <= kMsgUsageLast; ++n) gripe(n);
  exit(1);
}

// A string option replaces what an earlier one gave.
void replace(char*& setting, const char* value) {
  free(setting);
  setting = my_strdup(value);
}

// What one vector's options leave beyond the settings: the options seen so far that take part
// in conflicts, and where the -C and -M arguments go (nowhere when null).
struct vector_options {
  bool k = false;
  bool f = false;
  bool t = false;
  bool w = false;
  char** config_file = nullptr;
  char** manpath = nullptr;
};

// Ends the run when an earlier option of the vector conflicts with `name`; `against` lists the
// options to test in order, each with its flag.
void check_conflict(const char* name, std::initializer_list<std::pair<bool, const char*>> against) {
  for (const auto& [seen, other] : against) {
    if (seen) fatal(kMsgIncompatibleOptions, name, other);
  }
}

// Chooses a display command: the option's value when not empty (exported under `exported` for
// the keyword searches), else the environment, else the configuration key.
void choose(char*& setting, const char* exported, const char* const* variables, const char* key) {
  if (setting != nullptr) {
    if (settings::global_apropos || settings::apropos || settings::whatis)
      mysetenv(exported, setting);
    if (*setting != '\0') return;
  }
  const char* value = nullptr;
  for (const char* const* v = variables; *v != nullptr && value == nullptr; ++v) {
    value = getenv(*v);
  }
  replace(setting, value != nullptr ? value : getval(key));
}

// Acts on one option as the parser returned it, with its argument; a conflict, the version,
// usage and a rejected option end the run here.
void take_option(int option, char* arg, vector_options& vec) {
  switch (option) {
    case 'a':
      ++settings::findall;
      break;
    case 'B':
      replace(settings::browser, arg);
      break;
    case 'c':
      ++settings::nocats;
      break;
    case 'C':
      if (vec.config_file != nullptr) *vec.config_file = arg;
      no_privileges();
      break;
    case 'd':
      ++settings::debug;
      break;
    case 'f':
      check_conflict("-f", {{vec.t, "-t"}, {vec.k, "-k"}, {vec.w, "-w"}});
      vec.f = true;
      ++settings::whatis;
      break;
    case 'F':
      settings::preformat = 1;
      break;
    case 'H':
      replace(settings::htmlpager, arg);
      break;
    case 'k':
      check_conflict("-k", {{vec.t, "-t"}, {vec.f, "-f"}, {vec.w, "-w"}});
      vec.k = true;
      ++settings::apropos;
      break;
    case 'K':
      ++settings::global_apropos;
      break;
    case 'm':
      ++settings::alt_system;
      replace(settings::alt_system_name, arg);
      break;
    case 'M':
      if (vec.manpath != nullptr) *vec.manpath = arg;
      break;
    case 'p':
      replace(settings::roff_directive, arg);
      break;
    case 'P':
      replace(settings::pager, arg);
      break;
    case 's':
      replace(settings::colon_sep_section_list, arg);
      for (char* p = settings::colon_sep_section_list; *p != '\0'; ++p) {
        if (*p == ',') *p = ':';
      }
      break;
    case 'S':
      replace(settings::colon_sep_section_list, arg);
      break;
    case 't':
      check_conflict("-t", {{vec.k, "-k"}, {vec.f, "-f"}, {vec.w, "-w"}});
      vec.t = true;
      ++settings::do_troff;
      break;
    case 'v':
    case 'V':
      print_version();
      exit(0);
    case 'W':
      ++settings::one_per_line;
      [[fallthrough]];
    case 'w':
      check_conflict("-w", {{vec.k, "-k"}, {vec.f, "-f"}, {vec.t, "-t"}});
      vec.w = true;
      ++settings::print_where;
      break;
    default:  // -h, -x, -?, and whatever the parser rejected
      usage();
  }
}

// Parses MANDEFOPTIONS as a vector of its own; words are separated by spaces only.
void apply_default_options(const char* options) {
  std::vector<std::string> words;
  for (const char* p = options; *p != '\0';) {
    while (*p == ' ') ++p;
    const char* end = p;
    while (*end != '\0' && *end != ' ') ++end;
    if (end != p) words.emplace_back(p, end);
    p = end;
  }
  char dummy[] = "dummy";
  std::vector<char*> argv{dummy};
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  const int saved = kit_getopt::optind;
  kit_getopt::optind = 0;  // a full restart of the parser on the new vector
  get_options_from_argvec(static_cast<int>(argv.size()) - 1, argv.data(), nullptr, nullptr);
  kit_getopt::optind = saved;
}

}  // namespace

int get_options_from_argvec(int argc, char** argv, char** config_file, char** manpath) {
  kit_getopt::set_diagnostics(kit_getopt::diagnostics::option_at_end);
  vector_options vec{.config_file = config_file, .manpath = manpath};
  int count = 0;
  int option;
  while ((option = kit_getopt::getopt_long(argc, argv, short_opts, long_opts, nullptr)) != -1) {
    ++count;
    take_option(option, kit_getopt::optarg, vec);
  }
  return count;
}

void mysetenv(const char* name, const char* value) {
  // The environment keeps its own copy, so setting a name again leaks nothing.
  if (setenv(name, value, 1) != 0)
    fatal(kMsgOutOfMemory, static_cast<int>(strlen(name) + strlen(value) + 2));
}

void man_getopt(int argc, char** argv) {
  char* config_file = nullptr;
  char* manpath = nullptr;
  kit_getopt::optind = 0;
  const int count = get_options_from_argvec(argc, argv, &config_file, &manpath);

  read_config_file(config_file);

  if (count == 0) {
    const char* defaults = getval("MANDEFOPTIONS");
    if (*defaults != '\0') apply_default_options(defaults);
  }

  static const char* const pager_variables[] = {"MANPAGER", "PAGER", nullptr};
  static const char* const browser_variables[] = {"BROWSER", nullptr};
  static const char* const htmlpager_variables[] = {"HTMLPAGER", nullptr};
  choose(settings::pager, "PAGER", pager_variables, "PAGER");
  if (settings::debug) gripe(kMsgUsingPager, settings::pager);
  choose(settings::browser, "BROWSER", browser_variables, "BROWSER");
  if (settings::debug) gripe(kMsgUsingBrowser, settings::browser);
  choose(settings::htmlpager, "HTMLPAGER", htmlpager_variables, "HTMLPAGER");
  if (settings::debug) gripe(kMsgUsingHtmlPager, settings::htmlpager);

  if (settings::do_compress && *getval("COMPRESS") == '\0') {
    if (settings::debug) gripe(kMsgCompressUndefined);
    settings::do_compress = 0;
  }

  if (settings::do_troff && *getval("TROFF") == '\0') {
    gripe(kMsgNoTroff, settings::configuration_file);
    exit(1);
  }

  settings::opt_manpath = manpath;

  if (settings::alt_system_name == nullptr || *settings::alt_system_name == '\0') {
    const char* system = getenv("SYSTEM");
    free(settings::alt_system_name);
    settings::alt_system_name = system != nullptr ? my_strdup(system) : nullptr;
  }
}

void reset_man_getopt_for_tests() {
  for (char** s :
       {&settings::alt_system_name, &settings::roff_directive, &settings::colon_sep_section_list,
        &settings::pager, &settings::browser, &settings::htmlpager}) {
    free(*s);
    *s = nullptr;
  }
  settings::opt_manpath = nullptr;
  settings::findall = settings::nocats = settings::debug = settings::whatis = settings::preformat =
      settings::apropos = settings::global_apropos = settings::alt_system = 0;
  settings::do_troff = settings::print_where = settings::one_per_line = 0;
  settings::do_compress = 1;
  kit_getopt::optind = 0;
}
