// End-to-end tests of tindrel against a private smart-card daemon, with simulated cards in its
// virtual readers. The binary runs under the daemon harness once per mode; each test suite
// belongs to one mode and fails at once when run in another (it would reach the wrong daemon).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "src/tools/tindrel.h"
#include "testing/card/simcard.h"
#include "testing/runner.h"
#include "testing/wait.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;

// A simulated card in one of the two readers, from construction (once the daemon sees it) to
// destruction (once the daemon no longer sees it, so that the next test finds the reader empty).
class Card {
 public:
  explicit Card(const std::string& script, int reader = 0, int drop_at = 0)
      : sim_({.script = script, .reader = reader, .drop_at = drop_at}) {
    EXPECT_TRUE(sim_.wait_present()) << "the card did not appear";
  }

  // The command APDUs received since the last call, one upper-case hex line each.
  std::string take_log() {
    std::vector<std::string> lines = sim_.log();
    std::string fresh;
    for (size_t i = taken_; i < lines.size(); i++) fresh += lines[i] + "\n";
    taken_ = lines.size();
    return fresh;
  }

 private:
  simcard::card sim_;
  size_t taken_ = 0;
};

// One GET DATA query of the card: its P2, the card's answer (data and status words, hex) and
// what tindrel reports for it.
struct Query {
  unsigned char p2;
  std::string answer;
  std::string report;
};

const char kAtr[] = "3B D2 18 00 81 31 FE 58 C9 01 14";
const char kAtrLine[] = "3b:d2:18:00:81:31:fe:58:c9:01:14\n";

// A card that answers every query with real values, in the order asked.
std::vector<Query> full_card() {
  return {
      {kQueryInfo, "4B 49 54 20 54 45 53 54 00 7A 7A 90 00", "Info : KIT TEST\n"},
      {kQueryChipData,
       "43 61 72 64 2D 31 0A 00 55 FF 12 34 AB CD 00 7F 20 7E 41 42 43 44 45 46 90 00",
       "Chip type: 85\n"
       "Serial number: 12 34 ab cd 00 7f\n"
       "Full prom dump:\n"
       "43 61 72 64 2D 31 0A 00 55 FF 12 34 AB CD 00 7F Card-1..U..4....\n"
       "20 7E 41 42 43 44 45 46 " +
           std::string(24, ' ') + " ~ABCDEF\n"},
      {kQueryOsVersion, "C8 04 90 00", "OS Version: 200.4 (that's CardOS M4.01a)\n"},
      {kQueryLifeCycle, "10 90 00", "Current life cycle: 16 (operational)\n"},
      {kQuerySecurityStatus, "01 02 81 FF 90 00",
       "Security Status of current DF:\n01 02 81 FF ....\n"},
      {kQueryFreeMemory, "12 34 90 00", "Free memory : 4660\n"},
      {kQueryAtrStatus, "90 90 00", "ATR Status: 0x90 EEPROM-ATR\n"},
      {kQueryPackages,
       "40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A 5B 5C "
       "5D 5E 5F 60 61 62 63 90 00",
       "Packages installed:\n"
       "40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F @ABCDEFGHIJKLMNO\n"
       "50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F PQRSTUVWXYZ[\\]^_\n"
       "60 61 62 63 " +
           std::string(36, ' ') + "`abc\n"},
      {kQueryChipConfig, "10 00 80 00 A5 07 90 00",
       "Ram size: 4096, Eeprom size: 32768, cpu type: a5, chip config: 7\n"},
      {kQueryFreeEeprom, "7F FF 90 00", "Free eeprom memory: 32767\n"},
      {kQuerySystemKeys, "01 03 02 0A 90 00",
       "System keys: PackageLoadKey (version 0x01, retries 3)\n"
       "System keys: StartKey (version 0x02, retries 10)\n"},
      {kQueryCurrentDf, "3F 00 50 15 90 00", "Path to current DF:\n3F 00 50 15 ?.P.\n"},
  };
}

char hex_digit(int v) {
  return "0123456789ABCDEF"[v & 15];
}

std::string query_apdu(unsigned char p2) {
  return std::string("00CA01") + hex_digit(p2 >> 4) + hex_digit(p2) + "00";
}

std::string script(const std::vector<Query>& card, const std::string& atr = kAtr) {
  std::string s = "atr " + atr + "\n";
  for (const Query& q : card) s += query_apdu(q.p2) + " -> " + q.answer + "\n";
  return s;
}

// The reports of the first n queries.
std::string reports(const std::vector<Query>& card, size_t n = 12) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += card[i].report;
  return s;
}

// The log lines of the first n queries.
std::string apdus(size_t n = 12) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += query_apdu(full_card()[i].p2) + "\n";
  return s;
}

kit_test::command tindrel_run(const std::vector<std::string>& args) {
  kit_test::command r;
  r.program = kit_test::bin("tindrel");
  r.argv = {"tindrel"};
  r.argv.insert(r.argv.end(), args.begin(), args.end());
  return r;
}

kit_test::run_result tindrel(const std::vector<std::string>& args) {
  return kit_test::run(tindrel_run(args));
}

std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += "[" + a + "]";
  return s;
}

// What one run is expected to do.
struct Expect {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
  std::string log;
};

// Runs tindrel with no card involved and compares what it does.
void check(const Expect& e) {
  kit_test::run_result r = tindrel(e.args);
  EXPECT_EQ(r.out, e.out) << joined(e.args);
  EXPECT_EQ(r.err, e.err) << joined(e.args);
  EXPECT_EQ(r.status, e.status) << joined(e.args);
}

// Runs tindrel with the card inserted and compares what it does, the card's log included.
void check(Card& card, const Expect& e) {
  check(e);
  EXPECT_EQ(card.take_log(), e.log) << joined(e.args);
}

class DaemonMode : public testing::Test {
 protected:
  explicit DaemonMode(const char* mode) : mode_(mode) {}
  void SetUp() override { ASSERT_TRUE(simcard::require_harness(mode_)); }
  kit_test::temp_dir dir_;

 private:
  std::string mode_;
};

class WithPcscdAsRoot : public DaemonMode {
 protected:
  WithPcscdAsRoot() : DaemonMode("readers") {}
};

class WithPcscdNoReadersAsRoot : public DaemonMode {
 protected:
  WithPcscdNoReadersAsRoot() : DaemonMode("no-readers") {}
};

class WithoutPcscdAsRoot : public DaemonMode {
 protected:
  WithoutPcscdAsRoot() : DaemonMode("no-daemon") {}
};

const char kReader0[] = "Kit Test Reader 00 00";
const char kReader1[] = "Kit Test Reader 00 01";
const char kWaiting[] = "Waiting for card to be inserted...\n";
const char kAtrDump[] = "Card ATR:\n3B D2 18 00 81 31 FE 58 C9 01 14 ;....1.X...\n";

// The progress lines of --verbose.
std::string connecting(const char* reader, const char* driver) {
  return std::string("Connecting to card in reader ") + reader + "...\nUsing card driver " +
         driver + ".\n";
}

TEST_F(WithPcscdAsRoot, FullReportUnderEveryOption) {
  Card card(script(full_card()));
  const std::string report = kAtrLine + reports(full_card());
  const std::string verbose = connecting(kReader0, "cardos") + kAtrDump + reports(full_card());
  const Expect cases[] = {
      {{}, report, "", 0, apdus()},
      {{"--reader", "0"}, report, "", 0, apdus()},
      {{"-r0", "operand", "--", "-v"}, report, "", 0, apdus()},
      {{"--wait"}, kWaiting + report, "", 0, apdus()},
      {{"-w", "-r", "0"}, kWaiting + report, "", 0, apdus()},
      {{"--card-driver", "cardos"}, report, "", 0, apdus()},
      {{"-v"}, verbose, "", 0, apdus()},
      {{"-v", "--verb", "-v"}, verbose, "", 0, apdus()},
      {{"-c", "default", "-v"},
       connecting(kReader0, "default") + kAtrDump + reports(full_card()),
       "",
       0,
       apdus()},
      {{"-w", "-v"}, std::string(kWaiting) + verbose, "", 0, apdus()},
      // A driver that does not exist ends the run before any command reaches the card.
      {{"--card-driver", "nosuch"}, "", "Driver 'nosuch' not found!\n", 1, ""},
      {{"-c", "cardos", "-c", "CardOS"}, "", "Driver 'CardOS' not found!\n", 1, ""},
  };
  for (const Expect& e : cases) check(card, e);
}

// The card of scripts/try-tindrel answers every query with the values above.
TEST_F(WithPcscdAsRoot, ShippedExampleCard) {
  Card card(kit_test::read_file(TINDREL_EXAMPLES "/cardos.card"));
  check(card, {{}, kAtrLine + reports(full_card()), "", 0, apdus()});
}

TEST_F(WithPcscdAsRoot, ModelLifeCycleAndAtrStatusRows) {
  struct Row {
    const char* model;
    const char* model_line;
    const char* life;
    const char* life_line;
    const char* atr_status;
    const char* atr_status_line;
  } rows[] = {
      {"C8 02", "200.2 (that's CardOS M4.0)", "10", "16 (operational)", "00", "00 ROM-ATR"},
      {"C8 03", "200.3 (that's CardOS M4.01)", "20", "32 (administration)", "90", "90 EEPROM-ATR"},
      {"C8 04", "200.4 (that's CardOS M4.01a)", "24", "36 (personalization)", "91", "91 unknown"},
      {"C8 06", "200.6 (that's CardOS M4.2)", "26", "38 (initialization)", "0A", "0a unknown"},
      {"C8 07", "200.7 (that's CardOS M4.3)", "34", "52 (manufacturing)", "FF", "ff unknown"},
      {"C8 08", "200.8 (that's CardOS M4.3b)", "25", "37 (unknown)", "00", "00 ROM-ATR"},
      {"C8 09", "200.9 (that's CardOS M4.2b)", "00", "0 (unknown)", "00", "00 ROM-ATR"},
      {"C8 0B", "200.11 (that's CardOS M4.2c)", "FF", "255 (unknown)", "00", "00 ROM-ATR"},
      {"C8 05", "200.5 (unknown Version)", "11", "17 (unknown)", "00", "00 ROM-ATR"},
      {"C8 0A", "200.10 (unknown Version)", "10", "16 (operational)", "00", "00 ROM-ATR"},
      {"C9 02", "201.2 (unknown Version)", "10", "16 (operational)", "00", "00 ROM-ATR"},
      {"00 04", "0.4 (unknown Version)", "10", "16 (operational)", "00", "00 ROM-ATR"},
  };
  // One card answers the three queries with the rows in turn, one row per run.
  std::vector<Query> card_queries = full_card();
  for (Query& q : card_queries) {
    if (q.p2 == kQueryOsVersion || q.p2 == kQueryLifeCycle || q.p2 == kQueryAtrStatus)
      q.answer.clear();
  }
  std::string s = "atr " + std::string(kAtr) + "\n";
  for (const Query& q : card_queries) {
    if (!q.answer.empty()) s += query_apdu(q.p2) + " -> " + q.answer + "\n";
  }
  for (const Row& row : rows) {
    s += "00CA018200 -> " + std::string(row.model) + " 90 00\n";
    s += "00CA018300 -> " + std::string(row.life) + " 90 00\n";
    s += "00CA018600 -> " + std::string(row.atr_status) + " 90 00\n";
  }
  Card card(s);
  for (const Row& row : rows) {
    std::vector<Query> want = full_card();
    want[2].report = std::string("OS Version: ") + row.model_line + "\n";
    want[3].report = std::string("Current life cycle: ") + row.life_line + "\n";
    want[6].report = std::string("ATR Status: 0x") + row.atr_status_line + "\n";
    check(card, {{}, kAtrLine + reports(want), "", 0, apdus()});
  }
}

TEST_F(WithPcscdAsRoot, ShortAndEmptyAnswersReadZerosPastTheirEnd) {
  std::vector<Query> c = full_card();
  // Query 1 without a zero byte is written whole; every answer after it is shorter than the
  // positions its report reads, which must show zeros rather than bytes of earlier answers.
  c[0] = {kQueryInfo, "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 90 00",
          "Info : ABCDEFGHIJKLMNOPQRST\n"};
  c[1] = {kQueryChipData, "01 02 90 00",
          "Chip type: 0\nSerial number: 00 00 00 00 00 00\nFull prom dump:\n01 02 ..\n"};
  c[2] = {kQueryOsVersion, "C8 90 00", "OS Version: 200.0 (unknown Version)\n"};
  c[3] = {kQueryLifeCycle, "90 00", "Current life cycle: 0 (unknown)\n"};
  c[4] = {kQuerySecurityStatus, "90 00", "Security Status of current DF:\n"};
  c[5] = {kQueryFreeMemory, "FF 90 00", "Free memory : 65280\n"};
  c[6] = {kQueryAtrStatus, "90 00", "ATR Status: 0x00 ROM-ATR\n"};
  c[7] = {kQueryPackages, "90 00", "Packages installed:\n"};
  c[8] = {kQueryChipConfig, "90 00", "Ram size: 0, Eeprom size: 0, cpu type: 0, chip config: 0\n"};
  c[10] = {kQuerySystemKeys, "05 90 00",
           "System keys: PackageLoadKey (version 0x05, retries 0)\n"
           "System keys: StartKey (version 0x00, retries 0)\n"};
  c[11] = {kQueryCurrentDf, "90 00", "Path to current DF:\n"};
  Card card(script(c));
  check(card, {{}, kAtrLine + reports(c), "", 0, apdus()});
}

TEST_F(WithPcscdAsRoot, AnswerOtherThanSuccessEndsTheRun) {
  struct Case {
    const char* what;
    size_t index;  // of the failing query
    const char* answer;
    std::string dump;  // on standard output after the reports before it
    std::string err;
  } cases[] = {
      {"first query, no data", 0, "6A 82", "", "Received (SW1=0x6A, SW2=0x82)\n"},
      {"middle query with data", 5, "01 02 03 62 83", "01 02 03 ...\n",
       "Received (SW1=0x62, SW2=0x83):\n"},
      {"twelfth query, no data", 11, "6A 88", "",
       "Unable to determine current DF:\nReceived (SW1=0x6A, SW2=0x88)\n"},
      {"twelfth query with data", 11, "3F 00 69 82", "3F 00 ?.\n",
       "Unable to determine current DF:\nReceived (SW1=0x69, SW2=0x82):\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Query> q = full_card();
    q[c.index].answer = c.answer;
    Card card(script(q));
    check(card, {{}, kAtrLine + reports(q, c.index) + c.dump, c.err, 1, apdus(c.index + 1)});
  }
}

TEST_F(WithPcscdAsRoot, MessagesAndReportKeepTheirOrderInOneFile) {
  std::vector<Query> q = full_card();
  q[5].answer = "01 02 03 62 83";
  Card card(script(q));
  kit_test::command run = tindrel_run({});
  run.stderr_to_stdout = true;
  kit_test::run_result r = kit_test::run(run);
  EXPECT_EQ(r.out, kAtrLine + reports(q, 5) + "Received (SW1=0x62, SW2=0x83):\n01 02 03 ...\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(WithPcscdAsRoot, TransmissionProtocolAnswersAreFollowedUp) {
  // The same answers from a card that speaks T=1 and from one that speaks T=0.
  const struct {
    const char* atr;
    const char* atr_line;
  } cards[] = {{kAtr, kAtrLine}, {"3B 02 C8 0B", "3b:02:c8:0b\n"}};
  for (const auto& c : cards) {
    SCOPED_TRACE(c.atr);
    std::vector<Query> q = full_card();
    // 61xx: the rest of the answer is fetched with GET RESPONSE; 6Cxx: asked again with that Le.
    q[0].answer = "61 05";
    q[1].answer = "6C 18";
    std::string s = script(q, c.atr);
    s += "00C0000005 -> 4B 49 54 00 41 90 00\n";
    s += "00CA018118 -> " + full_card()[1].answer + "\n";
    Card card(s);
    q[0].report = "Info : KIT\n";
    std::string log = apdus();
    log.insert(log.find("00CA018100"), "00C0000005\n");
    log.insert(log.find("00CA018100") + 11, "00CA018118\n");
    check(card, {{}, c.atr_line + reports(q), "", 0, log});
  }
}

TEST_F(WithPcscdAsRoot, CardInTheSecondReader) {
  Card card(script(full_card()), 1);
  const std::string report = kAtrLine + reports(full_card());
  const Expect cases[] = {
      {{}, "", "Card not present.\n", 3, ""},
      {{"--reader", "1"}, report, "", 0, apdus()},
      {{"-r", " +1st"}, report, "", 0, apdus()},
      {{"--reader=1", "-v"},
       connecting(kReader1, "cardos") + kAtrDump + reports(full_card()),
       "",
       0,
       apdus()},
      {{"-r", "0"}, "", "Card not present.\n", 3, ""},
      // Text that is no number, or a negative number, chooses reader 0.
      {{"-r", "first"}, "", "Card not present.\n", 3, ""},
      {{"-r", "-1"}, "", "Card not present.\n", 3, ""},
      {{"-r", "-99999999999999999999"}, "", "Card not present.\n", 3, ""},
      {{"-r", "2"}, "", "Illegal reader number. Only 2 reader(s) configured.\n", 1, ""},
      {{"-r", "99999999999999999999"},
       "",
       "Illegal reader number. Only 2 reader(s) configured.\n",
       1,
       ""},
      {{"-r", "4294967296"}, "", "Illegal reader number. Only 2 reader(s) configured.\n", 1, ""},
      // Waiting watches every reader when none is chosen.
      {{"--wait"}, kWaiting + report, "", 0, apdus()},
      {{"--wait", "-r", "1"}, kWaiting + report, "", 0, apdus()},
  };
  for (const Expect& e : cases) check(card, e);
}

// Another application holds the card for itself: connecting fails and nothing is sent.
TEST_F(WithPcscdAsRoot, CardHeldElsewhereFailsTheConnection) {
  Card card(script(full_card()));
  {
    simcard::exclusive_hold other(0);
    ASSERT_TRUE(other.held());
    const char* err = "Failed to connect to card: Card in use by another application\n";
    const Expect cases[] = {
        {{}, "", err, 1, ""},
        {{"-v"}, std::string("Connecting to card in reader ") + kReader0 + "...\n", err, 1, ""},
        {{"-w"}, kWaiting, err, 1, ""},
    };
    for (const Expect& e : cases) check(card, e);
  }
  // Once it lets go, the card serves the run again.
  check(card, {{}, kAtrLine + reports(full_card()), "", 0, apdus()});
}

TEST_F(WithPcscdAsRoot, NoCard) {
  const Expect cases[] = {
      {{}, "", "Card not present.\n", 3, ""},
      {{"-v", "-c", "cardos"}, "", "Card not present.\n", 3, ""},
      {{"-r", "2"}, "", "Illegal reader number. Only 2 reader(s) configured.\n", 1, ""},
      {{"-c", "nosuch", "-r", "2"}, "", "Driver 'nosuch' not found!\n", 1, ""},
      // A reader number that names no reader leaves nothing to wait on.
      {{"-w", "-r", "2"}, kWaiting, "Error while waiting for card: No readers found\n", 3, ""},
  };
  for (const Expect& e : cases) check(e);
}

TEST_F(WithPcscdAsRoot, WaitForACardInsertedLater) {
  struct Case {
    std::vector<std::string> args;
    unsigned reader;
    std::string verbose;
  } cases[] = {
      {{"--wait"}, 0, ""},
      {{"-w", "-v"}, 1, connecting(kReader1, "cardos")},
      {{"-w", "--reader", "1"}, 1, ""},
  };
  for (const Case& c : cases) {
    std::string out_file = dir_ / "out";
    kit_test::write_file(out_file, "");
    kit_test::command run = tindrel_run(c.args);
    run.stdout_file = out_file;
    kit_test::run_result r;
    std::thread waiting([&] { r = kit_test::run(run); });
    EXPECT_TRUE(
        kit_test::wait_until([&] { return kit_test::read_file(out_file) == kWaiting; }, kDeadline))
        << joined(c.args);
    {
      Card card(script(full_card()), c.reader);
      waiting.join();
      EXPECT_EQ(card.take_log(), apdus()) << joined(c.args);
    }
    std::string report = c.verbose.empty() ? kAtrLine + reports(full_card())
                                           : c.verbose + kAtrDump + reports(full_card());
    EXPECT_EQ(kit_test::read_file(out_file), kWaiting + report) << joined(c.args);
    EXPECT_EQ(r.err, "") << joined(c.args);
    EXPECT_EQ(r.status, 0) << joined(c.args);
  }
}

TEST_F(WithPcscdAsRoot, CardDroppedInTheMiddle) {
  Card card(script(full_card()), 0, 4);
  check(card, {{},
               kAtrLine + reports(full_card(), 3),
               "APDU transmit failed: Transmit failed\n",
               1,
               apdus(4)});
}

TEST_F(WithPcscdAsRoot, LongestAnswerToResetIsPrintedWhole) {
  // 33 bytes, the longest an answer-to-reset can be; not one the CardOS driver takes.
  const std::string atr =
      "3B FF 18 00 00 B1 FE 11 F1 FE 45 00 F1 FE 45 00 01 "
      "80 31 80 65 B0 84 41 3D 61 12 0F FE 82 90 00 8B";
  Card card(script(full_card(), atr));
  check(card, {{},
               "3b:ff:18:00:00:b1:fe:11:f1:fe:45:00:f1:fe:45:00:01:"
               "80:31:80:65:b0:84:41:3d:61:12:0f:fe:82:90:00:8b\n" +
                   reports(full_card()),
               "",
               0,
               apdus()});
  check(card, {{"-v"},
               connecting(kReader0, "default") +
                   "Card ATR:\n"
                   "3B FF 18 00 00 B1 FE 11 F1 FE 45 00 F1 FE 45 00 ;.........E...E.\n"
                   "01 80 31 80 65 B0 84 41 3D 61 12 0F FE 82 90 00 ..1.e..A=a......\n"
                   "8B " +
                   std::string(45, ' ') + ".\n" + reports(full_card()),
               "",
               0,
               apdus()});
}

TEST_F(WithPcscdNoReadersAsRoot, NoReaderConfigured) {
  const Expect cases[] = {
      {{}, "", "No smart card readers configured.\n", 1, ""},
      {{"--reader", "3", "-v"}, "", "No smart card readers configured.\n", 1, ""},
      {{"--wait"}, kWaiting, "Error while waiting for card: No readers found\n", 3, ""},
      {{"-c", "cardos"}, "", "No smart card readers configured.\n", 1, ""},
      {{"-c", "none"}, "", "Driver 'none' not found!\n", 1, ""},
  };
  for (const Expect& e : cases) check(e);
}

TEST_F(WithoutPcscdAsRoot, NoDaemon) {
  const char* err = "Failed to establish context: Service not available\n";
  const Expect cases[] = {
      {{}, "", err, 1, ""},
      {{"--wait"}, "", err, 1, ""},
      {{"-c", "nosuch", "-r", "7"}, "", err, 1, ""},
  };
  for (const Expect& e : cases) check(e);
}

// Without a daemon, any library call would show as "Failed to establish context": a rejected
// option must end the run before it.
TEST_F(WithoutPcscdAsRoot, RejectedOptionWritesUsage) {
  const std::string usage =
      "Usage: tindrel [OPTIONS]\n"
      "Options:\n"
      "  --reader, -r <arg>            Uses reader number <arg> [0]\n"
      "  --card-driver, -c <arg>       Forces the use of driver <arg> [auto-detect]\n"
      "  --wait, -w                    Wait for a card to be inserted\n"
      "  --verbose, -v                 Verbose operation. Use several times to enable debug "
      "output.\n";
  const Expect cases[] = {
      {{"-h"}, usage, "tindrel: unknown option -- h\n", 2, ""},
      {{"--help"}, usage, "tindrel: unknown option -- help\n", 2, ""},
      {{"-v", "-x", "-w"}, usage, "tindrel: unknown option -- x\n", 2, ""},
      {{"-r"}, usage, "tindrel: option requires an argument -- r\n", 2, ""},
      {{"--reader"}, usage, "tindrel: option requires an argument -- reader\n", 2, ""},
      {{"--wait=yes"}, usage, "tindrel: option doesn't take an argument -- wait\n", 2, ""},
  };
  for (const Expect& e : cases) check(e);
}

}  // namespace
