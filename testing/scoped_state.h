// Process state that a test changes for a while and must find again afterwards: environment
// variables and the working directory. Each object puts back what it changed when it ends.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kit_test {

// Environment variables set or unset for the life of the object, then each as it was before.
class scoped_env {
 public:
  // `name` set to `value`, or unset without one.
  scoped_env(const char* name, const std::optional<std::string>& value) { set(name, value); }
  // Every one of `names` unset.
  explicit scoped_env(std::span<const char* const> names);
  ~scoped_env();
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

  // Sets `name` to `value`, or unsets it without one; it too goes back at the end.
  void set(const char* name, const std::optional<std::string>& value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The working directory kept at construction, gone back to at the end. A step that fails is a
// test failure.
class scoped_cwd {
 public:
  scoped_cwd();
  // Then changes to `dir`.
  explicit scoped_cwd(const std::string& dir);
  ~scoped_cwd();
  scoped_cwd(const scoped_cwd&) = delete;
  scoped_cwd& operator=(const scoped_cwd&) = delete;

 private:
  std::string saved_;
};

}  // namespace kit_test
