/*
 * Filters pointer jitter and times inactivity; Moved refreshes the tick that TimedOut measures
 * from.
 */
#include "playerbase/kvMouseMoveDetector.h"

#include <cstdlib>

#include "foundation/threads/kvTiming.h"

uint32_t TMouseMoveDetector::Now() { return uint32_t(uint64_t(GetTickMs())); }

bool TMouseMoveDetector::Moved(int32_t X, int32_t Y) {
  if (SampleCount == 0) {
    LastX = X;
    LastY = Y;
    ++SampleCount;
    return false;
  }
  int64_t distance = std::llabs(int64_t(LastX) - X) + std::llabs(int64_t(LastY) - Y);
  // The stored point stays, so slow drift adds up: two 3-pixel steps one way reach 6 and count.
  if (distance <= 5) return false;
  LastX = X;
  LastY = Y;
  LastMoveTick = Now();
  ++SampleCount;
  return true;
}

void TMouseMoveDetector::SetActive(bool Active) {
  RestartPending = !Active;
  // With Timeout 500 the difference is already 501, past the limit.
  if (Active) LastMoveTick = Now() - Timeout - 1;
}

bool TMouseMoveDetector::TimedOut() {
  if (RestartPending) {
    RestartPending = false;
    LastMoveTick = Now();
  }
  return uint32_t(Now() - LastMoveTick) > Timeout;
}
