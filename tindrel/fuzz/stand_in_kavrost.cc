/*
 * Stands in for the smart-card library calls the program makes. It offers one context with one
 * reader, a card whose ATR is copied from the shared `script`, and a transmit that hands out the
 * script's answers in order. `script` is both the input and the record: `sent`, `room` and the
 * lock, unlock, disconnect and release counts are what the fuzz target checks after the run.
 * Transmit requires the card to be locked once and not yet unlocked, so connect and lock must come
 * before any command.
 */
#include "stand_in_kavrost.h"

#include <cstring>

#include "src/tools/tindrel.h"
#include "testing/fuzz/fuzz_support.h"

namespace stand_in {

card_script script;

namespace {

kvr_card_driver_t driver = {"stand-in"};
kvr_card_t card;

}  // namespace
}  // namespace stand_in

struct kvr_context_t {
  kvr_reader_t reader;
};

namespace {
kvr_context_t context;
}

int kvr_context_create(kvr_context_t** ctx, const kvr_context_param_t* param) {
  FUZZ_CHECK(param != nullptr && param->ver == 0 && param->flags == 0);
  // The reader is rebuilt on each create, so a run never sees one left over from an earlier run.
  context.reader = {"stand-in reader", 1, &context};
  *ctx = &context;
  return 0;
}

int kvr_release_context(kvr_context_t* ctx) {
  FUZZ_CHECK(ctx == &context);
  ++stand_in::script.releases;
  return 0;
}

int kvr_set_card_driver(kvr_context_t*, const char*) {
  return 0;
}

unsigned int kvr_ctx_get_reader_count(kvr_context_t*) {
  return 1;
}

kvr_reader_t* kvr_ctx_get_reader(kvr_context_t* ctx, unsigned int i) {
  return i == 0 ? &ctx->reader : nullptr;
}

int kvr_detect_card_presence(kvr_reader_t*, int) {
  return KVR_CARD_PRESENT;
}

// Never reports an insertion. The fuzz target passes no --wait, so this path is not taken there.
int kvr_wait_for_event(kvr_reader_t**, int*, std::size_t, unsigned int, int*, unsigned int*, int) {
  return KVR_ERROR_TIMEOUT;
}

int kvr_connect_card(kvr_reader_t* reader, int slot, kvr_card_t** card) {
  using stand_in::script;
  FUZZ_CHECK(script.atr.size() <= KVR_MAX_ATR_SIZE);
  // The card is cleared on every connect so that no field from an earlier run survives; an empty
  // ATR skips the copy and leaves atr_len at 0.
  stand_in::card = {};
  stand_in::card.reader = reader;
  stand_in::card.slot = slot;
  stand_in::card.driver = &stand_in::driver;
  if (!script.atr.empty()) std::memcpy(stand_in::card.atr, script.atr.data(), script.atr.size());
  stand_in::card.atr_len = script.atr.size();
  *card = &stand_in::card;
  return 0;
}

int kvr_disconnect_card(kvr_card_t* card, int action) {
  FUZZ_CHECK(card == &stand_in::card && action == 0);
  ++stand_in::script.disconnects;
  return 0;
}

int kvr_lock(kvr_card_t*) {
  ++stand_in::script.locks;
  return 0;
}

int kvr_unlock(kvr_card_t*) {
  ++stand_in::script.unlocks;
  return 0;
}

int kvr_transmit_apdu(kvr_card_t* card, kvr_apdu_t* apdu) {
  using stand_in::script;
  FUZZ_CHECK(card == &stand_in::card && script.locks == 1 && script.unlocks == 0);
  FUZZ_CHECK(script.sent < kQueryCount && script.sent < script.answers.size(),
             "more queries than tindrel asks");
  FUZZ_CHECK(apdu->cse == KVR_APDU_CASE_2 && apdu->cla == 0x00 && apdu->ins == 0xCA &&
             apdu->p1 == 0x01 && apdu->p2 == kQueryP2[script.sent]);
  // Le 256 and room for the longest answer.
  FUZZ_CHECK(apdu->lc == 0 && apdu->le == 256 && apdu->data == nullptr && apdu->datalen == 0 &&
             apdu->flags == 0 && apdu->resp != nullptr && apdu->resplen >= 256);
  // The room is recorded before the answer is chosen, so the fuzz target can tell whether the
  // answer fitted: a longer answer is expected to give KVR_ERROR_BUFFER_TOO_SMALL.
  script.room = apdu->resplen;
  // `sent` also advances for an answer that ends in an error, so a failed exchange counts as sent,
  // as the target's expected count assumes.
  const stand_in::answer& a = script.answers[script.sent++];
  if (a.error != 0) return a.error;
  // The library's rule: an answer longer than the buffer is refused and nothing is written.
  if (a.bytes.size() > apdu->resplen) return KVR_ERROR_BUFFER_TOO_SMALL;
  if (!a.bytes.empty()) std::memcpy(apdu->resp, a.bytes.data(), a.bytes.size());
  // resplen shrinks to the answer's length. For example, a 3-byte answer in a 258-byte room leaves
  // resplen at 3, and the program reports and dumps just those 3 bytes.
  apdu->resplen = a.bytes.size();
  apdu->sw1 = a.sw1;
  apdu->sw2 = a.sw2;
  return 0;
}
