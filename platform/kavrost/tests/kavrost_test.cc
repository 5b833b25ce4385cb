// The smart-card layer's calls that need no daemon: hex text, error texts, argument checks.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kavrost/kavrost.h"

namespace {

// out_len is the room given to the call, and a separator of 0 means none.
struct hex_case {
  std::vector<unsigned char> in;
  std::size_t out_len;
  int separator;
  int result;
  const char* text;
};

// Worked for out_len 14: all five pairs need 15 bytes, while four pairs need 12 (8 digits, 3
// separators, terminator), so four are written; with 11 only three fit (9 bytes).
TEST(KavrostBinToHex, PairsSeparatorsAndTruncation) {
  const std::vector<unsigned char> atr{0x3B, 0xD2, 0x18, 0x00, 0xFF};
  const hex_case cases[] = {
      {atr, 99, ':', KVR_SUCCESS, "3b:d2:18:00:ff"},
      {atr, 99, 0, KVR_SUCCESS, "3bd21800ff"},
      {atr, 99, ' ', KVR_SUCCESS, "3b d2 18 00 ff"},
      {{}, 1, ':', KVR_SUCCESS, ""},
      {{0xAB}, 3, ':', KVR_SUCCESS, "ab"},
      // Exactly enough room: five pairs, four separators, the terminator.
      {atr, 15, ':', KVR_SUCCESS, "3b:d2:18:00:ff"},
      // One short: the whole pairs that fit, never half a pair or a dangling separator.
      {atr, 14, ':', KVR_ERROR_BUFFER_TOO_SMALL, "3b:d2:18:00"},
      {atr, 13, ':', KVR_ERROR_BUFFER_TOO_SMALL, "3b:d2:18:00"},
      {atr, 12, ':', KVR_ERROR_BUFFER_TOO_SMALL, "3b:d2:18:00"},
      {atr, 11, ':', KVR_ERROR_BUFFER_TOO_SMALL, "3b:d2:18"},
      {atr, 10, 0, KVR_ERROR_BUFFER_TOO_SMALL, "3bd21800"},
      {atr, 2, ':', KVR_ERROR_BUFFER_TOO_SMALL, ""},
      {atr, 1, ':', KVR_ERROR_BUFFER_TOO_SMALL, ""},
  };
  for (const hex_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "out_len " << c.out_len << " sep " << c.separator);
    char out[128];
    // The 'X' fill shows any byte written past out_len.
    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(kvr_bin_to_hex(c.in.data(), c.in.size(), out, c.out_len, c.separator), c.result);
    // Even a failed call leaves a terminated string of whole pairs.
    EXPECT_STREQ(out, c.text);
    // Nothing beyond the given size is written.
    for (std::size_t i = c.out_len; i < sizeof out; ++i) ASSERT_EQ(out[i], 'X') << i;
  }
}

TEST(KavrostBinToHex, LongestAnswerToResetInTheToolsBuffer) {
  // 33 bytes take 98 characters and the terminator: in 98 bytes only 32 pairs fit.
  std::vector<unsigned char> atr(KVR_MAX_ATR_SIZE, 0x5A);
  char out[99];
  EXPECT_EQ(kvr_bin_to_hex(atr.data(), atr.size(), out, sizeof out, ':'), KVR_SUCCESS);
  EXPECT_EQ(std::strlen(out), 98u);
  EXPECT_EQ(kvr_bin_to_hex(atr.data(), atr.size(), out, 98, ':'), KVR_ERROR_BUFFER_TOO_SMALL);
  // 95 characters are 32 pairs (64 digits) and 31 separators; with the terminator that makes 96,
  // within the 98 bytes given.
  EXPECT_EQ(std::strlen(out), 95u);
}

// A null input leaves the output as it was; a size of 0 gives KVR_ERROR_BUFFER_TOO_SMALL and
// writes not even a terminator.
TEST(KavrostBinToHex, RejectsMissingBuffers) {
  char out[8] = "keep";
  unsigned char b = 1;
  EXPECT_EQ(kvr_bin_to_hex(nullptr, 1, out, sizeof out, ':'), KVR_ERROR_INVALID_ARGUMENTS);
  EXPECT_STREQ(out, "keep");
  EXPECT_EQ(kvr_bin_to_hex(&b, 1, nullptr, 8, ':'), KVR_ERROR_INVALID_ARGUMENTS);
  EXPECT_EQ(kvr_bin_to_hex(&b, 1, out, 0, ':'), KVR_ERROR_BUFFER_TOO_SMALL);
  EXPECT_STREQ(out, "keep");
}

// Every code maps to its own text, and any value outside the table gives "Unknown error".
TEST(KavrostStrerror, EveryCodeHasItsOwnText) {
  const std::pair<int, const char*> codes[] = {
      {KVR_SUCCESS, "Success"},
      {KVR_ERROR_NO_SERVICE, "Service not available"},
      {KVR_ERROR_NO_READERS_FOUND, "No readers found"},
      {KVR_ERROR_READER_UNAVAILABLE, "Reader unavailable"},
      {KVR_ERROR_CARD_NOT_PRESENT, "Card not present"},
      {KVR_ERROR_CARD_REMOVED, "Card removed"},
      {KVR_ERROR_CARD_RESET, "Card reset"},
      {KVR_ERROR_CARD_IN_USE, "Card in use by another application"},
      {KVR_ERROR_CARD_UNRESPONSIVE, "Card unresponsive"},
      {KVR_ERROR_TRANSMIT_FAILED, "Transmit failed"},
      {KVR_ERROR_TIMEOUT, "Timeout while waiting for event"},
      {KVR_ERROR_INVALID_ARGUMENTS, "Invalid arguments"},
      {KVR_ERROR_BUFFER_TOO_SMALL, "Buffer too small"},
      {KVR_ERROR_OBJECT_NOT_FOUND, "Object not found"},
      {KVR_ERROR_NOT_LOCKED, "Card not locked"},
      {KVR_ERROR_OUT_OF_MEMORY, "Out of memory"},
      {KVR_ERROR_INTERNAL, "Internal error"},
  };
  std::set<std::string> seen;
  for (auto [code, text] : codes) {
    EXPECT_STREQ(kvr_strerror(code), text) << code;
    // The set proves that no two codes share a text.
    EXPECT_TRUE(seen.insert(text).second) << text;
  }
  for (int other : {1, -1, -1099, -1116, 0x7fffffff})
    EXPECT_STREQ(kvr_strerror(other), "Unknown error") << other;
}

// These checks need no harness, so bad arguments must be caught before the daemon is used.
TEST(KavrostArguments, RejectedBeforeAnyDaemonCall) {
  kvr_context_t* ctx = reinterpret_cast<kvr_context_t*>(0x1);
  kvr_context_param_t param{};
  EXPECT_EQ(kvr_context_create(nullptr, &param), KVR_ERROR_INVALID_ARGUMENTS);
  EXPECT_EQ(kvr_context_create(&ctx, nullptr), KVR_ERROR_INVALID_ARGUMENTS);
  param.ver = 1;
  // Only version 0 is used by the card tests; version 1 is refused, and the sentinel in ctx is
  // left as it was.
  EXPECT_EQ(kvr_context_create(&ctx, &param), KVR_ERROR_INVALID_ARGUMENTS);
  EXPECT_EQ(ctx, reinterpret_cast<kvr_context_t*>(0x1));

  EXPECT_EQ(kvr_set_card_driver(nullptr, "cardos"), KVR_ERROR_INVALID_ARGUMENTS);
  EXPECT_EQ(kvr_ctx_get_reader_count(nullptr), 0u);
  EXPECT_EQ(kvr_ctx_get_reader(nullptr, 0), nullptr);
  EXPECT_EQ(kvr_detect_card_presence(nullptr, 0), KVR_ERROR_INVALID_ARGUMENTS);
  kvr_card_t* card = nullptr;
  EXPECT_EQ(kvr_connect_card(nullptr, 0, &card), KVR_ERROR_INVALID_ARGUMENTS);
  EXPECT_EQ(kvr_lock(nullptr), KVR_ERROR_INVALID_ARGUMENTS);
  EXPECT_EQ(kvr_unlock(nullptr), KVR_ERROR_INVALID_ARGUMENTS);
  kvr_apdu_t apdu{};
  EXPECT_EQ(kvr_transmit_apdu(nullptr, &apdu), KVR_ERROR_INVALID_ARGUMENTS);
  // Disconnecting or releasing null succeeds and does nothing.
  EXPECT_EQ(kvr_disconnect_card(nullptr, 0), KVR_SUCCESS);
  EXPECT_EQ(kvr_release_context(nullptr), KVR_SUCCESS);

  // A wait over no pair fails at once instead of hanging.
  int found = -1;
  unsigned int event = 0;
  EXPECT_EQ(kvr_wait_for_event(nullptr, nullptr, 0, KVR_EVENT_CARD_INSERTED, &found, &event, -1),
            KVR_ERROR_NO_READERS_FOUND);
  // The failed wait leaves found as it was.
  EXPECT_EQ(found, -1);
}

}  // namespace
