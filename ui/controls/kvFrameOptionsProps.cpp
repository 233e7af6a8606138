/*
 * Makes two kinds of options-list row and moves their values in and out as strings. An edit row
 * forwards GetValue to a plain function pointer, so only that function knows the control's type. A
 * drop-down row stores no selected index: the button's caption text is the only record of the
 * choice, and GetValue finds the index by comparing texts. Both factories detach the new row, call
 * InitProp, and only then create the control on the row's own child frame.
 */
#include "ui/controls/kvFrameOptionsProps.h"

#include "foundation/lists/kvStrings.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvStringUtils.h"
#include "ui/controls/kvFrameComboBox.h"
#include "ui/controls/kvFrameEdit.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/kvStdFrameControls.h"
#include "ui/styles/styled/kvStyledControls.h"

// ---- proxy and edit property

void TOptionsPropProxy::GetValue(String& S, const String& NewValue, bool DoSet) {
  if (Control && Accessor)
    Accessor(S, Control, NewValue, DoSet);
  else
    S.clear();
}

bool TOptionsPropProxy::HasValue() { return Accessor != nullptr; }

TOptionsProp* CreateEditProp(TDrawFrame* Frame) {
  TOptionsPropProxy* P = New<TOptionsPropProxy>().Detach();  // the tree keeps it
  P->InitProp(Frame);
  P->SetControl(CreateEdit(P->CreateChildFrame()), nullptr);
  P->Accessor = &EditValue;
  return P;
}

void EditValue(String& S, TFrameControl* Control, const String& NewValue, bool DoSet) {
  auto* Edit = dynamic_cast<TFrameEdit*>(Control);
  if (!Edit) {
    S.clear();
    return;
  }
  Edit->GetEditText(S);
  if (DoSet && S != NewValue) Edit->SetEditText(NewValue);
}

// ---- drop-down property

String TComboProp::Choice(int32_t I) const {
  String S;
  Choices.GetWide(S, I);
  return S;
}

void TComboProp::GetValue(String& S, const String& NewValue, bool DoSet) {
  S.clear();
  const String Shown = Caption ? Caption->Text : String();
  // The scan runs on after a match: with choices "A", "B", "A" and "A" shown, S ends as "2".
  for (int32_t i = 0; i < Choices.Count(); ++i) {
    const String C = Choice(i);
    if (!C.empty() && C == Shown) S = IntToStr(i);
  }
  if (!DoSet || !Caption) return;
  int32_t ErrorPos = 0;
  // With three choices, "1" shows the second, "7" clears the caption, and "x" sets ErrorPos and
  // leaves it alone.
  const int32_t I = ParseInteger(NewValue, ErrorPos);
  if (ErrorPos != 0) return;
  Caption->SetText(I >= 0 && I < Choices.Count() ? Choice(I) : String());
}

void TComboProp::GetText(String& S) {
  S.clear();
  for (int32_t i = 0; i < Choices.Count(); ++i) {
    if (i > 0) S += u'|';
    S += Choice(i);
  }
}

void TComboProp::SetText(const String& S) {
  Choices.InitWide(S, '|');
  if (ComboHelper && ComboHelper->Items) {
    // The helper's items are refilled in the order of Choices, so an index means the same in both.
    ComboHelper->Items->Clear();
    for (int32_t i = 0; i < Choices.Count(); ++i) ComboHelper->Items->Add(Choice(i));
  }
  if (Choices.Count() > 0 && Caption) Caption->SetText(Choice(0));
}

bool TComboProp::HasValue() { return true; }

TOptionsProp* CreateComboProp(TDrawFrame* Frame) {
  TComboProp* P = New<TComboProp>().Detach();  // the tree keeps it
  P->InitProp(Frame);
  KvAssert(ButtonFactoryHook != nullptr);
  P->Button = static_cast<TFrameButton*>(ButtonFactoryHook(P->CreateChildFrame(), String(), 0, 0));
  P->Button->SetHSizing(0);
  P->SetControl(P->Button, P->Button->GetCaption());
  P->Caption->SetAlignment(2);
  P->ComboHelper = GetComboHelper(P->GetRoot(), P->Button, true);
  return P;
}
