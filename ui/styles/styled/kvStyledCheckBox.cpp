/*
 * Draws a check box from cached icons, lays its caption beside the box and turns a left click into
 * Toggle(). TCheckBoxStyle holds the scaled geometry and glyphs, and sizing, layout, painting and
 * hit testing take the box from it, so they agree on where it is. A change reported by the caption
 * leads to resizing, layout and a repaint, while one from the focus helper's owner only repaints.
 * Without a style the control neither paints nor takes hits.
 */
#include "ui/styles/styled/kvStyledCheckBox.h"

#include <algorithm>
#include <cmath>

#include "graphics/pictures/kvImage.h"
#include "ui/forms/kvDrawSurface.h"
#include "ui/frames/kvDrawFrameUtils.h"
#include "ui/styles/kvFrameCaption.h"

namespace {

int32_t RoundEven(double V) { return int32_t(std::nearbyint(V)); }

// Right and Bottom are exclusive, so a point on the border of two touching rectangles belongs to
// one of them.
bool InRect(const TRect& R, int32_t X, int32_t Y) {
  return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom;
}

}  // namespace

// ---- TCheckBoxStyle

void TCheckBoxStyle::Init() {
  const int32_t B = RoundEven(kBoxSide * double(Scale));
  BoxRect = TRect{0, 0, B, B};
  Gap = RoundEven(kGap * double(Scale));
}

String TCheckBoxStyle::GetGlyphName(int32_t State) {
  if (State == 1) return u"CheckNet";
  if (State == 2) return u"Check";
  return u"CheckBox";
}

// A State outside 0 to 2 is taken as 0 to keep the index inside the cache. Icons are made at the
// size of BoxRect, so Init must have run first.
TImage* TCheckBoxStyle::GetGlyph(int32_t State, bool Enabled) {
  if (State < 0 || State > 2) State = 0;
  Ref<TImage>& G = Glyphs[Enabled ? 1 : 0][State];
  if (!G)
    G = Store->DrawIcon(GetGlyphName(State), BoxRect.Right - BoxRect.Left, BoxRect.Bottom - BoxRect.Top,
                        Store->ColorByFactor(Enabled ? 1.0f : 0.5f), 0);
  return G.Get();
}

TPoint TCheckBoxStyle::GetSize(int32_t TextWidth) const {
  return TPoint{TextWidth + Gap + (BoxRect.Right - BoxRect.Left), BoxRect.Bottom - BoxRect.Top};
}

void TCheckBoxStyle::GetBoxRect(TRect& R, int32_t ControlWidth, bool RightAligned) const {
  R = BoxRect;
  if (RightAligned) {
    R.Right = ControlWidth - BoxRect.Left;
    R.Left = R.Right - (BoxRect.Right - BoxRect.Left);
  }
}

// At scale 1 the left-aligned box covers 0 to 13 and the caption starts at 19; a text of 50 in a
// control of 60 is cut to end at 60. Right-aligned in a width of 100, the box is 87 to 100 and the
// same caption 31 to 81. Top and bottom stay those of the box.
void TCheckBoxStyle::GetCaptionRect(TRect& R, int32_t ControlWidth, bool RightAligned, int32_t TextWidth) const {
  TRect Box;
  GetBoxRect(Box, ControlWidth, RightAligned);
  R = Box;
  if (!RightAligned) {
    R.Left = Box.Right + Gap;
    R.Right = std::min(R.Left + TextWidth, ControlWidth);
  } else {
    R.Right = Box.Left - Gap;
    R.Left = std::max(R.Right - TextWidth, 0);
  }
}

void TCheckBoxStyle::Dispose() {
  for (auto& Row : Glyphs)
    for (auto& G : Row) G = nullptr;
  TCustomStyle::Dispose();
}

// The style is registered on the item, whose reference keeps this plain pointer valid after the
// lookup returns. Controls with the same item and scale share it, and its glyphs.
TCheckBoxStyle* GetCheckBoxStyle(TFrameControl* Control) {
  return GetControlStyle<TCheckBoxStyle>(Control, u"checkbox");
}

// An odd remainder goes to the right and bottom: an image of 10 in a box of 13 starts 1 pixel in.
void DrawGlyphCentred(TDrawSurface* Surface, const TRect& Box, TImage* Image) {
  if (!Image) return;
  const int32_t X = Box.Left + (Box.Right - Box.Left - Image->Params.Size.X) / 2;
  const int32_t Y = Box.Top + (Box.Bottom - Box.Top - Image->Params.Size.Y) / 2;
  Surface->DrawImage(Image, Box, X, Y);
}

// ---- TStyledCheckBox

Ref<TStyledCheckBox> TStyledCheckBox::Create(TDrawFrame* AFrame) {
  Ref<TStyledCheckBox> C = New<TStyledCheckBox>();
  C->InitCheckBox(AFrame);
  C->Style = GetCheckBoxStyle(C.Get());
  C->FocusHelper = FocusHelperFactoryHook ? FocusHelperFactoryHook(C.Get()) : nullptr;
  if (C->FocusHelper) C->FocusHelper->AddHandler(fcChanged, C.Get());
  // Comes after Style is set, because ConstrainSize leaves the height to the base class without
  // one.
  C->ReapplySize();
  return C;
}

TFrameControl* NewStyledCheckBox(TDrawFrame* Frame, const String& Text, int32_t, int32_t) {
  TStyledCheckBox* C = TStyledCheckBox::Create(Frame).Detach();
  C->SetText(Text);
  return C;
}

TFrameCaption* TStyledCheckBox::GetCaption() {
  if (!Caption) Caption = NewControlCaption(this);
  return Caption;
}

// Does nothing until GetCaption has made the caption, so a control that is never asked for one has
// just the box.
void TStyledCheckBox::LayoutCaption() {
  if (!Caption || !Style) return;
  TRect R;
  Style->GetCaptionRect(R, Width, RightAligned, Caption->GetWidth());
  Caption->SetPosition(R.Left, R.Top);
  Caption->SetSize(R.Right - R.Left, R.Bottom - R.Top);
}

void TStyledCheckBox::StateChanged() {
  Invalidate();
  TFrameCheckBox::StateChanged();
}

void TStyledCheckBox::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  TFrameCheckBox::HandleEvent(Sender, Tag, Data);
  if (Tag != fcChanged) return;
  if (Caption && Sender == Caption) {
    ReapplySize();
    LayoutCaption();
    Invalidate();
  } else if (FocusHelper && Sender == FocusHelper->Owner) {
    Invalidate();
  }
}

// The caption's area counts only while this control is active and the focus is to be shown.
void TStyledCheckBox::GetPaintBounds(TRect& R) {
  if (!Style) return;
  TRect Box;
  Style->GetBoxRect(Box, Width, RightAligned);
  UnionRectVar(R, Box);
  if (Active && Caption && FocusHelper && FocusHelper->ShowFocus()) {
    TRect C;
    Caption->GetBounds(C);
    UnionRectVar(R, C);
  }
}

void TStyledCheckBox::Paint(TDrawSurface* Surface) {
  if (!Style) return;
  TRect Box;
  Style->GetBoxRect(Box, Width, RightAligned);
  const bool Enabled = IsEnabled();
  // The glyph of state 0 goes first, as the ground on which the glyph of the current state is
  // laid.
  DrawGlyphCentred(Surface, Box, Style->GetGlyph(0, Enabled));
  DrawGlyphCentred(Surface, Box, Style->GetGlyph(State, Enabled));
}

// The box is tested before the caption, and the band between them last. With a box of 0 to 13 and
// a caption from 19, X from 13 to 18 gives 1, so the gap is clickable too. The band is as high as
// the taller extent of both. Without a caption only the box can be hit.
int32_t TStyledCheckBox::HitCode(int32_t X, int32_t Y) {
  if (!Style) return 0;
  TRect Box;
  Style->GetBoxRect(Box, Width, RightAligned);
  if (InRect(Box, X, Y)) return 2;
  if (!Caption) return 0;
  TRect Cap;
  Caption->GetBounds(Cap);
  if (InRect(Cap, X, Y)) return 3;
  TRect Band{RightAligned ? Cap.Right : Box.Right, std::min(Box.Top, Cap.Top), RightAligned ? Box.Left : Cap.Left,
             std::max(Box.Bottom, Cap.Bottom)};
  return InRect(Band, X, Y) ? 1 : 0;
}

int32_t TStyledCheckBox::MouseHitTest(TFrameMouseData* Mouse) {
  if (!AcceptsWheel && Mouse->Kind == 4) return 0;
  return HitCode(Mouse->Pos.X, Mouse->Pos.Y);
}

bool TStyledCheckBox::HitTest(int32_t X, int32_t Y) { return HitCode(X, Y) != 0; }

void TStyledCheckBox::SetHot(uint8_t Value) {
  if (Value == Hot) return;
  Hot = Value;
  Invalidate();
}

void TStyledCheckBox::SetPressed(bool Value) {
  if (uint8_t(Value) == Pressed) return;
  Pressed = Value;
  Invalidate();
}

// A press only arms the control; the toggle waits for the release and needs Hot to be nonzero
// then. Dragging off before the release therefore cancels the click, while pressing on the box and
// releasing on the caption still toggles.
void TStyledCheckBox::MouseEvent(TFrameMouseData* Mouse) {
  TFrameCheckBox::MouseEvent(Mouse);
  if (!IsEnabled()) return;
  if (Mouse->Kind == 0) {
    SetHot(uint8_t(std::clamp(Mouse->HitCode, 0, 3)));
  } else if (Mouse->Kind == 1 && Mouse->Button == 1) {
    SetPressed(true);
    if (GetTabStop()) SetFocus();
  } else if (Mouse->Kind == 2 && Mouse->Button == 1 && Pressed) {
    SetPressed(false);
    if (Hot) Toggle();
  }
}

// Pressed is kept, so a release that arrives while the mouse is outside lets go without toggling.
void TStyledCheckBox::MouseLeave() {
  TFrameCheckBox::MouseLeave();
  SetHot(0);
}

// The height is always that of the box, whatever was asked for; the width is replaced only with
// AutoSize, for example by 50 + 6 + 13 = 69 for a text of 50 at scale 1.
void TStyledCheckBox::ConstrainSize(int32_t& W, int32_t& H) {
  TFrameCheckBox::ConstrainSize(W, H);
  if (!Style) return;
  const int32_t TextWidth = !Caption ? 0 : AutoSize ? Caption->GetWidth() : Caption->Width;
  if (AutoSize) W = Style->GetSize(TextWidth).X;
  H = Style->BoxRect.Bottom - Style->BoxRect.Top;
}

void TStyledCheckBox::Dispose() {
  Caption = nullptr;
  Style = nullptr;
  FocusHelper = nullptr;
  TFrameCheckBox::Dispose();
}
