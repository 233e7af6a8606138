/*
 * Measures, lays out, draws and hit-tests a tool button from one scaled style item. Input and
 * property changes end in UpdateState, which picks the look and drops the cached view; painting
 * and hit tests call RefreshViews first, which builds views on demand. Size flows the other way: a
 * change in the caption comes back through HandleEvent, is turned into an outer size by
 * ConstrainSize, and LayoutContent then places the caption inside the margins. Style must be set
 * before sizing has any effect, so most methods tolerate it being null.
 */
#include "ui/styles/styled/kvStyledSpeedButton.h"

#include <algorithm>
#include <cmath>

#include "foundation/ini/kvIni.h"
#include "graphics/pictures/kvImage.h"
#include "ui/forms/kvDrawSurface.h"
#include "ui/frames/kvDrawFrameUtils.h"
#include "ui/styles/kvControlStylesUtils.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/styled/kvStyledButton.h"

namespace {

// Round to nearest, ties to even.
int32_t RoundEven(double V) { return int32_t(std::nearbyint(V)); }

}  // namespace

// ---- TSpeedButtonStyle

void TSpeedButtonStyle::Init() {
  DefW = RoundEven(GetInteger(FindItem(Item->Section, u"def_w"), 32) * double(Scale));
  DefH = RoundEven(GetInteger(FindItem(Item->Section, u"def_h"), 32) * double(Scale));
  DropW = RoundEven(GetInteger(FindItem(Item->Section, u"drop_w"), 16) * double(Scale));
  float* Fields[4] = {&MarginLeft, &MarginTop, &MarginRight, &MarginBottom};
  ReadContentMargins(Item, Fields);
  // Whole-pixel margins make the sums in GetOuterSize and GetContentRect exact, so the two stay
  // inverse to each other. At scale 1.5 a margin of 5 gives 7.5 and becomes 8; at 0.5 it gives 2.5
  // and becomes 2.
  for (float* F : Fields) *F = float(RoundEven(double(Scale) * *F));
}

TPoint TSpeedButtonStyle::GetDefSize(bool HasDropDown) const {
  return TPoint{DefW + (HasDropDown ? DropW : 0), DefH};
}

TPoint TSpeedButtonStyle::GetOuterSize(TPoint Content, bool HasDropDown) const {
  return TPoint{Content.X + RoundEven(MarginLeft + MarginRight) + (HasDropDown ? DropW : 0),
                Content.Y + RoundEven(MarginTop + MarginBottom)};
}

// The result is not clamped: a size smaller than the margins gives a rectangle with right before
// left. With margins of 5 and a drop part of 16, a 48 x 32 button yields 5, 5, 27, 27.
TRect TSpeedButtonStyle::GetContentRect(TPoint Size, bool HasDropDown) const {
  const int32_t CW = Size.X - RoundEven(MarginLeft + MarginRight) - (HasDropDown ? DropW : 0);
  const int32_t CH = Size.Y - RoundEven(MarginTop + MarginBottom);
  const int32_t L = RoundEven(MarginLeft);
  const int32_t T = RoundEven(MarginTop);
  return TRect{L, T, L + CW, T + CH};
}

TImage* TSpeedButtonStyle::GetDropGlyph(int32_t Index) {
  Ref<TImage>& G = DropGlyphs[Index == 0 ? 0 : 1];
  // Both glyphs are requested at the same size, which lets Paint put the separator at the arrow's
  // position.
  if (!G) G = Store->DrawIcon(Index == 0 ? u"DropDown" : u"DropDownSep", DropW, DefH, Store->ColorByFactor(1.0f), 0);
  return G.Get();
}

void TSpeedButtonStyle::Dispose() {
  for (auto& G : DropGlyphs) G = nullptr;
  TCustomStyle::Dispose();
}

TSpeedButtonStyle* GetSpeedButtonStyle(TFrameControl* Control) {
  return GetControlStyle<TSpeedButtonStyle>(Control, u"spdbtn");
}

// ---- TStyledSpeedButton

Ref<TStyledSpeedButton> TStyledSpeedButton::Create(TDrawFrame* AFrame) {
  Ref<TStyledSpeedButton> B = New<TStyledSpeedButton>();
  B->InitSpeedButton(AFrame);
  B->Style = GetSpeedButtonStyle(B.Get());
  B->UpdateState();
  // The size is applied again because the minimum in ConstrainSize counts only once Style is set.
  B->ReapplySize();
  return B;
}

TFrameControl* NewStyledSpeedButton(TDrawFrame* Frame, const String& Text, int32_t, int32_t) {
  // Detach gives up the local reference, so the button outlives this function.
  TStyledSpeedButton* B = TStyledSpeedButton::Create(Frame).Detach();
  B->SetText(Text);
  return B;
}

void TStyledSpeedButton::UpdateState() {
  // A press dragged off the button shows "hot" rather than "down"; a button that is Down stays
  // "down" wherever the mouse is.
  const bool DrawnDown = Down || (Pressed && Hot);
  const char16_t* Name = nullptr;
  if (!IsEnabled())
    Name = Flat ? nullptr : u"disabled";
  else if (DrawnDown)
    Name = u"down";
  else if (Hot || Pressed)
    Name = u"hot";
  else if (!Flat)
    Name = u"def";
  TStyleState* S = Name && Style ? Style->GetState(Name) : nullptr;
  if (S == State) return;
  State = S;
  // RefreshViews compares only sizes, so a view of the old state would stay on screen if it were
  // kept.
  View = nullptr;
  Invalidate();
  LayoutContent();
}

void TStyledSpeedButton::LayoutContent() {
  Baseline = -1;
  if (!Content || !Style) return;
  const TRect R = Style->GetContentRect(TPoint{Width, Height}, HasDropDown);
  Content->SetBounds(R);
  // The caption's baseline is relative to its own top: a top of 5 and a baseline of 12 give 17. It
  // stays -1 when the caption has none.
  if (Content->Baseline >= 0) Baseline = R.Top + Content->Baseline;
}

void TStyledSpeedButton::RefreshViews() {
  if (State && Width >= 1 && Height >= 1) {
    if (!View || View->Size.X != Width || View->Size.Y != Height) View = State->GetView(Width, Height);
  } else {
    View = nullptr;
  }
  // The hit shape does not depend on the state and its size is not checked here; SizeChanged must
  // clear it.
  if (!HitView && Style && Width >= 1 && Height >= 1) HitView = Style->GetView(u"hittest", Width, Height);
}

void TStyledSpeedButton::SetHot(bool Value) {
  if (uint8_t(Value) == Hot) return;
  Hot = Value;
  // UpdateState alone would not repaint a button that is Down, as its state is the same with and
  // without the mouse.
  if (HasDropDown) Invalidate();  // the separator shows only under the mouse
  UpdateState();
}

// Returns 0 outside the shape, 2 on the drop-down part, else 1. At width 48 with a drop part of
// 16, X from 32 on gives 2.
int32_t TStyledSpeedButton::HitCode(int32_t X, int32_t Y) {
  RefreshViews();
  if (!HitView || !HitView->HitTest(X, Y)) return 0;
  return HasDropDown && Style && X >= Width - Style->DropW ? 2 : 1;
}

TFrameCaption* TStyledSpeedButton::GetContent() {
  if (!Content) {
    Content = TFrameCaption::Create(CreateChildFrame(), u"").Detach();
    Content->SetAlignment(1);
    for (int32_t Id : {int32_t(fcChanged), int32_t(fcChildAdded), int32_t(fcChildRemoved)})
      Content->GetEvents()->AddHandler(Id, this);
    // Made after the button was sized: it takes its rectangle now.
    LayoutContent();
  }
  return Content;
}

// Turning this on keeps the current size; turning it off lets the automatic and minimum sizes
// apply again.
void TStyledSpeedButton::SetFixedSize(bool Value) {
  if (uint8_t(Value) == FixedSize) return;
  FixedSize = Value;
  ReapplySize();
}

void TStyledSpeedButton::SetFlat(bool Value) {
  if (uint8_t(Value) == Flat) return;
  Flat = Value;
  UpdateState();
}

void TStyledSpeedButton::DownChanged() {
  UpdateState();
  TFrameSpeedButton::DownChanged();
}

void TStyledSpeedButton::Relayout() {
  ReapplySize();
  LayoutContent();
  Invalidate();
}

void TStyledSpeedButton::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  TFrameSpeedButton::HandleEvent(Sender, Tag, Data);
  // The null check keeps an event without a sender from matching a caption not yet made.
  if (Content && Sender == Content) {
    ReapplySize();
    LayoutContent();
  }
}

// Centres G in the strip at the right end; Style must not be null. A 10 wide glyph in a strip of
// 16 on a 48 wide button starts at 3 + 32 = 35.
TPoint TStyledSpeedButton::DropGlyphPos(TImage* G) const {
  return TPoint{(Style->DropW - G->Params.Size.X) / 2 + (Width - Style->DropW), (Height - G->Params.Size.Y) / 2};
}

void TStyledSpeedButton::GetPaintBounds(TRect& R) {
  RefreshViews();
  if (View) UnionRectVar(R, View->Bounds);
  if (HasDropDown && Style)
    if (TImage* G = Style->GetDropGlyph(0)) {
      const TPoint P = DropGlyphPos(G);
      UnionRectVar(R, TRect{P.X, P.Y, P.X + G->Params.Size.X, P.Y + G->Params.Size.Y});
    }
}

void TStyledSpeedButton::Paint(TDrawSurface* Surface) {
  RefreshViews();
  if (View) View->Draw(Surface, 0, 0, View->Bounds);
  // The arrow is drawn even without a view, so a flat idle button still shows it.
  if (!HasDropDown || !Style) return;
  TImage* G = Style->GetDropGlyph(0);
  if (!G) return;
  const TPoint P = DropGlyphPos(G);
  const TRect All{0, 0, Width, Height};
  Surface->DrawImage(G, All, P.X, P.Y);
  if (Hot)
    if (TImage* Sep = Style->GetDropGlyph(1)) Surface->DrawImage(Sep, All, P.X, P.Y);
}

int32_t TStyledSpeedButton::MouseHitTest(TFrameMouseData* Mouse) {
  if (!AcceptsWheel && Mouse->Kind == 4) return 0;
  return HitCode(Mouse->Pos.X, Mouse->Pos.Y);
}

bool TStyledSpeedButton::HitTest(int32_t X, int32_t Y) { return HitCode(X, Y) != 0; }

void TStyledSpeedButton::MouseEvent(TFrameMouseData* Mouse) {
  TFrameSpeedButton::MouseEvent(Mouse);
  if (!IsEnabled()) return;
  // Kind 0 only updates Hot, and tests the shape again instead of relying on the event's HitCode.
  if (Mouse->Kind == 0) {
    RefreshViews();
    SetHot(HitView && HitView->HitTest(Mouse->Pos.X, Mouse->Pos.Y));
  } else if (Mouse->Kind == 1 && Mouse->Button == 1 && !Mouse->Captured && HasDropDown && Mouse->HitCode == 2) {
    // A left press on the drop-down part.
    DropDownClick();
  } else {
    HandlePushButtonPress(this, Mouse, [this] { DoClick(); });
  }
}

void TStyledSpeedButton::MouseLeave() {
  TFrameSpeedButton::MouseLeave();
  SetHot(false);
}

void TStyledSpeedButton::EnabledChanged() {
  TFrameSpeedButton::EnabledChanged();
  // GetFont depends on the enabled state, so the font counts as changed too.
  NotifyFontChanged();
  UpdateState();
}

void TStyledSpeedButton::ConstrainSize(int32_t& W, int32_t& H) {
  if (!FixedSize && Style) {
    if (AutoWidth || AutoHeight) {
      TFrameCaption* C = GetContent();
      // A 60 x 14 caption with margins of 5 and a drop part of 16 asks for 86 x 24; the default
      // minimum of 48 x 32 then makes it 86 x 32.
      const TPoint O = Style->GetOuterSize(TPoint{C->GetWidth(), C->GetHeight()}, HasDropDown);
      if (AutoWidth) W = O.X;
      if (AutoHeight) H = O.Y;
    }
    const TPoint D = Style->GetDefSize(HasDropDown);
    W = std::max(W, D.X);
    H = std::max(H, D.Y);
  }
  TFrameSpeedButton::ConstrainSize(W, H);
}

void TStyledSpeedButton::SizeChanged() {
  // View needs no reset here, since RefreshViews notices its wrong size.
  HitView = nullptr;
  LayoutContent();
  Invalidate();
  TFrameSpeedButton::SizeChanged();
}

void TStyledSpeedButton::GetFont(TFontParams& F) {
  TFrameSpeedButton::GetFont(F);
  ApplyDisabledFontColor(this, F);
}

void TStyledSpeedButton::Dispose() {
  // With these cleared first, layout or state updates during the base Dispose find no style and do
  // nothing.
  HitView = nullptr;
  View = nullptr;
  State = nullptr;
  Content = nullptr;
  Style = nullptr;
  TFrameSpeedButton::Dispose();
}
