/*
 * Runs the frame dialogs through short-lived TOpenDialog and TSaveDialog objects. Each DoExecute
 * copies its fields into a new dialog, runs it modally and copies the choice back on success, so a
 * cancel leaves the earlier values in place. InitWinFrameDialogs must run before the three factory
 * pointers lead to these classes.
 */
#include "ui/platform/winFrameDialogs.h"

#include "platform/shell/osFileChoosers.h"
#include "ui/frames/kvFormServices.h"
#include "ui/platform/winDialogs.h"

bool TWinOpenDialog::DoExecute(TFrameControl* AComponent) {
  Ref<TOpenDialog> dialog = New<TOpenDialog>(GetDialogOwnerWindow(Owner, AComponent));
  // Bit 0 of the frame dialog's Options asks for several files here; in TWinSaveDialog the same
  // bit asks for the overwrite prompt.
  dialog->Options = doEnableSizing | doNoChangeDir | ((Options & 1) ? doAllowMultiSelect : 0);
  dialog->FileName = FileName;
  dialog->InitialDir = InitialDir;
  dialog->Filter = Filter;
  dialog->FilterIndex = FilterIndex;
  bool ok = dialog->ExecuteModal();
  if (ok) Files->Assign(dialog->Files.Get());
  // Tells a chooser that could not start from a plain cancel, as both answer false.
  NoChooser = !ok && os::CommDlgExtendedError() == os::CDERR_INITIALIZATION;
  return ok;
}

bool TWinSaveDialog::DoExecute(TFrameControl* AComponent) {
  Ref<TSaveDialog> dialog = New<TSaveDialog>(GetDialogOwnerWindow(Owner, AComponent));
  // Assigned, not added, so the default options of TSaveDialog are dropped.
  dialog->Options = (Options & 1) ? doOverwritePrompt : 0;
  dialog->FileName = FileName;
  dialog->InitialDir = InitialDir;
  dialog->Filter = Filter;
  dialog->FilterIndex = FilterIndex;
  dialog->DefaultExt = DefaultExt;
  bool ok = dialog->ExecuteModal();
  if (ok) FileName = dialog->FileName;
  return ok;
}

bool TWinFolderDialog::DoExecute(TFrameControl* AComponent) {
  Ref<TOpenDialog> dialog = New<TOpenDialog>(GetDialogOwnerWindow(Owner, AComponent));
  dialog->Options = 0;
  dialog->SelectFolder = true;
  dialog->InitialDir = Folder;
  bool ok = dialog->ExecuteModal();
  if (ok) Folder = dialog->FileName;
  return ok;
}

Ref<TFrameFormOpenDialog> NewWinOpenDialog(TFormServices* FormServices) {
  // Null services are accepted; the dialog then has no root control either.
  return New<TWinOpenDialog>(FormServices, FormServices ? FormServices->RootControl : nullptr);
}

Ref<TFrameFormSaveDialog> NewWinSaveDialog(TFormServices* FormServices) {
  return New<TWinSaveDialog>(FormServices, FormServices ? FormServices->RootControl : nullptr);
}

Ref<TFrameFormFolderDialog> NewWinFolderDialog(TFormServices* FormServices) {
  return New<TWinFolderDialog>(FormServices, FormServices ? FormServices->RootControl : nullptr);
}

void InitWinFrameDialogs() {
  OpenDialogFunc = &NewWinOpenDialog;
  SaveDialogFunc = &NewWinSaveDialog;
  FolderDialogFunc = &NewWinFolderDialog;
}
