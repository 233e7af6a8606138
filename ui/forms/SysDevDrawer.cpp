/*
 * Draws filled rectangles and images in software into a 24-bit memory bitmap. BeginDraw must come
 * first, because it makes the buffer whose size and channel order the drawing methods rely on;
 * without a buffer they return at once. DrawImage clips the target rectangle, gets source pixels
 * in the buffer's own channel order, scaled if asked, and hands both to a blend helper or a plain
 * copy. A scaled copy lives in the caller's draw parameters, so it can outlast one draw.
 */
#include "ui/forms/SysDevDrawer.h"

#include <algorithm>
#include <cmath>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/scaling/kvBilinearScale.h"

namespace {

// Rectangles that don't overlap give an inverted result, so callers test it with IsRectEmpty
// before using it.
TRect Intersect(const TRect& A, const TRect& B) {
  return TRect{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
               std::min(A.Bottom, B.Bottom)};
}

// Rounds halves to even, limited to a range no coordinate sum overflows.
int32_t RoundCoord(double V) {
  // NaN passes through clamp unchanged, and casting it to an integer is undefined.
  if (std::isnan(V)) return 0;
  return static_cast<int32_t>(std::nearbyint(std::clamp(V, -1.0e9, 1.0e9)));
}

void AssertBlendRects(TSysBitmap* Dest, const TRect& R, TSysBitmap* Source, TPoint SrcPos) {
  const int32_t W = R.Right - R.Left, H = R.Bottom - R.Top;
  KvAssertMsg(R.Left >= 0 && R.Top >= 0 && R.Right <= Dest->Width && R.Bottom <= Dest->Height && SrcPos.X >= 0 &&
                  SrcPos.Y >= 0 && SrcPos.X + W <= Source->Width && SrcPos.Y + H <= Source->Height,
              "SysDevDrawer: blend rectangle outside its bitmap");
}

}  // namespace

// Keeps the colour bytes in the buffer's order and adds alpha as the fourth, so the blend can pair
// bytes by index.
TPixelFormat* AlphaSourceFormatOf(TPixelFormat* Format) {
  if (Format == pfR8G8B8) return pfA8R8G8B8;
  if (Format == pfB8G8R8) return pfA8B8G8R8;
  KvAssertFail("Usupported Pixel Format");
  return nullptr;
}

void BlendAlphaImage(TSysBitmap* Dest, const TRect& R, TSysBitmap* Source, TPoint SrcPos, int32_t Opacity) {
  if (IsRectEmpty(R)) return;
  AssertBlendRects(Dest, R, Source, SrcPos);
  for (int32_t Y = R.Top; Y < R.Bottom; ++Y) {
    uint8_t* D = Dest->Rows[size_t(Y)] + size_t(R.Left) * 3;
    const uint8_t* S = Source->Rows[size_t(SrcPos.Y + Y - R.Top)] + size_t(SrcPos.X) * 4;
    for (int32_t X = R.Left; X < R.Right; ++X, D += 3, S += 4) {
      // The source colour is not premultiplied. Alpha 128 at Opacity 256 takes a byte from 100
      // towards 200 as 100 + 128 * 100 / 256 = 150.
      const int32_t A = Opacity >= 256 ? S[3] : S[3] * Opacity / 256;
      if (A == 0) continue;
      for (int I = 0; I < 3; ++I) D[I] = uint8_t(D[I] + A * (S[I] - D[I]) / 256);
    }
  }
}

// Opacity must be 0..256, as a larger value would overshoot the source and wrap in the byte. At
// 64, 100 moves towards 200 to give 125.
void BlendOpaqueImage(TSysBitmap* Dest, const TRect& R, TSysBitmap* Source, TPoint SrcPos, int32_t Opacity) {
  if (IsRectEmpty(R)) return;
  AssertBlendRects(Dest, R, Source, SrcPos);
  const int32_t N = (R.Right - R.Left) * 3;
  for (int32_t Y = R.Top; Y < R.Bottom; ++Y) {
    uint8_t* D = Dest->Rows[size_t(Y)] + size_t(R.Left) * 3;
    const uint8_t* S = Source->Rows[size_t(SrcPos.Y + Y - R.Top)] + size_t(SrcPos.X) * 3;
    for (int32_t I = 0; I < N; ++I) D[I] = uint8_t(D[I] + Opacity * (S[I] - D[I]) / 256);
  }
}

void TSysDevDrawer::BeginDraw(os::HWND ATarget, const TRect& R) {
  // Saved before the inherited call so that the test below can tell whether the area changed; an
  // unchanged area keeps its buffer and pixels.
  const TPoint OldOrigin = Origin, OldSize = Size;
  TDevDrawer::BeginDraw(ATarget, R);
  if (Bitmap && Origin == OldOrigin && Size == OldSize) return;
  Bitmap = nullptr;
  if (Size.X < 1 || Size.Y < 1) return;
  Ref<TSysBitmap> Buffer = CreateBitmap(Size.X, Size.Y);
  KvAssert(Buffer && (Buffer->PixelFormat == pfR8G8B8 || Buffer->PixelFormat == pfB8G8R8));
  Bitmap = std::move(Buffer);
}

void TSysDevDrawer::FillRect(const TRect& R, TFColorA Color) {
  if (!Bitmap || Color.A == 0) return;
  if (Color.A == 255) {
    Bitmap->FillRect(R, Color);
    return;
  }
  // The loop below writes straight into the rows, so it must stay inside the bitmap.
  const TRect D = Intersect(R, TRect{0, 0, Bitmap->Width, Bitmap->Height});
  if (IsRectEmpty(D)) return;
  // The colour's bytes in the buffer's order.
  int32_t C[3] = {Color.B, Color.G, Color.R};
  if (Bitmap->PixelFormat == pfB8G8R8) std::swap(C[0], C[2]);
  const int32_t A = Color.A;
  for (int32_t Y = D.Top; Y < D.Bottom; ++Y) {
    uint8_t* P = Bitmap->Rows[size_t(Y)] + size_t(D.Left) * 3;
    for (int32_t X = D.Left; X < D.Right; ++X, P += 3)
      for (int I = 0; I < 3; ++I) P[I] = uint8_t(P[I] + A * (C[I] - P[I]) / 256);
  }
}

void TSysDevDrawer::DrawImage(TImage* Image, const TRect& Clip, TImageDrawParams& Params) {
  if (!Bitmap || !Image) return;
  int32_t X = RoundCoord(Params.Offset.X), Y = RoundCoord(Params.Offset.Y);
  int32_t W = Image->Params.Size.X, H = Image->Params.Size.Y;
  const bool Scaled = Params.Kind != 0;
  if (Scaled) {
    W = RoundCoord(double(W) * Params.XAxis.X);
    H = RoundCoord(double(H) * Params.YAxis.Y);
  }
  if (W == 0 || H == 0) return;
  // A negative extent reaches left of the offset: X 100 with W -40 becomes X 60 with W 40.
  if (W < 0) {
    X += W;
    W = -W;
  }
  if (H < 0) {
    Y += H;
    H = -H;
  }
  TRect D = Intersect(TRect{X, Y, X + W, Y + H}, Clip);
  D = Intersect(D, UpdateRect);
  D = Intersect(D, TRect{0, 0, Bitmap->Width, Bitmap->Height});
  if (IsRectEmpty(D)) return;
  // With X at -10 and D.Left clipped to 0, reading starts at source column 10.
  const TPoint SrcPos{D.Left - X, D.Top - Y};

  const bool Alpha = Image->Params.PixelFormat && Image->Params.PixelFormat->HasAlpha;
  TPixelFormat* Format = Alpha ? AlphaSourceFormatOf(Bitmap->PixelFormat) : Bitmap->PixelFormat;
  TSysBitmap* Source = nullptr;
  if (Scaled) {
    auto* Tag = dynamic_cast<TSysImageTag*>(Params.Tag);
    if (!Tag) {
      // A tag of another type is released before its slot is reused; Detach then hands the new
      // tag's reference to Params.
      FreeImageDrawTag(Params);
      Tag = New<TSysImageTag>().Detach();
      Params.Tag = Tag;
    }
    if (Tag->Image != Image || !Tag->Bitmap || Tag->Bitmap->Size() != TPoint{W, H} ||
        Tag->Bitmap->PixelFormat != Format) {
      Tag->Image = Image;
      // Cleared first, so if no level bitmap comes back the next draw tries again instead of using
      // a stale copy.
      Tag->Bitmap = nullptr;
      auto* Level = dynamic_cast<TSysBitmap*>(Image->Store->GetLevelBitmap(0, Format, TSysBitmap::Class()));
      if (!Level) return;
      Ref<TSysBitmap> Copy = CreateSysBitmap(W, H, Format);
      BilinearScaleBitmap(Copy.Get(), Level);
      Tag->Bitmap = Copy;
    }
    Source = Tag->Bitmap.Get();
  } else {
    Source = dynamic_cast<TSysBitmap*>(Image->Store->GetLevelBitmap(0, Format, TSysBitmap::Class()));
  }
  if (!Source) return;
  // 256 means fully opaque, so 0.5 becomes 128; negative values become 0.
  const int32_t Opacity = std::max(RoundCoord(double(Params.Opacity) * 256), 0);
  if (Alpha)
    BlendAlphaImage(Bitmap.Get(), D, Source, SrcPos, Opacity);
  else if (Opacity >= 256)
    Bitmap->CopyRect(D, Source, SrcPos, 0);
  else
    BlendOpaqueImage(Bitmap.Get(), D, Source, SrcPos, Opacity);
}
