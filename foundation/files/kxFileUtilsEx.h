// What the program needs to know about files beyond opening them: the
// information of one directory entry, a folder walk with a callback and
// folder errors, and the well-known folders (application data, the Windows
// folder, the temporary folder).
//
// Links are followed by the file system itself here, so reparse points are
// never reported and a walk never retries through a link's target; 8.3 names
// and compressed sizes answer their fallbacks (the name, the size).
#pragma once

#include <cstdint>

#include "foundation/files/kxFileUtils.h"
#include "platform/files/osFolders.h"

struct TFileParams {
  String Name;            // without folder
  int32_t ExtPos = 0;     // 1-based position of the last "."; length + 1 when none
  String ShortName;       // the 8.3 name when there is one, else Name
  uint16_t Attributes = 0;
  bool IsDirectory = false;
  int64_t Size = 0;       // 0 for folders
  int64_t DiskSize = 0;   // the compressed size of a compressed file, else Size
  os::SYSTEMTIME Created{};
  os::SYSTEMTIME Accessed{};
  os::SYSTEMTIME Modified{};
};

class EFolderError : public EFileError {
  KV_CLASS(EFolderError)
  using EFileError::EFileError;
};

class EFolderAccessDenied : public EFolderError {
  KV_CLASS(EFolderAccessDenied)
  using EFolderError::EFolderError;
};

class EFolderNotFound : public EFolderError {
  KV_CLASS(EFolderNotFound)
  using EFolderError::EFolderError;
};

// Called per entry with the running index; answers whether the entry counts
// and may set Stop to end the walk.
using TEnumFolderCallback = bool (*)(void* Context, int32_t Index, const TFileParams& Params, bool& Stop);

bool GetPathAttributes(const String& Path, uint32_t& Attr);
bool GetPathInfo(const String& Path, TFileParams& Params);
// The count of entries that counted; raises the folder errors.
int32_t EnumerateFolder(void* Context, const String& Folder, const String& Pattern, TEnumFolderCallback Callback);
// Junctions and symbolic links as Windows reports them: Linux follows links
// itself, so always False.
bool ReadReparseTarget(const String& Path, String& Target, bool& IsMountPoint);
bool IsReparsePoint(const String& Path);

// Shell special folder ids.
using os::CSIDL_APPDATA;
using os::CSIDL_COMMON_APPDATA;
using os::CSIDL_LOCAL_APPDATA;
using os::CSIDL_WINDOWS;

String GetSpecialFolder(int CSIDL);
String GetWindowsFolder(bool WithBackslash);
// Kind 0 all users, 1 local, 2 roaming; other kinds give an empty text.
String GetAppDataFolder(int Kind, bool WithBackslash);
String GetTempFolder(bool WithBackslash);

void InitFileUtilsExModule();
