// Vector icons: an icon object of the styles text has a design size, an
// optional colour and layers, each a filled path in the compact path data
// of ParseSvgPath with its own colour, offset and scale. TVectorIcon loads
// one icon object and renders it into a new picture of any size, turned by
// quarter turns. One icon object is reused: each Load replaces the content
// and keeps the layer objects for reuse. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/text/kvRasterizerTypes.h"

class TIniObject;
class TImage;
class TRasterHelper;

// Resolves a colour text (Name) with Default as the fallback.
using TIconColorResolver = TMethod<TFColorA(const String&, TFColorA&)>;

class TIconLayer : public TRefObject {
  KV_CLASS(TIconLayer)
  int32_t Index = 0;  // its place in the icon's list
  TFloatPoint Pos;
  TFloatPoint Scale{1, 1};
  TPath Path;
  float Pen = 1;  // read, not used for drawing
  String ColorText;
};

class TVectorIcon : public TRefObject {
  KV_CLASS(TVectorIcon)
  static Ref<TVectorIcon> Create();

  Ref<TRasterHelper> Raster;
  std::vector<Ref<TIconLayer>> Layers;  // spare layers past LayerCount
  int32_t LayerCount = 0;
  TFloatPoint Size;
  // The translation and scale of the layer being drawn.
  TFloatPoint Offset;
  TFloatPoint Factor;
  String ColorText;
  TIconColorResolver Resolver;  // nil: ParseColorA

  // True when at least one layer was loaded; a layer with malformed path
  // data is left out.
  bool Load(TIniObject* IconObject);
  // The icon scaled to fit W × H (keeping its proportions) and turned
  // clockwise by Angle in quarter turns, as a new A8R8G8B8 picture. Layers
  // without a colour take Default.
  Ref<TImage> Render(int32_t W, int32_t H, TFColorA& Default, int32_t Angle);
  TFColorA ResolveColor(const String& Name, TFColorA& Default);

 protected:
  void Dispose() override;

 private:
  TFloatPoint MapPoint(TRasterHelper* Helper, TFloatPoint P);
  int32_t FTurns = 0;
};

// Two decimals separated by "," ("size", "pos", "scale"); a missing or
// unreadable part gives its default.
TFloatPoint ReadFloatPair(const String& Text, TFloatPoint Default);
