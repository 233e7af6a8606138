/*
 * Builds a radio button from a thumb lying over the box and a caption beside it. A press on the
 * dot arrives as a click event and one on the caption as a mouse record, and both end in
 * ClickRadio(). The checked mark is an image that StateChanged puts on the dot or takes off it.
 */
#include "ui/styles/styled/kvStyledRadioButton.h"

#include "ui/styles/kvFrameCaption.h"

// ---- TRadioButtonStyle

String TRadioButtonStyle::GetGlyphName(int32_t) { return u"CheckOpt"; }

TRadioButtonStyle* GetRadioButtonStyle(TFrameControl* Control) {
  return GetControlStyle<TRadioButtonStyle>(Control, u"radiobtn");
}

// ---- TStyledRadioButton

Ref<TStyledRadioButton> TStyledRadioButton::Create(TDrawFrame* AFrame) {
  Ref<TStyledRadioButton> C = New<TStyledRadioButton>();
  C->InitRadioButton(AFrame);
  C->Style = GetRadioButtonStyle(C.Get());
  C->FocusHelper = FocusHelperFactoryHook ? FocusHelperFactoryHook(C.Get()) : nullptr;
  if (C->FocusHelper) C->FocusHelper->AddHandler(fcChanged, C.Get());
  // The thumb calls its style without a null test, so there is no dot without one. ClickMode 2
  // clicks on the press, matching how the caption reacts.
  if (C->Style) {
    C->Dot = TStyledThumb::Create(C->CreateChildFrame(), C->Style).Detach();
    C->Dot->ClickMode = 2;
    C->Dot->GetEvents()->AddHandler(fcClick, C.Get());
  }
  C->ReapplySize();
  return C;
}

TFrameControl* NewStyledRadioButton(TDrawFrame* Frame, const String& Text, int32_t, int32_t) {
  TStyledRadioButton* C = TStyledRadioButton::Create(Frame).Detach();
  C->SetText(Text);
  return C;
}

TFrameCaption* TStyledRadioButton::GetCaption() {
  if (!Caption) Caption = NewControlCaption(this);
  return Caption;
}

void TStyledRadioButton::LayoutCaption() {
  if (!Style) return;
  TRect R;
  Style->GetBoxRect(R, Width, RightAligned);
  // The dot is placed before the caption is looked at, so a button without a caption still has its
  // dot on the box.
  if (Dot) Dot->SetBounds(R);
  if (!Caption) return;
  Style->GetCaptionRect(R, Width, RightAligned, Caption->GetWidth());
  Caption->SetBounds(R);
}

void TStyledRadioButton::StateChanged() {
  // The glyph's colour follows the enabled state at the time of the change.
  if (Dot && Style) Dot->SetImage(Checked ? Style->GetGlyph(2, IsEnabled()) : nullptr);
  TFrameRadioButton::StateChanged();
}

void TStyledRadioButton::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  if (Tag == fcClick && Dot && Sender == Dot) {
    ClickRadio();
  } else if (Tag == fcChanged && Caption && Sender == Caption) {
    ReapplySize();
    LayoutCaption();
    Invalidate();
  } else if (Tag == fcChanged && FocusHelper && Sender == FocusHelper->Owner) {
    Invalidate();
  }
  TFrameRadioButton::HandleEvent(Sender, Tag, Data);
}

// HitTest admits only the caption, so this serves presses on the text; the dot handles its own
// mouse records.
void TStyledRadioButton::MouseEvent(TFrameMouseData* Mouse) {
  if (Mouse->Kind == 1 && Mouse->Button == 1) ClickRadio();
}

void TStyledRadioButton::ConstrainSize(int32_t& W, int32_t& H) {
  TFrameRadioButton::ConstrainSize(W, H);
  if (!Style) return;
  const int32_t TextWidth = !Caption ? 0 : AutoSize ? Caption->GetWidth() : Caption->Width;
  if (AutoSize) W = Style->GetSize(TextWidth).X;
  H = Style->BoxRect.Bottom - Style->BoxRect.Top;
}

// The gap between dot and caption is not part of the button, unlike the check box's band.
bool TStyledRadioButton::HitTest(int32_t X, int32_t Y) {
  if (!Caption) return false;
  TRect R;
  Caption->GetBounds(R);
  return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom;
}

void TStyledRadioButton::Dispose() {
  Caption = nullptr;
  Dot = nullptr;
  Style = nullptr;
  FocusHelper = nullptr;
  TFrameRadioButton::Dispose();
}
