// Millisecond clocks and sleeping. The tick functions read one 64-bit
// millisecond source (the monotonic clock), which a test can replace to put
// the clock anywhere, for example just before the 32-bit wrap.
#pragma once

#include "platform/osTypes.h"

namespace os {

// Milliseconds since boot, low 32 bits: wraps every 49.7 days, so callers
// compare ticks by unsigned subtraction.
DWORD timeGetTime();
DWORD GetTickCount();
// The same clock in 64 bits; never wraps.
ULONGLONG GetTickCount64();

inline constexpr UINT TIMERR_NOERROR = 0;
// The timer resolution is always 1 ms here: nothing to do.
UINT timeBeginPeriod(UINT periodMs);
UINT timeEndPeriod(UINT periodMs);

// 0 gives up the rest of the time slice; n sleeps at least n ms.
void Sleep(DWORD ms);

namespace test {
// A replacement for the 64-bit millisecond source of the tick functions;
// nullptr restores the monotonic clock. Sleep and wait time-outs keep using
// the real clock.
using TickSource = ULONGLONG (*)();
void SetTickSource(TickSource source);
// A replacement for Sleep (a recording fake); nullptr restores the real one.
using SleepHook = void (*)(DWORD ms);
void SetSleepHook(SleepHook hook);
}  // namespace test

}  // namespace os
