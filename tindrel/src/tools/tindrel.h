// The command-line vocabulary of tindrel: the long-option table and the help texts of the usage,
// in the same order (the usage lists the options in the table's order). The program parses with
// them, and the tests check the usage written from them.
#pragma once

#include "getopt/getopt_long.h"

inline constexpr kit_getopt::option options[] = {
    {"reader", kit_getopt::kRequiredArgument, nullptr, 'r'},
    {"card-driver", kit_getopt::kRequiredArgument, nullptr, 'c'},
    {"wait", kit_getopt::kNoArgument, nullptr, 'w'},
    {"verbose", kit_getopt::kNoArgument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

inline constexpr const char* option_help[] = {
    "Uses reader number <arg> [0]",
    "Forces the use of driver <arg> [auto-detect]",
    "Wait for a card to be inserted",
    "Verbose operation. Use several times to enable debug output.",
};
