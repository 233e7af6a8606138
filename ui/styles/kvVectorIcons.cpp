/*
 * Turns an icon object of the styles text into layers of parsed paths and paints them into a new
 * picture. Load fills the layer list and must succeed before Render, which divides by the loaded
 * size. Render sets a scale and offset for each layer, and the rasterizer calls back into MapPoint
 * to apply them to the path points. The number readers leave their target untouched on bad input,
 * which is how defaults survive.
 */
#include "ui/styles/kvVectorIcons.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvUTF8.h"
#include "graphics/pictures/kvImage.h"
#include "ui/kvRasterizerUtils.h"
#include "ui/kvSvgUtils.h"

namespace {

// A decimal of a part of a text; false for an empty or unreadable part.
bool ReadDecimal(const String& Text, size_t From, size_t To, float& Value) {
  while (From < To && Text[From] <= 32) ++From;
  while (To > From && Text[To - 1] <= 32) --To;
  if (From == To) return false;
  std::string Ascii;
  for (size_t I = From; I < To; ++I) {
    // Checked before the cast to char, which would otherwise cut a wide character down to some
    // unrelated byte.
    if (Text[I] > 127) return false;
    // from_chars does not accept a leading plus sign, so it is dropped here.
    if (!(I == From && Text[I] == u'+')) Ascii.push_back(char(Text[I]));
  }
  double V = 0;
  const auto R = std::from_chars(Ascii.data(), Ascii.data() + Ascii.size(), V);
  // The whole part must be consumed: "12px" is refused rather than read as 12.
  if (R.ec != std::errc() || R.ptr != Ascii.data() + Ascii.size() || !std::isfinite(V)) return false;
  Value = static_cast<float>(V);
  return true;
}

String KeyText(TIniObject* Obj, const char16_t* Key) { return GetString(FindItem(Obj, Key)); }

}  // namespace

// The halves fail independently: "3" sets X and keeps the default Y, and ",4" does the reverse. In
// "1,2,3" the second part is "2,3", which is unreadable, so Y keeps its default.
TFloatPoint ReadFloatPair(const String& Text, TFloatPoint Default) {
  TFloatPoint P = Default;
  const size_t Comma = std::min(Text.find(u','), Text.size());
  ReadDecimal(Text, 0, Comma, P.X);
  if (Comma < Text.size()) ReadDecimal(Text, Comma + 1, Text.size(), P.Y);
  return P;
}

Ref<TVectorIcon> TVectorIcon::Create() {
  Ref<TVectorIcon> Icon = New<TVectorIcon>();
  Icon->Raster = TRasterHelper::Create();
  return Icon;
}

void TVectorIcon::Dispose() {
  Layers.clear();
  Raster = nullptr;
  TRefObject::Dispose();
}

bool TVectorIcon::Load(TIniObject* IconObject) {
  KvAssert(int32_t(Layers.size()) >= LayerCount);
  // Emptied before the early returns below, so a failed load leaves no layers of the previous
  // icon.
  for (int32_t I = 0; I < LayerCount; ++I) Layers[size_t(I)]->Path.Count = 0;
  LayerCount = 0;
  if (!IconObject) return false;
  Size = ReadFloatPair(KeyText(IconObject, u"size"), TFloatPoint{1, 1});
  ColorText = KeyText(IconObject, u"color");
  if (!(Size.X > 0 && Size.Y > 0)) return false;
  for (TIniObject* Child = IconObject->FirstObject(); Child; Child = IconObject->NextObject(Child)) {
    if (Child->Value.View() != "vl") continue;
    const String PathText = KeyText(Child, u"path");
    if (PathText.empty()) continue;
    if (LayerCount == int32_t(Layers.size())) {
      Ref<TIconLayer> L = New<TIconLayer>();
      L->Index = LayerCount;
      Layers.push_back(L);
    }
    TIconLayer* L = Layers[size_t(LayerCount)].Get();
    L->Path.Count = 0;
    ++LayerCount;
    if (ParseSvgPath(PathText, L->Path, true) != 0) {
      // Gives the slot back; the next usable child takes the same layer object and clears its path
      // first.
      --LayerCount;
      continue;
    }
    L->Pen = float(GetFloat(FindItem(Child, u"pen"), 1.0));
    L->ColorText = KeyText(Child, u"color");
    L->Pos = ReadFloatPair(KeyText(Child, u"pos"), TFloatPoint{0, 0});
    L->Scale = ReadFloatPair(KeyText(Child, u"scale"), TFloatPoint{1, 1});
  }
  return LayerCount > 0;
}

TFColorA TVectorIcon::ResolveColor(const String& Name, TFColorA& Default) {
  if (Resolver) return Resolver(Name, Default);
  std::string Utf8;
  WideToUtf8(Utf8, Name);
  return ParseColorA(TByteString(Utf8), Default);
}

// For odd quarter turns the axes swap: the output X comes from the design Y with the Y factor and
// offset, and the output Y from the design X.
TFloatPoint TVectorIcon::MapPoint(TRasterHelper*, TFloatPoint P) {
  if (FTurns == 1 || FTurns == 3) return TFloatPoint{P.Y * Factor.Y + Offset.Y, P.X * Factor.X + Offset.X};
  return TFloatPoint{P.X * Factor.X + Offset.X, P.Y * Factor.Y + Offset.Y};
}

// A 24 × 12 icon in 48 × 48 has S = min(2, 4) = 2, so IW = 48 and IH = 24. At Angle 90 FTurns is
// 1, the bitmap is 24 × 48, FY = -2 and OY = 24. MapPoint then sends (x, y) to (24 - 2y, 2x),
// which puts the design's top left corner at the top right.
Ref<TImage> TVectorIcon::Render(int32_t W, int32_t H, TFColorA& Default, int32_t Angle) {
  KvAssert(int32_t(Layers.size()) >= LayerCount);
  const float S = std::min(float(W) / Size.X, float(H) / Size.Y);
  const int32_t IW = RoundToInt(double(Size.X * S)), IH = RoundToInt(double(Size.Y * S));
  FTurns = ((Angle + 360) / 90) % 4;
  // The remainder is negative for angles of -450 and below: -450 gives -1, which becomes 3, the
  // same as -90.
  if (FTurns < 0) FTurns += 4;
  TFColorA Clear = ResolveColor(ColorText, Default);
  Clear.A = 0;
  const bool Across = FTurns == 1 || FTurns == 3;
  Raster->BeginPaintNew(Across ? IH : IW, Across ? IW : IH, Clear);
  float FX = S, FY = S, OX = 0, OY = 0;
  if (FTurns == 2 || FTurns == 3) {
    FX = -S;
    OX = float(IW);
  }
  if (FTurns == 1 || FTurns == 2) {
    FY = -S;
    OY = float(IH);
  }
  Raster->Transform = TRasterTransform::Of<&TVectorIcon::MapPoint>(this);
  Ref<TDirectBitmap> Bitmap;
  try {
    for (int32_t I = 0; I < LayerCount; ++I) {
      TIconLayer* L = Layers[size_t(I)].Get();
      Factor = TFloatPoint{L->Scale.X * FX, L->Scale.Y * FY};
      // Pos is in design units, so it is scaled and mirrored by the same factors as the path and
      // turns with the icon.
      Offset = TFloatPoint{L->Pos.X * FX + OX, L->Pos.Y * FY + OY};
      Raster->Color = ResolveColor(L->ColorText, Default);
      Raster->DrawPath(L->Path, false);
    }
  } catch (...) {
    // The rasterizer is kept for later renders, so a failed one must still end its paint and drop
    // the transform that points at this icon.
    Raster->ResetTransform();
    Raster->EndPaint();
    throw;
  }
  Raster->ResetTransform();
  Bitmap = Raster->EndPaint();
  return ImageFromBitmapHook(Bitmap.Detach(), true, String());
}
