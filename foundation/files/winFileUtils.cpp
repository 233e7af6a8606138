#include "foundation/files/winFileUtils.h"
#include "foundation/threads/kxThreads2.h"

#include <vector>

#include "foundation/files/kvFileUtils.h"
#include "foundation/files/kxFileUtils.h"
#include "foundation/files/kxFileUtilsEx.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvCaseFolding.h"
#include "foundation/strings/kvStringUtils.h"
#include "foundation/strings/kvUTF8.h"
#include "foundation/system/winRegistry2.h"
#include "foundation/threads/SysLock.h"
#include "platform/dynlib/osDynLib.h"
#include "platform/files/osFiles.h"
#include "platform/resources/osResources.h"
#include "platform/shell/osDesktopIcons.h"

namespace {

struct TIconCacheEntry {
  TByteString Key;  // UTF-8 of the case-folded type name
  String Value;
  int32_t Next = -1;  // the next entry of the same bucket
};

// Each bucket holds the position + 1 of its newest entry, 0 when empty.
int32_t gBuckets[kIconCacheBuckets] = {};
std::vector<TIconCacheEntry> gEntries;
int32_t gEntryCount = 0;
TSysLock gCacheLock;

// Not asked yet: any value above 65534.
uint32_t gWindowsDriveLetter = 0xFFFF;

const String kShellClassInfo = u".ShellClassInfo";

uint32_t BucketOf(const TByteString& Key) { return ByteStrHashText(Key) & kIconCacheMask; }

}  // namespace

WideChar GetWindowsDriveLetter() {
  // The system call that names the installation folder has nothing to answer
  // here; its failure value is "C".
  if (gWindowsDriveLetter > 65534) gWindowsDriveLetter = u'C';
  return WideChar(gWindowsDriveLetter);
}

bool LookupIconLocation(const TByteString& Key, String& Value) {
  TScopedLock guard(gCacheLock);
  for (int32_t i = gBuckets[BucketOf(Key)] - 1; i >= 0; i = gEntries[size_t(i)].Next) {
    const TIconCacheEntry& e = gEntries[size_t(i)];
    if (e.Key.Length() == Key.Length() && ByteStrCompareTextRange(e.Key, Key, 0, ByteStrLength(Key)) == 0) {
      Value = e.Value;
      return true;
    }
  }
  return false;
}

void AddIconLocation(const TByteString& Key, const String& Value) {
  TScopedLock guard(gCacheLock);
  if (gEntryCount >= int32_t(gEntries.size())) {
    const int32_t capacity = gEntries.empty() ? kIconCacheFirstCapacity : int32_t(gEntries.size()) * 2;
    KvAssert(capacity > gEntryCount);
    gEntries.resize(size_t(capacity));
  }
  const uint32_t bucket = BucketOf(Key);
  TIconCacheEntry& e = gEntries[size_t(gEntryCount)];
  e.Key = Key;
  e.Value = Value;
  e.Next = gBuckets[bucket] - 1;
  ++gEntryCount;
  gBuckets[bucket] = gEntryCount;
}

int32_t IconLocationCount() {
  TScopedLock guard(gCacheLock);
  return gEntryCount;
}

String ReadClassDefaultIcon(os::HKEY Root, const String& Prefix, const String& Name) {
  Ref<TRegistry> reg = RegistryFactory ? RegistryFactory() : nullptr;
  if (!reg) return String();
  // 1. The extension's key names the class.
  if (!reg->OpenKey(Root, Prefix + ExtractFileExt(Name), 0)) return String();
  String className = reg->ReadString(String(), String());
  reg->CloseKey();
  // 2. Without one, Name is the class.
  if (className.empty()) className = Name;
  // 3. The class's icon.
  if (!reg->OpenKey(Root, Prefix + className + u"\\DefaultIcon", 0)) return String();
  String location = reg->ReadString(String(), String());
  reg->CloseKey();
  return location;
}

String MakeIconPathAbsolute(const String& S, int32_t Start, int32_t Count) {
  const TClampedRange range = ClampRange(S.size(), Start, Count);
  String part = S.substr(range.Offset, range.Count);
  if (part.size() >= 2 && part.front() == u'"' && part.back() == u'"') part = part.substr(1, part.size() - 2);
  const size_t slash = S.find(u'\\');
  const bool inside = slash != String::npos && slash >= range.Offset && slash < range.Offset + range.Count;
  if (!inside) part = u"%SystemRoot%\\system32\\" + part;
  return part;
}

String GetFileTypeIconLocation(const String& Name) {
  // 1. The cache.
  TByteString asked;
  WideToByteString(asked, Name);
  String location;
  if (LookupIconLocation(asked, location)) return location;
  // 2. The class entries, under the folded name.
  String folded;
  CaseFoldRange(folded, Name, 1, int32_t(Name.size()));
  location = ReadClassDefaultIcon(os::HKEY_CLASSES_ROOT, u"\\", folded);
  if (location.empty()) location = ReadClassDefaultIcon(os::HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Classes\\", folded);
  // 3. The path part made absolute, the index kept.
  if (location.size() > 1) {
    const size_t comma = location.rfind(u',');
    if (comma == String::npos)
      location = MakeIconPathAbsolute(location, 1, int32_t(location.size()));
    else
      location = MakeIconPathAbsolute(location, 1, int32_t(comma)) + location.substr(comma);
  } else if (location.empty()) {
    // Without class entries, the desktop's picture file of the type, kept
    // as it stands.
    location = DesktopFileTypeIcon(folded);
  }
  if (location.size() > 1) {
    TByteString key;
    WideToByteString(key, folded);
    AddIconLocation(key, location);
  }
  // 4. Empty answers are not cached.
  return location;
}

String GetClsidDefaultIcon(const String& CLSID) {
  Ref<TRegistry> reg = RegistryFactory ? RegistryFactory() : nullptr;
  if (!reg || !reg->OpenKey(os::HKEY_CLASSES_ROOT, u"\\CLSID\\" + CLSID + u"\\DefaultIcon", 0)) return String();
  String value = reg->ReadString(String(), String());
  reg->CloseKey();
  return value;
}

Ref<TIniFile> GetFolderDesktopIni(const String& Folder) {
  uint32_t attr = 0;
  if (!GetPathAttributes(Folder, attr)) return nullptr;
  if (!(attr & os::FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
  if (!(attr & (os::FILE_ATTRIBUTE_READONLY | os::FILE_ATTRIBUTE_SYSTEM))) return nullptr;
  const String file = ConcatPath(Folder, u"desktop.ini");
  if (!FileExists(file)) return nullptr;
  Ref<TIniFile> ini = TIniFile::Create();
  if (!ini->LoadFromFile(file)) return nullptr;
  return ini;
}

String GetFolderIconLocation(TIniFile* Ini) {
  if (!Ini) return String();
  String location = Ini->ReadString(kShellClassInfo, u"IconResource", String());
  if (!location.empty()) return location;
  location = Ini->ReadString(kShellClassInfo, u"IconFile", String());
  if (!location.empty()) {
    const String index = Ini->ReadString(kShellClassInfo, u"IconIndex", String());
    if (!index.empty()) location += u"," + index;
    return location;
  }
  const String clsid = Ini->ReadString(kShellClassInfo, u"CLSID", String());
  if (!clsid.empty()) return GetClsidDefaultIcon(clsid);
  return String();
}

String GetFolderLocalizedName(TIniFile* Ini) {
  if (!Ini) return String();
  const String value = Ini->ReadString(kShellClassInfo, u"LocalizedResourceName", String());
  // 1. A plain name as written.
  if (value.empty() || value[0] != u'@') return value;
  // 2. "@module,-id": exactly two fields, the module's path resolved as the
  // program resolves paths.
  const String rest = value.substr(1);
  const size_t comma = rest.find(u',');
  if (comma == String::npos || rest.find(u',', comma + 1) != String::npos) return String();
  const String path = ExpandAppPath(rest.substr(0, comma));
  const int32_t number = StrToIntDef(rest.substr(comma + 1), 0);
  // 3. A negative number names the module's string resource; the module is
  // read as a data file (nothing of it runs) and freed again.
  if (number >= 0 || number == INT32_MIN || !FileExists(path)) return String();
  const os::HMODULE module =
      os::LoadLibraryEx(path.c_str(), nullptr, os::LOAD_LIBRARY_AS_DATAFILE | os::LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return String();
  String text;
  if (!os::LoadStringResource(module, os::UINT(-number), text)) text.clear();
  os::FreeLibrary(module);
  // 4. Anything else is empty.
  return text;
}

namespace {

// A desktop look-up of the platform at the default size, in UTF-16.
String AskDesktop(std::string (*Ask)(const std::string&, int), const String& Arg) {
  std::string arg;
  WideToUtf8(arg, Arg);
  String file;
  Utf8ToWide(file, Ask(arg, kFileTypeIconSize));
  return file;
}

}  // namespace

String DesktopFileTypeIcon(const String& Name) { return AskDesktop(os::FileTypeIconFile, Name); }

String GetFolderDirectoryIcon(const String& Folder) { return AskDesktop(os::FolderDirectoryIcon, Folder); }

void InitWinFileUtils() { SysLockInit(gCacheLock); }
