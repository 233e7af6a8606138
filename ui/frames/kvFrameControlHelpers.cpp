/*
 * Lays out a row of buttons from the right edge of a panel, and holds one control at fixed
 * distances from another. The panel places its buttons again when one is added or its own size
 * changes. The anchor listens to both controls: a change of the target moves or resizes the
 * anchored one, while a change of the anchored one is taken as the new distances.
 */
#include "ui/frames/kvFrameControlHelpers.h"

#include <algorithm>

#include "foundation/runtime/kxExceptions.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/kvStdFrameControls.h"
#include "ui/styles/styled/kvStyledControls.h"

// ---- buttons panel

Ref<TButtonsPanel> TButtonsPanel::Create(TDrawFrame* AFrame) {
  Ref<TButtonsPanel> P = New<TButtonsPanel>();
  P->Init(AFrame);
  // Init has to come first: by default ScaleX and ScaleY find their styles through the parent it
  // links.
  P->Margins = TMargins{P->ScaleX(10), P->ScaleY(13), P->ScaleX(10), P->ScaleY(13)};
  P->Spacing = P->ScaleX(8);
  return P;
}

TFrameButton* TButtonsPanel::AddButton(const String& Caption, const String& Id, TEventHandler* Handler) {
  KvAssert(ButtonFactoryHook != nullptr);
  auto* B = static_cast<TFrameButton*>(ButtonFactoryHook(CreateChildFrame(), Id, 0, 0));
  B->SetText(Id);
  B->GetCaption()->SetText(Caption);
  if (Handler) B->GetEvents()->AddHandler(fcClick, Handler);
  // Buttons.size() is the capacity (4, 8, 16 and so on) and Count the part in use; slots from
  // Count on are null.
  if (Count == int32_t(Buttons.size())) {
    const size_t Grown = Buttons.empty() ? 4 : Buttons.size() * 2;
    KvAssert(Grown > Buttons.size());
    Buttons.resize(Grown, nullptr);
  }
  Buttons[size_t(Count++)] = B;
  Changed(nullptr);
  Layout();
  return B;
}

// Walks from the last button leftwards. With Width 300, right margin 10, spacing 8 and two buttons
// of 80, the last lands at 210 and the first at 122.
void TButtonsPanel::Layout() {
  int32_t X = Width - Margins.Right;
  for (int32_t i = Count - 1; i >= 0; --i) {
    TFrameButton* B = Buttons[size_t(i)];
    X -= B->Width;
    B->SetPosition(X, (Height - B->Height) / 2);
    X -= Spacing;
  }
}

void TButtonsPanel::Changed(void* Data) {
  if (OnChanged) OnChanged(this);
  TFramePanel::Changed(Data);
}

void TButtonsPanel::SizeChanged() {
  Layout();
  TFramePanel::SizeChanged();
}

int32_t TButtonsPanel::GetWidth() {
  if (Count == 0) return 0;
  int32_t W = Margins.Left + Margins.Right + Spacing * (Count - 1);
  for (int32_t i = 0; i < Count; ++i) W += Buttons[size_t(i)]->Width;
  return W;
}

int32_t TButtonsPanel::GetHeight() {
  if (Count == 0) return 0;
  int32_t H = 0;
  for (int32_t i = 0; i < Count; ++i) H = std::max(H, Buttons[size_t(i)]->Height);
  return H + Margins.Top + Margins.Bottom;
}

// ---- anchor

namespace {

// Sums the positions of all ancestors, the root's own included, so results compare only with each
// other.
TRect RootBounds(TFrameControl* C) {
  TRect R;
  C->GetBounds(R);
  for (TFrameControl* P = C->Parent; P; P = P->Parent) {
    const TPoint Q = P->GetPosition();
    R.Left += Q.X;
    R.Right += Q.X;
    R.Top += Q.Y;
    R.Bottom += Q.Y;
  }
  return R;
}

}  // namespace

Ref<TFrameAnchor> TFrameAnchor::Create(TFrameControl* ATarget, TFrameControl* AAnchored, uint8_t ASides) {
  Ref<TFrameAnchor> A = New<TFrameAnchor>();
  A->Target = ATarget;
  A->Anchored = AAnchored;
  A->Attach(ATarget);
  A->Attach(AAnchored);
  A->Sides = ASides;
  A->CaptureOffsets();
  return A;
}

void TFrameAnchor::Attach(TFrameControl* C) {
  if (!C) return;
  static const int32_t Ids[] = {fcPositionChanged, fcSizeChanged, fcDisposing};
  C->GetEvents()->AddHandlers(Ids, this);
}

void TFrameAnchor::CaptureOffsets() {
  if (!Target || !Anchored) return;
  const TRect T = RootBounds(Target);
  const TRect A = RootBounds(Anchored);
  Offsets = TMargins{A.Left - T.Left, A.Top - T.Top, T.Right - A.Right, T.Bottom - A.Bottom};
}

void TFrameAnchor::Apply(const TMargins& AOffsets) {
  Offsets = AOffsets;
  if (Sides == 0 || !Target || !Anchored) return;
  TRect A = RootBounds(Anchored);
  const TRect T = RootBounds(Target);
  const int32_t W = A.Right - A.Left;
  const int32_t H = A.Bottom - A.Top;
  // Fixing both opposite sides resizes the control, one side moves it at its old size. With only
  // side 4, a width of 100, Offsets.Right 20 and the target's right at 520, it spans 400 to 500.
  if (Sides & 1) A.Left = T.Left + Offsets.Left;
  if (Sides & 2) A.Top = T.Top + Offsets.Top;
  if (Sides & 4) {
    A.Right = T.Right - Offsets.Right;
    if (!(Sides & 1)) A.Left = A.Right - W;
  } else {
    A.Right = A.Left + W;
  }
  if (Sides & 8) {
    A.Bottom = T.Bottom - Offsets.Bottom;
    if (!(Sides & 2)) A.Top = A.Bottom - H;
  } else {
    A.Bottom = A.Top + H;
  }
  TPoint Origin{};
  if (Anchored->Parent) {
    const TRect P = RootBounds(Anchored->Parent);
    Origin = TPoint{P.Left, P.Top};
  }
  TFrameControl* Moved = Anchored;
  // SetBounds moves and then resizes, and hearing those events here would recapture Offsets
  // halfway. The local object's destructor attaches again even when SetBounds throws.
  Moved->GetEvents()->RemoveHandlerAll(this);
  struct TReattach {
    TFrameAnchor* Self;
    TFrameControl* C;
    ~TReattach() { Self->Attach(C); }
  } Reattach{this, Moved};
  Moved->SetBounds(RectOf(A.Left - Origin.X, A.Top - Origin.Y, A.Right - Origin.X, A.Bottom - Origin.Y));
}

void TFrameAnchor::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  (void)Data;
  const bool FromAnchored = Anchored && Sender == Anchored;
  const bool FromTarget = Target && Sender == Target;
  if (Tag == fcDisposing) {
    if (FromAnchored) Anchored = nullptr;
    if (FromTarget) Target = nullptr;
    return;
  }
  if (Tag != fcSizeChanged && Tag != fcPositionChanged) return;
  if (FromAnchored) {
    CaptureOffsets();
  } else if (FromTarget) {
    Apply(Offsets);
  }
}
