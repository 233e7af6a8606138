/*
 * Splits a dialog into a client panel and an optional button row, and turns clicks carrying the
 * confirm or cancel id into a modal result. Both panels are made on first request, and making one,
 * resizing the form or a change in the button row all lead to LayoutPanels, which works out both
 * rectangles from the form's present size. The free functions at the end make the list, rows and
 * captions a dialog fills its client area with.
 */
#include "ui/frames/kvFrameDialogForm.h"

#include "ui/controls/kvFrameCaptionUtils.h"
#include "ui/controls/kvFrameOptionsList.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/kvFrameControlStyles.h"

void TFrameDialogForm::CreateControls() {
  TFrameControl* P = GetClientPanel();
  if (TControlStyles* S = GetControlStyles()) static_cast<TFramePanel*>(P)->SetColor(S->DefFone);
}

TFramePanel* TFrameDialogForm::GetClientPanel() {
  if (!ClientPanel) {
    ClientPanel = TFramePanel::Create(CreateChildFrame()).Detach();
    LayoutPanels();
  }
  return ClientPanel;
}

TButtonsPanel* TFrameDialogForm::GetButtonsPanel() {
  if (!ButtonsPanel) {
    ButtonsPanel = TButtonsPanel::Create(CreateChildFrame()).Detach();
    ButtonsPanel->OnChanged = TButtonsPanelChanged::Of<&TFrameDialogForm::ButtonsChanged>(this);
    LayoutPanels();
  }
  return ButtonsPanel;
}

void TFrameDialogForm::ButtonsChanged(TButtonsPanel*) { LayoutPanels(); }

void TFrameDialogForm::LayoutPanels() {
  const int32_t W = Width;
  const int32_t H = Height;
  if (!ButtonsPanel) {
    if (ClientPanel) ClientPanel->SetBounds(RectOf(0, 0, W, H));
    return;
  }
  // The row keeps its own height and takes the form's width: with a form 200 high and a row 40
  // high, the row sits at 160 and the client panel covers 0 to 160.
  const int32_t BH = ButtonsPanel->GetHeight();
  ButtonsPanel->SetSize(W, BH);
  ButtonsPanel->SetPosition(0, H - BH);
  if (ClientPanel) ClientPanel->SetBounds(RectOf(0, 0, W, H - BH));
}

void TFrameDialogForm::SizeChanged() {
  LayoutPanels();
  TFormComponent::SizeChanged();
}

void TFrameDialogForm::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  if (Tag == fcClick) {
    if (auto* C = dynamic_cast<TFrameControl*>(Sender)) {
      // The id is compared with the sender's text, so a click from a control with another text
      // closes nothing here. The inherited handler gets the event in either case.
      const String Id = C->GetText();
      TFormServices* S = Services ? Services : ServicesOf(this);
      if (S && Id == kConfirmButtonId) {
        S->Close(1);
      } else if (S && Id == kCancelButtonId) {
        S->Close(0);
      }
    }
  }
  TFormComponent::HandleEvent(Sender, Tag, Data);
}

// ---- options-list builders

TFrameOptionsList* NewOptionsList(TFrameControl* Parent) {
  return TFormComponent::Create<TFrameOptionsList>(Parent, true, true, true).Detach();  // the tree keeps it
}

TOptionsProp* NewSpacerProp(TDrawFrame* Frame) {
  TOptionsProp* P = TOptionsProp::Create(Frame).Detach();
  P->SetSize(0, TFrameOptionsList::kSpacerHeight);
  return P;
}

TOptionsProp* NewCaptionProp(TDrawFrame* Frame) {
  TOptionsProp* P = TOptionsProp::Create(Frame).Detach();
  TFrameCaption* C = TFrameCaption::Create(P->CreateChildFrame(), String()).Detach();
  P->SetControl(C, C);
  THyperlinkHelper* H = GetHyperlinkHelper(C);
  H->SetPassMouse(true);
  H->SetLinkDisabled(true);
  return P;
}

void ClearLineFormat(TOptionsLineFormat* Format) {
  if (!Format) return;
  Format->ColumnCount = 0;
  Format->Columns.clear();
}
