// The backup control values of --backup and VERSION_CONTROL.
//
// Input: a byte choosing where the value comes from (the option's argument, or VERSION_CONTROL
// with no argument), then the value (up to a NUL).
//
// A rejected value ends install's run through the argmatch failure hook; here the hook throws, so
// the rejection comes back to the target instead of ending the process.
//
// Invariants: the type is the one the control table gives to the exact name or to the prefix
// whose names all share one type; any other value is rejected, with exactly the message, the
// list of valid values and nothing else on standard error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/argmatch.h"
#include "lib/backupfile.h"
#include "lib/quote.h"
#include "testing/fuzz/fuzz_support.h"

namespace {

struct rejected {};

[[noreturn]] void throw_rejection() {
  throw rejected{};
}

struct control {
  const char* name;
  int type;
};
constexpr control kControls[] = {{"none", 0},     {"off", 0}, {"simple", 1},   {"never", 1},
                                 {"existing", 2}, {"nil", 2}, {"numbered", 3}, {"t", 3}};

constexpr char kValidList[] =
    "Valid arguments are:\n"
    "  - `none', `off'\n"
    "  - `simple', `never'\n"
    "  - `existing', `nil'\n"
    "  - `numbered', `t'\n";

// The type a value selects, -1 when it is invalid and -2 when it is ambiguous.
int expected_type(const std::string& value) {
  int found = -1;
  for (const control& c : kControls) {
    if (value == c.name) return c.type;
    if (std::strncmp(c.name, value.c_str(), value.size()) != 0) continue;
    if (found == -1)
      found = c.type;
    else if (found != c.type)
      return -2;
  }
  return found;
}

std::string quoted(const char* text) {
  std::string form(quote_into_buffer(nullptr, 0, text), '\0');
  quote_into_buffer(form.data(), form.size() + 1, text);
  return form;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit_fuzz::input_reader in(data, size);
  const bool from_environment = in.byte() & 1;
  const std::string value = kit_fuzz::c_string(in.rest());
  argmatch_failure_hook = throw_rejection;

  int type = -1;
  bool was_rejected = false;
  std::string err;
  {
    kit_fuzz::captured_stream capture(stderr);
    if (from_environment) setenv("VERSION_CONTROL", value.c_str(), 1);
    try {
      type = backup_type_from_env("backup type", from_environment ? nullptr : value.c_str());
    } catch (const rejected&) {
      was_rejected = true;
    }
    unsetenv("VERSION_CONTROL");
    err = capture.text();
  }

  // An empty value (or environment value) means "existing".
  const int expected = value.empty() ? 2 : expected_type(value);
  if (expected >= 0) {
    FUZZ_CHECK(!was_rejected && type == expected, "value '" + value + "'");
    FUZZ_CHECK(err.empty(), "a message for a valid value: " + err);
    return 0;
  }
  FUZZ_CHECK(was_rejected, "value '" + value + "' accepted as " + std::to_string(type));
  const std::string message =
      std::string("install: ") + (expected == -2 ? "ambiguous" : "invalid") + " argument " +
      quoted(value.c_str()) + " for " +
      (from_environment ? "`$VERSION_CONTROL'" : "`backup type'") + "\n" + kValidList;
  FUZZ_CHECK(err == message, "message:\n" + err);
  return 0;
}
