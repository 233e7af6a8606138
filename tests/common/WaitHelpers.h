// Timing helpers for tests of threads and waits: bounds generous enough for
// a loaded two-core machine, and a poll for conditions that must come true.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace testwait {

using Clock = std::chrono::steady_clock;

// Bound for "at once".
inline constexpr int64_t kPromptMs = 1000;
// Bound for anything that must happen eventually.
inline constexpr uint32_t kLongWaitMs = 10000;
// Bound of a poll for a condition that only a fault leaves false: it costs
// a passing test nothing, and a machine starved by other work (a program
// started through the desktop's launcher, under the sanitizers, on two busy
// cores) may take many seconds to make it true.
inline constexpr uint32_t kEventuallyMs = 60000;
// How long a negative check watches that something does not happen.
inline constexpr uint32_t kQuietMs = 100;

inline int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls until cond holds (True) or kEventuallyMs passed (False).
template <class Cond>
bool Eventually(Cond cond) {
  auto start = Clock::now();
  while (!cond()) {
    if (MsSince(start) > kEventuallyMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testwait
