// Buttons and boxes of the object model (declared in kvGlmObjects4.h).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/strings/kvByteStringLists.h"
#include "foundation/strings/kvCaseFolding.h"
#include "foundation/files/kvFileUtils.h"
#include "foundation/ini/kvIni.h"
#include "foundation/streams/kvStream.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/pictures/kvImage.h"
#include "playerbase/NavBarSettings.h"
#include "show/images/ButtonGenerator2.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvShowText.h"
#include "graphics/colour/kvColorProfile.h"
#include "render3d/compositor/DrawManager3D3.h"
#include "show/images/ShadowGenerator2.h"
#include "show/objects/kvGlmObjects4.h"

// Implements two slide objects: a box filled with a solid colour or gradient, with an optional
// shadow, and a button whose picture is made from a theme's style file. A box turns its properties
// into display colours once, then builds fill and shadow parameters from them when it draws. A
// button's style gives its height and limits, its caption's proportions give its width, and theme,
// state, width and colour shifts together name the picture to open. Setters mark NeedRebuild, and
// ResolveImage clears it once a picture has been settled, so a change must pass through there
// before it shows.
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
  // The box fill and its shadow both take their gradient kind from here, so the two stay in step.
  // An unknown mode asserts and then counts as solid.
  switch (FillMode) {
    case bfm_Solid: return 8;
    case bfm_HGradient: return 6;
    case bfm_VGradient: return 5;
    case bfm_TLBRGradient: return 0;
    case bfm_TRBLGradient: return 1;
    default: KvAssertFail("unknown box fill mode"); return 8;
  }
}

// The colour structs are initialised in blue, green, red order, so the members must be listed that
// way here and in Rgb or red and blue would swap.
TFColorA WithAlpha(const TFColor& C, uint8_t A) { return TFColorA{C.B, C.G, C.R, A}; }
TFColor Rgb(const TFColorA& C) { return TFColor{C.B, C.G, C.R}; }

}  // namespace

// Shadow is a plain pointer that owns one reference, taken over in UpdateShadow, so it has to be
// released by hand.
void TGlmBox::Dispose() {
  if (Shadow) Shadow->Release();
  Shadow = nullptr;
  TGlmObject::Dispose();
}

void TGlmBox::ReadProperties(TGlmObjectProps* AProps, bool Reload) {
  TIniList* n = AProps->Node;
  // BoxSize receives the size as written in the node, while SetSize gets the slide's own size if
  // the written one equals the host's design size. A box authored to fill the slide thus still
  // fills it when the slide has other dimensions.
  SetSize(ReadSlideRelativeSize(this, n, &BoxSize));
  static const String modes[] = {u"Solid", u"HGradient", u"VGradient", u"TLBRGradient", u"TRBLGradient"};
  FillMode = uint8_t(GetEnum(FindItem(n, u"FillMode"), modes, true, bfm_Solid));
  TFColor c1, c2;
  ReadItemRgb(c1, FindItem(n, u"Color1"), TFColor{0, 0, 0});
  ReadItemRgb(c2, FindItem(n, u"Color2"), TFColor{0, 0, 0});
  // A node without an alpha item gives an opaque colour, since the default is 255.
  Color1 = WithAlpha(c1, uint8_t(GetInteger(FindItem(n, u"Alpha1"), 255)));
  Color2 = WithAlpha(c2, uint8_t(GetInteger(FindItem(n, u"Alpha2"), 255)));
  Antialiased = GetBool(FindItem(n, u"Antialiased"), false);
  TGlmObject::ReadProperties(AProps, Reload);
  // Must follow the reading of FillMode and both colours, because the conversion depends on all of
  // them.
  UpdateDisplayColors();
}

void TGlmBox::UpdateDisplayColors() {
  // Both draw colours start as the raw ones, so the early returns below leave usable values: with
  // colour management off, nothing is converted.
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

// A solid box ignores Color2, so its alpha counts only for gradients, which vanish only when both
// ends are fully clear.
bool TGlmBox::IsTransparent() {
  if (TGlmObject::GetOpacity() <= 0.00196f) return true;
  if (FillMode == bfm_Solid) return Color1.A == 0;
  return Color1.A == 0 && Color2.A == 0;
}

void TGlmBox::UpdateShadow() {
  // The negated test also turns away a NaN size, which a plain "<= 0" would let through. An
  // existing shadow is kept, and DrawContent checks ShadowEnable before using it.
  if (!ShadowEnable || !(Size.X > 0 && Size.Y > 0)) return;
  TShadowParams& p = ShadowParams;
  SetShadowGradientAlpha1(p, Color1.A);
  SetShadowGradientAlpha2(p, Color2.A);
  SetShadowGradientMode(p, BoxGradientKind(FillMode));
  SetShadowRect(p, TFloatRect{0, 0, Size.X, Size.Y});
  SetShadowMargin(p, TFloatPoint{0, 0});
  SetShadowLevel(p, 0);
  SetShadowBorderAlpha(p, 255);
  // One the budget refused is made again once memory came back.
  if (Shadow && Shadow->Matches(p) && !Shadow->Refusal.Over()) return;
  TGlmSlideHost* host = GetSlideHost();
  if (!host || !host->Accessor) return;
  // The new shadow is made before the old one is released. Detach hands its reference to the plain
  // pointer, which from then on owns it.
  Ref<TShadow> s = TShadow::CreateReduced(p, host->Accessor);
  if (Shadow) Shadow->Release();
  Shadow = s.Detach();
}

void TGlmBox::DrawContent(T3DDrawer* Drawer) {
  if (IsTransparent() || IsSplitter) return;
  T3DPoint c[4];
  GetCorners(c, 0);
  const T3DPoint p0 = c[0];
  // The quad is given as an origin and two edge vectors: u runs from corner 0 to corner 1 and v
  // from corner 0 to corner 3, the two neighbours of the origin.
  const T3DPoint u{c[1].X - p0.X, c[1].Y - p0.Y, c[1].Z - p0.Z};
  const T3DPoint v{c[3].X - p0.X, c[3].Y - p0.Y, c[3].Z - p0.Z};
  GetFillParams(Fill);
  UpdateShadow();
  if (ShadowEnable && Shadow) {
    const TFloatRect& r = Shadow->Params.Rect;
    // The distance scales with the geometric mean of the sides, so a 400 by 100 box gives 200. The
    // shadow is drawn before the box so that the box covers it.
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

// ---------------------------------------------------------------------------
// TGlmButton

void TGlmButton::Dispose() {
  // The state pictures are counted references, so clearing them gives up this button's share.
  // Caption is only unlinked.
  NormalImage = nullptr;
  HoverImage = nullptr;
  ClickImage = nullptr;
  Caption = nullptr;
  TGlmImage::Dispose();
}

void TGlmButton::InitDefaults() {
  TGlmImage::InitDefaults();
  State = 0;
  BtnOpacity = 100;
  TxtOpacity = 100;
}

void TGlmButton::ReadProperties(TGlmObjectProps* AProps, bool Reload) {
  TIniList* n = AProps->Node;
  // Cleared before SetTheme, since LoadTheme takes a missing picture as the sign that it may apply
  // the style's own offset, inset and minimum width.
  Image = nullptr;
  ContentChanged() = true;
  SetTheme(GetString(FindItem(n, u"Theme")));
  SetBtnOpacity(float(GetFloat(FindItem(n, u"BtnOpacity"), 100)));
  TxtOpacity = float(GetFloat(FindItem(n, u"TxtOpacity"), 100));
  SetHue(GetInteger(FindItem(n, u"Hue"), 0));
  SetSaturation(GetInteger(FindItem(n, u"Saturation"), 0));
  SetLightness(GetInteger(FindItem(n, u"Lightness"), 0));
  TGlmImage::ReadProperties(AProps, Reload);
  // Read after SetTheme so that the style's minimum width, if one was just loaded, serves as the
  // default for a missing item.
  BtnMinWidth = float(GetFloat(FindItem(n, u"BtnMinWidth"), BtnMinWidth));
  BtnOffsetX = float(GetFloat(FindItem(n, u"BtnOffsetX"), 100));
  MipLodBias = 0;
}

namespace {

// Reports whether the value really changed, so that setting the same value again triggers no
// rebuild.
template <class T>
bool Change(T& Field, const T& Value) {
  if (Field == Value) return false;
  Field = Value;
  return true;
}

}  // namespace

void TGlmButton::SetHue(int32_t Value) {
  if (Change(Hue, Value)) ContentChanged() = true, NeedRebuild = 1;
}

void TGlmButton::SetSaturation(int32_t Value) {
  if (Change(Saturation, Value)) ContentChanged() = true, NeedRebuild = 1;
}

void TGlmButton::SetLightness(int32_t Value) {
  if (Change(Lightness, Value)) ContentChanged() = true, NeedRebuild = 1;
}

// Opacity is not part of the picture's name, so unlike the hue, saturation and lightness setters
// this one asks for no rebuild.
void TGlmButton::SetBtnOpacity(float Value) {
  if (Change(BtnOpacity, Value)) ContentChanged() = true;
}

void TGlmButton::SetState(uint8_t Value) {
  if (!Change(State, Value)) return;
  ContentChanged() = true;
  NeedRebuild = 1;
  LayoutChanged() = true;
  // The picture is resolved at once, so after SetState callers can read Image.
  // CreateDeviceResources relies on this.
  ResolveImage();
}

void TGlmButton::SetTheme(const String& Value) {
  // The comparison ignores case, so a name differing only in case neither reloads the style nor
  // replaces the stored spelling.
  if (SameTextFolded(Theme, Value)) return;
  Theme = Value;
  LoadTheme();
}

void TGlmButton::LoadTheme() {
  TGlmSlideHost* host = GetSlideHost();
  if (!host || !host->Accessor) return;
  // 1. Opened within the show texts' ceilings.
  const String sep(1, GetPathDelimiter(host->ButtonPath));
  String path = host->ButtonPath + Theme + sep + ButtonIniFileName;
  Ref<TStream> file = OpenShowTextStream(host->Accessor, path);
  if (!file) {
    Theme = u"Aqua";
    path = host->ButtonPath + Theme + sep + ButtonIniFileName;
    file = OpenShowTextStream(host->Accessor, path);
  }
  // 3. Neither: the button keeps what it had.
  if (!file) return;
  // 2. A style file refused (past the ceilings, said in the log once) keeps
  // what the button had too.
  TButtonProducer* producer = host->GetButtonProducer(Theme);
  if (!producer->Refusal.empty() || !producer->LoadFromStream(file.Get(), Theme, path)) return;
  const TBtnIniFile& style = producer->Style;
  Width = style.NominalWidth;
  ThemeHeight = style.NominalHeight;
  SetFiltering(style.Filtering);
  // With a picture already present, a theme change keeps the current offset, inset and minimum
  // width. This test must come before Image is cleared below.
  if (!Image) {
    BtnOffsetX = 100;
    SetCaptionInset(style.BtnOffset);
    BtnMinWidth = style.BtnMinWidth;
  }
  if (Caption) Caption->SetupButtonCaption();
  file = nullptr;
  NeedRebuild = 1;
  ContentChanged() = true;
  Image = nullptr;
}

// On false, C is left untouched, so LinkButtonCaption's caller keeps its own text colour when no
// style is loaded.
bool TGlmButton::GetThemeTextColor(TFColor& C) {
  TGlmSlideHost* host = GetSlideHost();
  if (!host) return false;
  TButtonProducer* producer = host->GetButtonProducer(Theme);
  if (!producer->Loaded) return false;
  C = producer->Style.TextColor;
  return true;
}

void TGlmButton::SetCaptionInset(float Value) {
  if (!Caption) return;
  TGlmKeyFrameList& frames = Caption->Props->KeyFrames;
  KvAssertMsg(frames.Count == 1, "a button caption has one key frame");
  TGlmKeyFrame* k = frames[0];
  // The inset is stored as the caption's scale in percent: an inset of 20 becomes a scale of 80 on
  // both axes. Keys that already hold the value are not written again.
  const float scale = 100 - Value;
  float x = 0, y = 0;
  k->GetValue(ap_ScaleX, x);
  k->GetValue(ap_ScaleY, y);
  if (x != scale) k->SetValue(ap_ScaleX, scale);
  if (y != scale) k->SetValue(ap_ScaleY, scale);
}

float TGlmButton::GetCaptionInset() {
  if (!Caption || Caption->Props->KeyFrames.Count == 0) return 0;
  float x = 100;
  // Reading X alone is enough because SetCaptionInset writes the same scale to both axes.
  TGlmKeyFrame::GetValue(Caption->Props->KeyFrames[0], ap_ScaleX, x);
  return 100 - x;
}

// Returns false only while the caption's size is not yet known. Without a caption or a theme
// height it returns true and leaves Width as it was.
bool TGlmButton::UpdateWidth() {
  const int32_t H = ThemeHeight;
  if (!Caption || H == 0) return true;
  TFloatPoint size{0, 0};
  if (Caption->Image)
    size = TFloatPoint{float(Caption->Image->Params.Size.X), float(Caption->Image->Params.Size.Y)};
  else if (!Caption->MeasureText(size))
    return false;
  const double a = size.Y != 0 ? double(size.X) / size.Y : 0;
  const double inset = GetCaptionInset();
  const int32_t m = RoundToInt(double(H) * BtnMinWidth / 100);
  const int32_t i = RoundToInt(double(H) * inset / 100);
  // The width is the side offset plus the caption's width at its inset height. With H 40, inset
  // 40, BtnOffsetX 100 and a 120 by 30 caption, a is 4 and i is 16, so w is 40 + 24 * 4 = 136.
  const int32_t w = RoundToInt(double(H) * BtnOffsetX / 100 + double(H - i) * a);
  // The theme height is a lower bound too, so a button is never narrower than it is high.
  Width = std::max({w, m, H});
  if (Image && Image->Params.Size.X != Width) NeedRebuild = 1;
  return true;
}

// Returns the slot's address so that the caller can both read and clear it. A state outside 0 to 2
// has no slot and gives null.
Ref<TImage>* TGlmButton::StateImageSlot(uint8_t AState) {
  switch (AState) {
    case 0: return &NormalImage;
    case 1: return &HoverImage;
    case 2: return &ClickImage;
    default: return nullptr;
  }
}

void TGlmButton::ResolveImage() {
  // The button's width follows its caption: no picture is asked for while
  // the caption is laid out on a job.
  if (!UpdateWidth()) return;
  if (Image && !NeedRebuild) return;
  Ref<TImage>* slot = StateImageSlot(State);
  // A state's picture the budget refused is made again once memory came
  // back (RetryRefusedPicture has let the refusal go).
  if (slot && *slot && ShowsLoadError(slot->Get()) && !Refusal.Noted()) *slot = nullptr;
  if (slot && *slot) {
    Image = *slot;
  } else {
    // Without a loaded style there is no picture to ask for (the accessor
    // would answer its missing-file placeholder): the button draws nothing.
    // One made off this thread is taken once made; the one before is drawn
    // until then.
    TGlmSlideHost* host = GetSlideHost();
    Ref<TImage> picture;
    // When OpenPicture returns false, the function leaves with Image and NeedRebuild unchanged, so
    // a later call asks again.
    if (host && host->Accessor && host->GetButtonProducer(Theme)->Loaded &&
        !OpenPicture(host->Accessor, BuildButtonName(Theme, State, Width, Hue, Saturation, Lightness), picture))
      return;
    Image = std::move(picture);
    ImageChanged = 1;
  }
  ContentChanged() = true;
  // Without a picture the previous size stays, and the layout below still runs with it.
  if (Image) {
    ImageSize = Image->Params.Size;
    Size = TFloatPoint{float(ImageSize.X), float(ImageSize.Y)};
  }
  OuterSize = Size;
  UpdateLayout();
  NeedRebuild = 0;
}

void TGlmButton::CreateDeviceResources(T3DDrawer* Drawer) {
  // A thread that hands picture work off makes each state's picture when
  // the button first shows that state (ResolveImage).
  if (PictureWorkHandedOff()) {
    TGlmImage::CreateDeviceResources(Drawer);
    return;
  }
  // The pictures of all states are made even if the drawer is not ready; only the uploads here are
  // skipped.
  const bool ready = Drawer->IsReady();
  SetState(1);
  HoverImage = Image;
  if (Image && ready) UploadTexture(Drawer);
  SetState(2);
  ClickImage = Image;
  if (Image && ready) UploadTexture(Drawer);
  // State 0 comes last so that the button is left in its normal state, with that picture in Image
  // for NormalImage to take.
  SetState(0);
  TGlmImage::CreateDeviceResources(Drawer);
  NormalImage = Image;
}

void TGlmButton::UpdateGeometry(bool WithChildren) {
  RetryRefusedPicture();
  ResolveImage();
  UpdateShadow();
  // The fit factor then is parent height / height in both modes.
  const TFloatPoint ps = GetParentSize();
  // Compares aspect ratios: a 200 by 50 button (4) in an 800 by 600 parent (1.33) gets mode 2, a
  // relatively narrower one mode 1. The zero checks prevent division by zero and keep the old
  // mode.
  if (Size.Y != 0 && ps.Y != 0) FitMode = Size.X / Size.Y <= ps.X / ps.Y ? 1 : 2;
  // The level follows the drawn size alone.
  const int32_t uploaded = UploadedLevel;
  // The uploaded level is hidden as -1 during the base call and put back afterwards, so it cannot
  // influence the level worked out there.
  UploadedLevel = -1;
  TGlmObject::UpdateGeometry(WithChildren);
  UploadedLevel = uploaded;
}

// The caption link of the text kind: a button's first text child is its
// caption and shows the style's text colour.
void LinkButtonCaption(TGlmObject* Button, TGlmText* ACaption, TFColor& TextColor) {
  // Objects of other kinds are ignored, so the caller may pass whatever object holds the text.
  auto* button = dynamic_cast<TGlmButton*>(Button);
  if (!button) return;
  button->Caption = ACaption;
  button->GetThemeTextColor(TextColor);
}
