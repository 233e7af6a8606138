// The process clock: 64-bit milliseconds that survive the 49.7-day wrap of
// the 32-bit millisecond timer, and the thin timing calls around it.
//
// GetTickMs counts from 0 at start-up; ReadTimerMs is the same extension of
// the timer without the rebase. Both are safe from any thread: the last
// value and the offset change together under one lock, so two threads that
// cross the wrap at the same moment add 2^32 only once.
#pragma once

#include <cstdint>

#include "platform/kernel/time/osSystemTime.h"

// Milliseconds since start-up.
int64_t GetTickMs();
// The 32-bit millisecond timer extended to 64 bits (not rebased).
int64_t ReadTimerMs();

void SleepMs(uint32_t Ms);
// Timer resolution requests; sleeps are fine-grained already.
void BeginTimerPeriod(uint32_t Ms);
void EndTimerPeriod(uint32_t Ms);
// The local date and time with milliseconds.
void GetLocalSystemTime(os::SYSTEMTIME& Time);

// The clock's start values: GetTickMs answers 0 from here on. Tests call it
// again after replacing the tick source.
void InitTiming();
