/*
 * Runs a file dialog and finds the window to own it. Execute clears the previous result, lets
 * DoExecute fill Files and derives FileName from it.
 */
#include "ui/platform/kvFrameDialogs.h"

#include "ui/forms/kvForms.h"
#include "ui/frames/kvDrawFormServices.h"
#include "ui/frames/kvFormServices.h"

TOpenDialogFunc OpenDialogFunc = nullptr;
TSaveDialogFunc SaveDialogFunc = nullptr;
TFolderDialogFunc FolderDialogFunc = nullptr;

TFrameFormOpenDialog::TFrameFormOpenDialog(TFormServices* AOwner, TFrameControl* AComponent)
    : Owner(AOwner), Component(AComponent), Files(New<TStringList>()) {}

bool TFrameFormOpenDialog::Execute() {
  Files->Clear();
  NoChooser = false;
  // An accepted dialog without files counts as cancelled.
  bool ok = DoExecute(Component) && Files->GetCount() > 0;
  FileName = ok ? Files->GetString(0) : String();
  return ok;
}

void TFrameFormOpenDialog::Dispose() {
  Files = nullptr;
  TRefObject::Dispose();
}

os::HWND GetDialogOwnerWindow(TFormServices* Owner, TFrameControl* Component) {
  // Owner takes precedence over Component; the answer is null when neither leads to a form with a
  // controller.
  TFormServices* services = Owner ? Owner : (Component ? ServicesOf(Component) : nullptr);
  TServiceForm* form = services ? FormOf(services) : nullptr;
  if (!form || !form->Controller) return nullptr;
  return form->Controller->GetHandle();
}
