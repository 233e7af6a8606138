// The older open and save dialogs and the folder browser, run through the
// platform layer's choosers.
//
// The dialog record is filled as the system dialog expects it, with a hook
// procedure and a dialog object that would follow the dialog window's
// notifications. The choosers open no dialog window of ours, so the hook is
// never called and the object is made and released unused.
#pragma once

#include <cstdint>

#include "foundation/app/winWndAPI.h"
#include "foundation/lists/kvStrings.h"
#include "platform/shell/osFileChoosers.h"

// The dialog flags of the option bits (bit n of Options, flag of entry n).
uint32_t OldDialogFlags(uint32_t Options);

// Run the open or save chooser for the dialog values. Files and FileName
// receive the choice (FileName the first path, empty when none); false on a
// cancel or without a chooser.
bool RunOpenDialogOld(os::HWND OwnerWindow, uint32_t Options, const String& Filter, int32_t FilterIndex,
                      const String& DefaultExt, const String& InitialDir, TStringList* Files, String& FileName,
                      bool ShowPreview);
bool RunSaveDialogOld(os::HWND OwnerWindow, uint32_t Options, const String& Filter, int32_t FilterIndex,
                      const String& DefaultExt, const String& InitialDir, TStringList* Files, String& FileName);

// Adds the paths of a file buffer to Files: with Multi and a second text,
// the first text is the folder, joined with the file-name part of each
// following text up to an empty one; otherwise the first text is the path.
void ParseFileBuffer(const char16_t* Buffer, bool Multi, TStringList* Files);

// Follows one dialog window through its hook.
class TXPFileDialog : public TRefObject {
  KV_CLASS(TXPFileDialog)
  explicit TXPFileDialog(os::HWND AOwnerWindow) : OwnerWindow(AOwnerWindow) {}

  os::HWND OwnerWindow = nullptr;
  // The hook's dialog window.
  os::HWND Window = nullptr;
  // The window's previous procedure while hooked.
  os::WNDPROC Hook = nullptr;

  virtual void SelectionChanged() {}
  virtual void FolderChanged() {}
  virtual void InitDone() {}
  virtual void Destroying() {}
  virtual int32_t WndProc(TWndMessage& Message);
  // The selected path of the system dialog; empty without a window.
  void GetSelectedPath(String& Path);
  TWndMethod Method() { return TWndMethod::Of<&TXPFileDialog::WndProc>(this); }

 protected:
  void Dispose() override;
};

// The dialog object the hook takes at the dialog's first message; empty
// outside a dialog call.
extern TXPFileDialog* PendingXPDialog;

// The hook procedure of the older dialogs.
os::UINT_PTR XPDialogHook(os::HWND Wnd, os::UINT Msg, os::WPARAM WParam, os::LPARAM LParam);

// Asks for a folder starting at InitialDir (when it exists); Folder is the
// chosen folder, or empty.
bool BrowseForFolder(os::HWND OwnerWindow, const String& InitialDir, String& Folder);
