// tindrel's whole run over a stand-in smart-card layer whose card answers come from the input:
// the ATR line, the twelve GET DATA answers decoded into the report, and the failed exchange.
//
// The program's main is built into the target under another name (tindrel_main); the stand-in
// defines every library call the program makes.
//
// Input: a byte giving the ATR's length (up to 33) and the ATR bytes; then per answer a byte of
// kind (15 in its low four bits: the exchange fails), two bytes of length (up to 299), the
// status words SW1 SW2 and the answer's bytes. Past the end of the input every answer is an
// empty 90 00.
//
// Invariants: every command is the GET DATA of the next query with Le 256 and room for 256
// bytes or more; standard output and standard error are exactly the report and messages of the
// answers given (a decoder reading past a short answer sees zeros), the run stops at the first
// failed exchange, the status is 0 only when all twelve answered 90 00, and the card is unlocked
// and disconnected and the context released once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "getopt/getopt_long.h"
#include "src/tools/tindrel.h"
#include "src/tools/util.h"
#include "stand_in_kavrost.h"
#include "testing/fuzz/fuzz_support.h"

int tindrel_main(int argc, char* argv[]);

namespace {

constexpr size_t kMaxAnswerLength = 300;
constexpr int kTransmitErrors[] = {KVR_ERROR_TRANSMIT_FAILED, KVR_ERROR_CARD_REMOVED,
                                   KVR_ERROR_CARD_RESET, KVR_ERROR_NO_SERVICE};

template <typename... Args>
std::string format(const char* fmt, Args... args) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, fmt, args...);
  return buffer;
}

std::string dump(const unsigned char* b, size_t len) {
  kit_fuzz::memory_file out;
  util_hex_dump_asc(out.get(), b, len, -1);
  return out.text();
}

// What the OS version line says of the model, by byte 1 when byte 0 is 0xC8.
struct model_name {
  unsigned char byte;
  const char* text;
};
constexpr model_name kModels[] = {
    {0x02, " (that's CardOS M4.0)"},   {0x03, " (that's CardOS M4.01)"},
    {0x04, " (that's CardOS M4.01a)"}, {0x06, " (that's CardOS M4.2)"},
    {0x07, " (that's CardOS M4.3)"},   {0x08, " (that's CardOS M4.3b)"},
    {0x09, " (that's CardOS M4.2b)"},  {0x0B, " (that's CardOS M4.2c)"},
};
constexpr unsigned char kModelFamily = 0xC8;

std::string model_text(const unsigned char* b) {
  if (b[0] == kModelFamily) {
    for (const model_name& m : kModels)
      if (m.byte == b[1]) return m.text;
  }
  return " (unknown Version)";
}

std::string life_cycle(unsigned char b) {
  const char* name = b == 0x10   ? "operational"
                     : b == 0x20 ? "administration"
                     : b == 0x24 ? "personalization"
                     : b == 0x26 ? "initialization"
                     : b == 0x34 ? "manufacturing"
                                 : "unknown";
  return format("%d (%s)\n", b, name);
}

// The report of an answer 90 00; `b` holds the answer followed by zeros.
std::string report(unsigned char p2, const unsigned char* b, size_t len) {
  const auto word = [b](int n) { return b[n] * 256 + b[n + 1]; };
  switch (p2) {
    case kQueryInfo:
      return "Info : " +
             std::string(reinterpret_cast<const char*>(b),
                         strnlen(reinterpret_cast<const char*>(b), len)) +
             "\n";
    case kQueryChipData:
      return format("Chip type: %d\n", b[8]) +
             format("Serial number: %02x %02x %02x %02x %02x %02x\n", b[10], b[11], b[12], b[13],
                    b[14], b[15]) +
             "Full prom dump:\n" + dump(b, len);
    case kQueryOsVersion:
      return format("OS Version: %d.%d", b[0], b[1]) + model_text(b) + "\n";
    case kQueryLifeCycle:
      return "Current life cycle: " + life_cycle(b[0]);
    case kQuerySecurityStatus:
      return "Security Status of current DF:\n" + dump(b, len);
    case kQueryFreeMemory:
      return format("Free memory : %d\n", word(0));
    case kQueryAtrStatus:
      return format("ATR Status: 0x%02x", b[0]) +
             (b[0] == 0x00   ? " ROM-ATR"
              : b[0] == 0x90 ? " EEPROM-ATR"
                             : " unknown") +
             "\n";
    case kQueryPackages:
      return "Packages installed:\n" + dump(b, len);
    case kQueryChipConfig:
      return format("Ram size: %d, Eeprom size: %d, cpu type: %x, chip config: %d\n", word(0),
                    word(2), b[4], b[5]);
    case kQueryFreeEeprom:
      return format("Free eeprom memory: %d\n", word(0));
    case kQuerySystemKeys:
      return format("System keys: PackageLoadKey (version 0x%02x, retries %d)\n", b[0], b[1]) +
             format("System keys: StartKey (version 0x%02x, retries %d)\n", b[2], b[3]);
    default:
      return "Path to current DF:\n" + dump(b, len);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using stand_in::script;
  kit_fuzz::input_reader in(data, size);
  script = {};
  const std::string_view atr = in.bytes(in.byte() % (KVR_MAX_ATR_SIZE + 1));
  script.atr.assign(atr.begin(), atr.end());
  for (size_t q = 0; q < kQueryCount; ++q) {
    stand_in::answer a;
    if (!in.empty()) {
      const uint8_t kind = in.byte();
      if ((kind & 0xF) == 0xF) {
        a.error = kTransmitErrors[(kind >> 4) % std::size(kTransmitErrors)];
      } else {
        const size_t length = in.u16() % kMaxAnswerLength;
        a.sw1 = in.byte();
        a.sw2 = in.byte();
        const std::string_view bytes = in.bytes(length);
        a.bytes.assign(bytes.begin(), bytes.end());
      }
    }
    script.answers.push_back(a);
  }

  char name[] = "tindrel";
  char* argv[] = {name, nullptr};
  kit_getopt::optind = 0;
  int status;
  std::string out, err;
  {
    kit_fuzz::captured_stream capture_out(stdout);
    kit_fuzz::captured_stream capture_err(stderr);
    status = tindrel_main(1, argv);
    err = capture_err.text();
    out = capture_out.text();
  }

  // The ATR line: the bytes as pairs joined by ':', all of them when they fit the program's
  // text (what it shows of an ATR that does not fit is its own choice, as long as it is a
  // beginning of the whole).
  char full_hex[KVR_MAX_ATR_SIZE * 3 + 1];
  kvr_bin_to_hex(script.atr.data(), script.atr.size(), full_hex, sizeof full_hex, ':');
  const size_t line_end = out.find('\n');
  FUZZ_CHECK(line_end != std::string::npos, "no ATR line");
  const std::string atr_line = out.substr(0, line_end);
  FUZZ_CHECK(std::string_view(full_hex).starts_with(atr_line), "ATR line " + atr_line);
  if (script.atr.size() < KVR_MAX_ATR_SIZE) FUZZ_CHECK(atr_line == full_hex);
  out.erase(0, line_end + 1);

  // The report and messages the answers call for.
  std::string expected_out, expected_err;
  int expected_status = 0;
  size_t expected_sent = 0;
  for (size_t q = 0; q < kQueryCount; ++q) {
    const stand_in::answer& a = script.answers[q];
    ++expected_sent;
    const int error = a.error != 0                   ? a.error
                      : a.bytes.size() > script.room ? KVR_ERROR_BUFFER_TOO_SMALL
                                                     : 0;
    if (error != 0) {
      expected_err += format("APDU transmit failed: %s\n", kvr_strerror(error));
      expected_status = 1;
      break;
    }
    std::vector<unsigned char> buffer(a.bytes);
    buffer.resize(script.room, 0);
    if (a.sw1 == 0x90 && a.sw2 == 0x00) {
      expected_out += report(kQueryP2[q], buffer.data(), a.bytes.size());
      continue;
    }
    if (q == kQueryCount - 1) expected_err += "Unable to determine current DF:\n";
    expected_err +=
        format("Received (SW1=0x%02X, SW2=0x%02X)%s\n", a.sw1, a.sw2, a.bytes.empty() ? "" : ":");
    expected_out += dump(buffer.data(), a.bytes.size());
    expected_status = 1;
    break;
  }
  FUZZ_CHECK(status == expected_status, "status " + std::to_string(status));
  FUZZ_CHECK(script.sent == expected_sent, "queries sent: " + std::to_string(script.sent));
  FUZZ_CHECK(err == expected_err, "standard error:\n" + err + "expected:\n" + expected_err);
  FUZZ_CHECK(out == expected_out, "standard output:\n" + out + "expected:\n" + expected_out);
  FUZZ_CHECK(script.locks == 1 && script.unlocks == 1 && script.disconnects == 1 &&
             script.releases == 1);
  return 0;
}
