// Test-side control of cardsim under the with-pcscd harness: insert a scripted card into one of
// the two virtual readers, read what it received, take it out again.
//
//   simcard::require_harness("readers");        // fails the test outside the harness
//   simcard::card c({.script = "atr 3B 02 14 50\n00 CA 01 80 00 -> 90 00\n"});
//   ASSERT_TRUE(c.wait_present());              // the daemon now sees the card
//   ... run the program ...
//   EXPECT_EQ(c.log(), (std::vector<std::string>{"00CA018000"}));
//
// The card is removed when the object dies: cardsim is stopped and the daemon is watched until
// it reports the reader empty, so the next card inserted there is never mistaken for this one.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "testing/runner.h"

namespace simcard {

// True when the test runs under with-pcscd in `mode` ("readers", "no-readers", "no-daemon");
// otherwise records a test failure (a card test must never reach the machine's own daemon) and
// gives false: use as ASSERT_TRUE(simcard::require_harness("readers")).
bool require_harness(const std::string& mode);

// Whether the daemon reports a card in its reader of index `index` (0 or 1), asked without
// waiting; false when it cannot tell.
bool card_in_reader(int index);

struct options {
  std::string script;       // the card's script text (see cardsim.cc for the format)
  int reader = 0;           // 0 or 1: which virtual reader the card goes in
  int drop_at = 0;          // >0: the card vanishes when this command APDU (from 1) arrives
  int insert_after_ms = 0;  // >0: cardsim waits this long before inserting the card
};

class card {
 public:
  explicit card(const options& opt);
  ~card();
  card(const card&) = delete;
  card& operator=(const card&) = delete;

  // Waits (with a deadline) until the daemon reports the card present; false on time-out or
  // when cardsim ended first.
  bool wait_present(int timeout_ms = 15000);
  // The command APDUs received so far, upper-case hex, in order.
  std::vector<std::string> log() const;
  // Takes the card out: stops cardsim (unless it already ended) and waits, with a deadline,
  // until the daemon reports the reader empty.
  void remove();
  // Waits (with a deadline) until cardsim ends by itself (the card dropped the connection);
  // false on time-out.
  bool wait_exit(int timeout_ms = 15000);

 private:
  kit_test::temp_dir dir_;
  int reader_;
  pid_t pid_ = -1;
  bool removed_ = false;
};

// Another application's exclusive connection to the card in reader `reader` (0 or 1), held from
// construction to destruction: meanwhile no one else can connect to the card.
class exclusive_hold {
 public:
  explicit exclusive_hold(int reader);
  ~exclusive_hold();
  exclusive_hold(const exclusive_hold&) = delete;
  exclusive_hold& operator=(const exclusive_hold&) = delete;

  // Whether the connection was made.
  bool held() const { return held_; }

 private:
  long ctx_ = 0;  // the daemon's context and card handles
  long handle_ = 0;
  bool have_ctx_ = false;
  bool held_ = false;
};

}  // namespace simcard
