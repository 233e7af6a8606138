// Where a file type keeps its icon and how a folder wants to be shown: the
// icon location text of a file type from the registry's class entries (with
// a process-wide cache), a folder's custom icon and display name from its
// "desktop.ini", and the drive letter of the system installation. An icon
// location text is a file path, optionally followed by a comma and an icon
// index or a negative resource number.
//
// This system has no registry keys, so the registry answers are empty; a
// folder's "desktop.ini" is read as written, and its "@module,-id" names
// come from the string tables of modules read as data files. Where the registry has no
// answer, a file type's icon is the desktop's: the picture file the shared
// MIME database and the icon theme name for the type, and a folder's icon
// may also come from its ".directory" file (platform/shell/osDesktopIcons.h).
#pragma once

#include <cstdint>

#include "foundation/ini/kvIni.h"
#include "foundation/strings/kvByteString.h"
#include "platform/kernel/osRegistry.h"

// The cache: 4096 buckets by the low 12 bits of the case-insensitive hash.
inline constexpr int32_t kIconCacheBuckets = 4096;
inline constexpr uint32_t kIconCacheMask = kIconCacheBuckets - 1;
// Entries made at the first addition; the array doubles when full.
inline constexpr int32_t kIconCacheFirstCapacity = 64;

// The first letter of the system's installation folder; "C" here, where no
// such folder exists. Asked once.
WideChar GetWindowsDriveLetter();

// The desktop's icons are looked up at this size; the icon services ask
// again at the size they load.
inline constexpr int kFileTypeIconSize = 32;

// The icon location of the file type of Name (a file name, an extension
// such as ".jpg", or a class name); without class entries the desktop's
// picture file of the type; empty when neither knows it. Found locations
// are cached; empty answers are asked again next time.
String GetFileTypeIconLocation(const String& Name);
// The "DefaultIcon" of Name's class below Root\Prefix; empty when a key is
// missing.
String ReadClassDefaultIcon(os::HKEY Root, const String& Prefix, const String& Name);
// The part of S from Start (1-based) of Count characters without one pair
// of surrounding double quotes; "%SystemRoot%\system32\" in front when the
// first backslash of S lies outside the part.
String MakeIconPathAbsolute(const String& S, int32_t Start, int32_t Count);
// The default value of "\CLSID\<CLSID>\DefaultIcon"; empty when missing.
String GetClsidDefaultIcon(const String& CLSID);

// The loaded "desktop.ini" of a folder marked read-only or system (as the
// shell only reads those), or nil. The caller owns the document.
Ref<TIniFile> GetFolderDesktopIni(const String& Folder);
// From ".ShellClassInfo": "IconResource", else "IconFile" with ",IconIndex"
// when that is set, else the class's default icon of "CLSID", else empty.
String GetFolderIconLocation(TIniFile* Ini);
// "LocalizedResourceName" when it does not start with "@"; the "@module,-id"
// form (exactly two fields, the path resolved by ExpandAppPath) gives the
// string resource id of that module when it exists and holds a text, and
// anything else is empty.
String GetFolderLocalizedName(TIniFile* Ini);

// The desktop's picture file of Name's type, uncached; empty when unknown.
String DesktopFileTypeIcon(const String& Name);
// The picture file a folder's ".directory" names as its icon; empty without
// one.
String GetFolderDirectoryIcon(const String& Folder);

// The cache itself, under its lock. Keys compare without regard to case.
bool LookupIconLocation(const TByteString& Key, String& Value);
void AddIconLocation(const TByteString& Key, const String& Value);
// Entries cached so far (tests).
int32_t IconLocationCount();

// Module start-up: the cache lock.
void InitWinFileUtils();
