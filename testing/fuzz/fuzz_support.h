// Shared pieces of the fuzz targets: a broken invariant aborts with its place (libFuzzer then
// keeps the input as a reproducer), standard streams captured into memory, and an input cut into
// fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace kit_fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* what,
                              const std::string& detail) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
  std::abort();
}

// Aborts when `cond` is false; the optional second argument (a std::string) says more.
#define FUZZ_CHECK(cond, ...) \
  ((cond) ? (void)0 : kit_fuzz::fail(__FILE__, __LINE__, #cond, std::string{__VA_ARGS__}))

// While alive, the standard stream variable (stdout or stderr) writes into memory; text() ends
// the capture and gives what was written. Code that writes through the variable (printf,
// fprintf(stderr, ...)) is captured; writes to the descriptor itself are not.
class captured_stream {
 public:
  explicit captured_stream(FILE*& stream) : stream_(stream), saved_(stream) {
    memory_ = open_memstream(&buffer_, &size_);
    if (memory_ == nullptr) std::abort();
    stream_ = memory_;
  }
  ~captured_stream() {
    finish();
    std::free(buffer_);
  }
  captured_stream(const captured_stream&) = delete;
  captured_stream& operator=(const captured_stream&) = delete;

  std::string text() {
    finish();
    return std::string(buffer_, size_);
  }

 private:
  void finish() {
    if (memory_ == nullptr) return;
    std::fclose(memory_);
    memory_ = nullptr;
    stream_ = saved_;
  }
  FILE*& stream_;
  FILE* saved_;
  FILE* memory_ = nullptr;
  char* buffer_ = nullptr;
  size_t size_ = 0;
};

// The whole contents of a memory stream opened on a temporary buffer, for routines that take
// the stream as an argument.
class memory_file {
 public:
  memory_file() {
    file_ = open_memstream(&buffer_, &size_);
    if (file_ == nullptr) std::abort();
  }
  ~memory_file() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(buffer_);
  }
  memory_file(const memory_file&) = delete;
  memory_file& operator=(const memory_file&) = delete;
  FILE* get() const { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  FILE* file_ = nullptr;
  char* buffer_ = nullptr;
  size_t size_ = 0;
};

// Reads an input front to back; past its end every read gives zeros and empty text.
class input_reader {
 public:
  input_reader(const uint8_t* data, size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}
  bool empty() const { return rest_.empty(); }
  size_t size() const { return rest_.size(); }
  uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return b;
  }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
  // The next `n` bytes (fewer at the end).
  std::string_view bytes(size_t n) {
    std::string_view taken = rest_.substr(0, n);
    rest_.remove_prefix(taken.size());
    return taken;
  }
  // Up to the next NUL (consumed) or the end.
  std::string_view word() {
    const size_t end = rest_.find('\0');
    std::string_view taken = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return taken;
  }
  std::string_view rest() {
    std::string_view taken = rest_;
    rest_ = {};
    return taken;
  }

 private:
  std::string_view rest_;
};

// `text` up to its first NUL, as a string the module can take as a C string.
inline std::string c_string(std::string_view text) {
  return std::string(text.substr(0, text.find('\0')));
}

}  // namespace kit_fuzz
