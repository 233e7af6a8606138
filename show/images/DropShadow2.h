// The blur of a drop shadow: an 8-bit alpha picture is shrunk by the working
// radius and enlarged back with the B-spline kernel, whose smoothness does
// the blurring, so the cost is that of two resamplings whatever the radius.
// A contour curve reshapes the fall-off through a 4096-entry table during
// the enlargement. The result is larger than the source by a border of
// ⌈2.5 R⌉ pixels on every side.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/runtime/SysObj.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "show/calc/CurvesUnit.h"
#include "show/images/Resample.h"

class TDropShadow : public TRefObject {
  KV_CLASS(TDropShadow)
  Ref<TSysBitmap> Small;  // "A8", the reduced copy of the last Execute
  double Radius = 0;      // the working radius: one more than asked
  std::unique_ptr<TCurvesData> Curve;
  Ref<TSysBitmap> Result;  // "A8", the blurred alpha of the last Execute
  TPictureCharge Charge;   // Small's and Result's, counted on the budget
  TProgressEvent OnProgress;

  // Working radius 3, the identity curve.
  static Ref<TDropShadow> Create(const TProgressEvent& AOnProgress);
  // Stores R + 1.
  void SetRadius(double R);
  // The blur border of the working radius (a radius of 0 or less counts as
  // 1): ⌈2.5 R⌉.
  int32_t BorderOf() const;
  // Blurs the alpha of Source (1 or 4 bytes a pixel: assertion) into Result.
  // OnProgress after each source row copied and through the resampler;
  // Cancel ends the loop it is in and what was written is used.
  void Execute(TSysBitmap* Source);

 protected:
  void Dispose() override;

 private:
  double WorkingRadius() const;
};

// The contour table of a curve: the 256 levels spread over 4096 inputs by
// straight lines, in single precision.
void BuildContourTable(const TCurvesData& Curve, uint8_t (&Table)[4096]);
