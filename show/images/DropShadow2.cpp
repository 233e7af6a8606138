/*
 * Blurs the alpha of a bitmap in Execute, using the settings left by SetRadius and Curve. The
 * alpha goes into a padded temporary, is resampled down into Small and up again into Result, where
 * a curve other than preset 0 is applied through a lookup table. Small and Result stay charged to
 * the budget until the next Execute or Dispose.
 */
#include "show/images/DropShadow2.h"

#include <cmath>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvImage.h"

Ref<TDropShadow> TDropShadow::Create(const TProgressEvent& AOnProgress) {
  Ref<TDropShadow> d = New<TDropShadow>();
  d->OnProgress = AOnProgress;
  d->SetRadius(2.0);
  d->Curve = std::make_unique<TCurvesData>();
  d->Curve->Reset();
  return d;
}

// An R of 2 is stored as 3, from which BorderOf gets ceil(7.5) = 8 pixels.
void TDropShadow::SetRadius(double R) { Radius = R + 1.0; }

// The result is above 0, so Execute can divide by it.
double TDropShadow::WorkingRadius() const { return Radius > 0 ? Radius : 1.0; }

int32_t TDropShadow::BorderOf() const { return int32_t(std::ceil(WorkingRadius() * 2.5)); }

void BuildContourTable(const TCurvesData& Curve, uint8_t (&Table)[4096]) {
  const float s = 4095.0f / 255.0f;
  const float back = 255.0f / 4095.0f;
  for (int32_t i = 0; i < 4096; ++i) {
    const float fi = float(i);
    // Entry 100 lies at level 6.23, so it mixes about 0.77 of level 6 with 0.23 of level 7.
    const int32_t j = int32_t(fi * back);
    // Without the limit, level 256 would wrap to 0 in the uint8_t cast.
    const int32_t j1 = std::min(j + 1, 255);
    const float v = ((fi - float(j) * s) * float(Curve.GetValue(uint8_t(j1))) +
                     (float(j + 1) * s - fi) * float(Curve.GetValue(uint8_t(j)))) *
                    back;
    Table[i] = uint8_t(std::clamp(std::nearbyint(v), 0.0f, 255.0f));
  }
}

void TDropShadow::Execute(TSysBitmap* Source) {
  // 1.
  const int32_t bpp = Source->GetBytesPerPixel();
  KvAssert(bpp == 1 || bpp == 4);
  const double r = WorkingRadius();
  // 2.
  const int32_t b = BorderOf();
  const int64_t tw = int64_t(Source->Width) + 2 * int64_t(b);
  const int64_t th = int64_t(Source->Height) + 2 * int64_t(b);
  KvAssert(PictureSizeAllowed(tw, th));
  // The working copies count on the picture budget while they live.
  TPictureCharge working;
  Ref<TSysBitmap> t = CreateCountedBitmap(TPoint{int32_t(tw), int32_t(th)}, pfA8, working);
  for (int32_t y = 0; y < Source->Height; ++y) {
    const uint8_t* src = Source->Rows[size_t(y)];
    uint8_t* dst = t->Rows8[size_t(y + b)] + b;
    if (bpp == 1)
      std::copy(src, src + Source->Width, dst);
    else
      for (int32_t x = 0; x < Source->Width; ++x) dst[x] = src[4 * x + 3];
    bool cancel = false;
    if (OnProgress) OnProgress(this, cancel);
    if (cancel) break;
  }
  // 3.
  Small = nullptr;
  Result = nullptr;
  // Old pictures and their charge go before new ones are counted, so a repeated Execute does not
  // hold two sets.
  Charge.Release();
  // At r = 3 a padded 116 × 66 picture shrinks to 40 × 23.
  Small = CreateCountedBitmap(
      TPoint{int32_t(std::nearbyint(double(tw) / r)) + 1, int32_t(std::nearbyint(double(th) / r)) + 1}, pfA8, Charge);
  Result = CreateCountedBitmap(TPoint{int32_t(tw), int32_t(th)}, pfA8, Charge);
  // 4.
  ResampleAlpha(t.Get(), Small.Get(), SplineFilter, 2.0f, float(1.0 / r), this, {}, OnProgress);
  t = nullptr;
  // 5.
  uint8_t table[4096];
  const bool contour = Curve->PresetIndex != 0;
  if (contour) {
    Curve->BuildTable();
    BuildContourTable(*Curve, table);
  }
  // 6.
  ResampleAlpha(Small.Get(), Result.Get(), SplineFilter, 2.0f, float(r), this,
                contour ? std::span<const uint8_t>(table) : std::span<const uint8_t>(), OnProgress);
}

void TDropShadow::Dispose() {
  Curve.reset();
  Result = nullptr;
  Small = nullptr;
  Charge.Release();
  TRefObject::Dispose();
}
