#include "graphics/bitmaps/SysBitmapUtils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/SysPixelFormat.h"

namespace {

// ---------------------------------------------------------------------------
// Filtered halving

// The bytes of source pixel (x, y) of an N-byte bitmap.
template <int N>
const uint8_t* Px(const TSysBitmap* B, int32_t X, int32_t Y) {
  return B->Rows[size_t(Y)] + size_t(X) * N;
}

// The 1 2 1 / 2 4 2 / 1 2 1 filter over columns Xs and rows Ys into Out:
// column sums (top + 2 middle + bottom), then left + 2 centre + right.
template <int N>
void Filter(const TSysBitmap* S, const int32_t Xs[3], const int32_t Ys[3], uint8_t* Out) {
  for (int c = 0; c < N; ++c) {
    uint32_t col[3];
    for (int i = 0; i < 3; ++i)
      col[i] = uint32_t(Px<N>(S, Xs[i], Ys[0])[c]) + 2u * Px<N>(S, Xs[i], Ys[1])[c] + Px<N>(S, Xs[i], Ys[2])[c];
    Out[c] = uint8_t((col[0] + 2u * col[1] + col[2]) >> 4);
  }
}

// The filter around (2X, 2Y) with coordinates outside the source moved to
// its nearest edge pixel.
template <int N>
void ClampedFilter(const TSysBitmap* S, TSysBitmap* D, int32_t X, int32_t Y) {
  const int32_t cx = 2 * X, cy = 2 * Y;
  int32_t xs[3], ys[3];
  for (int i = 0; i < 3; ++i) {
    xs[i] = std::clamp(cx - 1 + i, 0, S->Width - 1);
    ys[i] = std::clamp(cy - 1 + i, 0, S->Height - 1);
  }
  Filter<N>(S, xs, ys, D->Rows[size_t(Y)] + size_t(X) * N);
}

template <int N>
void Halve(TSysBitmap* Src, TSysBitmap* Dst) {
  KvAssert(Src->GetBytesPerPixel() == N && Dst->GetBytesPerPixel() == N);
  if (Src->Width < 1 || Src->Height < 1) return;
  const int32_t hw = std::min(Src->Width / 2, Dst->Width);
  const int32_t hh = std::min(Src->Height / 2, Dst->Height);
  const float step = 1.0f / float(hh + Dst->Height);
  float progress = 0.0f;

  // 1. Inner pixels: all nine source pixels exist.
  for (int32_t y = 1; y < hh; ++y) {
    if (!Dst->DoProgress(progress)) return;
    const int32_t ys[3] = {2 * y - 1, 2 * y, 2 * y + 1};
    uint8_t* out = Dst->Rows[size_t(y)];
    for (int32_t x = 1; x < hw; ++x) {
      const int32_t xs[3] = {2 * x - 1, 2 * x, 2 * x + 1};
      Filter<N>(Src, xs, ys, out + size_t(x) * N);
    }
    progress += step;
  }
  // 2. Row 0, then column 0, clamped.
  if (!Dst->DoProgress(progress)) return;
  for (int32_t x = 0; x < hw; ++x) ClampedFilter<N>(Src, Dst, x, 0);
  for (int32_t y = 1; y < hh; ++y) ClampedFilter<N>(Src, Dst, 0, y);
  progress += step;
  // 3. The columns and rows past the halved size (a destination rounded up).
  for (int32_t y = 0; y < Dst->Height; ++y) {
    if (!Dst->DoProgress(progress)) return;
    for (int32_t x = y < hh ? hw : 0; x < Dst->Width; ++x) ClampedFilter<N>(Src, Dst, x, y);
    progress += step;
  }
  // 4. The end.
  Dst->DoProgress(1.0f);
}

// ---------------------------------------------------------------------------
// Rotations

template <int N>
void Rotate180(TSysBitmap* B) {
  KvAssert(B->GetBytesPerPixel() == N);
  const int32_t w = B->Width;
  const float step = B->Height > 0 ? 2.0f / float(B->Height) : 0.0f;
  float progress = 0.0f;
  for (int32_t i = 0, j = B->Height - 1; i <= j; ++i, --j) {
    if (!B->DoProgress(progress)) return;
    uint8_t* a = B->Rows[size_t(i)];
    uint8_t* b = B->Rows[size_t(j)];
    // Pixel k of one row changes place with pixel w − 1 − k of the other; the
    // middle row of an odd height is reversed in place (its half only).
    const int32_t count = i == j ? w / 2 : w;
    for (int32_t k = 0; k < count; ++k) std::swap_ranges(a + size_t(k) * N, a + size_t(k + 1) * N, b + size_t(w - 1 - k) * N);
    progress += step;
  }
}

// Dst(x, y) := Src(Map(x, y)), a row of Dst per progress step.
template <int N, class F>
void RotateInto(TSysBitmap* Src, TSysBitmap* Dst, F Map) {
  KvAssert(Src->GetBytesPerPixel() == N && Dst->GetBytesPerPixel() == N);
  KvAssert(Src->Width == Dst->Height && Src->Height == Dst->Width);
  const float step = Dst->Height > 0 ? 1.0f / float(Dst->Height) : 0.0f;
  for (int32_t y = 0; y < Dst->Height; ++y) {
    if (!Dst->DoProgress(float(y) * step)) return;
    uint8_t* out = Dst->Rows[size_t(y)];
    for (int32_t x = 0; x < Dst->Width; ++x) {
      const auto [sx, sy] = Map(x, y);
      std::memcpy(out + size_t(x) * N, Px<N>(Src, sx, sy), N);
    }
  }
}

template <int N>
void RotateCW(TSysBitmap* Src, TSysBitmap* Dst) {
  const int32_t h = Src->Height;
  RotateInto<N>(Src, Dst, [h](int32_t x, int32_t y) { return std::pair{y, h - 1 - x}; });
}

template <int N>
void RotateCCW(TSysBitmap* Src, TSysBitmap* Dst) {
  const int32_t w = Src->Width;
  RotateInto<N>(Src, Dst, [w](int32_t x, int32_t y) { return std::pair{w - 1 - y, x}; });
}

// ---------------------------------------------------------------------------
// Per-pixel loops over 32-bit bitmaps

// Runs Fn on every pixel of rows Top..Bottom−1, columns Left..Right−1, with
// a progress report before each row; False when the call-back stopped it.
template <class F>
bool ForEachPixel32(TSysBitmap* B, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom, F Fn) {
  const float step = Bottom > Top ? 1.0f / float(Bottom - Top) : 0.0f;
  for (int32_t y = Top; y < Bottom; ++y) {
    if (!B->DoProgress(float(y - Top) * step)) return false;
    TFColorA* row = B->Rows32[size_t(y)];
    for (int32_t x = Left; x < Right; ++x) Fn(row[x]);
  }
  return true;
}

bool ForEachPixel32(TSysBitmap* B, auto Fn) { return ForEachPixel32(B, 0, 0, B->Width, B->Height, Fn); }

// B turned grey; with Disabled also its alpha quartered.
void MakeGray(TSysBitmap* B, bool Disabled) {
  if (!B || B->GetBytesPerPixel() != 4) return;
  ForEachPixel32(B, [Disabled](TFColorA& c) {
    const uint8_t v = uint8_t((uint32_t(c.B) + c.G + c.R) / 3);
    c.B = c.G = c.R = v;
    if (Disabled) c.A = uint8_t(c.A >> 2);
  });
}

uint8_t TowardWhite(uint8_t C, uint32_t K) { return uint8_t(C + (uint32_t(255 - C) * K) / 16581375u); }

// ---------------------------------------------------------------------------
// The compositing table

std::once_flag gBlendTableOnce;
std::unique_ptr<TAlphaBlendEntry[]> gBlendTable;

void BuildBlendTable() {
  gBlendTable = std::make_unique<TAlphaBlendEntry[]>(256 * 256);
  for (int32_t a = 0; a < 256; ++a) {
    for (int32_t s = 0; s < 256; ++s) {
      TAlphaBlendEntry& e = gBlendTable[size_t(a * 256 + s)];
      e.OutAlpha = 255 - ((255 - a) * (255 - s)) / 255;
      e.DestWeight = ((255 - s) * a) / 255;
      e.Recip = 0;
      if (e.OutAlpha != 0) {
        e.Recip = (1048576 + e.OutAlpha / 2) / e.OutAlpha;
        // 4112 would turn full-intensity colours into 254.
        if (e.Recip == 4112) e.Recip = 4113;
      }
    }
  }
}

}  // namespace

void HalveBitmap24(TSysBitmap* Src, TSysBitmap* Dst) { Halve<3>(Src, Dst); }
void HalveBitmap32(TSysBitmap* Src, TSysBitmap* Dst) { Halve<4>(Src, Dst); }

TRowHalver::TRowHalver(int32_t Width, int32_t Height, int32_t Levels, TSysBitmap* Dest, TPixelFormat* RowFormat)
    : Dest(Dest), Bytes(Dest->GetBytesPerPixel()), Height(Height) {
  if (RowFormat && RowFormat != Dest->PixelFormat) {
    Converter = GetPixelConverter(Dest->PixelFormat, RowFormat);
    KvAssert(dynamic_cast<TConvertOperator*>(Converter) != nullptr);
    Converted.resize(size_t(Width) * size_t(Bytes));
  }
  KvAssert((Bytes == 3 || Bytes == 4) && Width >= 1 && Height >= 1 && Levels >= 0);
  int32_t w = Width, h = Height;
  for (int32_t i = 0; i < Levels; ++i) {
    TStage& stage = Stages.emplace_back();
    stage.Width = w;
    stage.Height = h;
    stage.Above.resize(size_t(w) * size_t(Bytes));
    stage.Centre.resize(size_t(w) * size_t(Bytes));
    stage.Sums.resize(size_t(w) * size_t(Bytes));
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    stage.Out.resize(size_t(w) * size_t(Bytes));
  }
  KvAssert(Dest->Width == w && Dest->Height == h);
  Zero.assign(size_t(Width) * size_t(Bytes), 0);
}

int64_t TRowHalver::WorkBytes() const {
  int64_t bytes = int64_t(Zero.size() + Converted.size());
  for (const TStage& s : Stages)
    bytes += int64_t(s.Above.size() + s.Centre.size() + s.Out.size() + 2 * s.Sums.size());
  return bytes;
}

void TRowHalver::Push(const uint8_t* Row) {
  if (Pushed >= Height) return;
  if (Converter) {
    static_cast<TConvertOperator*>(Converter)->ConvertRun(Converted.data(), Row, int32_t(Zero.size()) / Bytes);
    Row = Converted.data();
  }
  PushAt(0, Row);
  ++Pushed;
}

void TRowHalver::Finish() {
  // Zero in every format the rows come in.
  Converter = nullptr;
  while (Pushed < Height) Push(Zero.data());
}

void TRowHalver::PushAt(size_t Stage, const uint8_t* Row) {
  const size_t rowBytes = size_t(Dest->Width) * size_t(Bytes);
  if (Stage == Stages.size()) {
    // The last halving's rows, or the rows themselves without any.
    if (Written < Dest->Height) std::memcpy(Dest->Rows[size_t(Written++)], Row, rowBytes);
    return;
  }
  TStage& s = Stages[Stage];
  const int32_t r = s.Received++;
  const size_t bytes = size_t(s.Width) * size_t(Bytes);
  if (r % 2 == 0) {
    // Row 2y: kept; the last row of an odd height is also its own row below.
    std::memcpy(s.Centre.data(), Row, bytes);
    if (r == s.Height - 1) Emit(Stage, r == 0 ? s.Centre.data() : s.Above.data(), s.Centre.data(), s.Centre.data());
  } else {
    // Row 2y + 1: row y is made; this row is the next one's row above.
    Emit(Stage, r == 1 ? s.Centre.data() : s.Above.data(), s.Centre.data(), Row);
    std::memcpy(s.Above.data(), Row, bytes);
  }
}

namespace {

// The 1 2 1 filter along a row of column sums (top + 2 middle + bottom, of
// N-byte pixels, W of them) into its halved row, edges clamped: the
// arithmetic of Filter, taken apart so that the inner pixels run without
// clamps.
template <int N>
void HalveSummedRow(const uint16_t* __restrict Col, uint8_t* __restrict Dst, int32_t W) {
  auto pixel = [&](int32_t X, int32_t Left, int32_t Right) {
    for (int c = 0; c < N; ++c)
      Dst[X * N + c] = uint8_t((uint32_t(Col[Left * N + c]) + 2u * Col[2 * X * N + c] + Col[Right * N + c]) >> 4);
  };
  const int32_t out = (W + 1) / 2, inner = (W - 2) / 2;  // inner: the last X whose 2X + 1 is a column
  pixel(0, 0, std::min(1, W - 1));
  for (int32_t x = 1; x <= inner; ++x) pixel(x, 2 * x - 1, 2 * x + 1);
  for (int32_t x = std::max(inner + 1, 1); x < out; ++x) pixel(x, 2 * x - 1, std::min(2 * x + 1, W - 1));
}

}  // namespace

void TRowHalver::Emit(size_t Stage, const uint8_t* Top, const uint8_t* Middle, const uint8_t* Bottom) {
  TStage& s = Stages[Stage];
  const size_t bytes = size_t(s.Width) * size_t(Bytes);
  uint16_t* col = s.Sums.data();
  for (size_t i = 0; i < bytes; ++i) col[i] = uint16_t(Top[i] + 2u * Middle[i] + Bottom[i]);
  (Bytes == 3 ? HalveSummedRow<3> : HalveSummedRow<4>)(col, s.Out.data(), s.Width);
  PushAt(Stage + 1, s.Out.data());
}

void RotateBitmap180_24(TSysBitmap* B) { Rotate180<3>(B); }
void RotateBitmap180_32(TSysBitmap* B) { Rotate180<4>(B); }
void RotateBitmapCW24(TSysBitmap* Src, TSysBitmap* Dst) { RotateCW<3>(Src, Dst); }
void RotateBitmapCW32(TSysBitmap* Src, TSysBitmap* Dst) { RotateCW<4>(Src, Dst); }
void RotateBitmapCCW24(TSysBitmap* Src, TSysBitmap* Dst) { RotateCCW<3>(Src, Dst); }
void RotateBitmapCCW32(TSysBitmap* Src, TSysBitmap* Dst) { RotateCCW<4>(Src, Dst); }

void SetAlphaInRect(TSysBitmap* B, const TRect& R, uint8_t Alpha) {
  KvAssert(B->GetBytesPerPixel() == 4);
  ForEachPixel32(B, std::max(R.Left, 0), std::max(R.Top, 0), std::min(R.Right, B->Width),
                 std::min(R.Bottom, B->Height), [Alpha](TFColorA& c) { c.A = Alpha; });
}

bool IsOpaqueBitmap(TSysBitmap* B) {
  if (!B) return false;
  if (!B->PixelFormat->HasAlpha) return true;
  // Alpha formats other than the 4-byte ones with alpha on top are read
  // through the converter to "A8R8G8B8".
  const bool alphaOnTop = B->GetBytesPerPixel() == 4 && B->PixelFormat->Name.View().starts_with("A8");
  auto* converter = alphaOnTop ? nullptr : dynamic_cast<TConvertOperator*>(GetPixelConverter(pfA8R8G8B8, B->PixelFormat));
  if (!alphaOnTop && !converter) return false;
  std::vector<TFColorA> line(converter ? size_t(B->Width) : 0);
  for (int32_t y = 0; y < B->Height; ++y) {
    const TFColorA* row = alphaOnTop ? B->Rows32[size_t(y)] : line.data();
    if (!alphaOnTop) converter->ConvertRun(line.data(), B->Rows[size_t(y)], B->Width);
    for (int32_t x = 0; x < B->Width; ++x)
      if (row[x].A != 255) return false;
  }
  return true;
}

void LuminanceToAlpha(TSysBitmap* B) {
  KvAssert(B->PixelFormat == pfA8R8G8B8);
  ForEachPixel32(B, [](TFColorA& c) {
    // 1. Alpha is the brightest channel.
    c.A = std::max({c.B, c.G, c.R});
    // 2. Grey pixels turn white.
    const uint32_t d1 = uint32_t(std::abs(int32_t(c.B) - c.G)), d2 = uint32_t(std::abs(int32_t(c.G) - c.R));
    if (d1 + d2 == 0) {
      c.B = c.G = c.R = 255;
      return;
    }
    // 3. The nearer to grey, the nearer to white.
    const uint32_t d3 = uint32_t(std::abs(int32_t(c.R) - c.B));
    const uint32_t k = (255 - d3) * (255 - d1) * (255 - d2);
    c.B = TowardWhite(c.B, k);
    c.G = TowardWhite(c.G, k);
    c.R = TowardWhite(c.R, k);
  });
}

void MakeGrayBitmap(TSysBitmap* B) { MakeGray(B, false); }
void MakeGrayDisabledBitmap(TSysBitmap* B) { MakeGray(B, true); }

void TileBitmapRect(TSysBitmap* Dest, TSysBitmap* Src, const TRect& DestRect, const TRect& SrcRect,
                    const TPoint& Offset) {
  KvAssert(Dest->GetBytesPerPixel() == 4 && Src->GetBytesPerPixel() == 4);
  const int64_t tw = int64_t(SrcRect.Right) - SrcRect.Left, th = int64_t(SrcRect.Bottom) - SrcRect.Top;
  // An empty source rectangle has no pattern to repeat.
  if (tw <= 0 || th <= 0) return;
  // The area, also clipped to Dest (which changes no pixel drawn, and bounds
  // the number of tiles by Dest's size). The pattern keeps its anchor at
  // DestRect's corner plus the offset.
  const int64_t left = std::max<int64_t>(DestRect.Left, 0), top = std::max<int64_t>(DestRect.Top, 0);
  const int64_t right = std::min<int64_t>(DestRect.Right, Dest->Width);
  const int64_t bottom = std::min<int64_t>(DestRect.Bottom, Dest->Height);
  if (right <= left || bottom <= top) return;
  auto phase = [](int64_t v, int64_t n) { return ((v % n) + n) % n; };
  const int64_t phaseX = phase(int64_t(DestRect.Left) + Offset.X - left, tw);
  const int64_t phaseY = phase(int64_t(DestRect.Top) + Offset.Y - top, th);
  for (int64_t ty = top + phaseY - th; ty < bottom; ty += th) {
    for (int64_t tx = left + phaseX - tw; tx < right; tx += tw) {
      // The tile clipped to the area, copied from the matching part of
      // SrcRect.
      const int64_t cl = std::max(tx, left), ct = std::max(ty, top);
      const int64_t cr = std::min(tx + tw, right), cb = std::min(ty + th, bottom);
      if (cr <= cl || cb <= ct) continue;
      Dest->CopyRect(TRect{int32_t(cl), int32_t(ct), int32_t(cr), int32_t(cb)}, Src,
                     TPoint{int32_t(SrcRect.Left + (cl - tx)), int32_t(SrcRect.Top + (ct - ty))}, 0);
    }
  }
}

void DrawBitmapClipped(TSysBitmap* Dest, TSysBitmap* Src, const TRect& DestRect, const TRect& SrcRect,
                       const TRect& ClipRect) {
  const TRect area{std::max(DestRect.Left, ClipRect.Left), std::max(DestRect.Top, ClipRect.Top),
                   std::min(DestRect.Right, ClipRect.Right), std::min(DestRect.Bottom, ClipRect.Bottom)};
  if (IsRectEmpty(area)) return;
  TileBitmapRect(Dest, Src, area, SrcRect,
                 TPoint{int32_t(int64_t(DestRect.Left) - area.Left), int32_t(int64_t(DestRect.Top) - area.Top)});
}

const TAlphaBlendEntry& AlphaBlendEntry(uint8_t DestAlpha, uint8_t SrcAlpha) {
  std::call_once(gBlendTableOnce, BuildBlendTable);
  return gBlendTable[size_t(DestAlpha) * 256 + SrcAlpha];
}

bool AlphaBlendBitmap(TSysBitmap* Dest, int32_t DestX, int32_t DestY, int32_t W, int32_t H, TSysBitmap* Src,
                      int32_t SrcX, int32_t SrcY) {
  if (!ClipCopyRects(DestX, DestY, W, H, SrcX, SrcY, Dest->Size(), Src->Size())) return false;
  KvAssert(Dest->Rows32 && Src->Rows32);
  std::call_once(gBlendTableOnce, BuildBlendTable);
  for (int32_t y = 0; y < H; ++y) {
    TFColorA* d = Dest->Rows32[size_t(DestY + y)] + DestX;
    const TFColorA* s = Src->Rows32[size_t(SrcY + y)] + SrcX;
    for (int32_t x = 0; x < W; ++x) {
      const TFColorA c = s[x];
      TFColorA& p = d[x];
      // 1. Transparent source: the destination stays.
      if (c.A == 0) continue;
      // 2. Opaque source or empty destination: the source pixel.
      if (c.A == 255 || p.A == 0) {
        p = c;
        continue;
      }
      // 3. Both partly transparent: weighted through the table.
      const TAlphaBlendEntry& e = gBlendTable[size_t(p.A) * 256 + c.A];
      if (e.OutAlpha == 0) continue;
      auto mix = [&](uint8_t dc, uint8_t sc) {
        return uint8_t(((uint32_t(dc) * uint32_t(e.DestWeight) + uint32_t(sc) * c.A) * uint32_t(e.Recip)) >> 20);
      };
      p.B = mix(p.B, c.B);
      p.G = mix(p.G, c.G);
      p.R = mix(p.R, c.R);
      p.A = uint8_t(e.OutAlpha);
    }
  }
  return true;
}
