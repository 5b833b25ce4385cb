/*
 * Restores the environment variables and working directory that a test changed. `scoped_env`
 * records each name's value before its first change in `saved_`, and its destructor puts every
 * recorded name back. `scoped_cwd` remembers the directory given by getcwd, may change to another
 * one, and returns at destruction. A failing step becomes a gtest failure.
 */
#include "testing/scoped_state.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace kit_test {

scoped_env::scoped_env(std::span<const char* const> names) {
  for (const char* name : names) set(name, std::nullopt);
}

scoped_env::~scoped_env() {
  // Each name is recorded only once, so the order of restoring does not matter.
  for (const auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

void scoped_env::set(const char* name, const std::optional<std::string>& value) {
  // Only the first change of a name keeps what it was before the object.
  if (std::none_of(saved_.begin(), saved_.end(),
                   [name](const auto& s) { return s.first == name; })) {
    // A null from getenv means unset; it is saved as nullopt, so the destructor unsets the name
    // again.
    const char* old = getenv(name);
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  }
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

scoped_cwd::scoped_cwd() {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) != nullptr)
    saved_ = cwd;
  else
    ADD_FAILURE() << "getcwd failed";
}

scoped_cwd::scoped_cwd(const std::string& dir) : scoped_cwd() {
  EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
}

scoped_cwd::~scoped_cwd() {
  // An empty `saved_` means getcwd failed, so there is nothing to return to.
  if (!saved_.empty()) {
    EXPECT_EQ(chdir(saved_.c_str()), 0) << saved_;
  }
}

}  // namespace kit_test
