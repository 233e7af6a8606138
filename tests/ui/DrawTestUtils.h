// Pictures made in code for the drawing tests, and a surface that records
// what is drawn on it.
#pragma once

#include <functional>
#include <vector>

#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/kvImage.h"
#include "ui/forms/kvDrawSurface.h"

namespace drawtest {

// A store whose level 0 is made by a function given at creation (a pattern
// in the store's format when none is given).
class TCodeStore : public TSysBitmapStore {
  KV_CLASS(TCodeStore)
  std::function<void(TSysBitmap*)> Pixels;
  int32_t Loads = 0;

  static Ref<TCodeStore> Create(TPoint Size, TPixelFormat* Format) {
    Ref<TCodeStore> S = New<TCodeStore>();
    S->Setup(u"code.bmp", Size, Format, {});
    return S;
  }

  void LoadMipLevel(int32_t Level, TLevelRec& Entry) override {
    ++Loads;
    if (Level != 0) return;
    Ref<TSysBitmap> B = CreateSysBitmap(Params.Size.X, Params.Size.Y, Params.PixelFormat);
    const int32_t N = Params.PixelFormat->BytesPerPixel;
    for (int32_t Y = 0; Y < Params.Size.Y; ++Y)
      for (int32_t I = 0; I < Params.Size.X * N; ++I) B->Rows[size_t(Y)][I] = uint8_t(I * 29 + Y * 71 + 3);
    if (Pixels) Pixels(B.Get());
    Entry = TLevelRec{B.Detach(), true, 0};
  }
};

inline Ref<TImage> MakeImage(TPoint Size, TPixelFormat* Format = pfR8G8B8,
                             std::function<void(TSysBitmap*)> Pixels = {}) {
  Ref<TCodeStore> S = TCodeStore::Create(Size, Format);
  S->Pixels = std::move(Pixels);
  return TImage::Create(S.Get());
}

struct TFill {
  TRect R;
  TFColorA C;
};
struct TDraw {
  TImage* Image;
  TRect Clip;
  TPoint At;
};

// Records FillRect and DrawImage; the other drawing does nothing.
class TRecordingSurface : public TDrawSurface {
  KV_CLASS(TRecordingSurface)
  std::vector<TFill> Fills;
  std::vector<TDraw> Draws;
  void FillRect(const TRect& R, TFColorA Color) override { Fills.push_back({R, Color}); }
  void DrawTextElement(TTextElement*, TPoint, const TRect&) override {}
  void DrawImage(TImage* Image, const TRect& Clip, int32_t X, int32_t Y) override {
    Draws.push_back({Image, Clip, {X, Y}});
  }
  void DrawImageEx(TImage*, const TRect&, TImageDrawParams&) override {}
};

}  // namespace drawtest
