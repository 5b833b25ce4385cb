// man's wildcard matcher against a memoised reading of the same pattern rules.
//
// Input: a byte of settings (the leading-dot rule on or off), then the pattern and the name
// separated by a NUL. Names are file names: at most 255 bytes.
//
// Any number of '*' groups: the matcher tries each pair of positions at most once, so a slow
// input here is a fault of the matcher.
//
// Invariants: glob_match agrees with the reading below ('?' one byte, '*' any run, '\' quotes
// the next byte and a lone '\' at the end matches nothing, bracket sets with '!', ranges compared
// as signed bytes, a ']' first in the set taken as a member, an unclosed set matching nothing,
// and with the rule on no '*' or '?' matching a '.' that begins the name); glob_pattern_p says
// 1 exactly for an unquoted '*' or '?', or a ']' after a '['; both end on every input.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/glob.h"
#include "testing/fuzz/fuzz_support.h"

namespace {

constexpr size_t kNameMax = 255;
// The pattern position after a bracket set that accepts `ch` (`p` just after the '['), or
// nullopt when the set rejects it or is not closed. Members are read up to the ']' that closes
// the set; once one accepts ch, the rest is skipped to the next ']' (honouring '\').
std::optional<size_t> match_set(const std::string& pat, size_t p, signed char ch) {
  auto at = [&](size_t i) { return i < pat.size() ? pat[i] : '\0'; };
  const bool invert = at(p) == '!';
  if (invert) ++p;
  for (bool first = true;; first = false) {
    char c = at(p);
    if (c == '\0') return std::nullopt;
    if (c == ']' && !first) {
      if (!invert) return std::nullopt;
      return p + 1;
    }
    ++p;
    if (c == '\\') {
      if (at(p) == '\0') return std::nullopt;
      c = at(p++);
    }
    signed char low = static_cast<signed char>(c), high = low;
    if (at(p) == '-') {
      char end_char = at(p + 1);
      p += 2;
      if (end_char == '\\') end_char = at(p++);
      if (end_char == '\0') return std::nullopt;
      high = static_cast<signed char>(end_char);
    }
    if (low <= ch && ch <= high) break;
  }
  for (;;) {
    const char c = at(p++);
    if (c == '\0') return std::nullopt;
    if (c == ']') break;
    if (c == '\\' && at(p++) == '\0') return std::nullopt;
  }
  if (invert) return std::nullopt;
  return p;
}

class matcher {
 public:
  matcher(const std::string& pattern, const std::string& text, bool dot_special)
      : pat_(pattern),
        text_(text),
        dot_(dot_special),
        memo_((pattern.size() + 1) * (text.size() + 1) * 2, -1) {}

  bool match(size_t p, size_t t, bool dot) {
    signed char& m = memo_[((p * (text_.size() + 1)) + t) * 2 + dot];
    if (m < 0) m = compute(p, t, dot);
    return m;
  }
  bool dot_special() const { return dot_; }

 private:
  bool leading_dot(size_t t, bool dot) const { return dot && t == 0 && text_[0] == '.'; }

  bool compute(size_t p, size_t t, bool dot) {
    if (p == pat_.size()) return t == text_.size();
    const char c = pat_[p];
    const bool text_left = t < text_.size();
    switch (c) {
      case '?':
        return text_left && !leading_dot(t, dot) && match(p + 1, t + 1, dot);
      case '\\':
        return p + 1 < pat_.size() && text_left && pat_[p + 1] == text_[t] &&
               match(p + 2, t + 1, dot);
      case '[': {
        if (!text_left) return false;
        const std::optional<size_t> after =
            match_set(pat_, p + 1, static_cast<signed char>(text_[t]));
        return after && match(*after, t + 1, dot);
      }
      case '*': {
        if (text_left && leading_dot(t, dot)) return false;
        // Any run of the text, the dot rule no longer applying behind it.
        for (size_t k = t; k <= text_.size(); ++k)
          if (match(p + 1, k, false)) return true;
        return false;
      }
      default:
        return text_left && c == text_[t] && match(p + 1, t + 1, dot);
    }
  }

  const std::string& pat_;
  const std::string& text_;
  bool dot_;
  std::vector<signed char> memo_;
};

bool has_wildcard(const std::string& pattern) {
  bool open = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*' || c == '?' || (c == ']' && open)) return true;
    if (c == '[') open = true;
    if (c == '\\') {
      if (i + 1 == pattern.size()) return false;
      ++i;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit_fuzz::input_reader in(data, size);
  const bool dot_special = in.byte() & 1;
  const std::string pattern(in.word());
  std::string name(in.word());
  if (name.size() > kNameMax) name.resize(kNameMax);

  matcher reading(pattern, name, dot_special);
  const bool expected = reading.match(0, 0, dot_special);
  const int got = glob_match(pattern.c_str(), name.c_str(), dot_special ? 1 : 0);
  FUZZ_CHECK(got == 0 || got == 1);
  FUZZ_CHECK(got == expected,
             "pattern '" + pattern + "' name '" + name + "': " + std::to_string(got));
  FUZZ_CHECK(glob_pattern_p(pattern.c_str()) == has_wildcard(pattern),
             "wildcard test of '" + pattern + "'");
  return 0;
}
