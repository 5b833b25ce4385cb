// tindrel: prints the self-description of a CardOS card, asked with twelve GET DATA commands.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "getopt/getopt_long.h"
#include "kavrost/kavrost.h"
#include "src/tools/tindrel.h"
#include "src/tools/util.h"

namespace {

const char* app_name = "tindrel";

int opt_reader = -1;
int opt_wait = 0;
int verbose = 0;

// What atoi gives for ordinary text (leading blanks, a sign, the digits up to the first other
// character, 0 for no number), with an out-of-range number held at the nearest int limit.
int to_reader_number(const char* text) {
  long v = strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// The answer buffer, whose size is also the room told to the library: the longest answer and
// two bytes more. The status words never land here (the library gives them in sw1 and sw2); only
// an answer joined from several GET RESPONSE parts can reach the last two bytes.
constexpr size_t kAnswerSize = KVR_MAX_RESP_SIZE + 2;

// The ATR as text: two digits and a separator per byte, the last byte's separator place holding
// the terminator.
constexpr size_t kAtrTextSize = KVR_MAX_ATR_SIZE * 3;

unsigned word_at(const unsigned char* b, int n) {
  return b[n] * 256u + b[n + 1];
}

const char* model_text(const unsigned char* b) {
  if (b[0] != 0xC8) return " (unknown Version)";
  switch (b[1]) {
    case 0x02:
      return " (that's CardOS M4.0)";
    case 0x03:
      return " (that's CardOS M4.01)";
    case 0x04:
      return " (that's CardOS M4.01a)";
    case 0x06:
      return " (that's CardOS M4.2)";
    case 0x07:
      return " (that's CardOS M4.3)";
    case 0x08:
      return " (that's CardOS M4.3b)";
    case 0x09:
      return " (that's CardOS M4.2b)";
    case 0x0B:
      return " (that's CardOS M4.2c)";
    default:
      return " (unknown Version)";
  }
}

const char* life_cycle_format(unsigned char b) {
  switch (b) {
    case 0x10:
      return "%d (operational)\n";
    case 0x20:
      return "%d (administration)\n";
    case 0x24:
      return "%d (personalization)\n";
    case 0x26:
      return "%d (initialization)\n";
    case 0x34:
      return "%d (manufacturing)\n";
    default:
      return "%d (unknown)\n";
  }
}

void dump(const unsigned char* b, size_t len) {
  util_hex_dump_asc(stdout, b, len, -1);
}

// Writes the report of one answer 90 00 to the query with the given P2.
void report(unsigned char p2, const unsigned char* b, size_t len) {
  switch (p2) {
    case kQueryInfo:
      printf("Info : %.*s\n", static_cast<int>(strnlen(reinterpret_cast<const char*>(b), len)),
             reinterpret_cast<const char*>(b));
      break;
    case kQueryChipData:
      printf("Chip type: %d\n", b[8]);
      printf("Serial number: %02x %02x %02x %02x %02x %02x\n", b[10], b[11], b[12], b[13], b[14],
             b[15]);
      printf("Full prom dump:\n");
      dump(b, len);
      break;
    case kQueryOsVersion:
      printf("OS Version: %d.%d", b[0], b[1]);
      printf("%s\n", model_text(b));
      break;
    case kQueryLifeCycle:
      printf("Current life cycle: ");
      printf(life_cycle_format(b[0]), b[0]);
      break;
    case kQuerySecurityStatus:
      printf("Security Status of current DF:\n");
      dump(b, len);
      break;
    case kQueryFreeMemory:
      printf("Free memory : %d\n", word_at(b, 0));
      break;
    case kQueryAtrStatus:
      printf("ATR Status: 0x%02x%s\n", b[0],
             b[0] == 0x00   ? " ROM-ATR"
             : b[0] == 0x90 ? " EEPROM-ATR"
                            : " unknown");
      break;
    case kQueryPackages:
      printf("Packages installed:\n");
      dump(b, len);
      break;
    case kQueryChipConfig:
      printf("Ram size: %d, Eeprom size: %d, cpu type: %x, chip config: %d\n", word_at(b, 0),
             word_at(b, 2), b[4], b[5]);
      break;
    case kQueryFreeEeprom:
      printf("Free eeprom memory: %d\n", word_at(b, 0));
      break;
    case kQuerySystemKeys:
      printf("System keys: PackageLoadKey (version 0x%02x, retries %d)\n", b[0], b[1]);
      printf("System keys: StartKey (version 0x%02x, retries %d)\n", b[2], b[3]);
      break;
    case kQueryCurrentDf:
      printf("Path to current DF:\n");
      dump(b, len);
      break;
  }
}

// Sends the twelve queries and writes their report; returns kStatusSuccess, or kStatusFailure at
// the first that fails.
int run_queries(kvr_card_t* card) {
  unsigned char rbuf[kAnswerSize];
  kvr_apdu_t apdu;
  memset(&apdu, 0, sizeof apdu);
  apdu.cse = KVR_APDU_CASE_2;
  apdu.cla = 0x00;
  apdu.ins = 0xCA;
  apdu.p1 = 0x01;
  apdu.lc = 0;
  apdu.le = 256;
  apdu.resp = rbuf;

  for (int q = 0; q < kQueryCount; q++) {
    // A decoder reads fixed positions: past a short answer it must see zeros, not an earlier
    // answer's bytes.
    memset(rbuf, 0, sizeof rbuf);
    apdu.p2 = kQueryP2[q];
    apdu.resplen = sizeof rbuf;
    int r = kvr_transmit_apdu(card, &apdu);
    if (r != 0) {
      util_report("APDU transmit failed: %s\n", kvr_strerror(r));
      return kStatusFailure;
    }
    if (apdu.sw1 == 0x90 && apdu.sw2 == 0x00) {
      report(apdu.p2, rbuf, apdu.resplen);
      continue;
    }
    if (q == kQueryCount - 1) util_report("Unable to determine current DF:\n");
    util_report("Received (SW1=0x%02X, SW2=0x%02X)%s\n", apdu.sw1, apdu.sw2,
                apdu.resplen > 0 ? ":" : "");
    dump(rbuf, apdu.resplen);
    return kStatusFailure;
  }
  return kStatusSuccess;
}

}  // namespace

int main(int argc, char* argv[]) {
  const char* opt_driver = nullptr;
  int long_optind = 0;

  kit_getopt::set_diagnostics(kit_getopt::diagnostics::option_at_end);
  for (;;) {
    int c = kit_getopt::getopt_long(argc, argv, short_options, options, &long_optind);
    if (c == -1) break;
    switch (c) {
      case 'r':
        opt_reader = to_reader_number(kit_getopt::optarg);
        break;
      case 'c':
        opt_driver = kit_getopt::optarg;
        break;
      case 'w':
        opt_wait = 1;
        break;
      case 'v':
        verbose++;
        break;
      default:
        util_print_usage_and_die(app_name, options, option_help);
    }
  }

  kvr_context_t* ctx = nullptr;
  kvr_context_param_t ctx_param;
  memset(&ctx_param, 0, sizeof ctx_param);
  ctx_param.ver = 0;
  ctx_param.app_name = app_name;
  ctx_param.flags = 0;
  ctx_param.thread_ctx = nullptr;
  int r = kvr_context_create(&ctx, &ctx_param);
  if (r != 0) {
    util_report("Failed to establish context: %s\n", kvr_strerror(r));
    return kStatusFailure;
  }

  kvr_card_t* card = nullptr;
  int status = kStatusSuccess;
  if (opt_driver != nullptr && kvr_set_card_driver(ctx, opt_driver) != 0) {
    util_report("Driver '%s' not found!\n", opt_driver);
    status = kStatusFailure;
  } else {
    status = util_connect_card(ctx, &card, opt_reader, 0, opt_wait, verbose);
  }

  if (status == kStatusSuccess) {
    if (verbose) {
      printf("Card ATR:\n");
      dump(card->atr, card->atr_len);
    } else {
      char tmp[kAtrTextSize] = "";
      kvr_bin_to_hex(card->atr, card->atr_len, tmp, sizeof tmp, ':');
      printf("%s\n", tmp);
    }
    status = run_queries(card);
  }

  if (card != nullptr) {
    kvr_unlock(card);
    kvr_disconnect_card(card, 0);
  }
  kvr_release_context(ctx);
  return status;
}
