#include "graphics/pictures/ico/winIconUtils.h"

#include <algorithm>

#include "foundation/files/kxFileUtils.h"
#include "foundation/files/winFileUtils.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvCaseFolding.h"
#include "foundation/strings/kvUTF8.h"
#include "graphics/pictures/ico/kvIcoFile.h"
#include "platform/shell/osDesktopIcons.h"

namespace {

const String kExecutableIcon = u"application-x-executable";

// The standard names of the kinds 0..6.
constexpr const char16_t* kStandardStockNames[] = {
    u"", u"dialog-error", u"dialog-warning", u"dialog-question", u"dialog-information", u"text-x-generic", u"folder",
};

// The pack's icon for a standard name that no theme holds.
struct TPackStandIn {
  const char16_t* Standard;
  const char16_t* Pack;
};
// A standard name newly returned by this service needs a row here; without one, LoadIcon looks in
// the pack for a group with the standard name itself.
constexpr TPackStandIn kPackStandIns[] = {
    {u"dialog-error", u"dlg_error"},
    {u"dialog-warning", u"dlg_warning"},
    {u"dialog-question", u"dlg_question"},
    {u"dialog-information", u"dlg_information"},
    {u"text-x-generic", u"file"},
    {u"application-x-executable", u"file"},
    {u"folder", u"folder"},
    {u"folder-remote", u"folder"},
    {u"drive-harddisk", u"folder"},
    {u"drive-harddisk-system", u"folder"},
    {u"drive-removable-media", u"folder"},
    {u"drive-optical", u"folder"},
};

String FoldedExtension(const String& Path) {
  String ext;
  const String raw = ExtractFileExt(Path);
  CaseFoldRange(ext, raw, 1, int32_t(raw.size()));
  return ext;
}

bool IsExecutableExtension(const String& Ext) { return Ext == u".exe" || Ext == u".scr"; }

}  // namespace

String GetDriveIconName(const String& Path) {
  std::string path;
  WideToUtf8(path, Path);
  String name;
  Utf8ToWide(name, os::DriveIconName(path));
  return name;
}

String TWinIconUtils::GetStockIconName(uint8_t Kind) {
  KvAssertMsg(Kind <= ikFolder, "TWinIconUtils: unknown icon kind");
  return kStandardStockNames[Kind];
}

String TWinIconUtils::GetFileIconName(const String& Path) {
  // The drive comes first because a mounted root is also an existing directory, and the folder
  // test would claim it.
  String icon = GetDriveIconName(Path);
  if (!icon.empty()) return icon;
  if (DirectoryExists(Path) && GetFolderIconName(Path, icon)) return icon;
  const String ext = FoldedExtension(Path);
  // Such a file can hold its own icon, so its path serves as the icon name. One that does not
  // exist falls through to the icon of its extension.
  if ((IsExecutableExtension(ext) || ext == u".ico" || ext == u".cur") && FileExists(Path)) return Path;
  return GetExtIconName(ext);
}

bool TWinIconUtils::GetFolderIconName(const String& Path, String& IconName) {
  // Skips the version of TDefIconUtils on purpose: the base one leads to GetFolderIconAndName
  // below, so both folder methods give the same icon.
  return TIconUtils::GetFolderIconName(Path, IconName);
}

bool TWinIconUtils::GetFolderIconAndName(const String& Path, String& IconName, String& DisplayName) {
  DisplayName.clear();
  IconName = GetDriveIconName(Path);
  if (!IconName.empty()) return true;
  // The presence of the ini file decides, not its contents: if it names no icon, the ".directory"
  // icon is not tried and the stock folder icon is used.
  if (Ref<TIniFile> ini = GetFolderDesktopIni(Path)) {
    IconName = GetFolderIconLocation(ini.Get());
    DisplayName = GetFolderLocalizedName(ini.Get());
  } else if (!Path.empty()) {
    IconName = GetFolderDirectoryIcon(Path);
  }
  if (IconName.empty()) IconName = GetStockIconName(ikFolder);
  return true;
}

String TWinIconUtils::GetExtIconName(const String& Ext) {
  if (IsExecutableExtension(FoldedExtension(Ext))) return kExecutableIcon;
  const String location = GetFileTypeIconLocation(Ext);
  return location.empty() ? GetStockIconName(ikFile) : location;
}

Ref<TImage> TWinIconUtils::LoadIcon(const String& Spec, int32_t Width, int32_t Height) {
  if (Spec.empty()) return nullptr;
  String path;
  int32_t index = 0;
  SplitIconLocation(Spec, path, index);
  Ref<TImage> image;
  const String ext = FoldedExtension(path);
  if (ext == u".ico" || ext == u".cur") {
    // An icon or cursor file: its best image, narrowed to a mip level.
    if (Ref<TStream> stream = kvStream::ReadFile(path)) {
      Ref<TIcoFile> file = TIcoFile::Create(stream.Detach(), true, path);
      image = file->FindBestImage(Width, Height, true);
    }
  } else {
    // A resource file, or the program's pack for an empty path: the icon
    // group by position (from 0) or, for a negative index, by number.
    Ref<TResSource> source;
    if (!path.empty())
      source = OpenResourceFile(path);
    else if (OpenPack())
      source = Pack;
    if (source) {
      // For "lib.dll,2" this asks for the name at position 2, the third group; for "lib.dll,-5"
      // the group is "5". Numbers beyond 65535, such as -70000, give an empty name and load
      // nothing from the module.
      const String group = index >= 0         ? source->GetName(TResType{rtIconGroup, String()}, index)
                           : index >= -0xFFFF ? IntToStr(-index)
                                              : String();
      Ref<TResIconGroup> icons = TResIconGroup::Create(source.Detach(), true);
      if (!group.empty() && icons->Load(group)) image = icons->BestImage(Width, Height);
    }
  }
  if (!image) image = LoadShellIcon(Spec, Width, Height);
  // Only a bare name may go on to the pack. A location with a separator or a comma ends here, with
  // or without a picture.
  if (image || Spec.find_first_of(u"/\\,") != String::npos) return image;
  // A bare name no theme holds: the pack's icon of that meaning, or of
  // that name.
  String packName = Spec;
  for (const TPackStandIn& s : kPackStandIns)
    if (Spec == s.Standard) packName = s.Pack;
  // The qualified call is needed, as a virtual one would come back to this method.
  return TDefIconUtils::LoadIcon(packName, Width, Height);
}

void InitWinIconUtils() { SetIconUtils(New<TWinIconUtils>().Detach()); }
