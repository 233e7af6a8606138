// The frame-time smoother: turns the soundtrack clock read once per frame
// (which advances in audio-buffer steps) into a smooth show time. It advances
// by the mean step of the last 32 frames and then closes one sixth of the
// remaining gap to the raw reading. While held, raw times pass through.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"

class TFrameInterpolator : public TRefObject {
  KV_CLASS(TFrameInterpolator)
  static constexpr int32_t kRingSize = 32;
  static constexpr int32_t kWarmUpFrames = 16;

  TFrameInterpolator() { Reset(); }

  double Smoothed = 0.0;
  int32_t WarmUp = 0;
  double PrevRaw = 0.0;
  double History[kRingSize] = {};
  int32_t Count = 0;
  int32_t Pos = 0;
  double Sum = 0.0;
  bool Hold = false;
  bool HoldEnding = false;

  void Reset();
  // True holds; False ends the hold after the next call.
  void SetHold(bool Value);
  // The smoothed time of this frame.
  double Next(double Raw);
};
