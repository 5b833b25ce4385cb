// util_connect_card over a stand-in smart-card layer, for what a real daemon cannot be made to
// do on demand: many slots, failing locks and waits, and the pairs handed to the wait call.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/tools/util.h"

// The stand-in context: its readers and what its calls answer.
struct kvr_context_t {
  // Readers are handed out by index through kvr_ctx_get_reader.
  std::vector<kvr_reader_t> readers;
  // Returned by kvr_detect_card_presence: 1 for a card, 0 for none, and a negative value for a
  // failed test, which tindrel also reports as "Card not present.".
  int presence = 1;
  // A negative value makes kvr_wait_for_event fail with that code; otherwise the call succeeds.
  int wait_result = 0;
  // The index, among the watched pairs, where the wait reports an insertion; with pairs r0/0,
  // r0/1, r1/0, r2/0, r2/1 and a value of 4, the card is in r2/1.
  int wait_found = 0;
  // A negative value makes kvr_connect_card fail with that code after it has recorded the pair.
  int connect_result = 0;
  int lock_result = 0;
  // What the calls were given.
  std::vector<std::string> wait_pairs;
  // Counted even when no pairs are passed, so a wait over zero pairs still shows as one call.
  int wait_calls = 0;
  // "reader/slot" of the last connect attempt, failed ones included; empty means connecting was
  // never tried.
  std::string connected;
  int disconnects = 0;
};

namespace {

kvr_context_t* g_ctx;
kvr_card_driver_t g_driver = {"stand-in"};
// The only card ever handed out; tests compare the pointer stored by util_connect_card with its
// address.
kvr_card_t g_card;

}  // namespace

unsigned int kvr_ctx_get_reader_count(kvr_context_t* ctx) {
  return static_cast<unsigned>(ctx->readers.size());
}

// Past the last reader it returns null instead of indexing out of range.
kvr_reader_t* kvr_ctx_get_reader(kvr_context_t* ctx, unsigned int i) {
  return i < ctx->readers.size() ? &ctx->readers[i] : nullptr;
}

// Records every pair it is given as "name/slot" before deciding the result. On success it always
// reports a card insertion at wait_found.
int kvr_wait_for_event(kvr_reader_t** readers, int* slots, std::size_t count, unsigned int,
                       int* found, unsigned int* event, int) {
  g_ctx->wait_calls++;
  for (std::size_t i = 0; i < count; i++)
    g_ctx->wait_pairs.push_back(std::string(readers[i]->name) + "/" + std::to_string(slots[i]));
  if (g_ctx->wait_result < 0) return g_ctx->wait_result;
  *found = g_ctx->wait_found;
  *event = KVR_EVENT_CARD_INSERTED;
  return 0;
}

int kvr_detect_card_presence(kvr_reader_t*, int) {
  return g_ctx->presence;
}

// Records the pair first, so a failing connect still shows which reader and slot were tried. Each
// success clears g_card before filling it.
int kvr_connect_card(kvr_reader_t* reader, int slot, kvr_card_t** card) {
  g_ctx->connected = std::string(reader->name) + "/" + std::to_string(slot);
  if (g_ctx->connect_result < 0) return g_ctx->connect_result;
  g_card = {};
  g_card.reader = reader;
  g_card.slot = slot;
  g_card.driver = &g_driver;
  *card = &g_card;
  return 0;
}

int kvr_lock(kvr_card_t*) {
  return g_ctx->lock_result;
}

// Checks that only the handed-out card is disconnected, and with action 0.
int kvr_disconnect_card(kvr_card_t* card, int action) {
  EXPECT_EQ(card, &g_card);
  EXPECT_EQ(action, 0);
  g_ctx->disconnects++;
  return 0;
}

// Maps -7 to "Seven" and every other code to "Other", so a message shows whether the library's own
// error code reached it.
const char* kvr_strerror(int error) {
  return error == -7 ? "Seven" : "Other";
}

namespace {

// Reader names; make_context therefore takes at most five readers.
const char* const kNames[] = {"r0", "r1", "r2", "r3", "r4"};

// A context whose reader i has slots[i] slots.
kvr_context_t make_context(const std::vector<int>& slots) {
  kvr_context_t ctx;
  for (size_t i = 0; i < slots.size(); i++) ctx.readers.push_back({kNames[i], slots[i], nullptr});
  return ctx;
}

struct Outcome {
  int result;
  std::string out;
  std::string err;
  kvr_card_t* card;
};

// Always uses slot 0. The card pointer starts null, so a run that stores nothing shows up as a
// null card.
Outcome connect(kvr_context_t& ctx, int reader_id, int wait, int verbose = 0) {
  g_ctx = &ctx;
  kvr_card_t* card = nullptr;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int r = util_connect_card(&ctx, &card, reader_id, 0, wait, verbose);
  std::string out = testing::internal::GetCapturedStdout();
  return {r, out, testing::internal::GetCapturedStderr(), card};
}

// Sixteen is the most pairs watched: three readers of seven slots make 21 pairs, only r0/0 to r2/1
// are passed, and index 15 is r2/1. With reader 1 chosen, only its own slots are watched.
TEST(TindrelConnectCard, WaitWatchesTheChosenPairs) {
  struct Case {
    const char* what;
    std::vector<int> slots;
    int reader_id;
    int found;
    std::vector<std::string> watched;
    std::string connected;
  } cases[] = {
      {"every slot of every reader, in order",
       {2, 1, 3},
       -1,
       4,
       {"r0/0", "r0/1", "r1/0", "r2/0", "r2/1", "r2/2"},
       "r2/1"},
      {"only the chosen reader", {2, 1, 3}, 2, 1, {"r2/0", "r2/1", "r2/2"}, "r2/1"},
      {"the first pair", {1, 1}, -1, 0, {"r0/0", "r1/0"}, "r0/0"},
      {"more than sixteen pairs: the first sixteen",
       {7, 7, 7},
       -1,
       15,
       {"r0/0", "r0/1", "r0/2", "r0/3", "r0/4", "r0/5", "r0/6", "r1/0", "r1/1", "r1/2", "r1/3",
        "r1/4", "r1/5", "r1/6", "r2/0", "r2/1"},
       "r2/1"},
      {"exactly sixteen",
       {8, 8},
       1,
       7,
       {"r1/0", "r1/1", "r1/2", "r1/3", "r1/4", "r1/5", "r1/6", "r1/7"},
       "r1/7"},
  };
  for (const Case& c : cases) {
    kvr_context_t ctx = make_context(c.slots);
    ctx.wait_found = c.found;
    Outcome o = connect(ctx, c.reader_id, 1);
    EXPECT_EQ(o.result, 0) << c.what;
    EXPECT_EQ(o.out, "Waiting for card to be inserted...\n") << c.what;
    EXPECT_EQ(o.err, "") << c.what;
    EXPECT_EQ(ctx.wait_pairs, c.watched) << c.what;
    EXPECT_EQ(ctx.connected, c.connected) << c.what;
    EXPECT_EQ(o.card, &g_card) << c.what;
  }
}

// Three ways of having nothing to watch. The wait is still called once, and its failure gives
// status 3 with the library's error text.
TEST(TindrelConnectCard, WaitWithoutPairsOrFailing) {
  struct Case {
    const char* what;
    std::vector<int> slots;
    int reader_id;
  } cases[] = {
      {"no readers", {}, -1},
      {"a reader number past the readers", {1, 1}, 2},
      {"a reader without slots", {0}, 0},
  };
  for (const Case& c : cases) {
    kvr_context_t ctx = make_context(c.slots);
    ctx.wait_result = -7;
    Outcome o = connect(ctx, c.reader_id, 1);
    EXPECT_EQ(ctx.wait_calls, 1) << c.what;
    EXPECT_TRUE(ctx.wait_pairs.empty()) << c.what;
    EXPECT_EQ(o.result, 3) << c.what;
    EXPECT_EQ(o.out, "Waiting for card to be inserted...\n") << c.what;
    EXPECT_EQ(o.err, "Error while waiting for card: Seven\n") << c.what;
    EXPECT_EQ(ctx.connected, "") << c.what;
    EXPECT_EQ(o.card, nullptr) << c.what;
  }
}

// Without waiting, no reader chosen means reader 0. A reader number is checked against the count
// before presence is asked, and a failed presence test counts as no card.
TEST(TindrelConnectCard, WithoutWaiting) {
  struct Case {
    const char* what;
    std::vector<int> slots;
    int reader_id;
    int presence;
    int result;
    std::string err;
    std::string connected;
  } cases[] = {
      {"none chosen: reader 0, slot 0", {3, 3}, -1, 1, 0, "", "r0/0"},
      {"the chosen reader, slot 0", {3, 3}, 1, 1, 0, "", "r1/0"},
      {"no readers", {}, -1, 1, 1, "No smart card readers configured.\n", ""},
      {"no readers, a number chosen", {}, 4, 1, 1, "No smart card readers configured.\n", ""},
      {"number too high",
       {1, 1},
       2,
       1,
       1,
       "Illegal reader number. Only 2 reader(s) configured.\n",
       ""},
      {"no card", {1}, 0, 0, 3, "Card not present.\n", ""},
      {"presence test failed", {1}, 0, -3, 3, "Card not present.\n", ""},
  };
  for (const Case& c : cases) {
    kvr_context_t ctx = make_context(c.slots);
    ctx.presence = c.presence;
    Outcome o = connect(ctx, c.reader_id, 0);
    EXPECT_EQ(o.result, c.result) << c.what;
    EXPECT_EQ(o.out, "") << c.what;
    EXPECT_EQ(o.err, c.err) << c.what;
    EXPECT_EQ(ctx.wait_calls, 0) << c.what;
    EXPECT_EQ(ctx.connected, c.connected) << c.what;
    EXPECT_EQ(o.card, c.result == 0 ? &g_card : nullptr) << c.what;
  }
}

// Verbose level 1 already prints the connecting line before a failed connect. A lock failure
// disconnects the card exactly once and leaves the caller's pointer null.
TEST(TindrelConnectCard, ConnectAndLockFailures) {
  struct Case {
    const char* what;
    int connect_result;
    int lock_result;
    int verbose;
    int result;
    std::string out;
    std::string err;
    int disconnects;
  } cases[] = {
      {"connected and locked", 0, 0, 0, 0, "", "", 0},
      {"verbose lines", 0, 0, 2, 0,
       "Connecting to card in reader r0...\nUsing card driver stand-in.\n", "", 0},
      {"connect fails", -7, 0, 1, 1, "Connecting to card in reader r0...\n",
       "Failed to connect to card: Seven\n", 0},
      // A card that cannot be locked is disconnected and not handed out.
      {"lock fails", 0, -9, 0, 1, "", "Failed to lock card: Other\n", 1},
  };
  for (const Case& c : cases) {
    kvr_context_t ctx = make_context({1});
    ctx.connect_result = c.connect_result;
    ctx.lock_result = c.lock_result;
    Outcome o = connect(ctx, -1, 0, c.verbose);
    EXPECT_EQ(o.result, c.result) << c.what;
    EXPECT_EQ(o.out, c.out) << c.what;
    EXPECT_EQ(o.err, c.err) << c.what;
    EXPECT_EQ(ctx.disconnects, c.disconnects) << c.what;
    EXPECT_EQ(o.card, c.result == 0 ? &g_card : nullptr) << c.what;
  }
}

}  // namespace
