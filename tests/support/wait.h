// The one way a test waits for an event: it polls the condition until it
// holds, and gives up only at a hang guard that no working test reaches, so
// that a loaded machine slows a test down but never fails it.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

inline constexpr std::chrono::milliseconds kHangGuard{60000};

// True as soon as the condition holds; false when the hang guard passed
// first.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds guard = kHangGuard) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace testsupport
