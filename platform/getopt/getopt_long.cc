#include "getopt/getopt_long.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kit_getopt {

char* optarg = nullptr;
int optind = 1;
int optopt = '?';
int opterr = 1;

namespace {

enum class ordering {
  permute,          // operands are moved behind the options
  require_order,    // the first operand ends the options ('+' or POSIXLY_CORRECT)
  return_in_order,  // each operand is returned as option 1 ('-')
};

// What the parser keeps between two calls.
struct parser_state {
  bool initialized = false;
  char** argv = nullptr;           // the vector being parsed
  int argc_given = 0;              // argc as the caller passed it
  int argc = 0;                    // entries that may be read: argc, cut at a stray null entry
  int resume_index = 0;            // optind as the last call left it
  const char* nextchar = nullptr;  // rest of a group of short options, or null
  // Operands skipped so far lie in argv[first_nonopt, last_nonopt).
  int first_nonopt = 1;
  int last_nonopt = 1;
  bool posixly_correct = false;
};

parser_state state;
diagnostics style = diagnostics::quoted_option;

// How an option string begins: ordering prefix, then an optional ':'.
struct short_spec {
  ordering order;
  bool colon;         // missing arguments return ':' and nothing is written
  const char* chars;  // the option characters that follow the prefix
};

short_spec read_short_spec(const char* shortopts) {
  short_spec spec{state.posixly_correct ? ordering::require_order : ordering::permute, false,
                  shortopts};
  if (*spec.chars == '-') {
    spec.order = ordering::return_in_order;
    ++spec.chars;
  } else if (*spec.chars == '+') {
    spec.order = ordering::require_order;
    ++spec.chars;
  }
  if (*spec.chars == ':') spec.colon = true;
  return spec;
}

bool is_operand(const char* word) {
  return word[0] != '-' || word[1] == '\0';
}

int to_int_length(size_t length) {
  return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

// Counts the entries before the first null one (argv[0] excepted: it only names the program).
int usable_count(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == nullptr) return i;
  return argc;
}

// Moves the skipped operands argv[first_nonopt, last_nonopt) behind the options that followed
// them, argv[last_nonopt, optind), keeping both orders.
void exchange(char** argv) {
  std::rotate(argv + state.first_nonopt, argv + state.last_nonopt, argv + optind);
  state.first_nonopt += optind - state.last_nonopt;
  state.last_nonopt = optind;
}

void start_vector(int argc, char** argv) {
  state.argv = argv;
  state.argc_given = argc;
  state.argc = usable_count(argc, argv);
  state.nextchar = nullptr;
  state.first_nonopt = state.last_nonopt = optind;
}

// Brings the state in line with optind and the vector before a call: a full restart when asked
// for, else a fresh start when the caller switched vectors or moved optind itself.
void synchronise(int argc, char** argv) {
  if (!state.initialized || optind <= 0) {
    state.initialized = true;
    state.posixly_correct = std::getenv("POSIXLY_CORRECT") != nullptr;
    optind = 1;
    start_vector(argc, argv);
  } else if (argv != state.argv || argc != state.argc_given) {
    start_vector(argc, argv);
  } else if (optind != state.resume_index) {
    state.nextchar = nullptr;
  }
  state.first_nonopt = std::min(state.first_nonopt, optind);
  state.last_nonopt = std::min(state.last_nonopt, optind);
}

// The diagnostics. Each takes the program name (argv[0], "" when null).

void report_ambiguous(const char* program, const char* word, const char* name, size_t length) {
  if (style == diagnostics::quoted_option)
    std::fprintf(stderr, "%s: option `%s' is ambiguous\n", program, word);
  else
    std::fprintf(stderr, "%s: ambiguous option -- %.*s\n", program, to_int_length(length), name);
}

void report_unrecognized(const char* program, const char* name, size_t length) {
  if (style == diagnostics::quoted_option)
    std::fprintf(stderr, "%s: unrecognized option `--%s'\n", program, name);
  else
    std::fprintf(stderr, "%s: unknown option -- %.*s\n", program, to_int_length(length), name);
}

void report_argument_not_allowed(const char* program, const option& found, const char* name,
                                 size_t length) {
  if (style == diagnostics::quoted_option)
    std::fprintf(stderr, "%s: option `--%s' doesn't allow an argument\n", program, found.name);
  else
    std::fprintf(stderr, "%s: option doesn't take an argument -- %.*s\n", program,
                 to_int_length(length), name);
}

void report_long_argument_missing(const char* program, const char* word, const char* name,
                                  size_t length) {
  if (style == diagnostics::quoted_option)
    std::fprintf(stderr, "%s: option `%s' requires an argument\n", program, word);
  else
    std::fprintf(stderr, "%s: option requires an argument -- %.*s\n", program,
                 to_int_length(length), name);
}

void report_invalid_short(const char* program, char c) {
  if (style == diagnostics::quoted_option)
    std::fprintf(
        stderr, state.posixly_correct ? "%s: illegal option -- %c\n" : "%s: invalid option -- %c\n",
        program, c);
  else
    std::fprintf(stderr, "%s: unknown option -- %c\n", program, c);
}

void report_short_argument_missing(const char* program, char c) {
  std::fprintf(stderr, "%s: option requires an argument -- %c\n", program, c);
}

// Parses the long option in argv[optind] ("--" already skipped).
int parse_long(char** argv, const option* longopts, int* longindex, const short_spec& spec,
               bool print_errors, const char* program) {
  const char* word = argv[optind];
  const char* name = word + 2;
  const char* name_end = name;
  while (*name_end != '\0' && *name_end != '=') ++name_end;
  const size_t length = static_cast<size_t>(name_end - name);

  const option* found = nullptr;
  int found_index = -1;
  bool ambiguous = false;
  // An empty name ("--=value") is a prefix of every option but names none of them.
  for (int i = 0; length > 0 && longopts[i].name != nullptr; ++i) {
    const option& candidate = longopts[i];
    if (std::strncmp(candidate.name, name, length) != 0) continue;
    if (std::strlen(candidate.name) == length) {
      found = &candidate;
      found_index = i;
      ambiguous = false;
      break;
    }
    if (found == nullptr) {
      found = &candidate;
      found_index = i;
    } else if (candidate.has_arg != found->has_arg || candidate.flag != found->flag ||
               candidate.val != found->val) {
      // Two entries that act alike (aliases) leave the prefix unambiguous.
      ambiguous = true;
    }
  }

  state.nextchar = nullptr;
  ++optind;
  if (ambiguous) {
    if (print_errors) report_ambiguous(program, word, name, length);
    optopt = 0;
    return '?';
  }
  if (found == nullptr) {
    if (print_errors) report_unrecognized(program, name, length);
    optopt = 0;
    return '?';
  }
  if (*name_end == '=') {
    if (found->has_arg == kNoArgument) {
      if (print_errors) report_argument_not_allowed(program, *found, name, length);
      optopt = found->val;
      return '?';
    }
    optarg = const_cast<char*>(name_end + 1);
  } else if (found->has_arg == kRequiredArgument) {
    if (optind >= state.argc) {
      if (print_errors) report_long_argument_missing(program, word, name, length);
      optopt = found->val;
      return spec.colon ? ':' : '?';
    }
    optarg = argv[optind++];
  }
  if (longindex != nullptr) *longindex = found_index;
  if (found->flag != nullptr) {
    *found->flag = found->val;
    return 0;
  }
  return found->val;
}

// Parses the next short option of the group in state.nextchar.
int parse_short(char** argv, const short_spec& spec, bool print_errors, const char* program) {
  const char c = *state.nextchar++;
  const int result = static_cast<unsigned char>(c);
  const char* entry = c == ':' ? nullptr : std::strchr(spec.chars, c);
  if (*state.nextchar == '\0') ++optind;

  if (entry == nullptr) {
    if (print_errors) report_invalid_short(program, c);
    optopt = result;
    return '?';
  }
  if (entry[1] != ':') return result;

  if (*state.nextchar != '\0') {
    // Attached argument, for a required and an optional one alike.
    optarg = const_cast<char*>(state.nextchar);
    ++optind;
  } else if (entry[2] == ':') {
    // An optional argument is never taken from the next word.
  } else if (optind >= state.argc) {
    if (print_errors) report_short_argument_missing(program, c);
    optopt = result;
    state.nextchar = nullptr;
    return spec.colon ? ':' : '?';
  } else {
    optarg = argv[optind++];
  }
  state.nextchar = nullptr;
  return result;
}

int next_option(int argc, char** argv, const char* shortopts, const option* longopts,
                int* longindex) {
  optarg = nullptr;
  if (argv == nullptr || argc < 0) argc = 0;
  synchronise(argc, argv);
  if (state.argc == 0) {
    optind = 0;
    return -1;
  }
  if (optind > state.argc) return -1;

  const short_spec spec = read_short_spec(shortopts == nullptr ? "" : shortopts);
  const bool print_errors = opterr != 0 && !spec.colon;
  const char* program = argv[0] != nullptr ? argv[0] : "";
  const int count = state.argc;

  if (state.nextchar == nullptr || *state.nextchar == '\0') {
    if (spec.order == ordering::permute) {
      if (state.first_nonopt != state.last_nonopt && state.last_nonopt != optind)
        exchange(argv);
      else if (state.last_nonopt != optind)
        state.first_nonopt = optind;
      while (optind < count && is_operand(argv[optind])) ++optind;
      state.last_nonopt = optind;
    }

    if (optind != count && std::strcmp(argv[optind], "--") == 0) {
      ++optind;
      if (state.first_nonopt != state.last_nonopt && state.last_nonopt != optind)
        exchange(argv);
      else if (state.first_nonopt == state.last_nonopt)
        state.first_nonopt = optind;
      state.last_nonopt = count;
      optind = count;
    }

    if (optind == count) {
      // Point at the operands moved behind the options.
      if (state.first_nonopt != state.last_nonopt) optind = state.first_nonopt;
      return -1;
    }

    if (is_operand(argv[optind])) {
      if (spec.order != ordering::return_in_order) return -1;
      optarg = argv[optind++];
      return 1;
    }

    if (longopts != nullptr && argv[optind][1] == '-')
      return parse_long(argv, longopts, longindex, spec, print_errors, program);
    state.nextchar = argv[optind] + 1;
  }
  return parse_short(argv, spec, print_errors, program);
}

}  // namespace

void set_diagnostics(diagnostics chosen) {
  style = chosen;
}

int getopt_long(int argc, char** argv, const char* shortopts, const option* longopts,
                int* longindex) {
  const int result = next_option(argc, argv, shortopts, longopts, longindex);
  state.resume_index = optind;
  return result;
}

}  // namespace kit_getopt
