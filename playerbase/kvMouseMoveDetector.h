// The mouse-move detector: whether the pointer moved more than 5 pixels (sum
// of both axes) since the last counted sample, and whether a time-out has
// passed since the last movement. Ticks are the low 32 bits of GetTickMs,
// compared by unsigned difference.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"

class TMouseMoveDetector : public TRefObject {
  KV_CLASS(TMouseMoveDetector)
  explicit TMouseMoveDetector(uint32_t ATimeout = 0) : Timeout(ATimeout) {}

  int32_t SampleCount = 0;
  bool RestartPending = false;
  int32_t LastX = 0;
  int32_t LastY = 0;
  uint32_t LastMoveTick = 0;
  uint32_t Timeout = 0;  // ms

  static uint32_t Now();
  // The first call only stores the point. Later calls: True (and the point
  // stored, the time taken) when it lies more than 5 pixels away.
  bool Moved(int32_t X, int32_t Y);
  // Active: the time-out counts as passed already. Inactive: the next
  // TimedOut restarts the time.
  void SetActive(bool Active);
  bool TimedOut();
};
