// Buttons and boxes of the object model (declared in kvGlmObjects4.h).
#include <cmath>
#include <cstring>

#include "foundation/kvByteStringLists.h"
#include "foundation/kvIni.h"
#include "graphics/kvColorProfile.h"
#include "player/base/CustomNavBar.h"
#include "render3d/compositor/DrawManager3D3.h"
#include "show/images/ShadowGenerator2.h"
#include "show/objects/kvGlmObjects4.h"

TFloatPoint ReadSlideRelativeSize(TGlmObject* Obj, TIniList* Node, TFloatPoint* AsRead) {
  TCommaList l;
  l.Init(GetBytes(FindItem(Node, u"Size")), ',');
  const TPoint read{l.GetInt(0, 0), l.GetInt(1, 0)};
  const TFloatPoint size{float(read.X), float(read.Y)};
  if (AsRead) *AsRead = size;
  TGlmSlideHost* host = Obj->GetSlideHost();
  TGlmSlide* slide = Obj->GetSlide();
  if (host && slide && read.X == host->DesignSize.X && read.Y == host->DesignSize.Y) return slide->Size;
  return size;
}

// ---------------------------------------------------------------------------
// TGlmBox

namespace {

// The compositor's gradient kind of a fill mode.
uint8_t BoxGradientKind(uint8_t FillMode) {
  switch (FillMode) {
    case bfm_Solid: return 8;
    case bfm_HGradient: return 6;
    case bfm_VGradient: return 5;
    case bfm_TLBRGradient: return 0;
    case bfm_TRBLGradient: return 1;
    default: KvAssertFail("unknown box fill mode"); return 8;
  }
}

TFColorA WithAlpha(const TFColor& C, uint8_t A) { return TFColorA{C.B, C.G, C.R, A}; }
TFColor Rgb(const TFColorA& C) { return TFColor{C.B, C.G, C.R}; }

}  // namespace

void TGlmBox::Dispose() {
  if (Shadow) Shadow->Release();
  Shadow = nullptr;
  TGlmObject::Dispose();
}

void TGlmBox::ReadProperties(TGlmObjectProps* AProps, bool Reload) {
  TIniList* n = AProps->Node;
  SetSize(ReadSlideRelativeSize(this, n, &BoxSize));
  static const String modes[] = {u"Solid", u"HGradient", u"VGradient", u"TLBRGradient", u"TRBLGradient"};
  FillMode = uint8_t(GetEnum(FindItem(n, u"FillMode"), modes, true, bfm_Solid));
  TFColor c1, c2;
  ReadItemRgb(c1, FindItem(n, u"Color1"), TFColor{0, 0, 0});
  ReadItemRgb(c2, FindItem(n, u"Color2"), TFColor{0, 0, 0});
  Color1 = WithAlpha(c1, uint8_t(GetInteger(FindItem(n, u"Alpha1"), 255)));
  Color2 = WithAlpha(c2, uint8_t(GetInteger(FindItem(n, u"Alpha2"), 255)));
  Antialiased = GetBool(FindItem(n, u"Antialiased"), false);
  TGlmObject::ReadProperties(AProps, Reload);
  UpdateDisplayColors();
}

void TGlmBox::UpdateDisplayColors() {
  DrawColor1 = Color1;
  DrawColor2 = Color2;
  if (ColorManagementOff) return;
  TGlmSlideHost* host = GetSlideHost();
  TColorProfile* profile = host ? host->TargetProfile : nullptr;
  TFColor c = Rgb(Color1);
  if (Color1.A != 0) TransformColor(profile, c, Rgb(Color1));
  DrawColor1 = WithAlpha(c, Color1.A);
  if (Color2.A == 0) return;
  const bool sameRgb = Color2.R == Color1.R && Color2.G == Color1.G && Color2.B == Color1.B;
  if (FillMode != bfm_Solid && !sameRgb) {
    TFColor d = Rgb(Color2);
    TransformColor(profile, d, Rgb(Color2));
    DrawColor2 = WithAlpha(d, Color2.A);
  } else {
    DrawColor2 = WithAlpha(Rgb(DrawColor1), Color2.A);
  }
}

void TGlmBox::GetFillParams(TFillParams& P) {
  P = DefaultFillParams;
  P.Opacity = TGlmObject::GetOpacity();
  P.Colour1 = DrawColor1;
  P.Colour2 = DrawColor2;
  P.SmoothLeft = P.SmoothTop = P.SmoothRight = P.SmoothBottom = Antialiased;
  P.Gradient = BoxGradientKind(FillMode);
  if (FillMode == bfm_Solid) P.Colour2 = Color1;
}

bool TGlmBox::IsTransparent() {
  if (TGlmObject::GetOpacity() <= 0.00196f) return true;
  if (FillMode == bfm_Solid) return Color1.A == 0;
  return Color1.A == 0 && Color2.A == 0;
}

void TGlmBox::UpdateShadow() {
  if (!ShadowEnable || !(Size.X > 0 && Size.Y > 0)) return;
  TShadowParams& p = ShadowParams;
  SetShadowGradientAlpha1(p, Color1.A);
  SetShadowGradientAlpha2(p, Color2.A);
  SetShadowGradientMode(p, BoxGradientKind(FillMode));
  SetShadowRect(p, TFloatRect{0, 0, Size.X, Size.Y});
  SetShadowMargin(p, TFloatPoint{0, 0});
  SetShadowLevel(p, 0);
  SetShadowBorderAlpha(p, 255);
  if (Shadow && Shadow->Matches(p)) return;
  TGlmSlideHost* host = GetSlideHost();
  if (!host || !host->Accessor) return;
  Ref<TShadow> s = TShadow::CreateReduced(p, host->Accessor);
  if (Shadow) Shadow->Release();
  Shadow = s.Detach();
}

void TGlmBox::DrawContent(T3DDrawer* Drawer) {
  if (IsTransparent() || IsSplitter) return;
  T3DPoint c[4];
  GetCorners(c, 0);
  const T3DPoint p0 = c[0];
  const T3DPoint u{c[1].X - p0.X, c[1].Y - p0.Y, c[1].Z - p0.Z};
  const T3DPoint v{c[3].X - p0.X, c[3].Y - p0.Y, c[3].Z - p0.Z};
  GetFillParams(Fill);
  UpdateShadow();
  if (ShadowEnable && Shadow) {
    const TFloatRect& r = Shadow->Params.Rect;
    Shadow->DistanceScale = std::sqrt((r.Right - r.Left) * (r.Bottom - r.Top));
    Shadow->Draw(Drawer, p0, TFloatPoint{0, 0}, u, v, ShadowDistance, float(ShadowAngle),
                 TGlmObject::GetOpacity() * ShadowOpacity / 100, ShadowDisplayColor);
  }
  Drawer->DrawQuadAntialiased(p0, TFloatPoint{0, 0}, u, v, Fill);
}

void TGlmBox::CreateDeviceResources(T3DDrawer* Drawer) {
  UpdateShadow();
  if (Shadow) Shadow->UpdateTexture(Drawer);
  TGlmObject::CreateDeviceResources(Drawer);
}
