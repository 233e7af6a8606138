/*
 * Hands the fields of a dialog object to the chooser functions of winXPFileDialogs, which write
 * the choice back into them. ExecuteModal wraps the virtual Execute, and both Execute methods here
 * first note the current directory in a TCurrentDirKeeper. With SelectFolder set, TOpenDialog
 * takes the folder browser instead and the options and filters play no part.
 */
#include "ui/platform/winDialogs.h"

#include "foundation/app/winApplication.h"
#include "foundation/files/kxFileUtils.h"
#include "ui/platform/winXPFileDialogs.h"

namespace {

// Notes the current directory and puts it back when it goes.
class TCurrentDirKeeper {
 public:
  TCurrentDirKeeper() : FDir(GetCurrentDir(false)) {}
  ~TCurrentDirKeeper() { SetCurrentDir(FDir); }
  TCurrentDirKeeper(const TCurrentDirKeeper&) = delete;
  TCurrentDirKeeper& operator=(const TCurrentDirKeeper&) = delete;

 private:
  String FDir;
};

}  // namespace

TCommonDialog::TCommonDialog(os::HWND AOwnerWindow) : OwnerWindow(AOwnerWindow) {
  // When Application is not a TCustomWinApplication, the owner stays null.
  if (!OwnerWindow)
    if (auto* App = dynamic_cast<TCustomWinApplication*>(Application)) OwnerWindow = App->GetHandle();
}

bool TCommonDialog::ExecuteModal() {
  struct TDepth {
    // Raised and lowered through an object, so the count stays balanced when Execute throws.
    TDepth() { ++ModalLoopDepth; }
    ~TDepth() { --ModalLoopDepth; }
  } depth;
  return Execute();
}

TSaveDialog::TSaveDialog(os::HWND AOwnerWindow) : TCommonDialog(AOwnerWindow), Files(New<TStringList>()) {}

bool TSaveDialog::Execute() {
  TCurrentDirKeeper keeper;
  return RunSaveDialogOld(OwnerWindow, Options, Filter, FilterIndex, DefaultExt, InitialDir, Files.Get(), FileName);
}

void TSaveDialog::Dispose() {
  TCommonDialog::Dispose();
  Files = nullptr;
}

bool TOpenDialog::Execute() {
  TCurrentDirKeeper keeper;
  if (SelectFolder) {
    FileName.clear();
    return BrowseForFolder(OwnerWindow, InitialDir, FileName);
  }
  return RunOpenDialogOld(OwnerWindow, Options, Filter, FilterIndex, DefaultExt, InitialDir, Files.Get(), FileName,
                          ShowPreview);
}
