/*
 * Describes directory entries and finds the well-known folders. Entry data comes from FileAPI's
 * find calls, and FillParams turns a found record into a TFileParams, for one path in GetPathInfo
 * and for a walk in EnumerateFolder. A failed walk raises a folder error chosen by the system's
 * last error, while the single-path calls answer false. The folder getters try their sources in
 * order until one gives a text, then WithTrailing settles the closing backslash. FileAPI must be
 * installed before the entry calls, which use it untested.
 */
#include "foundation/files/kxFileUtilsEx.h"

#include "platform/files/osFolders.h"
#include "platform/kernel/osKernel.h"

namespace {

// The result stays zeroed when the conversion to local time fails.
os::SYSTEMTIME LocalTime(const os::FILETIME& ft) {
  os::FILETIME local;
  os::SYSTEMTIME st{};
  if (os::FileTimeToLocalFileTime(&ft, &local)) os::FileTimeToSystemTime(&local, &st);
  return st;
}

// Fills Params from one entry; False for "." and "..".
bool FillParams(const os::WIN32_FIND_DATA& d, const String& Folder, TFileParams& Params) {
  String name(d.cFileName);
  if (name == u"." || name == u"..") return false;
  Params.Name = name;
  // The default places the extension just past the end; the backward scan then stops at the last
  // dot. "a.tar.gz" gives 6, "README" gives 7 and ".profile" gives 1.
  Params.ExtPos = int32_t(name.size() + 1);
  for (size_t i = name.size(); i-- > 0;)
    if (name[i] == u'.') {
      Params.ExtPos = int32_t(i + 1);
      break;
    }
  Params.ShortName = d.cAlternateFileName[0] ? String(d.cAlternateFileName) : name;
  // Attribute bits from 0x10000 up are dropped here, so tests on them need the find data itself.
  Params.Attributes = uint16_t(d.dwFileAttributes);
  Params.IsDirectory = (d.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32. High
  // 1 and low 5 give 4294967301.
  Params.Size = int64_t((uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
  Params.DiskSize = Params.Size;
  if (d.dwFileAttributes & os::FILE_ATTRIBUTE_COMPRESSED) {
    // The compressed size of the entry's full path.
    String full = ConcatPath(Folder, name);
    os::DWORD high = 0;
    // INVALID_FILE_SIZE can also be the low half of a real size, so the last error decides, and it
    // must be cleared first or an older error would look like a failure. On failure DiskSize stays
    // equal to Size.
    os::SetLastError(0);
    os::DWORD low = os::GetCompressedFileSize(full.c_str(), &high);
    if (!(low == os::INVALID_FILE_SIZE && os::GetLastError() != 0))
      Params.DiskSize = int64_t((uint64_t(high) << 32) | low);
  }
  Params.Created = LocalTime(d.ftCreationTime);
  Params.Accessed = LocalTime(d.ftLastAccessTime);
  Params.Modified = LocalTime(d.ftLastWriteTime);
  return true;
}

String WithTrailing(const String& Path, bool WithBackslash) {
  // An empty path stays empty, so a folder that was not found does not turn into a lone backslash.
  if (Path.empty()) return Path;
  return WithBackslash ? IncludeTrailingBackslash(Path) : ExcludeTrailingBackslash(Path);
}

}  // namespace

bool GetPathAttributes(const String& Path, uint32_t& Attr) {
  // Keeps the system from showing an error box, for example for a drive without a medium; the
  // previous mode is put back below.
  os::UINT old = os::SetErrorMode(os::SEM_FAILCRITICALERRORS);
  uint32_t a = FileAPI->GetFileAttributes(Path);
  bool ok = a != os::INVALID_FILE_ATTRIBUTES;
  if (!ok) {
    // The folder's own entry can still give the attributes when asking the file directly fails.
    // Attr is left untouched if both ways fail.
    os::WIN32_FIND_DATA d;
    int64_t h = FileAPI->FindFirst(Path, d);
    if (h != kInvalidHandle) {
      a = d.dwFileAttributes;
      ok = true;
      FileAPI->FindClose(h);
    }
  }
  os::SetErrorMode(old);
  if (ok) Attr = a;
  return ok;
}

bool GetPathInfo(const String& Path, TFileParams& Params) {
  os::WIN32_FIND_DATA d;
  int64_t h = FileAPI->FindFirst(Path, d);
  // The last error belongs to the FindFirst just above, so no other system call may come between
  // them.
  if (h == kInvalidHandle && os::GetLastError() == os::ERROR_ACCESS_DENIED) {
    String target;
    bool mountPoint;
    if (ReadReparseTarget(Path, target, mountPoint)) h = FileAPI->FindFirst(target, d);
  }
  if (h == kInvalidHandle) return false;
  bool ok = FillParams(d, ExtractFilePath(Path, false), Params);
  FileAPI->FindClose(h);
  return ok;
}

int32_t EnumerateFolder(void* Context, const String& Folder, const String& Pattern, TEnumFolderCallback Callback) {
  int32_t count = 0;
  os::WIN32_FIND_DATA d;
  int64_t h = FileAPI->FindFirst(ConcatPath(Folder, Pattern), d);
  if (h == kInvalidHandle) {
    os::DWORD code = os::GetLastError();
    switch (code) {
      case os::ERROR_FILE_NOT_FOUND: return 0;
      case os::ERROR_PATH_NOT_FOUND: throw EFolderNotFound(EFileError::TCode{code});
      case os::ERROR_ACCESS_DENIED: {
        String target;
        bool mountPoint;
        if (ReadReparseTarget(Folder, target, mountPoint)) return EnumerateFolder(Context, target, Pattern, Callback);
        throw EFolderAccessDenied(EFileError::TCode{code});
      }
      default: throw EFolderError(Folder);
    }
  }
  bool stop = false;
  try {
    TFileParams params;
    // FindFirst has already filled d with the first entry, so the body runs before FindNext. The
    // continue for "." and ".." still goes through FindNext.
    do {
      if (!FillParams(d, Folder, params)) continue;
      // The index is the count so far and does not advance for refused entries: with the second of
      // three refused, the callback sees 0, 1, 1 and the result is 2. Without a callback each
      // entry counts. An entry that sets stop still counts if the callback answers true.
      if (!Callback || Callback(Context, count, params, stop)) ++count;
      if (stop) break;
    } while (FileAPI->FindNext(h, d));
    if (!stop) {
      // FindNext answers false both at the end and on failure, and the last error tells them
      // apart. After a stop it says nothing about the walk, so it is not read.
      os::DWORD code = os::GetLastError();
      switch (code) {
        case 0:
        case os::ERROR_NO_MORE_FILES: break;
        case os::ERROR_PATH_NOT_FOUND: throw EFolderNotFound(EFileError::TCode{code});
        case os::ERROR_ACCESS_DENIED: throw EFolderAccessDenied(EFileError::TCode{code});
        default: throw EFolderError(EFileError::TCode{code});
      }
    }
  } catch (...) {
    // Also reached when the callback throws, so the search handle is not leaked.
    FileAPI->FindClose(h);
    throw;
  }
  FileAPI->FindClose(h);
  return count;
}

bool ReadReparseTarget(const String& Path, String& /*Target*/, bool& IsMountPoint) {
  IsMountPoint = false;
  if (!IsReparsePoint(Path)) return false;
  // Reparse data cannot be read here (the file system follows links itself).
  return false;
}

bool IsReparsePoint(const String& Path) {
  uint32_t a = FileAPI->GetFileAttributes(Path);
  // The invalid value has all bits set and would pass the bit test, so it is ruled out first.
  return a != os::INVALID_FILE_ATTRIBUTES && (a & os::FILE_ATTRIBUTE_REPARSE_POINT);
}

String GetSpecialFolder(int CSIDL) {
  os::WCHAR path[os::MAX_PATH];
  if (os::FAILED(os::SHGetFolderPath(nullptr, CSIDL, nullptr, 0, path))) return String();
  String result(path);
  ReencodeEnvText(result);
  return result;
}

String GetWindowsFolder(bool WithBackslash) {
  String dir = GetSpecialFolder(CSIDL_WINDOWS);
  if (dir.empty()) dir = GetEnvVarValue(u"%SYSTEMROOT%");
  if (dir.empty()) dir = u"C:\\Windows";
  return WithTrailing(dir, WithBackslash);
}

String GetAppDataFolder(int Kind, bool WithBackslash) {
  static constexpr int kFolders[] = {CSIDL_COMMON_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_APPDATA};
  String dir;
  // The range check guards the index into kFolders.
  if (Kind >= 0 && Kind <= 2) dir = GetSpecialFolder(kFolders[Kind]);
  if (dir.empty()) dir = GetEnvVarValue(Kind == 1 ? u"%LOCALAPPDATA%" : u"%APPDATA%");
  return WithTrailing(dir, WithBackslash);
}

String GetTempFolder(bool WithBackslash) {
  String dir;
  for (const char16_t* name : {u"%TEMP%", u"%TMP%"}) {
    String v = GetEnvVarValue(name);
    if (!v.empty() && DirectoryExists(v)) {
      dir = v;
      break;
    }
  }
  if (dir.empty()) {
    // The system's temporary folder: $TMPDIR, else /tmp.
    os::WCHAR buffer[os::MAX_PATH];
    os::DWORD n = os::GetTempPath(os::MAX_PATH, buffer);
    // A result of MAX_PATH or more is the length needed, not a text in the buffer.
    if (n > 0 && n < os::MAX_PATH && DirectoryExists(String(buffer, n))) dir = String(buffer, n);
  }
  if (dir.empty()) {
    String windir = GetEnvVarValue(u"%WINDIR%");
    if (!windir.empty() && DirectoryExists(ConcatPath(windir, u"TEMP"))) dir = ConcatPath(windir, u"TEMP");
  }
  if (dir.empty()) {
    String own = ConcatPath(ExeFolder, u"TEMP");
    // The last resort is the program's own folder, taken without a test, when TEMP below it
    // neither exists nor can be created.
    dir = DirectoryExists(own) || ForceDirectories(own) ? own : ExeFolder;
  }
  return WithTrailing(dir, WithBackslash);
}

void InitFileUtilsExModule() {
  // The shell's desktop folder and allocator have no counterpart here: the
  // special folders come from the platform layer on each call.
}
