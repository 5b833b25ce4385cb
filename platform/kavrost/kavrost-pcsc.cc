// kavrost over PC/SC (the system's PC/SC client library and its daemon).
#include <winscard.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kavrost/kavrost.h"

namespace {

// The two drivers are statics that live for the whole program, so a card's driver pointer and a
// context's forced_driver stay valid after any context or card is gone. kvr_set_card_driver
// matches names against these two alone.
constexpr kvr_card_driver_t kCardosDriver{"cardos"};
constexpr kvr_card_driver_t kDefaultDriver{"default"};

// Status words and commands of the T=0 answer handling.
constexpr unsigned char kSwWrongLength = 0x6C;
constexpr unsigned char kSwMoreData = 0x61;
// GET RESPONSE is sent as 00 C0 00 00 followed by one more byte, the second byte of the 61xx
// status word, used as its Le.
constexpr unsigned char kInsGetResponse = 0xC0;
// A short answer as the daemon hands it over: the longest answer and the two status words.
constexpr std::size_t kMaxShortAnswer = KVR_MAX_RESP_SIZE + 2;
// Guards against a card that keeps announcing data and never delivers it.
constexpr int kMaxGetResponseRounds = 64;

struct reader_impl;

}  // namespace

// The opaque context record owns its readers. kvr_release_context releases the daemon context,
// then frees this record with delete.
struct kvr_context_t {
  SCARDCONTEXT pcsc = 0;
  std::string app_name;
  // Null means each card's driver is chosen from its ATR; otherwise it points at kCardosDriver or
  // kDefaultDriver.
  const kvr_card_driver_t* forced_driver = nullptr;
  // Held through unique_ptr so that each reader's address, handed out by kvr_ctx_get_reader, stays
  // fixed while the context lives. The list is filled once in kvr_context_create and not changed
  // afterwards.
  std::vector<std::unique_ptr<reader_impl>> readers;
};

namespace {

// Every kvr_reader_t the library hands out is one of these, and impl() relies on that for its
// static_cast. name points into pcsc_name, so pcsc_name must not change once name is set.
struct reader_impl : kvr_reader_t {
  std::string pcsc_name;
};

// Every kvr_card_t comes from kvr_connect_card as one of these and is freed by
// kvr_disconnect_card.
struct card_impl : kvr_card_t {
  SCARDHANDLE handle = 0;
  // The protocol the daemon agreed on at connect. It picks the T=0 or T=1 PCI for every transmit.
  DWORD protocol = 0;
  // Nesting depth of kvr_lock; only the steps from 0 to 1 and from 1 to 0 talk to the daemon.
  int lock_count = 0;
};

// Valid only for records this file made; passing any other kvr_reader_t or kvr_card_t is
// undefined.
reader_impl* impl(kvr_reader_t* r) {
  return static_cast<reader_impl*>(r);
}
card_impl* impl(kvr_card_t* c) {
  return static_cast<card_impl*>(c);
}

// Maps a daemon result to the library's codes; `fallback` serves every result without a
// closer meaning.
int from_pcsc(LONG rv, int fallback = KVR_ERROR_INTERNAL) {
  switch (rv) {
    case SCARD_S_SUCCESS:
      return KVR_SUCCESS;
    case SCARD_E_NO_SERVICE:
    case SCARD_E_SERVICE_STOPPED:
      return KVR_ERROR_NO_SERVICE;
    case SCARD_E_NO_READERS_AVAILABLE:
      return KVR_ERROR_NO_READERS_FOUND;
    case SCARD_E_READER_UNAVAILABLE:
    case SCARD_E_UNKNOWN_READER:
      return KVR_ERROR_READER_UNAVAILABLE;
    case SCARD_E_NO_SMARTCARD:
      return KVR_ERROR_CARD_NOT_PRESENT;
    case SCARD_W_REMOVED_CARD:
      return KVR_ERROR_CARD_REMOVED;
    case SCARD_W_RESET_CARD:
      return KVR_ERROR_CARD_RESET;
    case SCARD_E_SHARING_VIOLATION:
      return KVR_ERROR_CARD_IN_USE;
    case SCARD_W_UNRESPONSIVE_CARD:
    case SCARD_W_UNPOWERED_CARD:
      return KVR_ERROR_CARD_UNRESPONSIVE;
    case SCARD_E_TIMEOUT:
      return KVR_ERROR_TIMEOUT;
    case SCARD_E_INVALID_HANDLE:
    case SCARD_E_INVALID_PARAMETER:
    case SCARD_E_INVALID_VALUE:
      return KVR_ERROR_INVALID_ARGUMENTS;
    case SCARD_E_INSUFFICIENT_BUFFER:
      return KVR_ERROR_BUFFER_TOO_SMALL;
    case SCARD_E_NO_MEMORY:
      return KVR_ERROR_OUT_OF_MEMORY;
    default:
      return fallback;
  }
}

// The historical bytes of an answer-to-reset; none when it is malformed.
std::vector<unsigned char> historical_bytes(const unsigned char* atr, std::size_t len) {
  // Fewer than two bytes leaves no T0 byte to read. Worked case: ATR 3B 82 01 C8 01 gives k = 2
  // from T0's low nibble and y = 8, so no TA1, TB1 or TC1 follows. TD1 at index 2 is 01, whose
  // high nibble 0 ends the loop with pos 3, and bytes 3..4 (C8 01) are returned.
  if (len < 2) return {};
  std::size_t k = atr[1] & 0x0F;
  std::size_t pos = 2;
  unsigned char y = atr[1] >> 4;
  // Each TDi announces the interface bytes of the next group in its high nibble.
  for (;;) {
    // Bits 0..2 of y flag TA, TB and TC of the current group, and each flagged byte is skipped.
    for (int bit = 0; bit < 3; ++bit)
      if (y & (1 << bit)) ++pos;
    if (!(y & 0x8)) break;
    // A TD that is flagged but lies past the end makes the ATR malformed.
    if (pos >= len) return {};
    y = atr[pos++] >> 4;
  }
  // A check byte after the historical bytes is neither read nor required; trailing bytes past pos
  // + k are ignored.
  if (pos + k > len) return {};
  return std::vector<unsigned char>(atr + pos, atr + pos + k);
}

bool is_cardos_atr(const unsigned char* atr, std::size_t len) {
  std::vector<unsigned char> h = historical_bytes(atr, len);
  // The ATR from the example above gives {C8, 01} and so the cardos driver. A third historical
  // byte, or a first byte other than C8 or C9, gives the default driver.
  return h.size() == 2 && (h[0] == 0xC8 || h[0] == 0xC9);
}

// One exchange with the card: the raw answer, status words included.
int exchange(card_impl* card, const std::vector<unsigned char>& cmd,
             std::vector<unsigned char>& answer) {
  // The PCI must match the protocol from SCardConnect; any protocol other than T=0 is sent as T=1.
  const SCARD_IO_REQUEST* pci = card->protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
  // The buffer is sized for the longest short answer, 256 data bytes plus SW1 and SW2, and len
  // tells the daemon that room. On success the buffer is trimmed to what came back.
  answer.assign(kMaxShortAnswer, 0);
  DWORD len = answer.size();
  LONG rv = SCardTransmit(card->handle, pci, cmd.data(), cmd.size(), nullptr, answer.data(), &len);
  if (rv != SCARD_S_SUCCESS) {
    int code = from_pcsc(rv, KVR_ERROR_TRANSMIT_FAILED);
    // Only the card's or the daemon's fate says more than "transmit failed".
    if (code != KVR_ERROR_CARD_REMOVED && code != KVR_ERROR_CARD_RESET &&
        code != KVR_ERROR_NO_SERVICE && code != KVR_ERROR_CARD_UNRESPONSIVE)
      code = KVR_ERROR_TRANSMIT_FAILED;
    return code;
  }
  // An answer under two bytes has no status words to split off. kvr_transmit_apdu relies on at
  // least two bytes before taking answer.end() - 2.
  if (len < 2) return KVR_ERROR_TRANSMIT_FAILED;
  answer.resize(len);
  return KVR_SUCCESS;
}

// The command bytes of a short APDU; the caller has checked the fields.
std::vector<unsigned char> encode(const kvr_apdu_t& a, std::size_t le) {
  // Case 3 gives CLA INS P1 P2 Lc data; case 2 gives the header and Le; case 4 gives both, with
  // the data first.
  std::vector<unsigned char> cmd{a.cla, a.ins, a.p1, a.p2};
  if (a.cse == KVR_APDU_CASE_3 || a.cse == KVR_APDU_CASE_4) {
    cmd.push_back(static_cast<unsigned char>(a.lc));
    cmd.insert(cmd.end(), a.data, a.data + a.lc);
  }
  // Le 256 is written as 00.
  if (a.cse == KVR_APDU_CASE_2 || a.cse == KVR_APDU_CASE_4)
    cmd.push_back(static_cast<unsigned char>(le & 0xFF));
  return cmd;
}

// Checks everything that encode and kvr_transmit_apdu assume: data holds lc bytes, and resp is
// non-null whenever resplen is above 0. A resplen of 0 with a null resp passes.
bool apdu_is_valid(const kvr_apdu_t& a) {
  if (a.flags != 0) return false;
  if (a.resplen > 0 && a.resp == nullptr) return false;
  bool has_data = a.cse == KVR_APDU_CASE_3 || a.cse == KVR_APDU_CASE_4;
  bool has_le = a.cse == KVR_APDU_CASE_2 || a.cse == KVR_APDU_CASE_4;
  if (a.cse < KVR_APDU_CASE_1 || a.cse > KVR_APDU_CASE_4) return false;
  if (has_data ? (a.lc < 1 || a.lc > 255 || a.data == nullptr || a.datalen != a.lc)
               : (a.lc != 0 || a.datalen != 0))
    return false;
  // Le may reach 256, the only value that encode writes as 00.
  if (has_le ? (a.le < 1 || a.le > KVR_MAX_RESP_SIZE) : a.le != 0) return false;
  return true;
}

}  // namespace

int kvr_context_create(kvr_context_t** ctx, const kvr_context_param_t* param) {
  if (ctx == nullptr || param == nullptr || param->ver != 0 || param->flags != 0)
    return KVR_ERROR_INVALID_ARGUMENTS;
  auto c = std::make_unique<kvr_context_t>();
  if (param->app_name) c->app_name = param->app_name;
  LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &c->pcsc);
  if (rv != SCARD_S_SUCCESS) return from_pcsc(rv);

  // Two calls: the first, with a null buffer, only asks for the length, and the second fills a
  // buffer of that size.
  DWORD len = 0;
  rv = SCardListReaders(c->pcsc, nullptr, nullptr, &len);
  std::vector<char> names;
  if (rv == SCARD_S_SUCCESS) {
    names.resize(len);
    rv = SCardListReaders(c->pcsc, nullptr, names.data(), &len);
  }
  // No readers is not an error; the context then simply has none. Any other failure releases the
  // daemon context before returning, leaving *ctx untouched. Ownership passes to the caller only
  // after every step that can fail.
  if (rv != SCARD_S_SUCCESS && rv != SCARD_E_NO_READERS_AVAILABLE) {
    SCardReleaseContext(c->pcsc);
    return from_pcsc(rv);
  }
  if (rv == SCARD_S_SUCCESS) {
    // A list of NUL-terminated names ended by an empty one.
    for (std::size_t i = 0; i < len && names[i] != '\0'; i += std::strlen(&names[i]) + 1) {
      // Example: the list "A\0B\0\0" yields readers A and B. The scan stops at the empty name or
      // at len, whichever comes first.
      auto r = std::make_unique<reader_impl>();
      r->pcsc_name = &names[i];
      r->name = r->pcsc_name.c_str();
      r->slot_count = 1;
      r->ctx = c.get();
      c->readers.push_back(std::move(r));
    }
  }
  *ctx = c.release();
  return KVR_SUCCESS;
}

int kvr_release_context(kvr_context_t* ctx) {
  if (ctx == nullptr) return KVR_SUCCESS;
  SCardReleaseContext(ctx->pcsc);
  delete ctx;
  return KVR_SUCCESS;
}

int kvr_set_card_driver(kvr_context_t* ctx, const char* name) {
  if (ctx == nullptr) return KVR_ERROR_INVALID_ARGUMENTS;
  if (name == nullptr) {
    ctx->forced_driver = nullptr;
    return KVR_SUCCESS;
  }
  // Names match only exactly, case included.
  for (const kvr_card_driver_t* d : {&kCardosDriver, &kDefaultDriver}) {
    if (std::strcmp(name, d->name) == 0) {
      ctx->forced_driver = d;
      return KVR_SUCCESS;
    }
  }
  return KVR_ERROR_OBJECT_NOT_FOUND;
}

unsigned int kvr_ctx_get_reader_count(kvr_context_t* ctx) {
  return ctx ? static_cast<unsigned int>(ctx->readers.size()) : 0;
}

kvr_reader_t* kvr_ctx_get_reader(kvr_context_t* ctx, unsigned int i) {
  if (ctx == nullptr || i >= ctx->readers.size()) return nullptr;
  return ctx->readers[i].get();
}

namespace {

bool slot_is_valid(kvr_reader_t* reader, int slot) {
  // Each reader record carries one slot, so only slot 0 passes.
  return reader != nullptr && reader->ctx != nullptr && slot >= 0 && slot < reader->slot_count;
}

// The reader's state as the daemon knows it now, without waiting.
int query_state(kvr_reader_t* reader, DWORD* state) {
  // UNAWARE as the current state, together with a timeout of 0, makes the daemon report the
  // present state at once instead of waiting for a change.
  SCARD_READERSTATE rs{};
  rs.szReader = impl(reader)->pcsc_name.c_str();
  rs.dwCurrentState = SCARD_STATE_UNAWARE;
  LONG rv = SCardGetStatusChange(reader->ctx->pcsc, 0, &rs, 1);
  if (rv != SCARD_S_SUCCESS) return from_pcsc(rv);
  *state = rs.dwEventState;
  return KVR_SUCCESS;
}

bool state_is_gone(DWORD state) {
  // Any of these flags means the daemon no longer knows or tracks the reader.
  return state & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE | SCARD_STATE_IGNORE);
}

}  // namespace

int kvr_detect_card_presence(kvr_reader_t* reader, int slot) {
  if (!slot_is_valid(reader, slot)) return KVR_ERROR_INVALID_ARGUMENTS;
  DWORD state = 0;
  if (int rc = query_state(reader, &state); rc != KVR_SUCCESS) return rc;
  if (state_is_gone(state)) return KVR_ERROR_READER_UNAVAILABLE;
  return (state & SCARD_STATE_PRESENT) ? KVR_CARD_PRESENT : 0;
}

int kvr_wait_for_event(kvr_reader_t** readers, int* slots, std::size_t count,
                       unsigned int event_mask, int* found, unsigned int* event, int timeout_ms) {
  // Checked before the pointers, so a count of 0 returns this even when the other arguments are
  // null.
  if (count == 0) return KVR_ERROR_NO_READERS_FOUND;
  if (readers == nullptr || slots == nullptr || found == nullptr || event == nullptr ||
      timeout_ms < -1 || (event_mask & (KVR_EVENT_CARD_INSERTED | KVR_EVENT_CARD_REMOVED)) == 0)
    return KVR_ERROR_INVALID_ARGUMENTS;
  // All pairs must belong to one context, since a single SCardGetStatusChange call on that
  // context's handle watches them all.
  kvr_context_t* ctx = readers[0] ? readers[0]->ctx : nullptr;
  for (std::size_t i = 0; i < count; ++i)
    if (!slot_is_valid(readers[i], slots[i]) || readers[i]->ctx != ctx)
      return KVR_ERROR_INVALID_ARGUMENTS;

  std::vector<SCARD_READERSTATE> rs(count);
  for (std::size_t i = 0; i < count; ++i) {
    rs[i].szReader = impl(readers[i])->pcsc_name.c_str();
    rs[i].dwCurrentState = SCARD_STATE_UNAWARE;
  }
  // First pass: a snapshot taken without waiting. A card already present is reported as inserted
  // at once, and pairs are scanned in order so the lowest index wins.
  LONG rv = SCardGetStatusChange(ctx->pcsc, 0, rs.data(), rs.size());
  if (rv != SCARD_S_SUCCESS) return from_pcsc(rv);
  for (std::size_t i = 0; i < count; ++i) {
    if (state_is_gone(rs[i].dwEventState)) return KVR_ERROR_READER_UNAVAILABLE;
    if ((event_mask & KVR_EVENT_CARD_INSERTED) && (rs[i].dwEventState & SCARD_STATE_PRESENT)) {
      *found = static_cast<int>(i);
      *event = KVR_EVENT_CARD_INSERTED;
      return KVR_SUCCESS;
    }
  }

  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    // Presence is recorded before each wait, so an event is a change between this snapshot and the
    // next. A removal that happened before the call is never reported.
    std::vector<bool> was_present(count);
    for (std::size_t i = 0; i < count; ++i) {
      // Handing the daemon the last known state, minus CHANGED, makes it return only when some
      // reader's state differs from that.
      rs[i].dwCurrentState = rs[i].dwEventState & ~SCARD_STATE_CHANGED;
      was_present[i] = rs[i].dwEventState & SCARD_STATE_PRESENT;
    }
    DWORD wait = INFINITE;
    // The remaining time is recomputed each round, so changes outside event_mask do not stretch
    // the total wait. A timeout of -1 leaves every wait INFINITE and the deadline unused.
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) return KVR_ERROR_TIMEOUT;
      wait = static_cast<DWORD>(left.count());
    }
    rv = SCardGetStatusChange(ctx->pcsc, wait, rs.data(), rs.size());
    if (rv != SCARD_S_SUCCESS) return from_pcsc(rv);
    for (std::size_t i = 0; i < count; ++i) {
      DWORD now = rs[i].dwEventState;
      // A change that flips no presence, or whose event is outside event_mask, loops back to wait
      // again.
      if (!(now & SCARD_STATE_CHANGED)) continue;
      if (state_is_gone(now)) return KVR_ERROR_READER_UNAVAILABLE;
      bool present = now & SCARD_STATE_PRESENT;
      unsigned int ev = 0;
      if (present && !was_present[i]) ev = KVR_EVENT_CARD_INSERTED;
      if (!present && was_present[i]) ev = KVR_EVENT_CARD_REMOVED;
      if (ev & event_mask) {
        *found = static_cast<int>(i);
        *event = ev;
        return KVR_SUCCESS;
      }
    }
  }
}

int kvr_connect_card(kvr_reader_t* reader, int slot, kvr_card_t** card) {
  if (!slot_is_valid(reader, slot) || card == nullptr) return KVR_ERROR_INVALID_ARGUMENTS;
  kvr_context_t* ctx = reader->ctx;
  auto c = std::make_unique<card_impl>();
  // Offering both T=0 and T=1 lets the daemon pick the protocol, which is stored in c->protocol
  // for later transmits.
  LONG rv = SCardConnect(ctx->pcsc, impl(reader)->pcsc_name.c_str(), SCARD_SHARE_SHARED,
                         SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &c->handle, &c->protocol);
  if (rv != SCARD_S_SUCCESS) return from_pcsc(rv);

  unsigned char atr[MAX_ATR_SIZE];
  DWORD atr_len = sizeof atr;
  DWORD state = 0, protocol = 0;
  rv = SCardStatus(c->handle, nullptr, nullptr, &state, &protocol, atr, &atr_len);
  if (rv != SCARD_S_SUCCESS) {
    // The handle goes back to the daemon here; the card record itself is freed by unique_ptr on
    // return.
    SCardDisconnect(c->handle, SCARD_LEAVE_CARD);
    return from_pcsc(rv);
  }
  c->reader = reader;
  c->slot = slot;
  // Clamped to KVR_MAX_ATR_SIZE so the copy never runs past card->atr.
  c->atr_len = atr_len < KVR_MAX_ATR_SIZE ? atr_len : KVR_MAX_ATR_SIZE;
  std::memcpy(c->atr, atr, c->atr_len);
  // A forced driver overrides detection even when the ATR does not fit it.
  if (ctx->forced_driver)
    c->driver = ctx->forced_driver;
  else
    c->driver = is_cardos_atr(c->atr, c->atr_len) ? &kCardosDriver : &kDefaultDriver;
  *card = c.release();
  return KVR_SUCCESS;
}

int kvr_disconnect_card(kvr_card_t* card, int /*action*/) {
  if (card == nullptr) return KVR_SUCCESS;
  // Taking ownership frees the record on every path, including a failed disconnect.
  std::unique_ptr<card_impl> c(impl(card));
  // A single EndTransaction ends the lock however deeply it is nested, since only the outermost
  // kvr_lock began a transaction.
  if (c->lock_count > 0) SCardEndTransaction(c->handle, SCARD_LEAVE_CARD);
  return from_pcsc(SCardDisconnect(c->handle, SCARD_LEAVE_CARD));
}

int kvr_lock(kvr_card_t* card) {
  if (card == nullptr) return KVR_ERROR_INVALID_ARGUMENTS;
  card_impl* c = impl(card);
  if (c->lock_count == 0) {
    // Only the outermost lock begins a transaction; on failure the count stays unchanged.
    LONG rv = SCardBeginTransaction(c->handle);
    if (rv != SCARD_S_SUCCESS) return from_pcsc(rv);
  }
  ++c->lock_count;
  return KVR_SUCCESS;
}

int kvr_unlock(kvr_card_t* card) {
  if (card == nullptr) return KVR_ERROR_INVALID_ARGUMENTS;
  card_impl* c = impl(card);
  if (c->lock_count == 0) return KVR_ERROR_NOT_LOCKED;
  // The count drops even when ending the transaction fails.
  if (--c->lock_count == 0) return from_pcsc(SCardEndTransaction(c->handle, SCARD_LEAVE_CARD));
  return KVR_SUCCESS;
}

int kvr_transmit_apdu(kvr_card_t* card, kvr_apdu_t* apdu) {
  if (card == nullptr || apdu == nullptr || !apdu_is_valid(*apdu))
    return KVR_ERROR_INVALID_ARGUMENTS;
  card_impl* c = impl(card);
  std::vector<unsigned char> answer;
  // The first exchange uses the caller's Le. On success the answer has at least two bytes.
  int rc = exchange(c, encode(*apdu, apdu->le), answer);
  if (rc != KVR_SUCCESS) return rc;

  // Wrong length: the card tells the right Le; ask once more with it.
  bool has_le = apdu->cse == KVR_APDU_CASE_2 || apdu->cse == KVR_APDU_CASE_4;
  // Only an answer made of bare status words 6Cxx, for a command that carries Le, triggers the
  // resend. 6C00 means Le 256, which is re-encoded as 00.
  if (has_le && answer.size() == 2 && answer[0] == kSwWrongLength) {
    std::size_t le = answer[1] == 0 ? KVR_MAX_RESP_SIZE : answer[1];
    rc = exchange(c, encode(*apdu, le), answer);
    if (rc != KVR_SUCCESS) return rc;
  }

  // data is the answer without its last two bytes, which become sw1 and sw2.
  std::vector<unsigned char> data(answer.begin(), answer.end() - 2);
  unsigned int sw1 = answer[answer.size() - 2], sw2 = answer.back();
  // Worked case: Le 16 draws 6C 08. The resend with Le 8 returns 8 bytes and 61 10. GET RESPONSE
  // with Le 0x10 returns 16 bytes and 90 00. data is then 24 bytes with status words 90 00, and
  // the call succeeds when resplen is at least 24.
  for (int round = 0; sw1 == kSwMoreData; ++round) {
    // Both limits are checked before each GET RESPONSE. When data already exceeds resplen,
    // BUFFER_TOO_SMALL wins over the round limit.
    if (round == kMaxGetResponseRounds || data.size() > apdu->resplen)
      return data.size() > apdu->resplen ? KVR_ERROR_BUFFER_TOO_SMALL : KVR_ERROR_TRANSMIT_FAILED;
    // An SW2 of 00 is passed on as Le 00, which asks for 256 bytes.
    std::vector<unsigned char> get_response{0x00, kInsGetResponse, 0x00, 0x00,
                                            static_cast<unsigned char>(sw2)};
    rc = exchange(c, get_response, answer);
    if (rc != KVR_SUCCESS) return rc;
    data.insert(data.end(), answer.begin(), answer.end() - 2);
    sw1 = answer[answer.size() - 2];
    sw2 = answer.back();
  }
  // Nothing reaches the caller's fields before this point, so every failure leaves resp, resplen,
  // sw1 and sw2 as they were.
  if (data.size() > apdu->resplen) return KVR_ERROR_BUFFER_TOO_SMALL;
  if (!data.empty()) std::memcpy(apdu->resp, data.data(), data.size());
  apdu->resplen = data.size();
  apdu->sw1 = sw1;
  apdu->sw2 = sw2;
  return KVR_SUCCESS;
}
