// The icon service: which icon belongs to a thing (a message kind, a file, a
// folder, a file extension), given as an icon name, and the loading of an
// icon name as a picture of a wanted size. One process-wide service answers
// both; the default (TDefIconUtils) names the icons of the program's own
// pack "icons.kvres" in "..\Common\Resources\" beside the program's folder.
//
// The service the program installs is the desktop's (winIconUtils.h); this
// default stays for the time before it and as its fallback. File types and
// folders take the desktop's icons where it has them (the shared MIME
// database, the icon theme, a folder's ".directory"): their names are then
// absolute paths of picture files. The message box shows its icon through
// GetIconUtils and GetDialogIcon.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/pictures/kvResUtils.h"

// Icon kinds.
inline constexpr uint8_t ikNone = 0;
inline constexpr uint8_t ikError = 1;
inline constexpr uint8_t ikWarning = 2;
inline constexpr uint8_t ikQuestion = 3;
inline constexpr uint8_t ikInformation = 4;
inline constexpr uint8_t ikFile = 5;
inline constexpr uint8_t ikFolder = 6;

// The icon size at 96 dots per inch.
inline constexpr int32_t kDefaultIconSize = 32;

// The pack of the default service, relative to the program's folder.
inline constexpr char16_t kIconPackPath[] = u"..\\Common\\Resources\\icons.kvres";

class TIconUtils : public TRefObject {
  KV_CLASS(TIconUtils)
  // The icon name of a kind; empty here.
  virtual String GetStockIconName(uint8_t Kind);
  // The icon name of a file or folder; here GetExtIconName of the path.
  virtual String GetFileIconName(const String& Path);
  // Here GetFolderIconAndName with the display name thrown away.
  virtual bool GetFolderIconName(const String& Path, String& IconName);
  // The folder's icon name and display name; here empty names and False.
  virtual bool GetFolderIconAndName(const String& Path, String& IconName, String& DisplayName);
  // The icon name of a file extension; empty here.
  virtual String GetExtIconName(const String& Ext);
  // The picture of an icon name at about Width × Height; nil here.
  virtual Ref<TImage> LoadIcon(const String& Name, int32_t Width, int32_t Height);
};

// The service over the program's icon pack.
class TDefIconUtils : public TIconUtils {
  KV_CLASS(TDefIconUtils)
  Ref<TKvResSource> Pack;  // opened on first use

  String GetStockIconName(uint8_t Kind) override;
  // A folder's icon for an existing folder, else the icon of its extension
  // ("file" without one).
  String GetFileIconName(const String& Path) override;
  // "folder" for an empty path; for an existing folder the icon its
  // ".directory" names, else "folder"; "file" for anything else. True.
  bool GetFolderIconName(const String& Path, String& IconName) override;
  bool GetFolderIconAndName(const String& Path, String& IconName, String& DisplayName) override;
  // The type's icon location (GetFileTypeIconLocation); "file" without one.
  String GetExtIconName(const String& Ext) override;
  // An absolute path: that picture file, or the same theme icon at the
  // size nearest Width × Height. Otherwise the pack's group Name, its best
  // image for Width × Height; nil for an empty name or when the pack cannot
  // be opened (tried again next time).
  Ref<TImage> LoadIcon(const String& Name, int32_t Width, int32_t Height) override;

  // Opens the pack when it is not open; answers whether it is.
  bool OpenPack();

 protected:
  void Dispose() override;
};

// What GetDialogIcon fills.
struct TIconRecord {
  Ref<TImage> Image;
  int32_t Width = 0;
  int32_t Height = 0;
};

// The current service: made as a TDefIconUtils on first request; nil after
// the module's shut-down.
TIconUtils* GetIconUtils();
// Frees the current service and keeps Service (which may be nil); the
// caller's reference passes.
void SetIconUtils(TIconUtils* Service);

// The icon Name from the current service. Width below 1 is the default size
// at the screen's DPI, Height below 1 the width. With Exact the picture is
// scaled to exactly Width × Height when it has another size. Nil for an
// empty name, an icon not found, or a size beyond the picture-size limit.
Ref<TImage> LoadIconImage(const String& Name, bool Exact, int32_t Width, int32_t Height);
// Record := the icon at Width × Height (0 × 0 the default size) with the
// asked size, or the picture's where one was below 1; 0 × 0 without one.
void GetDialogIcon(TIconRecord& Record, const String& Name, int32_t Width, int32_t Height);
// LoadShellIcon refuses sizes from this one up.
inline constexpr int32_t kShellIconSizeLimit = 65536;
// The icon of a location ("path,index") through the desktop, at about the
// larger of Width and Height (the default size below 1): a bare name
// (without separators; a picture extension is dropped) is looked up in the
// icon themes with the naming rules' fallbacks; a path names a picture
// file, which is its own icon (a theme's file again at the size nearest).
// Nil for a size of kShellIconSizeLimit or more, or nothing found.
Ref<TImage> LoadShellIcon(const String& Spec, int32_t Width, int32_t Height);
// The picture file at File, or, for a file of an icon theme, the same icon
// at the size nearest Size.
Ref<TImage> LoadDesktopPicture(const String& File, int32_t Size);

// Module start-up: the service lock; a later start-up (tests) also clears
// the shut-down flag.
void InitIconUtils();
// Module shut-down: sets the shut-down flag and frees the service.
void DoneIconUtils();
