/*
 * Asks for one value in a modal box. InputBox first offers the question to an installed answerer
 * and builds a box just when there is no answer: NewInputBox makes the services, BuildControls
 * adds the prompt row, the value row and the buttons, and UpdateSize fits the client area to them.
 * Run then puts the value in, runs the modal loop and reads the value back if it was confirmed.
 * Whether the value row is an edit or a drop-down is settled at build time and afterwards told
 * from the row's class.
 */
#include "ui/frames/kvFrameInputBox.h"

#include "foundation/locale/kvLocal.h"
#include "platform/window/osWindow.h"
#include "ui/controls/kvFrameEdit.h"
#include "ui/controls/kvFrameOptionsList.h"
#include "ui/controls/kvFrameOptionsProps.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/kvStdFrameControls.h"

namespace {

// A given text is taken as it is; an empty one is looked up under Key.
String ButtonText(const String& Given, const char16_t* Key, const char16_t* Default) {
  if (!Given.empty()) return Given;
  String S;
  TranslateText(S, u"Common", Key, Default);
  return S;
}

String OkTextOf(const String& Given) { return ButtonText(Given, u"BtnOk", u"Ok"); }
String CancelTextOf(const String& Given) { return ButtonText(Given, u"BtnCancel", u"Cancel"); }

TFrameEdit* EditOf(TOptionsProp* Row) { return dynamic_cast<TFrameEdit*>(TOptionsProp::GetControl(Row)); }

}  // namespace

// The cast of a null row is null too, so a box that has not been built counts as one without a
// list.
bool TInputBoxFrame::HasList() const { return dynamic_cast<TComboProp*>(ValueRow) != nullptr; }

void TInputBoxFrame::BuildControls(bool AHasList, const String& Items, const String& Prompt, const String& OkText,
                                   const String& CancelText, bool Password) {
  OptionsList = NewOptionsList(this);
  OptionsList->MarginLeft = ScaleX(kMargin);
  OptionsList->MarginTop = ScaleY(kMargin);
  OptionsList->MarginRight = ScaleX(kMargin);
  OptionsList->MarginBottom = ScaleY(kMargin);
  Ref<TFrameAnchor> Anchor = TFrameAnchor::Create(this, OptionsList, 15);
  Anchor->SetOffsets(0, 0, 0, 0);
  OptionsList->GetTags()->Add(Anchor.Detach());  // the tag list keeps it

  ClearLineFormat(OptionsList->GetLineFormat(0));
  OptionsList->AddLine(0)->AddProp(&NewCaptionProp, Prompt, String());
  TOptionsLine* Line = OptionsList->AddLine(0);
  if (AHasList) {
    ValueRow = Line->AddProp(&CreateComboProp, Items, String());
  } else {
    ValueRow = Line->AddProp(&CreateEditProp, String(), String());
    // Password takes effect in this branch alone; a drop-down ignores it.
    if (TFrameEdit* Edit = EditOf(ValueRow)) {
      Edit->Editor->SetFocus();
      if (Password) Edit->Editor->SetPasswordChar(kMaskChar);
    }
  }
  // The size changes of the inner panel come back through HandleEvent, which lays the list out
  // again.
  OptionsList->Panel->GetEvents()->AddHandler(fcSizeChanged, this);

  TButtonsPanel* Buttons = GetButtonsPanel();
  OkButton = Buttons->AddButton(OkText, String(), this);
  OkButton->SetDefault(true);
  CancelButton = Buttons->AddButton(CancelText, String(), this);
  CancelButton->SetCancel(true);
}

void TInputBoxFrame::UpdateSize() {
  if (!Services || !OptionsList) return;
  const int32_t W = ScaleX(HasList() ? kListWidth : kEditWidth);
  // Relayout returns the height its content needs, so this must run after BuildControls. A content
  // of 90 and a button row of 40 give a client height of 130.
  const int32_t H = OptionsList->Relayout(0) + (ButtonsPanel ? ButtonsPanel->GetHeight() : 0);
  Services->SetClientSize(W, H);
}

void TInputBoxFrame::SetValue(const String& S) {
  if (auto* Combo = dynamic_cast<TComboProp*>(ValueRow)) {
    if (Combo->Caption) Combo->Caption->SetText(S);
    return;
  }
  if (!ValueRow) return;
  ValueRow->SetValueText(S);
  if (TFrameEdit* Edit = EditOf(ValueRow)) Edit->Editor->SelectAll();
}

String TInputBoxFrame::GetValue() {
  String S;
  if (auto* Combo = dynamic_cast<TComboProp*>(ValueRow)) {
    if (Combo->Caption) S = Combo->Caption->Text;
  } else if (ValueRow) {
    ValueRow->GetDisplayValue(S);
  }
  return S;
}

bool TInputBoxFrame::Run(TFormServices* Owner, String& Value) {
  SetValue(Value);
  // Zero counts as cancelled, and Value then keeps what the caller passed in.
  if (!Services || Services->ExecuteModal(Owner) == 0) return false;
  Value = GetValue();
  return true;
}

void TInputBoxFrame::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  // The base compares the sender's text with fixed ids; the buttons here carry translated or given
  // texts, so they are matched by pointer further down.
  TFrameDialogForm::HandleEvent(Sender, Tag, Data);
  if (Tag == fcSizeChanged && OptionsList && Sender == OptionsList->Panel) {
    // Relayout can resize the panel and so send the same event again from inside itself; the flag
    // drops that nested event, and the struct clears it even if Relayout throws.
    if (InRelayout) return;
    InRelayout = true;
    struct TDone {
      bool& Flag;
      ~TDone() { Flag = false; }
    } Done{InRelayout};
    OptionsList->Relayout(0);
  } else if (Tag == fcClick && Services) {
    // Both button pointers are null until BuildControls sets them, so a null sender has to be
    // ruled out before comparing.
    if (Sender && Sender == OkButton)
      Services->Close(1);
    else if (Sender && Sender == CancelButton)
      Services->Close(0);
  }
}

TInputBoxFrame* NewInputBox(const String& Caption, const String& Prompt, const String& Items, const String& OkText,
                            const String& CancelText, bool Password) {
  const String Ok = OkTextOf(OkText);
  const String Cancel = CancelTextOf(CancelText);
  TFormServices* Services = AllocFormServices(3, true).Detach();  // freed through the box's Services
  Ref<TInputBoxFrame> Box = TFormComponent::Create<TInputBoxFrame>(Services->RootControl, true, true, true);
  Box->BuildControls(!Items.empty(), Items, Prompt, Ok, Cancel, Password);
  Services->SetCaption(Caption);
  Box->UpdateSize();
  return Box.Detach();  // the tree keeps it
}

bool InputBox(TFormServices* Owner, String& Value, const String& Items, const String& Prompt, const String& Caption,
              const String& OkText, const String& CancelText, bool Password) {
  os::ModalQuestion Q;
  Q.kind = os::ModalKind::InputBox;
  Q.caption = Caption;
  Q.text = Prompt;
  Q.buttons = {OkTextOf(OkText), CancelTextOf(CancelText)};
  Q.defaultIndex = 0;
  Q.cancelIndex = 1;
  Q.masked = Password;
  Q.entry = Value;
  os::ModalAnswer A;
  if (os::AskModalAnswerer(Q, A)) {
    // The answer is an index into Q.buttons: 0 is OK, and 1 or anything else leaves Value alone
    // and reports a cancel.
    if (A.button != 0) return false;
    Value = A.entry;
    return true;
  }

  TInputBoxFrame* Box = NewInputBox(Caption, Prompt, Items, OkText, CancelText, Password);
  TFormServices* Services = Box->Services;
  struct TFreeServices {
    TFormServices* S;
    ~TFreeServices() noexcept(false) { ::Free(S); }
  } FreeServices{Services};
  // Run reads the value out of the box after the modal loop has ended, so closing must not free
  // the services; the struct above does it on every way out.
  Services->FreeOnClose = 0;
  Services->CenterOver(Owner);
  return Box->Run(Owner, Value);
}
