/*
 * Turns uneven clock readings into an even time, one Next call per reading; Reset starts the
 * warm-up and averaging over.
 */
#include "playerbase/kvFrameInterpolation.h"

void TFrameInterpolator::Reset() {
  WarmUp = kWarmUpFrames;
  Count = 0;
  Pos = 0;
  Sum = 0.0;
}

void TFrameInterpolator::SetHold(bool Value) {
  if (Value) {
    Hold = true;
    HoldEnding = false;
  } else if (Hold) {
    HoldEnding = true;
  }
}

double TFrameInterpolator::Next(double Raw) {
  if (Hold || WarmUp > 0) {
    if (!Hold) --WarmUp;
    Smoothed = Raw;
  } else {
    // Counting stops past the ring size: nothing reads more than that.
    if (Count <= kRingSize) ++Count;
    // Pos still holds the oldest step here.
    if (Count > kRingSize) Sum -= History[Pos];
    double step = Raw - PrevRaw;
    Sum += step;
    History[Pos] = step;
    Pos = (Pos + 1) % kRingSize;
    if (Count <= kRingSize) {
      Smoothed = Raw;
    } else {
      // With Sum 320, Smoothed 100 and Raw 116, the mean step gives 110 and the pull adds 1, so
      // 111.
      Smoothed += Sum * 0.03125;
      Smoothed += (Raw - Smoothed) * 0.16666666666666666;
    }
  }
  PrevRaw = Raw;
  if (HoldEnding) {
    HoldEnding = false;
    Hold = false;
  }
  return Smoothed;
}
