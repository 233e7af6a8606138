// The frame dialogs on the general-purpose dialogs of winDialogs, and the
// start-up that sets the three dialog factories.
#pragma once

#include "ui/platform/kvFrameDialogs.h"

class TWinOpenDialog : public TFrameFormOpenDialog {
  KV_CLASS(TWinOpenDialog)
  using TFrameFormOpenDialog::TFrameFormOpenDialog;
  bool DoExecute(TFrameControl* AComponent) override;
};

class TWinSaveDialog : public TFrameFormSaveDialog {
  KV_CLASS(TWinSaveDialog)
  using TFrameFormSaveDialog::TFrameFormSaveDialog;
  bool DoExecute(TFrameControl* AComponent) override;
};

class TWinFolderDialog : public TFrameFormFolderDialog {
  KV_CLASS(TWinFolderDialog)
  using TFrameFormFolderDialog::TFrameFormFolderDialog;
  bool DoExecute(TFrameControl* AComponent) override;
};

// The factories: the dialog for the services and their root control.
Ref<TFrameFormOpenDialog> NewWinOpenDialog(TFormServices* FormServices);
Ref<TFrameFormSaveDialog> NewWinSaveDialog(TFormServices* FormServices);
Ref<TFrameFormFolderDialog> NewWinFolderDialog(TFormServices* FormServices);

// Sets OpenDialogFunc, SaveDialogFunc and FolderDialogFunc.
void InitWinFrameDialogs();
