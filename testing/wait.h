// Waiting for a condition with a deadline: the tests' only way to let something happen (a card
// appears, a process ends, a line is written), never a sleep for a guessed time.
#pragma once

#include <chrono>
#include <thread>

namespace kit_test {

// How often a condition that is waited for is looked at again.
inline constexpr std::chrono::milliseconds kPollInterval{10};

// Looks at `holds` until it is true or `timeout` has passed; true when it held in time.
template <typename Condition>
bool wait_until(Condition&& holds, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

}  // namespace kit_test
