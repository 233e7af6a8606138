// The images of style states: a generator makes the picture of one state at
// one size and caches it as a TStageView that controls hold, draw and
// hit-test; the box generator draws a filled, framed and rounded box. Also
// the translucent rectangle fills the box generator uses. UI thread only.
#pragma once

#include <array>
#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvRectUtils.h"

class TDirectBitmap;
class TDrawSurface;
class TImage;
class TStageView;

class TStageGenerator : public TRefObject {
  KV_CLASS(TStageGenerator)
  static constexpr int32_t kBuckets = 64;

  float Scale = 0;
  // Chains of views by (width + height) mod 64; the chains hold no
  // references: a view unlinks itself when it dies.
  std::array<TStageView*, kBuckets> Views{};

  // A new view with Bounds (0, 0, W, H).
  virtual Ref<TStageView> CreateView(int32_t W, int32_t H);
  // The view's picture; nil when the state draws nothing.
  virtual Ref<TImage> Generate(int32_t W, int32_t H) = 0;

  // The cached view of that size with one more reference, or a new one.
  Ref<TStageView> GetView(int32_t W, int32_t H);
  static int32_t BucketOf(int32_t W, int32_t H);

 protected:
  void Dispose() override;
};

class TBoxGenerator : public TStageGenerator {
  KV_CLASS(TBoxGenerator)
  TFColorA Fone;
  TFColorA FrameColor;
  float Frame = 0;  // unscaled pixels
  float Round = 0;

  // A view without rounding hit-tests by its rectangle.
  Ref<TStageView> CreateView(int32_t W, int32_t H) override;
  // A whole frame without rounding is filled rectangle by rectangle; any
  // other box is rasterised.
  Ref<TImage> Generate(int32_t W, int32_t H) override;
};

class TStageView : public TRefObject {
  KV_CLASS(TStageView)
  TStageGenerator* Generator = nullptr;  // not counted
  TStageView* Next = nullptr;
  TPoint Size;
  TRect Bounds;
  Ref<TImage> Image;
  bool Plain = false;

  // The picture, generated on first use; nil when the state draws nothing.
  TImage* GetImage();
  // False outside Bounds; true for a plain view; otherwise whether the
  // picture's pixel there has an alpha above 127.
  bool HitTest(int32_t X, int32_t Y);
  void Draw(TDrawSurface* Surface, int32_t X, int32_t Y, const TRect& Clip);

 protected:
  void Dispose() override;

 private:
  bool FGenerated = false;
};

// A W × H bitmap: premultiplied A8r8g8b8 when Translucent, else R8G8B8.
Ref<TDirectBitmap> NewBoxBitmap(int32_t W, int32_t H, bool Translucent);
// Color drawn over R of an R8G8B8 or premultiplied A8r8g8b8 bitmap
// (assertion "Unsupported format" for any other).
void FillRectBlend(TDirectBitmap* Bitmap, const TRect& R, TFColorA Color);
// The four bands of a frame WX wide at the sides and WY at top and bottom.
void FillFrameBlend(TDirectBitmap* Bitmap, const TRect& R, int32_t WX, int32_t WY, TFColorA Color);
