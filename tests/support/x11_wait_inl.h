// Inline part of x11_display.h.
#pragma once

#include <chrono>
#include <thread>

namespace tw::test {

// Calls probe, then sleeps 5 milliseconds, until probe returns true or the steady clock passes the
// deadline; probe runs at least once, even with a zero timeout.
template <typename Probe>
bool waitUntil(Probe&& probe, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (probe()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace tw::test
