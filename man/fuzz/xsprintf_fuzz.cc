// man's command-line formatter over values cut from the input, in the shapes man's command lines
// take.
//
// Input: a byte choosing the shape (which conversions, in which order) and which value is null,
// then NUL-separated words: the literal texts around the conversions (any '%' dropped: an
// unknown conversion ends the run by design and is not what is fuzzed here), then the values.
//
// Invariants: the result is either exactly the refusal marker or the format with every value
// inserted unchanged; it is the marker exactly when a %S value holds a byte refused in paths
// (space ; ' \ " < > | $ ` & ( ) { } * ? ] ~ and the control bytes 0x01-0x1F and 0x7F) or starts
// with '#' or '-', a %Q value a byte refused in search words (; ' \ " < > |), a %s value begins
// with the marker, or a value is null; so no refused byte of a %S value ever reaches a command
// line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/util-pipeline.h"
#include "testing/fuzz/fuzz_support.h"

namespace {

constexpr char kPathRefused[] = " ;'\\\"<>|$`&(){}*?]~";
constexpr char kWordRefused[] = ";'\\\"<>|";
constexpr size_t kMaxValues = 4;

bool refused_in_path(const std::string& v) {
  if (!v.empty() && (v[0] == '#' || v[0] == '-')) return true;
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7F || std::strchr(kPathRefused, c) != nullptr) return true;
  return false;
}

bool refused_in_word(const std::string& v) {
  for (unsigned char c : v)
    if (std::strchr(kWordRefused, c) != nullptr) return true;
  return false;
}

// One argument of a call: a text (possibly null) or a number.
struct arg {
  const char* text;
  int number;
};

// The shapes: the conversion letters in order. Each needs its own call, since the values of
// %c, %d and %o are ints.
const char* const kShapes[] = {"S", "sS", "SS", "sSs", "Q", "sQ", "sQS", "s", "dS", "cSo", "SdQc"};
constexpr size_t kShapeCount = sizeof kShapes / sizeof kShapes[0];

char* call(const std::string& format, size_t shape, const arg* a) {
  const char* f = format.c_str();
  switch (shape) {
    case 0:  // S
    case 4:  // Q
    case 7:  // s
      return my_xsprintf(f, a[0].text);
    case 1:  // sS
    case 2:  // SS
    case 5:  // sQ
      return my_xsprintf(f, a[0].text, a[1].text);
    case 3:  // sSs
    case 6:  // sQS
      return my_xsprintf(f, a[0].text, a[1].text, a[2].text);
    case 8:  // dS
      return my_xsprintf(f, a[0].number, a[1].text);
    case 9:  // cSo
      return my_xsprintf(f, a[0].number, a[1].text, static_cast<unsigned>(a[2].number));
    default:  // SdQc
      return my_xsprintf(f, a[0].text, a[1].number, a[2].text, a[3].number);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit_fuzz::input_reader in(data, size);
  const uint8_t choice = in.byte();
  const size_t shape_index = (choice & 0x0F) % kShapeCount;
  const std::string shape = kShapes[shape_index];
  const size_t null_at = choice >> 4;  // 0-3: that value is null; otherwise none is
  const size_t n = shape.size();

  // Literal texts: n + 1 of them, without '%'.
  std::vector<std::string> literals;
  for (size_t i = 0; i <= n; ++i) {
    std::string text(in.word());
    std::erase(text, '%');
    literals.push_back(text);
  }
  std::vector<std::string> values;
  for (size_t i = 0; i < n; ++i) values.emplace_back(in.word());

  std::string format = literals[0];
  arg args[kMaxValues] = {};
  std::string expected = literals[0];
  bool refused = false;
  for (size_t i = 0; i < n; ++i) {
    const char conversion = shape[i];
    format += '%';
    format += conversion;
    format += literals[i + 1];
    const std::string& v = values[i];
    switch (conversion) {
      case 'd':
      case 'o':
      case 'c': {
        unsigned hash = 0;
        for (unsigned char c : v) hash = hash * 31 + c;
        int number = static_cast<int>(hash);
        if (conversion == 'c' && number % 256 == 0) number = 'x';  // a NUL would end the text
        args[i].number = number;
        char text[32];
        if (conversion == 'd') std::snprintf(text, sizeof text, "%d", number);
        if (conversion == 'o')
          std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(number));
        if (conversion == 'c') std::snprintf(text, sizeof text, "%c", number);
        expected += text;
        break;
      }
      default: {
        const bool is_null = null_at == i;
        args[i].text = is_null ? nullptr : v.c_str();
        refused |= is_null || (conversion == 'S' && refused_in_path(v)) ||
                   (conversion == 'Q' && refused_in_word(v)) ||
                   (conversion == 's' && v.starts_with(kRefusalMarker));
        expected += v;
        break;
      }
    }
    expected += literals[i + 1];
  }

  char* result = call(format, shape_index, args);
  FUZZ_CHECK(result != nullptr);
  const std::string got = result;
  std::free(result);

  if (got != kRefusalMarker) {
    // The refusal rule itself: nothing refused in a path value reaches the command line.
    for (size_t i = 0; i < n; ++i)
      if (shape[i] == 'S') FUZZ_CHECK(!refused_in_path(values[i]), "a refused path got through");
  }
  FUZZ_CHECK(got == (refused ? std::string(kRefusalMarker) : expected),
             "format '" + format + "' gave '" + got + "'");
  return 0;
}
