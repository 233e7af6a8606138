// File and folder dialogs without platform types.
//
// A self-drawn form asks for a file to open, a name to save under or a
// folder through these three classes, made by the factories below for the
// form's services. The platform sets the factories at start-up; a nil
// factory means the platform has no such dialog. Each dialog lives for one
// call. UI thread only.
#pragma once

#include <cstdint>

#include "foundation/lists/kvStrings.h"
#include "platform/window/osWindow.h"

class TFormServices;
class TFrameControl;

class TFrameFormOpenDialog : public TRefObject {
  KV_CLASS(TFrameFormOpenDialog)
  TFrameFormOpenDialog(TFormServices* AOwner, TFrameControl* AComponent);

  TFormServices* Owner = nullptr;  // not counted
  TFrameControl* Component = nullptr;  // not counted
  // The chosen paths.
  Ref<TStringList> Files;
  // Bit 0 allows several files.
  uint32_t Options = 0;
  String FileName;
  String InitialDir;
  // Pairs of name and patterns, all separated by "|"; patterns by ";".
  String Filter;
  // 1-based.
  int32_t FilterIndex = 0;

  // Set by Execute when the platform had no chooser to show: nothing was
  // asked.
  bool NoChooser = false;

  // True when the user chose at least one file; FileName is then the
  // first, else empty.
  bool Execute();
  virtual bool DoExecute(TFrameControl* AComponent) = 0;

 protected:
  void Dispose() override;
};

class TFrameFormSaveDialog : public TRefObject {
  KV_CLASS(TFrameFormSaveDialog)
  TFrameFormSaveDialog(TFormServices* AOwner, TFrameControl* AComponent) : Owner(AOwner), Component(AComponent) {}

  TFormServices* Owner = nullptr;  // not counted
  TFrameControl* Component = nullptr;  // not counted
  String FileName;
  // Bit 0 asks before overwriting an existing file.
  uint32_t Options = 0;
  String Filter;
  int32_t FilterIndex = 0;
  String InitialDir;
  String DefaultExt;

  virtual bool DoExecute(TFrameControl* AComponent) = 0;
};

class TFrameFormFolderDialog : public TRefObject {
  KV_CLASS(TFrameFormFolderDialog)
  TFrameFormFolderDialog(TFormServices* AOwner, TFrameControl* AComponent) : Owner(AOwner), Component(AComponent) {}

  TFormServices* Owner = nullptr;  // not counted
  TFrameControl* Component = nullptr;  // not counted
  // The starting folder, and the chosen one.
  String Folder;

  virtual bool DoExecute(TFrameControl* AComponent) = 0;
};

using TOpenDialogFunc = Ref<TFrameFormOpenDialog> (*)(TFormServices* FormServices);
using TSaveDialogFunc = Ref<TFrameFormSaveDialog> (*)(TFormServices* FormServices);
using TFolderDialogFunc = Ref<TFrameFormFolderDialog> (*)(TFormServices* FormServices);
extern TOpenDialogFunc OpenDialogFunc;
extern TSaveDialogFunc SaveDialogFunc;
extern TFolderDialogFunc FolderDialogFunc;

// The window of Owner, or when nil of Component's form services, when those
// are self-drawn services; otherwise 0.
os::HWND GetDialogOwnerWindow(TFormServices* Owner, TFrameControl* Component);
