/*
 * Implements the shared behaviour of the standard controls and leaves their look to virtual
 * methods. Setters return early when nothing changes, then store the value and call a change
 * method, which by default notifies listeners or repaints. Buttons under one root share a
 * TButtonHelper that holds the focused, default and cancel buttons and turns shortcut keys into
 * clicks. Check boxes and radio buttons both lay out their caption on resizing and recolour its
 * font when enabled or disabled.
 */
#include "ui/styles/kvStdFrameControls.h"

#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/kvFrameControlStyles.h"
#include "ui/styles/styled/kvStyledControls.h"

TFocusHelper* GetFocusHelper(TFrameControl* Control) {
  if (!Control) return nullptr;
  TFrameControl* Root = Control->GetRoot();
  if (TFocusHelper* H = Root->FindTag<TFocusHelper>()) return H;
  Ref<TFocusHelper> H = New<TFocusHelper>(Root);
  // The tag list receives a reference of its own, which keeps the helper alive after the local H
  // is gone.
  Root->GetTags()->Add(Ref<TFocusHelper>(H).Detach());
  return H.Get();
}

void StripAmpersands(String& Dest, const String& Source) {
  String R;
  R.reserve(Source.size());
  for (size_t i = 0; i < Source.size(); ++i) {
    // The index skips the mark and the next character is copied unexamined: "&Save" gives "Save",
    // "A&&B" gives "A&B", and a lone "&" at the end is dropped. Building in R lets Dest and Source
    // be the same string.
    if (Source[i] == u'&') {
      if (++i >= Source.size()) break;
    }
    R.push_back(Source[i]);
  }
  Dest = std::move(R);
}

TFrameCaption* NewControlCaption(TFrameControl* Owner) {
  TFrameCaption* C = TFrameCaption::Create(Owner->CreateChildFrame(), u"").Detach();
  C->TextFilter = CaptionTextFilter;
  C->SetAlignment(1);
  // This subscription is what brings caption changes to the owner's HandleEvent.
  C->GetEvents()->AddHandler(fcChanged, Owner);
  return C;
}

void ApplyDisabledFontColor(TFrameControl* Control, TFontParams& F) {
  if (Control->IsEnabled()) return;
  if (TControlStyles* S = Control->GetControlStyles()) F.Color = TFColor{S->Shadow3D.B, S->Shadow3D.G, S->Shadow3D.R};
}

// ---- TFrameScrollBar

namespace {

// Into 0 .. 1; NaN becomes 0.
float ClampFraction(float V) { return V > 0 ? (V < 1 ? V : 1.0f) : 0.0f; }

}  // namespace

void TFrameScrollBar::InitScrollBar(TDrawFrame* AFrame, uint8_t AKind) {
  Init(AFrame);
  AcceptsWheel = 0;
  Kind = AKind;
  SmallStep = 0.01f;
  LargeStep = 0.1f;
}

void TFrameScrollBar::SetValues(float P, float Q, bool Notify) {
  // Clamping comes before the comparison, so a request of 1.5 while Position is 1 counts as no
  // change, and a NaN, which would never compare equal, is already 0.
  P = ClampFraction(P);
  Q = ClampFraction(Q);
  if (P == Position && Q == PageSize) return;
  Position = P;
  PageSize = Q;
  // Runs even without Notify, and before listeners hear of the change.
  ValuesChanged();
  if (Notify) Changed(nullptr);
}

void TFrameScrollBar::SetSmallStep(float S) {
  if (S == SmallStep) return;
  SmallStep = S;
  Changed(nullptr);
}

void TFrameScrollBar::SetLargeStep(float S) {
  if (S == LargeStep) return;
  LargeStep = S;
  Changed(nullptr);
}

// ---- TButtonHelper

void TButtonHelper::SetDefault(TFrameButton* Button) {
  if (Button == Default) return;
  TFrameButton* Old = Default;
  // The field is switched before either button is told, so both see the new default when they ask
  // ShowsDefault.
  Default = Button;
  if (Old) Old->DefaultChanged();
  if (Button) Button->DefaultChanged();
}

void TButtonHelper::SetFocused(TFrameButton* Button) {
  if (Button == Focused) return;
  TFrameButton* Old = Focused;
  Focused = Button;
  if (Old) Old->Invalidate();
  if (Button) Button->DefaultChanged();
  // The default button shows as default only while no button has the focus, so its look can change
  // whenever Focused does.
  if (Default) Default->DefaultChanged();
}

void TButtonHelper::SetCancel(TFrameButton* Button) { Cancel = Button; }

void TButtonHelper::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  TEventHandler::HandleEvent(Sender, Tag, Data);
  if (Tag != fcShortCut || !Data) return;
  auto* Key = static_cast<TKeyboardData*>(Data);
  if (Key->Kind != 1) return;
  if (Key->Key == 13) {
    // The choice matches ShowsDefault: the button drawn as default is the one Enter clicks. With
    // neither button set, the key stays unhandled.
    TFrameButton* Target = (EnterClicksFocused && Focused) ? Focused : Default;
    if (!Target) return;
    Target->PerformClick();
    Key->Handled = 1;
  } else if (Key->Key == 27) {
    if (Cancel) Cancel->PerformClick();
  }
}

// ---- TFrameButton

void TFrameButton::InitButton(TDrawFrame* AFrame) {
  Init(AFrame);
  RightAligned = kDefaultRightAligned;
  HSizing = VSizing = kDefaultSizing;
  SetTabStop(true);
  // The root is asked for after Init has attached the frame. The first button under a root creates
  // the helper and subscribes it; later ones find it among the tags, which own it, so Helper is a
  // plain pointer.
  TFrameControl* Root = GetRoot();
  Helper = Root->FindTag<TButtonHelper>();
  if (!Helper) {
    Ref<TButtonHelper> H = New<TButtonHelper>();
    Root->GetTags()->Add(Ref<TButtonHelper>(H).Detach());
    Root->GetEvents()->AddHandler(fcShortCut, H.Get());
    Helper = H.Get();
  }
}

TFrameCaption* TFrameButton::GetCaption() {
  if (!Caption) Caption = NewControlCaption(this);
  return Caption;
}

bool TFrameButton::ShowsDefault() const {
  if (!Helper) return false;
  if (!EnterClicksFocused) return IsDefault();
  // With A as default and B focused, only B answers true; once no button is focused, A does again.
  return Helper->Focused == this || (!Helper->Focused && Helper->Default == this);
}

void TFrameButton::SetDefault(bool Value) {
  if (!Helper) return;
  if (Value)
    Helper->SetDefault(this);
  else if (Helper->Default == this)
    Helper->SetDefault(nullptr);
}

void TFrameButton::SetCancel(bool Value) {
  if (!Helper) return;
  if (Value)
    Helper->SetCancel(this);
  else if (Helper->Cancel == this)
    Helper->SetCancel(nullptr);
}

void TFrameButton::SetForcedDown(bool Value) {
  if (uint8_t(Value) == ForcedDown) return;
  ForcedDown = Value;
  ForcedDownChanged();
}

void TFrameButton::CaptionChanged() { Changed(nullptr); }
void TFrameButton::DefaultChanged() { Invalidate(); }
void TFrameButton::ForcedDownChanged() { Invalidate(); }

void TFrameButton::SetHSizing(uint8_t Value) {
  if (Value == HSizing) return;
  HSizing = Value;
  Changed(nullptr);
}

void TFrameButton::SetVSizing(uint8_t Value) {
  if (Value == VSizing) return;
  VSizing = Value;
  Changed(nullptr);
}

void TFrameButton::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  TStdControl::HandleEvent(Sender, Tag, Data);
  // Caption is tested first so that a null Sender cannot match a caption not yet made.
  if (Caption && Sender == Caption) CaptionChanged();
}

void TFrameButton::ActiveChanged() {
  if (Helper) {
    if (Active)
      Helper->SetFocused(this);
    else if (Helper->Focused == this)
      Helper->SetFocused(nullptr);
  }
  TStdControl::ActiveChanged();
}

void TFrameButton::Dispose() {
  // The helper holds uncounted pointers, so each role must be given up before this button goes
  // away. The setters call back into the button, which is why this comes before the base disposal.
  if (Helper) {
    if (Helper->Focused == this) Helper->SetFocused(nullptr);
    if (Helper->Cancel == this) Helper->SetCancel(nullptr);
    if (Helper->Default == this) Helper->SetDefault(nullptr);
    Helper = nullptr;
  }
  Caption = nullptr;
  TStdControl::Dispose();
}

// ---- TFrameCheckBox

void TFrameCheckBox::InitCheckBox(TDrawFrame* AFrame) {
  Init(AFrame);
  RightAligned = kDefaultRightAligned;
  AutoToggle = 1;
  AutoSize = 1;
  SetTabStop(true);
}

void TFrameCheckBox::SetState(uint8_t Value) {
  if (Value == State) return;
  State = Value;
  StateChanged();
}

uint8_t TFrameCheckBox::NextState() const {
  // Rows (AllowGrayed, GrayedFirst) = (1, 1), (1, 0), (0, 1), (0, 0).
  static constexpr uint8_t kNext[4][3] = {{1, 2, 0}, {2, 0, 1}, {2, 2, 0}, {2, 0, 0}};
  // AllowGrayed 1 with GrayedFirst 0 gives row 1, which cycles 0, 2, 1, 0; with GrayedFirst 1, row
  // 0 cycles 0, 1, 2, 0. Without AllowGrayed a grayed box still leaves that state, to 2 or 0, and
  // no state leads back to it.
  const int32_t Row = (AllowGrayed ? 0 : 2) + (GrayedFirst ? 0 : 1);
  return kNext[Row][State < 3 ? State : 0];
}

void TFrameCheckBox::Toggle() {
  // The state moves before the click, so click listeners read the new one. With AutoToggle off the
  // click is still sent and the state is left to them.
  if (AutoToggle) SetState(NextState());
  Click();
}

void TFrameCheckBox::StateChanged() { Changed(nullptr); }

void TFrameCheckBox::EnabledChanged() {
  TStdControl::EnabledChanged();
  // GetFont answers another colour while disabled, so whatever follows this control's font has to
  // read it again.
  NotifyFontChanged();
  Invalidate();
}

void TFrameCheckBox::SizeChanged() {
  LayoutCaption();
  TStdControl::SizeChanged();
}

void TFrameCheckBox::ActiveChanged() {
  TStdControl::ActiveChanged();
  Invalidate();
}

void TFrameCheckBox::DoKeyEvent(TKeyboardData* Key) {
  if (IsEnabled() && Key->Kind == 1 && Key->Key == 32) {
    // Marked before the base call, which still receives the key.
    Key->Handled = 1;
    Toggle();
  }
  TStdControl::DoKeyEvent(Key);
}

void TFrameCheckBox::GetFont(TFontParams& F) {
  TStdControl::GetFont(F);
  ApplyDisabledFontColor(this, F);
}

// ---- TFrameRadioButton

void TFrameRadioButton::InitRadioButton(TDrawFrame* AFrame) {
  Init(AFrame);
  RightAligned = kDefaultRightAligned;
  AutoSize = 1;
  SetTabStop(true);
}

void TFrameRadioButton::SetChecked(bool Value) {
  if (uint8_t(Value) == Checked) return;
  // Set before the siblings are visited. Each sibling's SetChecked(false) takes the other branch,
  // so the recursion ends there, and the siblings report their change before this button does.
  Checked = Value;
  if (Parent) {
    if (Checked) {
      for (int32_t i = 0; i < Parent->ChildCount; ++i)
        if (auto* R = dynamic_cast<TFrameRadioButton*>(Parent->Children[size_t(i)]); R && R != this)
          R->SetChecked(false);
    } else if (Parent->FocusedChild == this) {
      Parent->SetFocusedChild(nullptr);
    }
  }
  StateChanged();
}

void TFrameRadioButton::ClickRadio() {
  if (!IsEnabled()) return;
  // Focus reaches SetChecked through FocusedChanged, so the button is checked before click
  // listeners run.
  SetFocus();
  Click();
}

void TFrameRadioButton::StateChanged() { Changed(nullptr); }

void TFrameRadioButton::EnabledChanged() {
  TStdControl::EnabledChanged();
  NotifyFontChanged();
  Invalidate();
}

void TFrameRadioButton::SizeChanged() {
  LayoutCaption();
  TStdControl::SizeChanged();
}

void TFrameRadioButton::FocusedChanged(bool Focused) {
  TStdControl::FocusedChanged(Focused);
  // Losing the focus leaves the check in place.
  if (Focused) SetChecked(true);
  Invalidate();
}

uint8_t TFrameRadioButton::GetNavigationKinds() { return Checked ? 3 : 2; }

void TFrameRadioButton::GetFont(TFontParams& F) {
  TStdControl::GetFont(F);
  ApplyDisabledFontColor(this, F);
}

// ---- TFrameSpeedButton

void TFrameSpeedButton::InitSpeedButton(TDrawFrame* AFrame) {
  Init(AFrame);
  // Goes through the virtual setter so that a descendant's override takes part.
  SetFlat(kDefaultFlat);
}

void TFrameSpeedButton::SetDown(bool Value) {
  if (uint8_t(Value) == Down) return;
  Down = Value;
  DownChanged();
}

void TFrameSpeedButton::DownChanged() { Changed(nullptr); }

namespace {

// Sets Part for the length of one notification.
struct TClickPartScope {
  int32_t& Part;
  TClickPartScope(int32_t& APart, int32_t Value) : Part(APart) { Part = Value; }
  // Resets to 0 on every way out, including an exception from a listener.
  ~TClickPartScope() { Part = 0; }
};

}  // namespace

void TFrameSpeedButton::Click() {
  TClickPartScope Scope(ClickPart, 1);
  TStdControl::Click();
}

void TFrameSpeedButton::DropDownClick() {
  TClickPartScope Scope(ClickPart, 2);
  // Notifies directly because Click would set ClickPart to 1.
  Notify(fcClick, nullptr);
}

void TFrameSpeedButton::DoClick() {
  // Down changes before the click, so listeners see the new position.
  if (!HasDropDown && Toggles) SetDown(!Down);
  Click();
}
