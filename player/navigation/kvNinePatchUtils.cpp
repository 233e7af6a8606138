/*
 * Draws a picture into a rectangle of another size by cutting both into a grid of three by three
 * cells with the same four insets. Initialising copies the source area into a 32-bit bitmap held
 * by the patch and notes whether its centre is a single colour. Drawing then pairs each cell of
 * the destination with its cell of that copy and picks a flat fill, a one-to-one blend or a
 * bilinear stretch. The flag, the bounds and the margins describe the copied pixels, so they have
 * to change together with them. A patch without a bitmap draws nothing.
 */
#include "player/navigation/kvNinePatchUtils.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/pictures/kvImage.h"

namespace {

TRect Intersect(const TRect& A, const TRect& B) {
  return TRect{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
               std::min(A.Bottom, B.Bottom)};
}

int32_t Saturate(int64_t V) { return int32_t(std::clamp<int64_t>(V, INT32_MIN, INT32_MAX)); }

// One byte of a blend: c0 + (c1 − c0) × W div 65536 on a signed 64-bit
// product, the division truncated toward zero.
uint8_t LerpByte(uint8_t C0, uint8_t C1, int32_t W) {
  // With W in 0..65536 the result stays between both bytes. Truncation leans toward C0: from 10 to
  // 11 at W = 32768 gives 10, from 11 to 10 gives 11.
  return uint8_t(int64_t(C0) + (int64_t(C1) - int64_t(C0)) * W / 65536);
}

TFColorA LerpColor(TFColorA A, TFColorA B, int32_t W) {
  return TFColorA{LerpByte(A.B, B.B, W), LerpByte(A.G, B.G, W), LerpByte(A.R, B.R, W), LerpByte(A.A, B.A, W)};
}

// The source position and weight of one destination step of an axis.
struct TStretchTap {
  int32_t P0 = 0;
  int32_t P1 = 0;
  int32_t W = 0;
};

// Maps the ends of the destination onto the ends of the source. Stretching 3 pixels to 5 has Step
// 0.25, so offset 1 gives F = 0.5, halfway between the first and second pixel, and offset 4 gives
// F = 2, exactly the last one. Max is the last index that may be read, so there P1 falls back to
// P0.
TStretchTap StretchTap(int64_t Offset, double Step, int64_t SourceLength, int32_t SourceLow, int32_t Max) {
  const double F = double(Offset) * Step * double(SourceLength - 1);
  const double Whole = std::trunc(F);
  TStretchTap T;
  // The clamp is done in double because converting an out-of-range double to int32_t is undefined.
  T.P0 = int32_t(std::clamp<double>(Whole + double(SourceLow), 0.0, double(Max)));
  T.P1 = std::min(T.P0 + 1, Max);
  T.W = RoundToInt((F - Whole) * 65536.0 - 0.5);
  return T;
}

}  // namespace

void NinePatchInit(TNinePatch& NP, TBitmap* Source, int32_t LeftInset, int32_t TopInset, int32_t RightInset,
                   int32_t BottomInset) {
  const TRect R = Source ? TRect{0, 0, Source->Width, Source->Height} : TRect{};
  NinePatchInitRect(NP, Source, R, LeftInset, TopInset, RightInset, BottomInset);
}

// The old bitmap and its charge are given up first, so a rejected source leaves an empty patch
// rather than the previous picture.
void NinePatchInitRect(TNinePatch& NP, TBitmap* Source, const TRect& SourceRect, int32_t LeftInset,
                       int32_t TopInset, int32_t RightInset, int32_t BottomInset) {
  NP.Bitmap = nullptr;
  NP.Flags = 0;
  NP.Charge.Release();
  const int32_t W = RectWidth32(SourceRect);
  const int32_t H = RectHeight32(SourceRect);
  // A rectangle beyond the pictures' size limit (skin values) is not copied.
  if (!Source || W <= 0 || H <= 0 || !PictureSizeAllowed(W, H) ||
      !NP.Charge.Take(PictureBytes(TPoint{W, H}, pfA8R8G8B8))) {
    NP.Bounds = TRect{};
    NP.Margins = TRect{};
    return;
  }
  NP.Bitmap = TDirectBitmap::Create(W, H, pfA8R8G8B8);
  NP.Bounds = TRect{0, 0, W, H};
  NP.Bitmap->CopyRect(NP.Bounds, Source, TPoint{SourceRect.Left, SourceRect.Top});
  NP.Margins = TRect{LeftInset, TopInset, RightInset, BottomInset};
  TRect Centre;
  // Needs the copied pixels, Bounds and Margins in place. Insets that leave no centre give an
  // empty rectangle, and the flag stays off.
  NinePatchRect(Centre, 1, 1, NP.Bounds, NP.Margins);
  if (!IsRectEmpty(Centre) && IsSolidColorRect(NP.Bitmap.Get(), Centre)) NP.Flags |= NinePatchSolidCentre;
}

// A null source takes the rejecting path of NinePatchInitRect, which releases the bitmap and the
// charge.
void NinePatchClear(TNinePatch& NP) { NinePatchInit(NP, nullptr, 0, 0, 0, 0); }

int32_t NinePatchEdge(int32_t Index, int32_t Low, int32_t High, int32_t LowInset, int32_t HighInset) {
  if (Index <= 0) return Low;
  if (Index >= 3) return High;
  const int64_t Inner0 = int64_t(Low) + LowInset;
  const int64_t Inner1 = int64_t(High) - HighInset;
  int64_t Mid = (Inner0 + Inner1) / 2;
  // Keeps the meeting point inside the rectangle when one inset is larger than the whole length: 0
  // to 10 with insets 30 and 0 gives 20, cut to 10.
  Mid = std::max<int64_t>(int64_t(Low), std::min<int64_t>(Mid, High));
  if (Index == 1) return Saturate(std::min(Mid, Inner0));
  return Saturate(std::max(Mid, Inner1));
}

// Neighbouring cells compute their common edge from the same index, so they neither overlap nor
// leave a gap.
void NinePatchRect(TRect& R, int32_t Column, int32_t Row, const TRect& Rect, const TRect& Margins) {
  R.Left = NinePatchEdge(Column, Rect.Left, Rect.Right, Margins.Left, Margins.Right);
  R.Right = NinePatchEdge(Column + 1, Rect.Left, Rect.Right, Margins.Left, Margins.Right);
  R.Top = NinePatchEdge(Row, Rect.Top, Rect.Bottom, Margins.Top, Margins.Bottom);
  R.Bottom = NinePatchEdge(Row + 1, Rect.Top, Rect.Bottom, Margins.Top, Margins.Bottom);
}

bool IsSolidColorRect(TDirectBitmap* Bmp, const TRect& Rect) {
  // Negative insets can put the patch outside the picture: not one colour.
  if (IsRectEmpty(Rect) || Rect.Left < 0 || Rect.Top < 0 || Rect.Right > Bmp->Width || Rect.Bottom > Bmp->Height)
    return false;
  const TFColorA First = Bmp->Pixels32[size_t(Rect.Top)][size_t(Rect.Left)];
  for (int32_t Y = Rect.Top; Y < Rect.Bottom; ++Y) {
    const TFColorARow& Row = Bmp->Pixels32[size_t(Y)];
    for (int32_t X = Rect.Left; X < Rect.Right; ++X) {
      const TFColorA P = Row[size_t(X)];
      if (P.B != First.B || P.G != First.G || P.R != First.R || P.A != First.A) return false;
    }
  }
  return true;
}

// An opaque colour can overwrite the pixels, a fully transparent one changes nothing, and only the
// values between need blending pixel by pixel.
void FillPatchColor(TDirectBitmap* Bmp, const TRect& Rect, TFColorA Color) {
  if (Color.A == 0) return;
  const TRect R = Intersect(Rect, TRect{0, 0, Bmp->Width, Bmp->Height});
  if (IsRectEmpty(R)) return;
  if (Color.A == 255) {
    Bmp->FillRect(R, Color);
    return;
  }
  for (int32_t Y = R.Top; Y < R.Bottom; ++Y) {
    TFColorARow& Row = Bmp->Pixels32[size_t(Y)];
    for (int32_t X = R.Left; X < R.Right; ++X) BlendFColorA(Row[size_t(X)], Color);
  }
}

// Clipping only narrows the loops; source positions are still counted from the corner of D. With
// D.Left = 10, S.Left = 5 and a clip starting at 14, the first pixel read is 9.
void CopyPatch(TDirectBitmap* Dest, TDirectBitmap* Src, const TRect& D, const TRect& S, const TRect& ClipRect) {
  const int64_t W = int64_t(D.Right) - D.Left;
  const int64_t H = int64_t(D.Bottom) - D.Top;
  const int64_t Y0 = std::max({int64_t(D.Top), int64_t(ClipRect.Top), int64_t(0)});
  const int64_t Y1 = std::min({int64_t(ClipRect.Bottom), D.Top + H, int64_t(Dest->Height)});
  const int64_t X0 = std::max({int64_t(ClipRect.Left), int64_t(D.Left), int64_t(0)});
  const int64_t X1 = std::min({D.Left + W, int64_t(ClipRect.Right), int64_t(Dest->Width)});
  for (int64_t Y = Y0; Y < Y1; ++Y) {
    const int64_t SY = S.Top + Y - D.Top;
    if (SY < 0 || SY >= Src->Height) continue;
    TFColorARow& DRow = Dest->Pixels32[size_t(Y)];
    const TFColorARow& SRow = Src->Pixels32[size_t(SY)];
    for (int64_t X = X0; X < X1; ++X) {
      const int64_t SX = S.Left + X - D.Left;
      if (SX < 0 || SX >= Src->Width) continue;
      BlendFColorA(DRow[size_t(X)], SRow[size_t(SX)]);
    }
  }
}

TFColorA LerpPixel(const TFColorA* Row, int32_t X0, int32_t X1, int32_t W) {
  return LerpColor(Row[X0], Row[X1], W);
}

// C must lie within D, since the offsets are measured from D. XMax and YMax stop at the edge of S,
// so interpolation doesn't mix in pixels of the next cell to the right or below.
void StretchPatch(TDirectBitmap* Dest, TDirectBitmap* Src, const TRect& D, const TRect& S, const TRect& C) {
  const int32_t XMax = std::min(Src->Width, S.Right) - 1;
  const int32_t YMax = std::min(Src->Height, S.Bottom) - 1;
  if (XMax < 0 || YMax < 0) return;
  const int32_t CX0 = std::max(C.Left, 0);
  const int32_t CX1 = std::min(C.Right, Dest->Width);
  const int32_t CY0 = std::max(C.Top, 0);
  const int32_t CY1 = std::min(C.Bottom, Dest->Height);
  if (CX0 >= CX1 || CY0 >= CY1) return;

  const int64_t DW = int64_t(D.Right) - D.Left;
  const int64_t DH = int64_t(D.Bottom) - D.Top;
  const int64_t SW = int64_t(S.Right) - S.Left;
  const int64_t SH = int64_t(S.Bottom) - S.Top;
  // A destination one pixel wide would divide by zero; step 0 makes it take the first source
  // column.
  const double StepX = DW - 1 >= 1 ? 1.0 / double(DW - 1) : 0.0;
  const double StepY = DH - 1 >= 1 ? 1.0 / double(DH - 1) : 0.0;

  // Columns once per patch.
  std::vector<TStretchTap> Columns(size_t(CX1 - CX0));
  for (int32_t X = CX0; X < CX1; ++X)
    Columns[size_t(X - CX0)] = StretchTap(int64_t(X) - D.Left, StepX, SW, S.Left, XMax);

  for (int32_t Y = CY0; Y < CY1; ++Y) {
    const TStretchTap Row = StretchTap(int64_t(Y) - D.Top, StepY, SH, S.Top, YMax);
    const TFColorA* Row0 = Src->Pixels32[size_t(Row.P0)].data();
    const TFColorA* Row1 = Src->Pixels32[size_t(Row.P1)].data();
    TFColorARow& DRow = Dest->Pixels32[size_t(Y)];
    for (int32_t X = CX0; X < CX1; ++X) {
      const TStretchTap& T = Columns[size_t(X - CX0)];
      const TFColorA A = LerpPixel(Row0, T.P0, T.P1, T.W);
      const TFColorA B = LerpPixel(Row1, T.P0, T.P1, T.W);
      // The two rows are already interpolated horizontally; this mixes them vertically, alpha
      // included, before blending onto the destination.
      BlendFColorA(DRow[size_t(X)], LerpColor(A, B, Row.W));
    }
  }
}

void DrawNinePatch(TDirectBitmap* Dest, const TRect& DestRect, const TNinePatch& NP) {
  DrawNinePatchClipped(Dest, DestRect, TRect{0, 0, Dest->Width, Dest->Height}, NP);
}

// A 30 by 30 picture with insets of 10 drawn at 100 by 30 copies its left and right columns
// unchanged and stretches the middle one from 10 to 80 pixels.
void DrawNinePatchClipped(TDirectBitmap* Dest, const TRect& DestRect, const TRect& ClipRect, const TNinePatch& NP) {
  KvAssert(Dest->PixelFormat == pfA8R8G8B8);
  if (!NP.Bitmap) return;
  TDirectBitmap* Src = NP.Bitmap.Get();
  KvAssert(Src->PixelFormat == pfA8R8G8B8);
  if (IsRectEmpty(Intersect(DestRect, ClipRect))) return;
  for (int32_t Row = 0; Row <= 2; ++Row) {
    for (int32_t Column = 0; Column <= 2; ++Column) {
      TRect D, S;
      NinePatchRect(D, Column, Row, DestRect, NP.Margins);
      NinePatchRect(S, Column, Row, NP.Bounds, NP.Margins);
      // A source cell without pixels leaves its destination area untouched, even if that area is
      // not empty.
      if (IsRectEmpty(D) || IsRectEmpty(S)) continue;
      const int64_t DW = int64_t(D.Right) - D.Left, DH = int64_t(D.Bottom) - D.Top;
      const int64_t SW = int64_t(S.Right) - S.Left, SH = int64_t(S.Bottom) - S.Top;
      // Tested before the sizes, as one colour needs no sampling at any size. The flag is set only
      // for a centre inside the bitmap, so its first pixel can be read.
      if (Row == 1 && Column == 1 && (NP.Flags & NinePatchSolidCentre) != 0) {
        const TRect C = Intersect(D, ClipRect);
        if (!IsRectEmpty(C)) FillPatchColor(Dest, C, Src->Pixels32[size_t(S.Top)][size_t(S.Left)]);
      } else if (DW == SW && DH == SH) {
        int32_t DX = D.Left, DY = D.Top, W = int32_t(DW), H = int32_t(DH), SX = S.Left, SY = S.Top;
        if (ClipCopyRects(DX, DY, W, H, SX, SY, Dest->Size(), Src->Size()))
          CopyPatch(Dest, Src, TRect{DX, DY, DX + W, DY + H}, TRect{SX, SY, SX + W, SY + H}, ClipRect);
      } else {
        const TRect C = Intersect(D, ClipRect);
        // D goes along unclipped because it sets the scale; C only limits which pixels are
        // written, so a partial redraw matches a full one.
        if (!IsRectEmpty(C)) StretchPatch(Dest, Src, D, S, C);
      }
    }
  }
}
