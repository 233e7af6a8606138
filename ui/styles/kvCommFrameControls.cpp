/*
 * Draws two simple frame controls: a panel with a colour or tiled picture behind one line of text,
 * and a picture that can be shifted or transformed. The panel keeps a prepared text element, which
 * RebuildText makes anew and LayoutText places; painting just uses the result. The image control
 * keeps its placement in Params, Transform and Pivot, and painting, bounds and hit testing all
 * read these, so they must change together through SetPlacement or ResetPlacement. Setters call
 * Invalidate so that the change gets drawn.
 */
#include "ui/styles/kvCommFrameControls.h"

#include <algorithm>
#include <cmath>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/text/kvTextElement.h"
#include "ui/styles/kvFrameControlStyles.h"

// ---- TFramePanel

Ref<TFramePanel> TFramePanel::Create(TDrawFrame* AFrame) {
  Ref<TFramePanel> P = New<TFramePanel>();
  P->Init(AFrame);
  P->MouseMode = 1;
  return P;
}

Ref<TFramePanel> NewFramePanel(TDrawFrame* Frame, const String& Text) {
  Ref<TFramePanel> P = TFramePanel::Create(Frame);
  P->SetText(Text);
  return P;
}

// With HandOver the panel takes over the caller's reference; otherwise it adds its own. A picture
// covers the whole panel, so when one was already there the first Invalidate is enough.
void TFramePanel::SetBackImage(TImage* Image, bool HandOver) {
  const bool Held = BackImage != nullptr;
  if (Held) {
    Invalidate();
    BackImage = nullptr;
  }
  BackImage = HandOver ? Ref<TImage>::Adopt(Image) : Ref<TImage>(Image);
  if (!Held) Invalidate();
}

void TFramePanel::SetColor(TFColorA Value) {
  // Under a back image the call does nothing, and the colour is not kept for later.
  if (SameFColorA(Value, Color, false) || BackImage) return;
  if (Color.A > 0) Invalidate();
  const uint8_t OldAlpha = Color.A;
  Color = Value;
  // Going from fully transparent to visible also changes the background that GetFont reports,
  // hence the font notice. From alpha 0 to 255 this branch runs; from 128 to 255 the Invalidate
  // above is enough.
  if (OldAlpha == 0 && Value.A > 0) {
    if (!UseOwnFont) NotifyFontChanged();
    Invalidate();
  }
}

void TFramePanel::SetClipChildren(bool Value) {
  if ((ClipChildren != 0) == Value) return;
  ClipChildren = Value ? 1 : 0;
  // Without a frame just the flag is kept; SizeChanged applies the clip once there is one.
  if (!Frame) return;
  if (Value)
    Frame->SetClip(TRect{0, 0, Width, Height}, true);
  else
    Frame->SetClipEnabled(false);
}

void TFramePanel::RebuildText() {
  if (TextElem) {
    // Called while the old element still exists, because its ink belongs to the paint bounds.
    Invalidate();
    TextElem = nullptr;
  }
  if (!Frame) return;
  TFontParams F;
  GetFont(F);
  // For a transparent font background, the panel's colour is mixed in with Color.A as the weight.
  if (F.BkTransparent) LerpFColor(F.BkColor, F.BkColor, TFColor{Color.B, Color.G, Color.R}, Color.A);
  TextElem = Frame->CreateTextElement(Text, 1, int32_t(Text.size()), F, 0);
  // Must come before Invalidate, as the new ink bounds depend on TextPos.
  LayoutText();
  Invalidate();
}

// In a panel 100 wide, a text 40 wide starts at 0, 60 or 30 for left, right and centred. A text
// wider than the panel starts at 0 in all three cases. The vertical place is not clamped: a font
// 14 high in a panel 10 high starts at -2.
void TFramePanel::LayoutText() {
  if (!TextElem) return;
  const int32_t TW = TextElem->GetTextWidth();
  if (TextAlign == 1)
    TextPos.X = 0;
  else if (TextAlign == 2)
    TextPos.X = std::max(0, Width - TW);
  else
    TextPos.X = std::max(0, (Width - TW) / 2);
  TFontMetrics M;
  TextElem->GetFontMetrics(M);
  TextPos.Y = (Height - M.Height) / 2;
  Baseline = TextPos.Y + M.Ascent;
}

void TFramePanel::GetPaintBounds(TRect& R) {
  if (BackImage || Color.A > 0) UnionRectVar(R, TRect{0, 0, Width, Height});
  if (TextElem) {
    TRect Ink;
    // The ink is added separately because it can reach beyond the panel.
    TextElem->GetBounds(Ink, TextPos);
    UnionRectVar(R, Ink);
  }
}

void TFramePanel::Paint(TDrawSurface* Surface) {
  const TRect All{0, 0, Width, Height};
  if (BackImage)
    Surface->TileImage(All, BackImage.Get(), TPoint{0, 0});
  else if (Color.A > 0)
    Surface->FillRect(All, Color);
  if (TextElem) {
    TRect Ink;
    TextElem->GetBounds(Ink, TextPos);
    Surface->DrawTextElement(TextElem.Get(), TextPos, Ink);
  }
}

void TFramePanel::MouseEvent(TFrameMouseData* Mouse) {
  // Clicks need MouseMode 2. With mode 0, HitTest fails everywhere; with mode 1 the panel is hit
  // but does not click.
  if (MouseMode == 2 && Mouse->Kind == 1 && Mouse->Button == 1 && !Mouse->Captured) Click();
  TFrameControl::MouseEvent(Mouse);
}

void TFramePanel::EnabledChanged() {
  if (!UseOwnFont) NotifyFontChanged();
  if (TextElem) {
    TFontParams F;
    GetFont(F);
    // The colours go into the existing element, so the text is neither made nor laid out again.
    TextElem->Params.Color = F.Color;
    TextElem->Params.BkColor = F.BkColor;
    TextElem->Params.BkTransparent = F.BkTransparent;
    Invalidate();
  }
  TFrameControl::EnabledChanged();
}

void TFramePanel::SizeChanged() {
  TFrameControl::SizeChanged();
  // The clip is a fixed rectangle and has to follow the new size.
  if (ClipChildren && Frame) Frame->SetClip(TRect{0, 0, Width, Height}, true);
  if (!Text.empty()) RebuildText();
}

// An own font is returned untouched, without the disabled colour or the panel's background.
// Otherwise BkColor becomes the panel's colour while BkTransparent stays set, which RebuildText
// relies on for its mixing.
void TFramePanel::GetFont(TFontParams& F) {
  if (UseOwnFont) {
    F = Font;
    return;
  }
  TFrameControl::GetFont(F);
  if (!IsEnabled())
    if (TControlStyles* S = GetControlStyles()) F.Color = TFColor{S->Shadow3D.B, S->Shadow3D.G, S->Shadow3D.R};
  if (Color.A != 0 && F.BkTransparent) F.BkColor = TFColor{Color.B, Color.G, Color.R};
}

bool TFramePanel::HitTest(int32_t X, int32_t Y) { return MouseMode != 0 && TFrameControl::HitTest(X, Y); }

// With a text this is the text's width, not the panel's; GetHeight likewise gives the font's
// height.
int32_t TFramePanel::GetWidth() { return TextElem ? TextElem->GetTextWidth() : Width; }

int32_t TFramePanel::GetHeight() {
  if (!TextElem) return Height;
  TFontMetrics M;
  TextElem->GetFontMetrics(M);
  return M.Height;
}

void TFramePanel::Dispose() {
  SetBackImage(nullptr, false);
  TextElem = nullptr;
  TFrameControl::Dispose();
}

// ---- TFrameImage

Ref<TFrameImage> TFrameImage::Create(TDrawFrame* AFrame) {
  Ref<TFrameImage> I = New<TFrameImage>();
  I->Init(AFrame);
  // Above the highest alpha of 255, so a new image control is not hit until the threshold is
  // lowered.
  I->HitAlphaThreshold = 256;
  ResetImageDrawParams(I->Params);
  return I;
}

Ref<TFrameImage> NewFrameImage(TDrawFrame* Frame) { return TFrameImage::Create(Frame); }

// SizeMode 0 or less resets the placement and takes the picture's size, 1 resets the placement
// alone, and higher values leave both. A replaced picture is freed if it was owned. Passing the
// same picture again frees nothing and just updates the ownership.
void TFrameImage::SetImage(TImage* AImage, bool Owns, int32_t SizeMode) {
  if (AImage != Image) {
    DisabledImage = nullptr;
    if (OwnsImage && Image) ::Free(Image);
    Image = AImage;
    if (!IsEnabled()) GetDisabledImage();
  }
  OwnsImage = Owns && Image ? 1 : 0;
  if (SizeMode <= 1) {
    ResetPlacement();
    if (SizeMode <= 0) {
      if (Image)
        SetSize(Image->Params.Size.X, Image->Params.Size.Y);
      else
        SetSize(0, 0);
    }
  }
  Invalidate();
}

void TFrameImage::ResetPlacement() {
  Placed = 0;
  TransformValid = 0;
  Pivot = TFloatPoint{0, 0};
  Transform.Origin = TFloatPoint{0, 0};
  Params.Offset = TFloatPoint{0, 0};
  ResetImageDrawAxes(Params);
  Invalidate();
}

// With Kind 0 the picture is merely shifted: Position (50, 40) and pivot (10, 10) give the offset
// (40, 30). Other kinds need a valid flat transform; if it cannot be made, Hidden answers true and
// nothing of the picture is drawn.
void TFrameImage::SetPlacement(TFloatPoint Position, TFloatPoint APivot, TFloatPoint XAxis, TFloatPoint YAxis) {
  Pivot = APivot;
  SetImageDrawAxes(Params, XAxis, YAxis);
  if (Params.Kind == 0) {
    Transform.Origin = Position;
    TransformValid = 0;
  } else {
    TransformValid = InitFlatTransform(Transform, Position, XAxis, YAxis) ? 1 : 0;
  }
  Params.Offset = PlacementOffset();
  Invalidate();
}

void TFrameImage::SetBackColor(TFColorA Value) {
  if (SameFColorA(Value, BackColor, false)) return;
  BackColor = Value;
  Invalidate();
}

// The way back from SetPlacement: with position (50, 40) and pivot (10, 10), the control point
// (45, 35) is the image point (5, 5).
TFloatPoint TFrameImage::ControlToImage(float X, float Y) const {
  if (Params.Kind == 0) return TFloatPoint{X - Transform.Origin.X + Pivot.X, Y - Transform.Origin.Y + Pivot.Y};
  if (!TransformValid) return TFloatPoint{0, 0};
  const TFloatPoint P = FlatTransformInverse(Transform, TFloatPoint{X, Y});
  return TFloatPoint{P.X + Pivot.X, P.Y + Pivot.Y};
}

// Also sets Placed, which decides in Paint and ImageBounds whether the plain or the placed form is
// used.
TFloatPoint TFrameImage::PlacementOffset() {
  if (Params.Kind == 0) {
    const TFloatPoint Off{Transform.Origin.X - Pivot.X, Transform.Origin.Y - Pivot.Y};
    Placed = (Off.X != 0 || Off.Y != 0) ? 1 : 0;
    return Off;
  }
  if (TransformValid) {
    Placed = 1;
    return FlatTransformPoint(Transform, TFloatPoint{-Pivot.X, -Pivot.Y});
  }
  return TFloatPoint{0, 0};
}

bool TFrameImage::Hidden() const { return !Image || (Params.Kind != 0 && !TransformValid); }

TRect TFrameImage::ImageBounds() {
  if (Hidden()) return TRect{};
  const TPoint S = Image->Params.Size;
  if (Placed) return ImageBoundsOf(Params, S.X, S.Y);
  return TRect{0, 0, S.X, S.Y};
}

// Makes a copy with halved alpha (255 becomes 127) at first need and keeps it until the picture
// changes. Null for an empty picture or without the hook; Paint then draws the normal picture.
TImage* TFrameImage::GetDisabledImage() {
  if (DisabledImage || !Image) return DisabledImage.Get();
  const TPoint S = Image->Params.Size;
  if (S.X < 1 || S.Y < 1 || !ImageFromBitmapHook) return nullptr;
  Ref<TDirectBitmap> B = TDirectBitmap::Create(S.X, S.Y, pfA8R8G8B8);
  B->CopyFrom(Image->Store->GetLevelBitmap(0, nullptr, nullptr));
  for (auto& Row : B->Pixels32)
    for (TFColorA& P : Row) P.A = uint8_t(P.A >> 1);
  DisabledImage = ImageFromBitmapHook(B.Detach(), true, Image->Params.Name);
  return DisabledImage.Get();
}

void TFrameImage::GetPaintBounds(TRect& R) {
  R = BackColor.A != 0 ? TRect{0, 0, Width, Height} : TRect{};
  if (Params.Opacity > 0) UnionRectVar(R, ImageBounds());
}

void TFrameImage::Paint(TDrawSurface* Surface) {
  if (BackColor.A != 0) Surface->FillRect(TRect{0, 0, Width, Height}, BackColor);
  // Written as a negation so that an opacity that is not a number draws nothing too.
  if (Hidden() || !(Params.Opacity > 0)) return;
  TImage* Pic = Image;
  if (DisabledMode != 1 && !IsEnabled())
    if (TImage* D = GetDisabledImage()) Pic = D;
  // The original's size serves for the disabled copy as well, which is made equally large.
  const TPoint S = Image->Params.Size;
  if (Params.Kind == 0 && !Placed && Params.Opacity >= 1)
    Surface->DrawImage(Pic, TRect{0, 0, S.X, S.Y}, 0, 0);
  else
    Surface->DrawImageEx(Pic, ImageBoundsOf(Params, S.X, S.Y), Params);
}

void TFrameImage::EnabledChanged() {
  TFrameControl::EnabledChanged();
  if (DisabledMode != 1) Invalidate();
}

// Needs an Image; HitTest checks for that first. Points outside count as transparent, and a format
// without alpha as opaque.
uint8_t TFrameImage::AlphaAt(int32_t X, int32_t Y) {
  const TPoint S = Image->Params.Size;
  if (X < 0 || Y < 0 || X >= S.X || Y >= S.Y) return 0;
  if (!Image->Params.PixelFormat || !Image->Params.PixelFormat->HasAlpha) return 255;
  TBitmap* B = Image->Store->GetLevelBitmap(0, pfA8R8G8B8, nullptr);
  TFColorA C;
  B->GetPixels32(std::span<TFColorA>(&C, 1), 0, X, Y, 1);
  return C.A;
}

bool TFrameImage::HitTest(int32_t X, int32_t Y) {
  const int32_t T = HitAlphaThreshold;
  if (T <= 0) return TFrameControl::HitTest(X, Y);
  if (T >= 256) return false;
  if (BackColor.A != 0 && T <= BackColor.A && TFrameControl::HitTest(X, Y)) return true;
  if (!Image) return false;
  TFloatPoint P{float(X), float(Y)};
  if (TransformValid || Placed) P = ControlToImage(P.X, P.Y);
  const int32_t A = AlphaAt(RoundToInt(P.X), RoundToInt(P.Y));
  return RoundToInt(double(A) * double(Params.Opacity)) >= T;
}

void TFrameImage::Dispose() {
  FreeImageDrawTag(Params);
  DisabledImage = nullptr;
  // Image is a plain pointer, so it is freed by hand and only when owned; DisabledImage releases
  // itself.
  if (OwnsImage && Image) ::Free(Image);
  Image = nullptr;
  TFrameControl::Dispose();
}
