#include "graphics/pictures/kvImagePreview.h"

#include <algorithm>
#include <cmath>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/scaling/kvBilinearDrawer.h"

namespace {

// The block size of the preview's drawer.
constexpr int32_t kPreviewBlockSize = 8;

// V to the nearest integer (halves to even), at most Limit; NaN (a picture
// without pixels) answers 0.
int32_t RoundWithin(double V, int32_t Limit) {
  const double r = std::nearbyint(V);
  if (std::isnan(r)) return 0;
  return int32_t(std::clamp(r, double(INT32_MIN), double(Limit)));
}

}  // namespace

TPoint FitSizeInBox(int32_t Width, int32_t Height, int32_t BoxWidth, int32_t BoxHeight) {
  const double sx = double(BoxWidth) / Width, sy = double(BoxHeight) / Height;
  if (sy > sx) return TPoint{BoxWidth, RoundWithin(Height * sx, BoxHeight)};
  return TPoint{RoundWithin(Width * sy, BoxWidth), BoxHeight};
}

Ref<TFastDIB> CreatePreviewDIB(TImage* Image, int32_t MaxWidth, int32_t MaxHeight, TFColor Background) {
  KvAssert(MaxWidth >= 1 && MaxHeight >= 1);
  if (!Image) return nullptr;
  // 1. The level that still covers the box.
  const int32_t level = MipLevelForSize(Image->Params.Size, MaxWidth, MaxHeight);
  // 2. That level as a working bitmap, with alpha when the picture has it.
  const bool hasAlpha = Image->Params.PixelFormat && Image->Params.PixelFormat->HasAlpha;
  auto* bitmap = dynamic_cast<TSysBitmap*>(
      Image->Store->GetLevelBitmap(level, hasAlpha ? pfA8R8G8B8 : pfR8G8B8, TSysBitmap::Class()));
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return nullptr;
  // 3. Fitted into the box, never enlarged.
  TPoint size = FitSizeInBox(bitmap->Width, bitmap->Height, MaxWidth, MaxHeight);
  if (bitmap->Width < size.X && bitmap->Height < size.Y) size = bitmap->Size();
  // A very thin picture still gets one row or column (a DIB cannot be empty).
  size = TPoint{std::max(size.X, 1), std::max(size.Y, 1)};
  // 4. The DIB and its top-down view.
  Ref<TFastDIB> dib = TFastDIB::Create();
  dib->SetSize(size.X, size.Y, 24);
  Ref<TDibBitmap> view = dib->CreateDibBitmap(false);
  // 5. Transparent pictures are drawn over the background.
  if (hasAlpha) view->FillRect(TRect{0, 0, size.X, size.Y}, FColorToColorA(Background, 255));
  // 6. Scaled with bilinear sampling (blended by alpha where there is one).
  Ref<TBilinearDrawer> drawer = TBilinearDrawer::Create(kPreviewBlockSize, kPreviewBlockSize);
  drawer->SetBitmap(bitmap, false);
  const float scaleX = float(double(size.X) / bitmap->Width);
  const float scaleY = float(double(size.Y) / bitmap->Height);
  drawer->Setup(TRect{0, 0, size.X, size.Y}, TFloatPoint{0, 0}, TFloatPoint{scaleX, 0}, TFloatPoint{0, scaleY});
  drawer->Draw(view.Get());
  // 7. The drawer and the view go; the DIB is the caller's.
  return dib;
}
