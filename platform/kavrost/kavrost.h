// kavrost: the kit's smart-card library. A context snapshots the readers of the smart-card
// service; a reader gives access to a card, which is connected, locked for exclusive use and
// spoken to with short command APDUs.
//
// Contract in brief:
// - Every call that can fail returns 0 (or a documented non-negative value) on success and a
//   negative KVR_ERROR_* code on failure; kvr_strerror() gives a short text for every code.
// - The library owns the context, reader and card records; callers read the fields below and
//   never free or copy them. Readers live as long as their context, a card until it is
//   disconnected. Nothing here is thread-safe: one thread per context.
// - A context made while no smart-card service runs fails with KVR_ERROR_NO_SERVICE.
// - The readers are the service's readers in the service's order, listed once when the context
//   is made; each has exactly one slot (slot 0).
// - Card drivers: "cardos" serves cards whose answer-to-reset carries exactly two historical
//   bytes, 0xC8 or 0xC9 followed by a version byte; "default" serves any card. Without a forced
//   driver the first of them that matches serves the card.
#pragma once

#include <cstddef>

// Error codes. Texts in brackets are what kvr_strerror() gives.
enum : int {
  KVR_SUCCESS = 0,                       // [Success]
  KVR_ERROR_NO_SERVICE = -1100,          // [Service not available]
  KVR_ERROR_NO_READERS_FOUND = -1101,    // [No readers found]
  KVR_ERROR_READER_UNAVAILABLE = -1102,  // [Reader unavailable]
  KVR_ERROR_CARD_NOT_PRESENT = -1103,    // [Card not present]
  KVR_ERROR_CARD_REMOVED = -1104,        // [Card removed]
  KVR_ERROR_CARD_RESET = -1105,          // [Card reset]
  KVR_ERROR_CARD_IN_USE = -1106,         // [Card in use by another application]
  KVR_ERROR_CARD_UNRESPONSIVE = -1107,   // [Card unresponsive]
  KVR_ERROR_TRANSMIT_FAILED = -1108,     // [Transmit failed]
  KVR_ERROR_TIMEOUT = -1109,             // [Timeout while waiting for event]
  KVR_ERROR_INVALID_ARGUMENTS = -1110,   // [Invalid arguments]
  KVR_ERROR_BUFFER_TOO_SMALL = -1111,    // [Buffer too small]
  KVR_ERROR_OBJECT_NOT_FOUND = -1112,    // [Object not found]
  KVR_ERROR_NOT_LOCKED = -1113,          // [Card not locked]
  KVR_ERROR_OUT_OF_MEMORY = -1114,       // [Out of memory]
  KVR_ERROR_INTERNAL = -1115,            // [Internal error]
};

// The longest answer-to-reset a card can give.
inline constexpr std::size_t KVR_MAX_ATR_SIZE = 33;

// The longest answer of a short APDU, status words not counted (Le 256, sent as 00).
inline constexpr std::size_t KVR_MAX_RESP_SIZE = 256;

// kvr_detect_card_presence() result bit.
inline constexpr int KVR_CARD_PRESENT = 1;

// kvr_wait_for_event() event bits.
inline constexpr unsigned int KVR_EVENT_CARD_INSERTED = 1;
inline constexpr unsigned int KVR_EVENT_CARD_REMOVED = 2;

// kvr_apdu_t::cse: the short APDU cases (1: no data, no answer; 2: answer expected; 3: command
// data; 4: command data and answer expected).
inline constexpr int KVR_APDU_CASE_1 = 1;
inline constexpr int KVR_APDU_CASE_2 = 2;
inline constexpr int KVR_APDU_CASE_3 = 3;
inline constexpr int KVR_APDU_CASE_4 = 4;

// kvr_acl_entry_t::method values and the "no key" reference.
inline constexpr unsigned int KVR_AC_NONE = 0;
inline constexpr unsigned int KVR_AC_CHV = 1;
inline constexpr unsigned int KVR_AC_TERM = 2;
inline constexpr unsigned int KVR_AC_PRO = 4;
inline constexpr unsigned int KVR_AC_AUT = 8;
inline constexpr unsigned int KVR_AC_UNKNOWN = 0xFFFFFFFE;
inline constexpr unsigned int KVR_AC_NEVER = 0xFFFFFFFF;
inline constexpr unsigned int KVR_AC_KEY_REF_NONE = 0xFFFFFFFF;

// Opaque: made by kvr_context_create(), ended by kvr_release_context().
struct kvr_context_t;

struct kvr_context_param_t {
  unsigned int ver;      // must be 0
  const char* app_name;  // the caller's name (copied); may be null
  unsigned long flags;   // must be 0
  void* thread_ctx;      // unused; null
};

struct kvr_reader_t {
  const char* name;    // the service's name of the reader
  int slot_count;      // always 1
  kvr_context_t* ctx;  // the context the reader belongs to
};

struct kvr_card_driver_t {
  const char* name;  // "cardos" or "default"
};

struct kvr_card_t {
  kvr_reader_t* reader;
  int slot;
  const kvr_card_driver_t* driver;  // the driver serving the card
  unsigned char atr[KVR_MAX_ATR_SIZE];
  std::size_t atr_len;
};

// One short APDU and its answer. Fields the case does not use must be zero.
struct kvr_apdu_t {
  int cse;  // KVR_APDU_CASE_1 .. KVR_APDU_CASE_4
  unsigned char cla, ins, p1, p2;
  std::size_t lc;             // command data length, 1..255 (cases 3 and 4)
  std::size_t le;             // expected answer length, 1..KVR_MAX_RESP_SIZE (cases 2 and 4)
  const unsigned char* data;  // lc bytes of command data (cases 3 and 4)
  std::size_t datalen;        // must equal lc
  unsigned char* resp;        // answer buffer
  std::size_t resplen;        // in: size of resp; out: length of the answer (no status words)
  unsigned long flags;        // must be 0
  unsigned int sw1, sw2;      // out: the answer's status words
};

// One entry of an access-control list.
struct kvr_acl_entry_t {
  unsigned int method;    // KVR_AC_*
  unsigned int key_ref;   // KVR_AC_KEY_REF_NONE when none
  kvr_acl_entry_t* next;  // null at the end of the list
};

// Makes a context and lists the service's readers (none is no error). Returns 0 and stores the
// context in *ctx, or an error (KVR_ERROR_NO_SERVICE when no service runs); *ctx is then
// untouched.
int kvr_context_create(kvr_context_t** ctx, const kvr_context_param_t* param);

// Ends the context; its readers become invalid. Cards must be disconnected first. Null is
// accepted. Returns 0.
int kvr_release_context(kvr_context_t* ctx);

// Forces the named driver ("cardos" or "default") for later connections, whatever the card;
// null returns to detection. Returns 0, or KVR_ERROR_OBJECT_NOT_FOUND for any other name.
int kvr_set_card_driver(kvr_context_t* ctx, const char* name);

// The number of readers of the context (0 for a null context).
unsigned int kvr_ctx_get_reader_count(kvr_context_t* ctx);

// The reader of index i, or null when i is not below the count.
kvr_reader_t* kvr_ctx_get_reader(kvr_context_t* ctx, unsigned int i);

// Asks, without waiting, whether a card is in the slot. Returns KVR_CARD_PRESENT, 0 (no card),
// or an error.
int kvr_detect_card_presence(kvr_reader_t* reader, int slot);

// Waits until one of the events in `event_mask` happens in one of the `count` (reader, slot)
// pairs. A card already present counts as inserted at once (the lowest such pair wins); a
// removal must happen during the call. On 0, *found is the pair's index and *event the event.
// timeout_ms -1 waits without limit. Errors: KVR_ERROR_NO_READERS_FOUND with no pair at all
// (at once), KVR_ERROR_TIMEOUT, KVR_ERROR_INVALID_ARGUMENTS, or the service's error.
int kvr_wait_for_event(kvr_reader_t** readers, int* slots, std::size_t count,
                       unsigned int event_mask, int* found, unsigned int* event, int timeout_ms);

// Connects to the card in the slot (shared mode, T=0 or T=1), reads its answer-to-reset and
// chooses its driver. Returns 0 and stores the card in *card, or an error (*card untouched).
int kvr_connect_card(kvr_reader_t* reader, int slot, kvr_card_t** card);

// Ends an open lock, disconnects and frees the card, leaving the card itself as it is (no reset
// or power-down, whatever `action`). Null is accepted. Returns 0 or the service's error (the
// card is freed either way).
int kvr_disconnect_card(kvr_card_t* card, int action);

// Takes the card for this program alone (nested calls are counted). Returns 0 or an error.
int kvr_lock(kvr_card_t* card);

// Undoes one kvr_lock(); the card is free again when the count drops to 0. Returns 0,
// KVR_ERROR_NOT_LOCKED when it is not locked, or an error.
int kvr_unlock(kvr_card_t* card);

// Sends the APDU and fills resp/resplen/sw1/sw2. Handles the T=0 answers itself: 6Cxx sends the
// command once more with Le xx; 61xx fetches the rest with GET RESPONSE (00 C0 00 00 xx), joined.
// An answer without status words is KVR_ERROR_TRANSMIT_FAILED; one longer than resplen is
// KVR_ERROR_BUFFER_TOO_SMALL and nothing is written to resp. On failure the output fields are
// untouched.
int kvr_transmit_apdu(kvr_card_t* card, kvr_apdu_t* apdu);

// Writes the bytes as pairs of lower-case hexadecimal digits with `separator` (0: none) between
// pairs, always NUL-terminated when out_len > 0. Returns 0, or KVR_ERROR_BUFFER_TOO_SMALL after
// writing the whole pairs that fit.
int kvr_bin_to_hex(const unsigned char* in, std::size_t in_len, char* out, std::size_t out_len,
                   int separator);

// A short text for an error code ("Unknown error" for a code the library does not give).
const char* kvr_strerror(int error);
