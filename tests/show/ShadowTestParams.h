// The parameters of a box's shadow as the box kind fills them: the
// rectangle W x H at (0, 0), no margin, BorderAlpha 255, size 16, no
// gradient, no picture. Free of the test framework: the benchmarks use it.
#pragma once

#include "show/images/ShadowGenerator2.h"

namespace showtest {

inline TShadowParams BoxShadowParams(float W, float H) {
  TShadowParams p;
  p.Rect = TFloatRect{0, 0, W, H};
  p.BorderAlpha = 255;
  p.Size = 16;
  p.GradientAlpha1 = 255;
  p.GradientAlpha2 = 255;
  p.GradientMode = 8;
  p.ImageName = kNoShadowImage;
  return p;
}

}  // namespace showtest
