/*
 * Implements a push button whose look comes from shared style states and whose size follows the
 * style's margins, default size and caption. Mouse, key, focus and enabled changes update a few
 * flags and then call UpdateState, which picks the state by priority and drops the cached view.
 * The view is made again when bounds or painting next need it. Size requests pass through
 * ConstrainSize, and a size change refreshes the hit-test view before the look.
 */
#include "ui/styles/styled/kvStyledButton.h"

#include <algorithm>
#include <cmath>

#include "foundation/ini/kvIni.h"
#include "graphics/text/kvTextServices.h"
#include "ui/forms/kvDrawSurface.h"
#include "ui/styles/kvControlStylesUtils.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/kvFrameControlStyles.h"
#include "ui/styles/styled/kvStyledControls.h"

namespace {

// Round to nearest, ties to even.
int32_t RoundEven(double V) { return int32_t(std::nearbyint(V)); }

}  // namespace

// ---- TButtonStyle

int32_t TButtonStyle::OuterWidth(int32_t C, double SX) const {
  return C + RoundEven((double(MarginLeft) + MarginRight) * SX);
}

int32_t TButtonStyle::OuterHeight(int32_t C, double SY) const {
  return C + RoundEven((double(MarginTop) + MarginBottom) * SY);
}

// Subtracts the rounded sum of the margins, exactly what OuterWidth and OuterHeight add, so a
// content size survives the round trip. With margins of 5 at scale 1.5 the sum is 15, though one
// margin alone rounds to 8: content 100 gives width 115, and the rectangle runs from 8 to 108.
TRect TButtonStyle::ContentRect(int32_t W, int32_t H, double SX, double SY) const {
  const int32_t L = RoundEven(MarginLeft * SX);
  const int32_t T = RoundEven(MarginTop * SY);
  return TRect{L, T, L + W - RoundEven((double(MarginLeft) + MarginRight) * SX),
               T + H - RoundEven((double(MarginTop) + MarginBottom) * SY)};
}

TPoint TButtonStyle::DefaultSize(TFrameControl* Control, double SX, double SY) {
  if (LineHeight == 0 && Control->Frame && SY > 0) {
    TFontMetrics M;
    Control->Frame->GetFontMetrics(M, Item->GetState(u"def", float(SY))->Font);
    LineHeight = M.Height / SY;
  }
  return TPoint{RoundEven(DefW * SX), OuterHeight(RoundEven(SY * LineHeight), SY)};
}

TButtonStyle* GetButtonStyle(TFrameControl* Control) {
  TControlStyles* Styles = Control->GetControlStyles();
  if (!Styles) return nullptr;
  TStyleItem* Item = Styles->GetStyleItem(u"btn");
  TList* L = Item->GetList();
  for (int32_t i = 0; i < L->Count(); ++i)
    if (auto* S = dynamic_cast<TButtonStyle*>(L->Get(i))) return S;
  Ref<TButtonStyle> S = New<TButtonStyle>();
  S->Item = Item;
  L->Add(Ref<TButtonStyle>(S).Detach());
  S->DefW = GetInteger(FindItem(Item->Section, u"def_w"), 85);
  float* Fields[4] = {&S->MarginLeft, &S->MarginTop, &S->MarginRight, &S->MarginBottom};
  ReadContentMargins(Item, Fields);
  return S.Get();
}

// An empty piece still uses up its position: "4,,6" sets the first and third fields and leaves the
// second and fourth. Unlike a strict parse, strtod accepts a number with trailing text, so "4px"
// reads as 4.
void ReadContentMargins(TStyleItem* Item, float* const (&Fields)[4]) {
  const String M = GetString(FindItem(Item->Section, u"content_marg"));
  size_t Start = 0;
  for (float* F : Fields) {
    if (Start > M.size()) break;
    size_t End = M.find(u',', Start);
    if (End == String::npos) End = M.size();
    const std::string Piece(M.begin() + ptrdiff_t(Start), M.begin() + ptrdiff_t(End));
    char* Stop = nullptr;
    const double V = std::strtod(Piece.c_str(), &Stop);
    if (Stop != Piece.c_str() && std::isfinite(V)) *F = float(V);
    Start = End + 1;
  }
}

// ---- TStyledButton

Ref<TStyledButton> TStyledButton::Create(TDrawFrame* AFrame) {
  Ref<TStyledButton> B = New<TStyledButton>();
  B->InitButton(AFrame);
  B->Style = GetButtonStyle(B.Get());
  B->FocusHelper = FocusHelperFactoryHook ? FocusHelperFactoryHook(B.Get()) : nullptr;
  if (B->FocusHelper) B->FocusHelper->AddHandler(fcChanged, B.Get());
  // Applied again now that Style is set, because ConstrainSize adds no limits of its own without
  // it.
  B->ReapplySize();
  return B;
}

TFrameControl* NewStyledButton(TDrawFrame* Frame, const String& Text, int32_t, int32_t) {
  TStyledButton* B = TStyledButton::Create(Frame).Detach();
  B->SetText(Text);
  return B;
}

double TStyledButton::SX() {
  TControlStyles* S = GetControlStyles();
  return S ? S->ScaleX : 1;
}

double TStyledButton::SY() {
  TControlStyles* S = GetControlStyles();
  return S ? S->ScaleY : 1;
}

TStyleState* TStyledButton::StateFor(const char16_t* Name) {
  return Style ? Style->Item->GetState(Name, float(SX())) : nullptr;
}

// The first matching condition wins. A mouse press looks "down" only while the pointer is over the
// button; dragged off, it falls back to "hot" and goes down again on return. A held key or
// ForcedDown needs no pointer.
void TStyledButton::UpdateState() {
  const char16_t* Name;
  if (!IsEnabled())
    Name = u"disabled";
  else if (ForcedDown || KeyPressed || (Pressed && Hot))
    Name = u"down";
  else if (Hot || Pressed)
    Name = u"hot";
  else if (Active && FocusHelper && FocusHelper->ShowFocus())
    Name = u"focused";
  else if (ShowsDefault())
    Name = u"focused";
  else
    Name = u"def";
  TStyleState* S = StateFor(Name);
  // Both the state and the size must match, since a view is made for one size.
  if (S == State && View && View->Size.X == Width && View->Size.Y == Height) return;
  State = S;
  if (!View && (Width < 1 || Height < 1)) return;
  View = nullptr;
  LayoutCaption();
  Invalidate();
}

void TStyledButton::LayoutCaption() {
  if (!Caption || !Style) return;
  const TRect R = Style->ContentRect(Width, Height, SX(), SY());
  Caption->SetSize(R.Right - R.Left, R.Bottom - R.Top);
  Caption->SetPosition(R.Left, R.Top);
  // The caption's baseline is moved into button coordinates; a negative one stays -1.
  Baseline = Caption->Baseline < 0 ? -1 : Caption->Baseline + R.Top;
}

// Bit 1 makes the default width a minimum and bit 2 a maximum, so both together force exactly that
// width.
int32_t TStyledButton::LimitW(int32_t W) {
  if (!Style) return W;
  const int32_t D = Style->DefaultSize(this, SX(), SY()).X;
  if (HSizing & 1) W = std::max(W, D);
  if (HSizing & 2) W = std::min(W, D);
  return W;
}

// Bit 4 first replaces the requested size with the one the caption needs, then bits 1 and 2 limit
// it. With HSizing 5, default width 85 and margins of 5 at scale 1, a caption of 60 gives 70,
// raised to 85, while one of 100 gives 110.
void TStyledButton::ConstrainSize(int32_t& W, int32_t& H) {
  TFrameButton::ConstrainSize(W, H);
  if (!Style) return;
  const double X = SX(), Y = SY();
  const TPoint D = Style->DefaultSize(this, X, Y);
  if ((HSizing & 4) && Caption) W = Style->OuterWidth(Caption->GetWidth(), X);
  W = LimitW(W);
  if ((VSizing & 4) && Caption) H = Style->OuterHeight(Caption->GetHeight(), Y);
  if (VSizing & 1) H = std::max(H, D.Y);
  if (VSizing & 2) H = std::min(H, D.Y);
}

int32_t TStyledButton::GetWidth() {
  if (!Style) return TFrameButton::GetWidth();
  return LimitW(Style->OuterWidth(Caption ? Caption->GetWidth() : 0, SX()));
}

int32_t TStyledButton::GetHeight() {
  if (!Style) return TFrameButton::GetHeight();
  const int32_t D = Style->DefaultSize(this, SX(), SY()).Y;
  // Minimum and maximum together leave only the default, so the caption need not be asked for its
  // height.
  if ((VSizing & 3) == 3) return D;
  int32_t H = Style->OuterHeight(Caption ? Caption->GetHeight() : 0, SY());
  if (VSizing & 1) H = std::max(H, D);
  if (VSizing & 2) H = std::min(H, D);
  return H;
}

void TStyledButton::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  TFrameButton::HandleEvent(Sender, Tag, Data);
  // Sender is compared with the helper's Owner, not with the helper the handler was added to.
  if (Tag == fcChanged && FocusHelper && Sender == FocusHelper->Owner) UpdateState();
}

void TStyledButton::Relayout() {
  ReapplySize();
  UpdateState();
  TFrameButton::Relayout();
}

void TStyledButton::GetPaintBounds(TRect& R) {
  // Bounds come from the view rather than from the button's size, so the view must exist here even
  // before the first paint.
  if (!View && State && Width >= 1 && Height >= 1) View = State->GetView(Width, Height);
  if (View) UnionRectVar(R, View->Bounds);
}

void TStyledButton::Paint(TDrawSurface* Surface) {
  if (!View && State && Width >= 1 && Height >= 1) View = State->GetView(Width, Height);
  if (View) View->Draw(Surface, 0, 0, View->Bounds);
}

void TStyledButton::MouseEvent(TFrameMouseData* Mouse) {
  TFrameButton::MouseEvent(Mouse);
  if (!IsEnabled()) return;
  // Kind 0 only tests again whether the pointer is over the shape; other kinds go to the press
  // handling, which gets the click as a callback.
  if (Mouse->Kind == 0) {
    const uint8_t H = HitView && HitView->HitTest(Mouse->Pos.X, Mouse->Pos.Y);
    if (H != Hot) {
      Hot = H;
      UpdateState();
    }
  } else {
    HandlePushButtonPress(this, Mouse, [this] { PerformClick(); });
  }
}

// Only Hot is cleared. A press in progress stays, so the button shows "hot" until it ends.
void TStyledButton::MouseLeave() {
  TFrameButton::MouseLeave();
  if (Hot) {
    Hot = 0;
    UpdateState();
  }
}

void TStyledButton::EnabledChanged() {
  // A button disabled while held down forgets the press: the release that
  // follows clicks nothing, also once it is enabled again.
  if (!IsEnabled()) {
    Pressed = 0;
    KeyPressed = 0;
  }
  TFrameButton::EnabledChanged();
  // GetFont adjusts the colour for a disabled button, so a change of the enabled state is also a
  // font change.
  NotifyFontChanged();
  UpdateState();
}

void TStyledButton::SizeChanged() {
  // HitTest and the hover test both answer no while HitView is missing, so it is brought to the
  // new size before the look is updated.
  TStyleState::UpdateView(StateFor(u"hittest"), HitView, Width, Height);
  UpdateState();
  TFrameButton::SizeChanged();
}

void TStyledButton::ActiveChanged() {
  // The release may go elsewhere once the button is inactive; a KeyPressed left set would hold the
  // "down" look.
  if (!Active) {
    Pressed = 0;
    KeyPressed = 0;
  }
  TFrameButton::ActiveChanged();
  UpdateState();
}

// Space (32) presses on Kind 1 and clicks on Kind 0. Repeated presses while it is held are marked
// handled but change nothing, and a release clicks only if this button took the press.
void TStyledButton::DoKeyEvent(TKeyboardData* Key) {
  TFrameButton::DoKeyEvent(Key);
  if (!IsEnabled() || Key->Handled || Key->Key != 32) return;
  if (Key->Kind == 1) {
    Key->Handled = 1;
    if (!KeyPressed) {
      KeyPressed = 1;
      UpdateState();
    }
  } else if (Key->Kind == 0 && KeyPressed) {
    Key->Handled = 1;
    // The flag and the look are reset before the click, so the click's handlers see a released
    // button.
    KeyPressed = 0;
    UpdateState();
    PerformClick();
  }
}

void TStyledButton::GetFont(TFontParams& F) {
  TFrameButton::GetFont(F);
  ApplyDisabledFontColor(this, F);
}

bool TStyledButton::HitTest(int32_t X, int32_t Y) { return HitView && HitView->HitTest(X, Y); }

void TStyledButton::CaptionChanged() {
  TFrameButton::CaptionChanged();
  ReapplySize();
  // A new text at an unchanged size still needs the content rectangle.
  LayoutCaption();
}

void TStyledButton::DefaultChanged() { UpdateState(); }
void TStyledButton::ForcedDownChanged() { UpdateState(); }

void TStyledButton::SetHSizing(uint8_t Value) {
  TFrameButton::SetHSizing(Value);
  // The limits depend on the sizing bits, so the current size is run through ConstrainSize again.
  ReapplySize();
}

void TStyledButton::SetVSizing(uint8_t Value) {
  TFrameButton::SetVSizing(Value);
  ReapplySize();
}

void TStyledButton::Dispose() {
  TFrameButton::Dispose();
  HitView = nullptr;
  View = nullptr;
  // The state belongs to the store, so the pointer is only forgotten, while the two views give up
  // counted references.
  State = nullptr;
}
