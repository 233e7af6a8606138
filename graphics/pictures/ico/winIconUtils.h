// The icon service the program installs at start-up: the desktop's icons in
// place of the system icon library. Stock kinds, executables and drives are
// named by the icon naming rules' standard names ("dialog-error", "folder",
// "application-x-executable", "drive-harddisk", ...), which LoadShellIcon
// finds in the icon themes; file types take the desktop's MIME icons, and
// folders their "desktop.ini" or ".directory" icon. Icon and cursor files,
// module icon groups ("path,index", "path,-number") and the program's own
// pack load through the resource readers. The pack of TDefIconUtils stays:
// it answers a standard name no theme holds, so a desktop without themes
// still shows the program's own icons.
#pragma once

#include <cstdint>

#include "graphics/pictures/ico/kvIconUtils.h"

class TWinIconUtils : public TDefIconUtils {
  KV_CLASS(TWinIconUtils)
  // The standard names of the kinds: "dialog-error", "dialog-warning",
  // "dialog-question", "dialog-information", "text-x-generic", "folder".
  String GetStockIconName(uint8_t Kind) override;
  // A drive root's drive icon; an existing folder's folder icon; an existing
  // ".exe", ".scr", ".ico" or ".cur" file's own path; else the icon of the
  // extension.
  String GetFileIconName(const String& Path) override;
  bool GetFolderIconName(const String& Path, String& IconName) override;
  // A drive root's drive icon; else the "desktop.ini" icon (the folder icon
  // when it names none) and its localized name, or, without one, the
  // ".directory" icon or the folder icon. True.
  bool GetFolderIconAndName(const String& Path, String& IconName, String& DisplayName) override;
  // ".exe" and ".scr": the executable icon; others the type's icon
  // location, the file icon when it has none.
  String GetExtIconName(const String& Ext) override;
  // The icon location Spec at about Width × Height: an ".ico" or ".cur"
  // file's best image; a resource file's icon group (index n the n-th
  // group, -n the group numbered n; an empty path the program's pack);
  // else LoadShellIcon; last, for a bare name no theme holds, the pack's
  // icon of the same meaning (a standard name) or of that name.
  Ref<TImage> LoadIcon(const String& Spec, int32_t Width, int32_t Height) override;
};

// The drive icon of a drive root (a folder something is mounted on); empty
// for any other path.
String GetDriveIconName(const String& Path);

// Module start-up: installs a TWinIconUtils as the icon service.
void InitWinIconUtils();
