// The smart-card layer's text routines, the same over every backend: hexadecimal text of bytes
// and the texts of the layer's error codes.
#include <cstddef>

#include "kavrost/kavrost.h"

int kvr_bin_to_hex(const unsigned char* in, std::size_t in_len, char* out, std::size_t out_len,
                   int separator) {
  // A null input is accepted when there are no bytes, and gives an empty string.
  if ((in == nullptr && in_len > 0) || out == nullptr) return KVR_ERROR_INVALID_ARGUMENTS;
  if (out_len == 0) return KVR_ERROR_BUFFER_TOO_SMALL;
  static const char kDigits[] = "0123456789abcdef";
  std::size_t pos = 0;
  for (std::size_t i = 0; i < in_len; ++i) {
    // Each pair after the first also needs the separator. Example: bytes AB CD with ':' and
    // out_len 6 give "ab:cd". Pair one needs 2+1, and pair two needs 2+3+1 = 6, ending at pos 5
    // for the terminator. With out_len 5, only "ab" is kept and BUFFER_TOO_SMALL is returned.
    std::size_t need = (i > 0 && separator) ? 3 : 2;
    // Room for the pair and the terminator.
    if (pos + need + 1 > out_len) {
      // Terminating at pos keeps only the whole pairs already written.
      out[pos] = '\0';
      return KVR_ERROR_BUFFER_TOO_SMALL;
    }
    if (i > 0 && separator) out[pos++] = static_cast<char>(separator);
    out[pos++] = kDigits[in[i] >> 4];
    out[pos++] = kDigits[in[i] & 0x0F];
  }
  out[pos] = '\0';
  return KVR_SUCCESS;
}

// Each code in the error enum has its own text; any other value falls to the default.
const char* kvr_strerror(int error) {
  switch (error) {
    case KVR_SUCCESS:
      return "Success";
    case KVR_ERROR_NO_SERVICE:
      return "Service not available";
    case KVR_ERROR_NO_READERS_FOUND:
      return "No readers found";
    case KVR_ERROR_READER_UNAVAILABLE:
      return "Reader unavailable";
    case KVR_ERROR_CARD_NOT_PRESENT:
      return "Card not present";
    case KVR_ERROR_CARD_REMOVED:
      return "Card removed";
    case KVR_ERROR_CARD_RESET:
      return "Card reset";
    case KVR_ERROR_CARD_IN_USE:
      return "Card in use by another application";
    case KVR_ERROR_CARD_UNRESPONSIVE:
      return "Card unresponsive";
    case KVR_ERROR_TRANSMIT_FAILED:
      return "Transmit failed";
    case KVR_ERROR_TIMEOUT:
      return "Timeout while waiting for event";
    case KVR_ERROR_INVALID_ARGUMENTS:
      return "Invalid arguments";
    case KVR_ERROR_BUFFER_TOO_SMALL:
      return "Buffer too small";
    case KVR_ERROR_OBJECT_NOT_FOUND:
      return "Object not found";
    case KVR_ERROR_NOT_LOCKED:
      return "Card not locked";
    case KVR_ERROR_OUT_OF_MEMORY:
      return "Out of memory";
    case KVR_ERROR_INTERNAL:
      return "Internal error";
    default:
      return "Unknown error";
  }
}
