// Option tables of the parser's own tests and fuzz target: one with many long options, names
// that are prefixes of one another, an optional argument and two long-only options; one whose
// short options include '?'; a small one. (The programs' own tables are checked against the
// parser by each program's tests.)
#pragma once

#include "getopt/getopt_long.h"

namespace kit_getopt::test_tables {

inline constexpr int kHelp = 1000;
inline constexpr int kVersion = 1001;

// Many long options, two of them long only.
inline constexpr const char* kWideShort = "bcsDdg:m:o:pt:TvS:";
inline constexpr option kWideLong[] = {
    {"backup", kOptionalArgument, nullptr, 'b'},
    {"directory", kNoArgument, nullptr, 'd'},
    {"group", kRequiredArgument, nullptr, 'g'},
    {"mode", kRequiredArgument, nullptr, 'm'},
    {"no-target-directory", kNoArgument, nullptr, 'T'},
    {"owner", kRequiredArgument, nullptr, 'o'},
    {"preserve-timestamps", kNoArgument, nullptr, 'p'},
    {"strip", kNoArgument, nullptr, 's'},
    {"suffix", kRequiredArgument, nullptr, 'S'},
    {"target-directory", kRequiredArgument, nullptr, 't'},
    {"verbose", kNoArgument, nullptr, 'v'},
    {"help", kNoArgument, nullptr, kHelp},
    {"version", kNoArgument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// '?' among the short options, four long options.
inline constexpr const char* kQueryShort = "B:C:H:xM:P:S:acdfFhkKm:p:s:tvVwW?";
inline constexpr option kQueryLong[] = {
    {"help", kNoArgument, nullptr, 'h'},
    {"version", kNoArgument, nullptr, 'v'},
    {"path", kNoArgument, nullptr, 'w'},
    {"preformat", kNoArgument, nullptr, 'F'},
    {nullptr, 0, nullptr, 0},
};

// Four options, two with an argument.
inline constexpr const char* kSmallShort = "r:vc:w";
inline constexpr option kSmallLong[] = {
    {"reader", kRequiredArgument, nullptr, 'r'},
    {"card-driver", kRequiredArgument, nullptr, 'c'},
    {"wait", kNoArgument, nullptr, 'w'},
    {"verbose", kNoArgument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace kit_getopt::test_tables
