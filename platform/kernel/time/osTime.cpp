/*
 * Provides millisecond tick counts and a sleep on the monotonic clock, so changes to the wall
 * clock do not disturb them. The tick functions all go through Ticks, and Sleep has its own hook;
 * both replacements are atomic pointers that tests may set from another thread.
 */
#include "platform/kernel/time/osTime.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace os {

namespace {

ULONGLONG MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ULONGLONG(ts.tv_sec) * 1000u + ULONGLONG(ts.tv_nsec) / 1000000u;
}

std::atomic<test::TickSource> gTickSource{nullptr};
std::atomic<test::SleepHook> gSleepHook{nullptr};

ULONGLONG Ticks() {
  // Loaded once, so a source reset between the test and the call cannot lead to a null call.
  test::TickSource source = gTickSource.load(std::memory_order_acquire);
  return source ? source() : MonotonicMs();
}

}  // namespace

DWORD timeGetTime() { return DWORD(Ticks()); }

DWORD GetTickCount() { return DWORD(Ticks()); }

ULONGLONG GetTickCount64() { return Ticks(); }

UINT timeBeginPeriod(UINT) { return TIMERR_NOERROR; }

UINT timeEndPeriod(UINT) { return TIMERR_NOERROR; }

void Sleep(DWORD ms) {
  if (test::SleepHook hook = gSleepHook.load(std::memory_order_acquire)) {
    hook(ms);
    return;
  }
  if (ms == 0) {
    sched_yield();
    return;
  }
  // An absolute deadline, so a sleep interrupted by a signal resumes for the
  // remaining time only.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += time_t(ms / 1000);
  deadline.tv_nsec += long(ms % 1000) * 1000000L;
  // Carry into the seconds, as tv_nsec must stay below one second: 700000000 plus 500 ms becomes
  // one second and 200000000.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

namespace test {
void SetTickSource(TickSource source) { gTickSource.store(source, std::memory_order_release); }
void SetSleepHook(SleepHook hook) { gSleepHook.store(hook, std::memory_order_release); }
}  // namespace test

}  // namespace os
