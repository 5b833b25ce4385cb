// The option strings and tables of the kit's programs, for the parser's tests and fuzz target
// (a platform layer does not reach into the programs' folders). Keep them as the programs have
// them.
#pragma once

#include "getopt/getopt_long.h"

namespace kit_getopt::program_tables {

inline constexpr int kHelp = 1000;
inline constexpr int kVersion = 1001;

// install's command line.
inline constexpr const char* kInstallShort = "bcsDdg:m:o:pt:TvS:";
inline constexpr option kInstallLong[] = {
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

// man's command line.
inline constexpr const char* kManShort = "B:C:H:xM:P:S:acdfFhkKm:p:s:tvVwW?";
inline constexpr option kManLong[] = {
    {"help", kNoArgument, nullptr, 'h'},
    {"version", kNoArgument, nullptr, 'v'},
    {"path", kNoArgument, nullptr, 'w'},
    {"preformat", kNoArgument, nullptr, 'F'},
    {nullptr, 0, nullptr, 0},
};

// tindrel's command line.
inline constexpr const char* kTindrelShort = "r:vc:w";
inline constexpr option kTindrelLong[] = {
    {"reader", kRequiredArgument, nullptr, 'r'},
    {"card-driver", kRequiredArgument, nullptr, 'c'},
    {"wait", kNoArgument, nullptr, 'w'},
    {"verbose", kNoArgument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace kit_getopt::program_tables
