// The smart-card layer over a stand-in PC/SC service whose replies come from the input: the
// reader list, the answer-to-reset, and the answers to one command, with the T=0 rules (6Cxx:
// the command once more with that Le; 61xx: GET RESPONSE, the parts joined).
//
// The target builds the layer into itself and defines the PC/SC calls it makes, so no daemon
// runs. Input: a byte of settings (protocol, forced driver, no readers), a length byte and the
// reader names separated by NUL bytes, a length byte and the ATR, the command (case, CLA, INS,
// P1, P2, Lc, Le, room for the answer, then Lc data bytes), then the service's replies, each a
// byte of kind (0xFF: the exchange fails) and two bytes of length followed by the bytes. Past
// the end of the input every reply is 90 00.
//
// Invariants: the readers are the names listed, in order; the card's ATR is the service's; a
// forced driver is used; every command sent is the one asked for, its repetition with the Le
// that 6Cxx gives, or GET RESPONSE with the length that 61xx gives; the exchanges end; on
// success the answer is exactly the joined data and the last status words, never longer than
// the room, with nothing written past it; on failure the answer fields are untouched.
#include <winscard.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kavrost/kavrost.h"
#include "testing/fuzz/fuzz_support.h"

namespace {

constexpr size_t kMaxExchanges = 80;  // the layer gives up long before: 2 + 64 GET RESPONSE
constexpr unsigned char kCanary = 0xC3;
constexpr size_t kGuard = 16;

struct reply {
  LONG failure = SCARD_S_SUCCESS;
  std::vector<unsigned char> bytes{0x90, 0x00};
};

struct service {
  std::vector<std::string> readers;
  bool no_readers = false;
  DWORD protocol = SCARD_PROTOCOL_T1;
  std::vector<unsigned char> atr;
  std::vector<reply> replies;
  size_t next_reply = 0;
  std::vector<std::vector<unsigned char>> sent;
};
service daemon;

}  // namespace

const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};

LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
  *context = 1;
  return SCARD_S_SUCCESS;
}

LONG SCardReleaseContext(SCARDCONTEXT) {
  return SCARD_S_SUCCESS;
}

LONG SCardListReaders(SCARDCONTEXT, LPCSTR, LPSTR names, LPDWORD length) {
  if (daemon.no_readers) return SCARD_E_NO_READERS_AVAILABLE;
  std::string list;
  for (const std::string& name : daemon.readers) list += name + '\0';
  list += '\0';
  if (names != nullptr) {
    if (*length < list.size()) return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(names, list.data(), list.size());
  }
  *length = static_cast<DWORD>(list.size());
  return SCARD_S_SUCCESS;
}

LONG SCardGetStatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE* states, DWORD count) {
  for (DWORD i = 0; i < count; ++i) states[i].dwEventState = SCARD_STATE_PRESENT;
  return SCARD_S_SUCCESS;
}

LONG SCardConnect(SCARDCONTEXT, LPCSTR, DWORD, DWORD, LPSCARDHANDLE card, LPDWORD protocol) {
  *card = 2;
  *protocol = daemon.protocol;
  return SCARD_S_SUCCESS;
}

LONG SCardStatus(SCARDHANDLE, LPSTR, LPDWORD, LPDWORD state, LPDWORD protocol, LPBYTE atr,
                 LPDWORD atr_length) {
  FUZZ_CHECK(*atr_length >= daemon.atr.size());
  *state = SCARD_PRESENT;
  *protocol = daemon.protocol;
  if (!daemon.atr.empty()) std::memcpy(atr, daemon.atr.data(), daemon.atr.size());
  *atr_length = static_cast<DWORD>(daemon.atr.size());
  return SCARD_S_SUCCESS;
}

LONG SCardDisconnect(SCARDHANDLE, DWORD) {
  return SCARD_S_SUCCESS;
}

LONG SCardBeginTransaction(SCARDHANDLE) {
  return SCARD_S_SUCCESS;
}

LONG SCardEndTransaction(SCARDHANDLE, DWORD) {
  return SCARD_S_SUCCESS;
}

LONG SCardTransmit(SCARDHANDLE, const SCARD_IO_REQUEST* pci, LPCBYTE command, DWORD command_length,
                   SCARD_IO_REQUEST*, LPBYTE answer, LPDWORD answer_length) {
  FUZZ_CHECK(daemon.sent.size() < kMaxExchanges, "the exchanges do not end");
  FUZZ_CHECK(pci->dwProtocol == daemon.protocol);
  daemon.sent.emplace_back(command, command + command_length);
  if (daemon.next_reply == daemon.replies.size()) daemon.replies.emplace_back();
  const reply& r = daemon.replies[daemon.next_reply++];
  if (r.failure != SCARD_S_SUCCESS) return r.failure;
  // The service never hands over more than the room it was given.
  if (r.bytes.size() > *answer_length) return SCARD_E_INSUFFICIENT_BUFFER;
  if (!r.bytes.empty()) std::memcpy(answer, r.bytes.data(), r.bytes.size());
  *answer_length = static_cast<DWORD>(r.bytes.size());
  return SCARD_S_SUCCESS;
}

namespace {

std::vector<unsigned char> command_bytes(const kvr_apdu_t& a, size_t le) {
  std::vector<unsigned char> c{a.cla, a.ins, a.p1, a.p2};
  if (a.cse == KVR_APDU_CASE_3 || a.cse == KVR_APDU_CASE_4) {
    c.push_back(static_cast<unsigned char>(a.lc));
    c.insert(c.end(), a.data, a.data + a.lc);
  }
  if (a.cse == KVR_APDU_CASE_2 || a.cse == KVR_APDU_CASE_4)
    c.push_back(static_cast<unsigned char>(le));
  return c;
}

bool valid_command(const kvr_apdu_t& a) {
  const bool has_data = a.cse == KVR_APDU_CASE_3 || a.cse == KVR_APDU_CASE_4;
  const bool has_le = a.cse == KVR_APDU_CASE_2 || a.cse == KVR_APDU_CASE_4;
  if (a.cse < KVR_APDU_CASE_1 || a.cse > KVR_APDU_CASE_4) return false;
  if (has_data ? a.lc < 1 || a.lc > 255 : a.lc != 0) return false;
  return has_le ? a.le >= 1 && a.le <= 256 : a.le == 0;
}

// What an exchange gives by the T=0 rules, and the commands it sends, from the replies alone.
struct outcome {
  int result = 0;
  std::vector<unsigned char> data;
  unsigned sw1 = 0, sw2 = 0;
  std::vector<std::vector<unsigned char>> sent;
};

outcome expected_exchange(const kvr_apdu_t& a, const std::vector<reply>& replies) {
  outcome o;
  size_t next = 0;
  auto exchange = [&](const std::vector<unsigned char>& command,
                      std::vector<unsigned char>& got) -> int {
    o.sent.push_back(command);
    const reply r = next < replies.size() ? replies[next++] : reply{};
    if (r.failure == SCARD_W_REMOVED_CARD) return KVR_ERROR_CARD_REMOVED;
    if (r.failure != SCARD_S_SUCCESS || r.bytes.size() > 258) return KVR_ERROR_TRANSMIT_FAILED;
    if (r.bytes.size() < 2) return KVR_ERROR_TRANSMIT_FAILED;
    got = r.bytes;
    return 0;
  };
  std::vector<unsigned char> got;
  if ((o.result = exchange(command_bytes(a, a.le), got)) != 0) return o;
  const bool has_le = a.cse == KVR_APDU_CASE_2 || a.cse == KVR_APDU_CASE_4;
  if (has_le && got.size() == 2 && got[0] == 0x6C) {
    if ((o.result = exchange(command_bytes(a, got[1] == 0 ? 256 : got[1]), got)) != 0) return o;
  }
  o.data.assign(got.begin(), got.end() - 2);
  o.sw1 = got[got.size() - 2];
  o.sw2 = got.back();
  for (int round = 0; o.sw1 == 0x61; ++round) {
    if (o.data.size() > a.resplen) {
      o.result = KVR_ERROR_BUFFER_TOO_SMALL;
      return o;
    }
    // A card that keeps announcing more data is given up on after 64 rounds.
    if (round == 64) {
      o.result = KVR_ERROR_TRANSMIT_FAILED;
      return o;
    }
    if ((o.result = exchange({0x00, 0xC0, 0x00, 0x00, static_cast<unsigned char>(o.sw2)}, got)) !=
        0)
      return o;
    o.data.insert(o.data.end(), got.begin(), got.end() - 2);
    o.sw1 = got[got.size() - 2];
    o.sw2 = got.back();
  }
  if (o.data.size() > a.resplen) o.result = KVR_ERROR_BUFFER_TOO_SMALL;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  kit_fuzz::input_reader in(input, size);
  daemon = {};
  const uint8_t settings = in.byte();
  daemon.protocol = settings & 1 ? SCARD_PROTOCOL_T0 : SCARD_PROTOCOL_T1;
  const char* const drivers[] = {nullptr, "cardos", "default", nullptr};
  const char* forced = drivers[(settings >> 1) & 3];
  daemon.no_readers = (settings & 0x18) == 0x18;
  const std::string_view list = in.bytes(in.byte() % 64);
  for (size_t start = 0; start < list.size();) {
    const size_t end = std::min(list.find('\0', start), list.size());
    if (end == start) break;  // an empty name ends the list
    daemon.readers.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  const std::string_view atr = in.bytes(in.byte() % (KVR_MAX_ATR_SIZE + 1));
  daemon.atr.assign(atr.begin(), atr.end());

  kvr_apdu_t apdu{};
  apdu.cse = in.byte() % 6;
  apdu.cla = in.byte();
  apdu.ins = in.byte();
  apdu.p1 = in.byte();
  apdu.p2 = in.byte();
  apdu.lc = in.byte();
  apdu.le = in.u16() % 258;
  const size_t room = in.u16() % 300;
  const std::string_view data = in.bytes(apdu.lc);
  std::vector<unsigned char> command_data(data.begin(), data.end());
  command_data.resize(apdu.lc);
  apdu.data = command_data.empty() ? nullptr : command_data.data();
  apdu.datalen = apdu.lc;
  while (!in.empty()) {
    reply r;
    const uint8_t kind = in.byte();
    const size_t length = in.u16() % 262;
    const std::string_view bytes = in.bytes(length);
    if (kind == 0xFF)
      r.failure = SCARD_F_COMM_ERROR;
    else if (kind == 0xFE)
      r.failure = SCARD_W_REMOVED_CARD;
    else
      r.bytes.assign(bytes.begin(), bytes.end());
    daemon.replies.push_back(r);
  }

  kvr_context_t* ctx = nullptr;
  const kvr_context_param_t param{0, "kavrost_fuzz", 0, nullptr};
  FUZZ_CHECK(kvr_context_create(&ctx, &param) == KVR_SUCCESS);
  const unsigned count = kvr_ctx_get_reader_count(ctx);
  FUZZ_CHECK(count == (daemon.no_readers ? 0 : daemon.readers.size()));
  for (unsigned i = 0; i < count; ++i)
    FUZZ_CHECK(kvr_ctx_get_reader(ctx, i)->name == daemon.readers[i]);
  FUZZ_CHECK(kvr_ctx_get_reader(ctx, count) == nullptr);
  if (count == 0) {
    kvr_release_context(ctx);
    return 0;
  }
  if (forced != nullptr) FUZZ_CHECK(kvr_set_card_driver(ctx, forced) == KVR_SUCCESS);

  kvr_card_t* card = nullptr;
  FUZZ_CHECK(kvr_connect_card(kvr_ctx_get_reader(ctx, 0), 0, &card) == KVR_SUCCESS);
  FUZZ_CHECK(std::vector<unsigned char>(card->atr, card->atr + card->atr_len) == daemon.atr);
  const std::string driver = card->driver->name;
  FUZZ_CHECK(driver == "cardos" || driver == "default");
  if (forced != nullptr) FUZZ_CHECK(driver == forced);
  FUZZ_CHECK(kvr_lock(card) == KVR_SUCCESS);

  std::vector<unsigned char> answer(room + kGuard, kCanary);
  apdu.resp = answer.data();
  apdu.resplen = room;
  apdu.sw1 = apdu.sw2 = 0xAAAA;
  const int result = kvr_transmit_apdu(card, &apdu);

  if (!valid_command(apdu) || (room > 0 && apdu.resp == nullptr)) {
    FUZZ_CHECK(result == KVR_ERROR_INVALID_ARGUMENTS && daemon.sent.empty());
  } else {
    kvr_apdu_t asked = apdu;
    asked.resplen = room;
    const outcome o = expected_exchange(asked, daemon.replies);
    FUZZ_CHECK(daemon.sent == o.sent, "commands sent");
    FUZZ_CHECK(result == o.result,
               "result " + std::to_string(result) + ", expected " + std::to_string(o.result));
    if (result == KVR_SUCCESS) {
      FUZZ_CHECK(apdu.resplen == o.data.size() && apdu.resplen <= room);
      FUZZ_CHECK(std::equal(o.data.begin(), o.data.end(), answer.begin()), "answer data");
      FUZZ_CHECK(apdu.sw1 == o.sw1 && apdu.sw2 == o.sw2);
      for (size_t i = o.data.size(); i < answer.size(); ++i)
        FUZZ_CHECK(answer[i] == kCanary, "written past the answer");
    } else {
      FUZZ_CHECK(apdu.resplen == room && apdu.sw1 == 0xAAAA && apdu.sw2 == 0xAAAA,
                 "answer fields changed on failure");
      for (unsigned char b : answer) FUZZ_CHECK(b == kCanary, "answer written on failure");
    }
  }
  FUZZ_CHECK(kvr_unlock(card) == KVR_SUCCESS);
  kvr_disconnect_card(card, 0);
  kvr_release_context(ctx);
  return 0;
}
