// The vocabularies of tindrel: the short options, the long-option table and the help texts of
// the usage in the table's order (the usage lists the options so), and the card queries. The
// program works from them, and the tests and fuzz targets check it against them.
#pragma once

#include "getopt/getopt_long.h"

// The short options; each long option below stands for one of them.
inline constexpr char short_options[] = "r:vc:w";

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

// The GET DATA queries, each named by what the card tells in answer to its P2.
enum query_p2 : unsigned char {
  kQueryInfo = 0x80,
  kQueryChipData = 0x81,
  kQueryOsVersion = 0x82,
  kQueryLifeCycle = 0x83,
  kQuerySecurityStatus = 0x84,
  kQueryFreeMemory = 0x85,
  kQueryAtrStatus = 0x86,
  kQueryCurrentDf = 0x87,
  kQueryPackages = 0x88,
  kQueryChipConfig = 0x89,
  kQueryFreeEeprom = 0x8A,
  kQuerySystemKeys = 0x96,
};

// The twelve queries in the order they are sent; the path to the current DF comes last.
inline constexpr unsigned char kQueryP2[] = {
    kQueryInfo,           kQueryChipData,   kQueryOsVersion,  kQueryLifeCycle,
    kQuerySecurityStatus, kQueryFreeMemory, kQueryAtrStatus,  kQueryPackages,
    kQueryChipConfig,     kQueryFreeEeprom, kQuerySystemKeys, kQueryCurrentDf};
inline constexpr int kQueryCount = sizeof kQueryP2;
