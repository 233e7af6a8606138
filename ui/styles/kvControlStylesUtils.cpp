/*
 * Makes box pictures and shares them by size. A generator looks for a living view of the wanted
 * size in its chains and otherwise links in a new one; the view asks the generator for its picture
 * only when it is first drawn or needs a pixel for a hit test. Neither side counts the other, so
 * whichever dies first cuts the links between them. The size of a linked view must not change,
 * because it tells which chain the view is in.
 */
#include "ui/styles/kvControlStylesUtils.h"

#include <algorithm>
#include <cmath>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/text/kvRasterizerTypes.h"
#include "ui/forms/kvDrawSurface.h"
#include "ui/kvRasterizerUtils.h"

namespace {

// The process-wide raster helper of the box generator; it lives to the end
// of the process.
TRasterHelper* BoxRaster() {
  static TRasterHelper* Raster = TRasterHelper::Create().Detach();
  return Raster;
}

}  // namespace

// ---------------------------------------------------------------------------
// Fills

Ref<TDirectBitmap> NewBoxBitmap(int32_t W, int32_t H, bool Translucent) {
  return TDirectBitmap::Create(W, H, Translucent ? pfA8r8g8b8 : pfR8G8B8);
}

void FillRectBlend(TDirectBitmap* Bitmap, const TRect& R, TFColorA Color) {
  const int32_t A = Color.A;
  if (A == 0) return;
  if (A == 255) {
    Bitmap->FillRect(R, Color);
    return;
  }
  const TRect D{std::max(R.Left, 0), std::max(R.Top, 0), std::min(R.Right, Bitmap->Width),
                std::min(R.Bottom, Bitmap->Height)};
  if (IsRectEmpty(D)) return;
  const TFColorA P = PremultiplyColorA(Color);
  if (Bitmap->PixelFormat == pfR8G8B8) {
    for (int32_t Y = D.Top; Y < D.Bottom; ++Y)
      for (int32_t X = D.Left; X < D.Right; ++X) {
        TFColor& C = Bitmap->Pixels24[size_t(Y)][size_t(X)];
        // The premultiplied part is at most A and the old part less than 255 - A, so the sum
        // cannot overflow the byte. With A 128 an old value of 200 adds 200 * 127 / 256, which is
        // 99.
        C.B = uint8_t(P.B + (C.B * (255 - A)) / 256);
        C.G = uint8_t(P.G + (C.G * (255 - A)) / 256);
        C.R = uint8_t(P.R + (C.R * (255 - A)) / 256);
      }
    return;
  }
  if (Bitmap->PixelFormat == pfA8r8g8b8) {
    for (int32_t Y = D.Top; Y < D.Bottom; ++Y)
      for (int32_t X = D.Left; X < D.Right; ++X) {
        TFColorA& C = Bitmap->Pixels32[size_t(Y)][size_t(X)];
        if (C.A == 0) {
          C = P;
          continue;
        }
        C.B = uint8_t(P.B + ((C.B * (255 - A)) >> 8));
        C.G = uint8_t(P.G + ((C.G * (255 - A)) >> 8));
        C.R = uint8_t(P.R + ((C.R * (255 - A)) >> 8));
        C.A = uint8_t(A + ((C.A * (255 - A)) >> 8));
      }
    return;
  }
  KvAssertFail("Unsupported format");
}

// The side bands leave out the corners, so a translucent colour is not blended there twice. A 10 ×
// 6 rectangle with widths of 1 gives rows 0 and 5 in full and the sides on rows 1 to 4.
void FillFrameBlend(TDirectBitmap* Bitmap, const TRect& R, int32_t WX, int32_t WY, TFColorA Color) {
  FillRectBlend(Bitmap, TRect{R.Left, R.Top, R.Right, R.Top + WY}, Color);
  FillRectBlend(Bitmap, TRect{R.Left, R.Top + WY, R.Left + WX, R.Bottom - WY}, Color);
  FillRectBlend(Bitmap, TRect{R.Right - WX, R.Top + WY, R.Right, R.Bottom - WY}, Color);
  FillRectBlend(Bitmap, TRect{R.Left, R.Bottom - WY, R.Right, R.Bottom}, Color);
}

// ---------------------------------------------------------------------------
// Generators

int32_t TStageGenerator::BucketOf(int32_t W, int32_t H) {
  // Added in 64 bits so that large sizes cannot overflow; a negative remainder such as -3 becomes
  // 61. 100 × 28 and 28 × 100 share a bucket, so GetView compares the whole size.
  const int64_t S = (int64_t(W) + H) % kBuckets;
  return int32_t(S < 0 ? S + kBuckets : S);
}

// Does not link the view. GetView has to do that, because a view with a generator asserts in
// Dispose that it is in the chain.
Ref<TStageView> TStageGenerator::CreateView(int32_t W, int32_t H) {
  Ref<TStageView> V = New<TStageView>();
  V->Generator = this;
  V->Size = TPoint{W, H};
  V->Bounds = TRect{0, 0, W, H};
  return V;
}

Ref<TStageView> TStageGenerator::GetView(int32_t W, int32_t H) {
  TStageView*& Head = Views[size_t(BucketOf(W, H))];
  for (TStageView* V = Head; V; V = V->Next)
    if (V->Size == TPoint{W, H}) return Ref<TStageView>(V);
  Ref<TStageView> V = CreateView(W, H);
  // The chain adds no reference, so a size is cached only while somebody holds its view;
  // afterwards the picture is generated again.
  V->Next = Head;
  Head = V.Get();
  return V;
}

void TStageGenerator::Dispose() {
  // Views that outlive their generator no longer reach it.
  for (TStageView*& Head : Views) {
    // A view that already has its picture goes on showing it; one that has not generated it yet
    // stays without.
    for (TStageView* V = Head; V;) {
      TStageView* Next = V->Next;
      V->Generator = nullptr;
      V->Next = nullptr;
      V = Next;
    }
    Head = nullptr;
  }
  TRefObject::Dispose();
}

Ref<TStageView> TBoxGenerator::CreateView(int32_t W, int32_t H) {
  Ref<TStageView> V = TStageGenerator::CreateView(W, H);
  V->Plain = Round == 0;
  return V;
}

Ref<TImage> TBoxGenerator::Generate(int32_t W, int32_t H) {
  if (Fone.A == 0 && FrameColor.A == 0) return nullptr;
  if (W < 1 || H < 1) return nullptr;
  Ref<TDirectBitmap> Bitmap;
  if (Round < 0.00001f && Frame - std::trunc(Frame) < 0.01f) {
    Bitmap = NewBoxBitmap(W, H, Fone.A < 255);
    Bitmap->FillRect(TRect{0, 0, W, H}, Fone);
    // A frame of 1 at scale 1.25 becomes 1 pixel, one of 3 becomes 4. The frame is blended over
    // the fill, which shows through a translucent frame.
    const int32_t T = RoundToInt(double(Frame * Scale));
    FillFrameBlend(Bitmap.Get(), TRect{0, 0, W, H}, T, T, FrameColor);
  } else {
    Bitmap = TDirectBitmap::Create(W, H, pfA8R8G8B8);
    TRasterHelper* Raster = BoxRaster();
    Raster->BeginPaint(Bitmap.Get());
    try {
      Raster->Color = Fone;
      const float S = Frame * Scale;
      // The path is inset by half the frame so that a stroke centred on it stays inside the
      // bitmap. With W 40, Frame 2 and Scale 1.5 it runs from 1.5 to 38.5, and the 3 wide stroke
      // covers 0..3 and 37..40.
      const float Half = Frame * 0.5f * Scale;
      const float IW = float(W) - 2 * Half, IH = float(H) - 2 * Half;
      TPath Path;
      if (Round > 0) {
        const float Radius = std::min((float(H) - S) * 0.5f, Round * Scale);
        PathAddRoundRect(Path, Half, Half, IW, IH, Radius);
        Raster->DrawPath(Path, false);
        if (Frame > 0) {
          Raster->Color = FrameColor;
          Raster->StrokePath(Path, S, true);
        }
      } else {
        PathAddRect(Path, Half, Half, IW, IH);
        Raster->DrawPath(Path, false);
        if (Frame > 0) {
          TPath FramePath;
          PathAddFrame(FramePath, Half, Half, IW, IH, Half);
          Raster->Color = FrameColor;
          Raster->DrawPath(FramePath, false);
        }
      }
    } catch (...) {
      // The raster helper is shared by all box generators, so painting on this bitmap has to be
      // ended even when drawing throws.
      Raster->EndPaint();
      throw;
    }
    Raster->EndPaint();
  }
  return ImageFromBitmapHook(Bitmap.Detach(), true, String());
}

// ---------------------------------------------------------------------------
// Views

TImage* TStageView::GetImage() {
  if (!FGenerated && Generator) {
    // Set before the call so that a state that draws nothing, or whose drawing throws, is not
    // generated again at each request.
    FGenerated = true;
    Image = Generator->Generate(Size.X, Size.Y);
  }
  return Image.Get();
}

bool TStageView::HitTest(int32_t X, int32_t Y) {
  if (X < Bounds.Left || Y < Bounds.Top || X >= Bounds.Right || Y >= Bounds.Bottom) return false;
  if (Plain) return true;
  TImage* I = GetImage();
  if (!I) return false;
  const int32_t PX = X - Bounds.Left, PY = Y - Bounds.Top;
  TBitmap* B = I->GetBitmap();
  if (!B || PX >= B->Width || PY >= B->Height) return false;
  // A picture without alpha is opaque everywhere.
  if (!B->PixelFormat || B->PixelFormat->BytesPerPixel != 4) return true;
  TFColorA C;
  B->GetPixels32(std::span<TFColorA>(&C, 1), 0, PX, PY, 1);
  return C.A > 127;
}

void TStageView::Draw(TDrawSurface* Surface, int32_t X, int32_t Y, const TRect& Clip) {
  TImage* I = GetImage();
  if (Surface && I) Surface->DrawImage(I, Clip, X - Bounds.Left, Y - Bounds.Top);
}

void TStageView::Dispose() {
  Image = nullptr;
  if (Generator) {
    // Walking the links rather than the views removes the head and a later view in the same way.
    TStageView** Link = &Generator->Views[size_t(TStageGenerator::BucketOf(Size.X, Size.Y))];
    while (*Link && *Link != this) Link = &(*Link)->Next;
    KvAssertMsg(*Link == this, "No View in ImageGenerator");
    *Link = Next;
    Generator = nullptr;
    Next = nullptr;
  }
  TRefObject::Dispose();
}
