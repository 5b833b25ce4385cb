// The smart-card layer against a private daemon (with-pcscd) and scripted cards (cardsim).
// Suites by daemon mode: PcscdRoot ("readers"), PcscdNoReadersRoot, NoPcscdRoot.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "kavrost/kavrost.h"
#include "testing/card/simcard.h"
#include "testing/wait.h"

namespace {

using bytes = std::vector<unsigned char>;

constexpr const char* kReader0 = "Kit Test Reader 00 00";
constexpr const char* kReader1 = "Kit Test Reader 00 01";
// An answer to reset that driver detection maps to "cardos", as the driver test expects.
constexpr const char* kCardosT1Atr = "3B D2 18 00 81 31 FE 58 C9 01 14";
// An answer to reset that detection maps to "default"; most tests use it only to have a card
// present.
constexpr const char* kPlainT0Atr = "3B 02 14 50";
// Answer room as tindrel gives it: the longest answer and two bytes more.
constexpr std::size_t kAnswerRoom = KVR_MAX_RESP_SIZE + 2;

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
// void, so a failed create is recorded here and callers check the returned pointer for null
// themselves.
kvr_context_t* make_context() {
  kvr_context_param_t param{0, "kavrost_card_test", 0, nullptr};
  kvr_context_t* ctx = nullptr;
  int rc = kvr_context_create(&ctx, &param);
  EXPECT_EQ(rc, KVR_SUCCESS) << kvr_strerror(rc);
  return ctx;
}

// Runs only under the "readers" harness and requires exactly its two readers; TearDown disconnects
// card_ if set and then releases the context.
class PcscdRoot : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps gtest from running the test body.
    ASSERT_TRUE(simcard::require_harness("readers"));
    ctx_ = make_context();
    ASSERT_NE(ctx_, nullptr);
    // Every test reaches readers 0 and 1 through reader(), so the count is fixed here.
    ASSERT_EQ(kvr_ctx_get_reader_count(ctx_), 2u);
  }
  void TearDown() override {
    // Tests that disconnect on their own set card_ back to null, so each connection is
    // disconnected once.
    if (card_) kvr_disconnect_card(card_, 0);
    kvr_release_context(ctx_);
  }
  // Gives null past the last reader, which ReadersInTheDaemonsOrderWithOneSlotEach checks with
  // index 2.
  kvr_reader_t* reader(unsigned int i) { return kvr_ctx_get_reader(ctx_, i); }

  // Inserts a card with the script and connects to it.
  void insert_and_connect(simcard::card& sim, int reader_index = 0) {
    // Connecting before the card shows up fails with KVR_ERROR_CARD_NOT_PRESENT, as the presence
    // test shows.
    ASSERT_TRUE(sim.wait_present());
    int rc = kvr_connect_card(reader(reader_index), 0, &card_);
    ASSERT_EQ(rc, KVR_SUCCESS) << kvr_strerror(rc);
  }

  // Owned by the fixture and released in TearDown.
  kvr_context_t* ctx_ = nullptr;
  // The connection TearDown closes; stays null when a connect fails.
  kvr_card_t* card_ = nullptr;
};

TEST_F(PcscdRoot, ReadersInTheDaemonsOrderWithOneSlotEach) {
  EXPECT_STREQ(reader(0)->name, kReader0);
  EXPECT_STREQ(reader(1)->name, kReader1);
  for (unsigned int i = 0; i < 2; ++i) {
    EXPECT_EQ(reader(i)->slot_count, 1);
    EXPECT_EQ(reader(i)->ctx, ctx_);
  }
  EXPECT_EQ(reader(2), nullptr);
}

TEST_F(PcscdRoot, PresenceFollowsTheCard) {
  EXPECT_EQ(kvr_detect_card_presence(reader(0), 0), 0);
  EXPECT_EQ(kvr_detect_card_presence(reader(1), 0), 0);
  // Each reader has a single slot, so slot 1 is out of range rather than empty.
  EXPECT_EQ(kvr_detect_card_presence(reader(0), 1), KVR_ERROR_INVALID_ARGUMENTS);
  EXPECT_EQ(kvr_connect_card(reader(0), 0, &card_), KVR_ERROR_CARD_NOT_PRESENT);
  EXPECT_EQ(card_, nullptr);
  {
    // The sim lives only in this block; the wait below expects reader 1 to be empty again within
    // 15 seconds once it is destroyed.
    simcard::card sim({.script = std::string("atr ") + kPlainT0Atr + "\n", .reader = 1});
    ASSERT_TRUE(sim.wait_present());
    EXPECT_EQ(kvr_detect_card_presence(reader(1), 0), KVR_CARD_PRESENT);
    EXPECT_EQ(kvr_detect_card_presence(reader(0), 0), 0);
  }
  EXPECT_TRUE(kit_test::wait_until([&] { return kvr_detect_card_presence(reader(1), 0) == 0; },
                                   std::chrono::seconds(15)));
}

// One connection per case: the answer to reset the sim gives, the driver forced on the context and
// the driver name the connection must end up with.
struct driver_case {
  const char* atr;
  const char* forced;  // null: detection
  const char* driver;
};

TEST_F(PcscdRoot, ConnectReadsTheAtrAndChoosesTheDriver) {
  const driver_case cases[] = {
      {kCardosT1Atr, nullptr, "cardos"},
      {"3B 02 C8 0B", nullptr, "cardos"},
      {kPlainT0Atr, nullptr, "default"},
      {"3B 03 C8 0B 00", nullptr, "default"},  // a third historical byte
      {"3B 01 C9", nullptr, "default"},        // no version byte
      {kCardosT1Atr, "default", "default"},
      {kPlainT0Atr, "cardos", "cardos"},
  };
  for (const driver_case& c : cases) {
    SCOPED_TRACE(c.atr);
    // The forced choice stays on the context across connections, so every case sets it, null
    // included, to undo the case before it.
    ASSERT_EQ(kvr_set_card_driver(ctx_, c.forced), KVR_SUCCESS);
    simcard::card sim({.script = std::string("atr ") + c.atr + "\n"});
    insert_and_connect(sim);
    ASSERT_NE(card_, nullptr);
    EXPECT_STREQ(card_->driver->name, c.driver);
    EXPECT_EQ(card_->reader, reader(0));
    EXPECT_EQ(card_->slot, 0);
    // The longest answer to reset here is 11 bytes: 22 digits, 10 spaces and the terminator make
    // 33 characters.
    char hex[100];
    kvr_bin_to_hex(card_->atr, card_->atr_len, hex, sizeof hex, ' ');
    std::string expected = c.atr;
    // kvr_bin_to_hex writes lower-case digits, so the expected text is folded before comparing.
    for (char& ch : expected) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(hex, expected);
    EXPECT_EQ(kvr_disconnect_card(card_, 0), KVR_SUCCESS);
    // Cleared so that TearDown does not disconnect the same card again.
    card_ = nullptr;
  }
}

// Driver names must match exactly: an empty name, another case or a trailing blank are all
// refused, and a refused name leaves "cardos" in force even for a card detection would give to
// "default".
TEST_F(PcscdRoot, UnknownDriverNameKeepsTheChoice) {
  EXPECT_EQ(kvr_set_card_driver(ctx_, "cardos"), KVR_SUCCESS);
  for (const char* name : {"nonesuch", "", "CardOS", "cardos "})
    EXPECT_EQ(kvr_set_card_driver(ctx_, name), KVR_ERROR_OBJECT_NOT_FOUND) << name;
  simcard::card sim({.script = std::string("atr ") + kPlainT0Atr + "\n"});
  insert_and_connect(sim);
  EXPECT_STREQ(card_->driver->name, "cardos");
}

// One exchange of the transmit test: the APDU to send, the result, the data and status words
// expected back, and the hex of each command the card must receive for it, in order.
struct transmit_case {
  const char* what;
  kvr_apdu_t apdu;  // resp/resplen filled by the loop unless resplen is set
  bytes data;       // command data for cases 3 and 4
  int result;
  bytes answer;  // expected data
  unsigned int sw1, sw2;
  std::vector<std::string> sent;  // the command APDUs the card must receive
};

// Builds a short APDU with P1 fixed at 01 and CLA, data and resp left zero for the caller; apdu(2,
// 0xCA, 0x80, 0, 256) goes out as 00 CA 01 80 00, since an Le of 256 is encoded as 00.
kvr_apdu_t apdu(int cse, unsigned char ins, unsigned char p2, std::size_t lc, std::size_t le,
                std::size_t resplen = kAnswerRoom) {
  kvr_apdu_t a{};
  a.cse = cse;
  a.ins = ins;
  a.p1 = 0x01;
  a.p2 = p2;
  // Keeping lc and datalen equal leaves only the data pointer to set.
  a.lc = a.datalen = lc;
  a.le = le;
  a.resplen = resplen;
  return a;
}

// The exchanges of the transmit test, one command each; the card's script answers them in turn.
std::vector<transmit_case> transmit_cases() {
  // The two data bytes follow Lc 02 in the case 3 and case 4 commands.
  const bytes path{0x3F, 0x00};
  return {
      {"case 2, Le 256 sent as 00",
       apdu(2, 0xCA, 0x80, 0, 256),
       {},
       KVR_SUCCESS,
       {0x41, 0x42, 0x00},
       0x90,
       0x00,
       {"00CA018000"}},
      {"6Cxx: once more with Le xx",
       apdu(2, 0xCA, 0x81, 0, 256),
       {},
       KVR_SUCCESS,
       {0x0A, 0x0B, 0x0C},
       0x90,
       0x00,
       {"00CA018100", "00CA018103"}},
      {"61xx: GET RESPONSE until complete, 61 00 asking 256",
       apdu(2, 0xCA, 0x82, 0, 256),
       {},
       KVR_SUCCESS,
       {0x01, 0x02, 0x03, 0x04, 0x05},
       0x90,
       0x00,
       {"00CA018200", "00C0000003", "00C0000000"}},
      {"other status words are the card's answer",
       apdu(2, 0xCA, 0x83, 0, 256),
       {},
       KVR_SUCCESS,
       {},
       0x6A,
       0x82,
       {"00CA018300"}},
      {"an answer without status words",
       apdu(2, 0xCA, 0x84, 0, 256),
       {},
       KVR_ERROR_TRANSMIT_FAILED,
       {},
       0,
       0,
       {"00CA018400"}},
      {"an answer longer than the buffer",
       apdu(2, 0xCA, 0x85, 0, 256, 4),
       {},
       KVR_ERROR_BUFFER_TOO_SMALL,
       {},
       0,
       0,
       {"00CA018500"}},
      {"joined answers longer than the buffer",
       apdu(2, 0xCA, 0x86, 0, 256, 4),
       {},
       KVR_ERROR_BUFFER_TOO_SMALL,
       {},
       0,
       0,
       {"00CA018600", "00C0000005"}},
      {"case 1", apdu(1, 0xA4, 0x87, 0, 0, 0), {}, KVR_SUCCESS, {}, 0x90, 0x00, {"00A40187"}},
      {"case 3",
       apdu(3, 0xA4, 0x88, 2, 0, 0),
       path,
       KVR_SUCCESS,
       {},
       0x62,
       0x83,
       {"00A40188023F00"}},
      {"case 4 with GET RESPONSE",
       apdu(4, 0xA4, 0x89, 2, 16),
       path,
       KVR_SUCCESS,
       {0xAA, 0xBB},
       0x90,
       0x00,
       {"00A40189023F0010", "00C0000002"}},
      {"6C00 asks for 256",
       apdu(2, 0xCA, 0x8A, 0, 32),
       {},
       KVR_SUCCESS,
       {},
       0x90,
       0x00,
       {"00CA018A20", "00CA018A00"}},
  };
}

// Worked through the script: 00 CA 01 82 00 gets 01 02 61 03, then GET RESPONSE with Le 03 gets 03
// 04 61 00, then Le 00 gets 05 90 00, so the caller sees 01 02 03 04 05 with 90 00; a bare 90 is
// too short to hold status words and fails the transmit.
TEST_F(PcscdRoot, TransmitHandlesTheShortCasesAndTheT0Answers) {
  // Commands differ by P2 so that one card serves every case.
  simcard::card sim({.script = std::string("atr ") + kPlainT0Atr + R"(
00 CA 01 80 00 -> 41 42 00 90 00
00 CA 01 81 00 -> 6C 03
00 CA 01 81 03 -> 0A 0B 0C 90 00
00 CA 01 82 00 -> 01 02 61 03
00 C0 00 00 03 -> 03 04 61 00
00 C0 00 00 00 -> 05 90 00
00 CA 01 83 00 -> 6A 82
00 CA 01 84 00 -> 90
00 CA 01 85 00 -> 01 02 03 04 05 90 00
00 CA 01 86 00 -> 61 05
00 C0 00 00 05 -> 01 02 03 04 05 90 00
00 A4 01 87 -> 90 00
00 A4 01 88 02 3F 00 -> 62 83
00 A4 01 89 02 3F 00 10 -> 61 02
00 C0 00 00 02 -> AA BB 90 00
00 CA 01 8A 20 -> 6C 00
00 CA 01 8A 00 -> 90 00
)"});
  insert_and_connect(sim);
  // The cases run against the one card in order, since the sim's log covers every command sent so
  // far.
  const std::vector<transmit_case> cases = transmit_cases();
  std::vector<std::string> expected_log;
  for (const transmit_case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, so the table stays as written while resp and data are filled in.
    kvr_apdu_t a = c.apdu;
    a.cla = 0x00;
    // Cases 1 and 2 carry no data and get a null pointer.
    a.data = c.data.empty() ? nullptr : c.data.data();
    unsigned char rbuf[kAnswerRoom];
    // The 0xEE fill shows any byte written past the answer, or written at all on failure.
    std::memset(rbuf, 0xEE, sizeof rbuf);
    // Cases 1 and 3 ask for no answer room, so they pass no buffer.
    a.resp = a.resplen ? rbuf : nullptr;
    std::size_t resplen_before = a.resplen;
    int rc = kvr_transmit_apdu(card_, &a);
    EXPECT_EQ(rc, c.result) << kvr_strerror(rc);
    // Each case appends its own commands, so a command resent more often than expected shows up
    // here.
    expected_log.insert(expected_log.end(), c.sent.begin(), c.sent.end());
    EXPECT_EQ(sim.log(), expected_log);
    // Covers both buffer cases: five data bytes, or a joined answer of five, do not fit the room
    // of 4, and even the bytes that would fit must not be written.
    if (rc != KVR_SUCCESS) {
      // Nothing written on failure, not even within the buffer.
      EXPECT_EQ(a.resplen, resplen_before);
      for (unsigned char b : rbuf) ASSERT_EQ(b, 0xEE);
      continue;
    }
    // The status words are not left in the buffer: resplen counts only the data, and the status
    // words come back in sw1 and sw2.
    EXPECT_EQ(bytes(rbuf, rbuf + a.resplen), c.answer);
    EXPECT_EQ(a.sw1, c.sw1);
    EXPECT_EQ(a.sw2, c.sw2);
    for (std::size_t i = a.resplen; i < sizeof rbuf; ++i) ASSERT_EQ(rbuf[i], 0xEE) << i;
  }
}

// Each malformed command is refused with KVR_ERROR_INVALID_ARGUMENTS before anything reaches the
// card, which the empty log at the end proves.
TEST_F(PcscdRoot, MalformedApdusAreNotSent) {
  simcard::card sim({.script = std::string("atr ") + kPlainT0Atr + "\n"});
  insert_and_connect(sim);
  unsigned char rbuf[4];
  const bytes data{1, 2};
  kvr_apdu_t bad[] = {
      apdu(0, 0xCA, 0x80, 0, 256), apdu(5, 0xCA, 0x80, 0, 256),  // no such case
      apdu(2, 0xCA, 0x80, 0, 257), apdu(2, 0xCA, 0x80, 0, 0),    // Le out of range
      apdu(1, 0xCA, 0x80, 0, 1),   apdu(3, 0xCA, 0x80, 0, 0),    // Le or Lc where none fits
      apdu(3, 0xCA, 0x80, 256, 0),                               // Lc too long
  };
  for (kvr_apdu_t& a : bad) {
    a.resp = rbuf;
    a.resplen = sizeof rbuf;
    // Only commands with an Lc get a data pointer, so the refusals come from the lengths and not
    // from missing data.
    if (a.lc) a.data = data.data();
    EXPECT_EQ(kvr_transmit_apdu(card_, &a), KVR_ERROR_INVALID_ARGUMENTS) << a.cse << " " << a.le;
  }
  // Answer room of 4 with a null resp pointer is refused too.
  kvr_apdu_t no_buffer = apdu(2, 0xCA, 0x80, 0, 256, 4);
  EXPECT_EQ(kvr_transmit_apdu(card_, &no_buffer), KVR_ERROR_INVALID_ARGUMENTS);
  EXPECT_TRUE(sim.log().empty());
}

TEST_F(PcscdRoot, ACardThatVanishesFailsTheTransmit) {
  // Per the log below, the second command still reaches the card before it vanishes.
  simcard::card sim(
      {.script = std::string("atr ") + kPlainT0Atr + "\n00 CA 01 80 00 -> 90 00\n", .drop_at = 2});
  insert_and_connect(sim);
  unsigned char rbuf[kAnswerRoom];
  kvr_apdu_t a = apdu(2, 0xCA, 0x80, 0, 256);
  a.resp = rbuf;
  EXPECT_EQ(kvr_transmit_apdu(card_, &a), KVR_SUCCESS);
  // The first answer carried no data and set resplen to 0, so the room is restored before the
  // second call.
  a.resplen = sizeof rbuf;
  int rc = kvr_transmit_apdu(card_, &a);
  // Either failure is accepted, depending on how the disappearance surfaces.
  EXPECT_TRUE(rc == KVR_ERROR_TRANSMIT_FAILED || rc == KVR_ERROR_CARD_REMOVED) << rc;
  EXPECT_TRUE(sim.wait_exit());
  EXPECT_EQ(sim.log(), (std::vector<std::string>{"00CA018000", "00CA018000"}));
}

// Locks nest: two locks need two unlocks, and unlocking with no lock held reports
// KVR_ERROR_NOT_LOCKED.
TEST_F(PcscdRoot, LocksAreCounted) {
  simcard::card sim({.script = std::string("atr ") + kPlainT0Atr + "\n"});
  insert_and_connect(sim);
  EXPECT_EQ(kvr_unlock(card_), KVR_ERROR_NOT_LOCKED);
  EXPECT_EQ(kvr_lock(card_), KVR_SUCCESS);
  EXPECT_EQ(kvr_lock(card_), KVR_SUCCESS);
  EXPECT_EQ(kvr_unlock(card_), KVR_SUCCESS);
  EXPECT_EQ(kvr_unlock(card_), KVR_SUCCESS);
  EXPECT_EQ(kvr_unlock(card_), KVR_ERROR_NOT_LOCKED);
  // Disconnecting with the lock held ends it: another connection can lock at once.
  EXPECT_EQ(kvr_lock(card_), KVR_SUCCESS);
  EXPECT_EQ(kvr_disconnect_card(card_, 0), KVR_SUCCESS);
  card_ = nullptr;
  ASSERT_EQ(kvr_connect_card(reader(0), 0, &card_), KVR_SUCCESS);
  EXPECT_EQ(kvr_lock(card_), KVR_SUCCESS);
  EXPECT_EQ(kvr_unlock(card_), KVR_SUCCESS);
}

// A hold on reader 0 from outside this context makes the connect fail and leaves card_ null.
TEST_F(PcscdRoot, ACardHeldExclusivelyElsewhereIsInUse) {
  simcard::card sim({.script = std::string("atr ") + kPlainT0Atr + "\n"});
  ASSERT_TRUE(sim.wait_present());
  simcard::exclusive_hold other(0);
  ASSERT_TRUE(other.held());
  EXPECT_EQ(kvr_connect_card(reader(0), 0, &card_), KVR_ERROR_CARD_IN_USE);
  EXPECT_EQ(card_, nullptr);
}

// rc from kvr_wait_for_event; found stays -1 unless the call sets it.
struct wait_result {
  int rc;
  int found;
  unsigned int event;
};

// Waits on slot 0 of each reader; the readers are taken by value so callers can pass braced lists,
// an empty one included.
wait_result wait_on(std::vector<kvr_reader_t*> readers, unsigned int mask, int timeout_ms) {
  std::vector<int> slots(readers.size(), 0);
  wait_result r{0, -1, 0};
  r.rc = kvr_wait_for_event(readers.data(), slots.data(), readers.size(), mask, &r.found, &r.event,
                            timeout_ms);
  return r;
}

TEST_F(PcscdRoot, WaitingCountsACardAlreadyThereAsInserted) {
  simcard::card in1({.script = std::string("atr ") + kPlainT0Atr + "\n", .reader = 1});
  ASSERT_TRUE(in1.wait_present());
  wait_result r = wait_on({reader(0), reader(1)}, KVR_EVENT_CARD_INSERTED, -1);
  EXPECT_EQ(r.rc, KVR_SUCCESS);
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.event, KVR_EVENT_CARD_INSERTED);

  // With cards in both readers the lowest pair wins.
  simcard::card in0({.script = std::string("atr ") + kPlainT0Atr + "\n", .reader = 0});
  ASSERT_TRUE(in0.wait_present());
  r = wait_on({reader(1), reader(0)}, KVR_EVENT_CARD_INSERTED, -1);
  EXPECT_EQ(r.rc, KVR_SUCCESS);
  EXPECT_EQ(r.found, 0);

  // A removal has to happen while waiting; a card that is there is none.
  r = wait_on({reader(0)}, KVR_EVENT_CARD_REMOVED, 300);
  EXPECT_EQ(r.rc, KVR_ERROR_TIMEOUT);
}

TEST_F(PcscdRoot, WaitingSeesACardInsertedLater) {
  // Reader 1 must start empty, so the event can only come from the sim inserted 700 ms later.
  ASSERT_EQ(kvr_detect_card_presence(reader(1), 0), 0);
  simcard::card later(
      {.script = std::string("atr ") + kPlainT0Atr + "\n", .reader = 1, .insert_after_ms = 700});
  wait_result r = wait_on({reader(0), reader(1)}, KVR_EVENT_CARD_INSERTED, 15000);
  EXPECT_EQ(r.rc, KVR_SUCCESS);
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.event, KVR_EVENT_CARD_INSERTED);
}

TEST_F(PcscdRoot, WaitingEndsAtItsTimeOutOrOnBadArguments) {
  auto start = std::chrono::steady_clock::now();
  wait_result r = wait_on({reader(0), reader(1)}, KVR_EVENT_CARD_INSERTED, 300);
  EXPECT_EQ(r.rc, KVR_ERROR_TIMEOUT);
  // A wait that times out leaves found as it was.
  EXPECT_EQ(r.found, -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  // Slot 1 does not exist on a one-slot reader.
  int bad_slot = 1, found;
  unsigned int event;
  kvr_reader_t* r0 = reader(0);
  EXPECT_EQ(kvr_wait_for_event(&r0, &bad_slot, 1, KVR_EVENT_CARD_INSERTED, &found, &event, 0),
            KVR_ERROR_INVALID_ARGUMENTS);
  // A mask of 0 asks for no event and is refused.
  EXPECT_EQ(wait_on({reader(0)}, 0, 0).rc, KVR_ERROR_INVALID_ARGUMENTS);
  // An empty reader list fails at once, even with no time limit.
  EXPECT_EQ(wait_on({}, KVR_EVENT_CARD_INSERTED, -1).rc, KVR_ERROR_NO_READERS_FOUND);
}

// Under the "no-readers" harness the context still opens, but has no reader to hand out or wait
// on.
TEST(PcscdNoReadersRoot, ContextWithoutReaders) {
  ASSERT_TRUE(simcard::require_harness("no-readers"));
  kvr_context_t* ctx = make_context();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(kvr_ctx_get_reader_count(ctx), 0u);
  EXPECT_EQ(kvr_ctx_get_reader(ctx, 0), nullptr);
  EXPECT_EQ(wait_on({}, KVR_EVENT_CARD_INSERTED, -1).rc, KVR_ERROR_NO_READERS_FOUND);
  EXPECT_EQ(kvr_release_context(ctx), KVR_SUCCESS);
}

TEST(NoPcscdRoot, ContextFailsWithTheServiceError) {
  ASSERT_TRUE(simcard::require_harness("no-daemon"));
  kvr_context_param_t param{0, "kavrost_card_test", 0, nullptr};
  // A non-null sentinel that is never dereferenced; it shows whether a failed create writes ctx.
  kvr_context_t* ctx = reinterpret_cast<kvr_context_t*>(0x1);
  EXPECT_EQ(kvr_context_create(&ctx, &param), KVR_ERROR_NO_SERVICE);
  EXPECT_EQ(ctx, reinterpret_cast<kvr_context_t*>(0x1));
  EXPECT_STREQ(kvr_strerror(KVR_ERROR_NO_SERVICE), "Service not available");
}

}  // namespace
