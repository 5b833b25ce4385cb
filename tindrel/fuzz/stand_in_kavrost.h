// A stand-in for the smart-card layer that serves one reader with one card whose ATR and
// answers a fuzz target sets, and that counts what the program asked of it. Every command must
// be one of tindrel's GET DATA queries, in order (checked as it arrives).
#pragma once

#include <cstddef>
#include <vector>

#include "kavrost/kavrost.h"

namespace stand_in {

struct answer {
  int error = 0;  // a library error code given instead of an answer
  std::vector<unsigned char> bytes;
  unsigned sw1 = 0x90, sw2 = 0x00;
};

struct card_script {
  std::vector<unsigned char> atr;
  std::vector<answer> answers;  // one per query
  std::size_t sent = 0;
  std::size_t room = 0;  // the answer room the program gave with its last command
  int locks = 0, unlocks = 0, disconnects = 0, releases = 0;
};

// Reset before each run.
extern card_script script;

}  // namespace stand_in
