// The general-purpose open and save dialogs behind the frame dialogs.
//
// Here they always take the older dialog path (the choosers of the platform
// layer): the item dialogs of later Windows versions do not exist. Each
// dialog object lives for one call; the current directory is the same
// after Execute as before, whatever happened. UI thread only.
#pragma once

#include <cstdint>

#include "foundation/lists/kvStrings.h"
#include "platform/window/osWindow.h"

// Option bits of TSaveDialog and TOpenDialog (see OldDialogFlags).
inline constexpr uint32_t doOverwritePrompt = 1u << 1;
inline constexpr uint32_t doHideReadOnly = 1u << 2;
inline constexpr uint32_t doNoChangeDir = 1u << 3;
inline constexpr uint32_t doAllowMultiSelect = 1u << 6;
inline constexpr uint32_t doEnableSizing = 1u << 18;

class TCommonDialog : public TRefObject {
  KV_CLASS(TCommonDialog)
  // 0 takes the application's window.
  explicit TCommonDialog(os::HWND AOwnerWindow);

  os::HWND OwnerWindow = nullptr;

  virtual bool Execute() = 0;
  // Execute with the modal loop depth raised meanwhile.
  bool ExecuteModal();
};

class TSaveDialog : public TCommonDialog {
  KV_CLASS(TSaveDialog)
  explicit TSaveDialog(os::HWND AOwnerWindow);

  uint32_t Options = doHideReadOnly | doEnableSizing;
  String InitialDir;
  String FileName;
  String DefaultExt;
  int32_t FilterIndex = 0;
  String Filter;
  Ref<TStringList> Files;

  bool Execute() override;

 protected:
  void Dispose() override;
};

class TOpenDialog : public TSaveDialog {
  KV_CLASS(TOpenDialog)
  explicit TOpenDialog(os::HWND AOwnerWindow) : TSaveDialog(AOwnerWindow) {}

  // No effect here: there is no picture preview.
  bool ShowPreview = false;
  // Chooses a folder (FileName) instead of files.
  bool SelectFolder = false;

  bool Execute() override;
};
