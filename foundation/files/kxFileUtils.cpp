/*
 * Turns failed file calls into exceptions, takes paths apart and joins them, creates and deletes
 * folder trees, and reads environment variables. The file work goes through FileAPI and TFileAPI,
 * while path functions such as ExtractFilePath and ConcatPath work on the text alone.
 * FileDrivePrefixLength decides what counts as an absolute path, and ExtractRelativePath builds on
 * it. InitFileUtilsModule has to run before ExeFileName and ExeFolder are used, and it needs
 * FileAPI in place.
 */
#include "foundation/files/kxFileUtils.h"

#include <algorithm>
#include <vector>

#include "foundation/strings/kvCaseFolding.h"
#include "foundation/strings/kvUTF8.h"
#include "foundation/strings/kxStringUtils.h"
#include "platform/kernel/osEnvironment.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osText.h"

String ExeFileName;
String ExeFolder;
bool EnvReencode = false;

namespace {

String Folded(const String& s) {
  String r;
  CaseFoldRange(r, s, 1, int32_t(s.size()));
  return r;
}

bool EndsWithDelimiter(const String& s) { return !s.empty() && IsPathDelimiter(s.back()); }

// Runs a question about the file system with the critical-error boxes off.
uint32_t QuietAttributes(const String& Path) {
  // The error mode belongs to the whole process, so the old one is put back right after the
  // question.
  os::UINT old = os::SetErrorMode(os::SEM_FAILCRITICALERRORS);
  uint32_t attr = FileAPI->GetFileAttributes(Path);
  os::SetErrorMode(old);
  return attr;
}

}  // namespace

// Errors --------------------------------------------------------------------------

EFileError::EFileError() : EFileError(TCode{os::GetLastError()}) {}

// The default constructor fetches the last error before SysErrorMessage runs, so text and
// ErrorCode describe the same failure even if making the text changes the last error.
EFileError::EFileError(TCode Code) : Exception(SysErrorMessage(Code.Value)), ErrorCode(Code.Value) {}

// Primitives ------------------------------------------------------------------------

int64_t FileOpenChecked(const String& Name, uint32_t Access, uint8_t Share, uint8_t Disposition,
                        os::SECURITY_ATTRIBUTES* Security, uint32_t FlagsAndAttributes) {
  int64_t h;
  try {
    h = FileAPI->CreateFile(Name, Access, Share, Disposition, Security, FlagsAndAttributes, 0);
  } catch (...) {
    // Whatever was thrown is replaced by an error whose message is the file name and whose
    // ErrorCode stays 0.
    throw EFileOpenError(Name);
  }
  if (h == 0 || h == kInvalidHandle) throw EFileOpenError(Name);
  return h;
}

int64_t FileSeekChecked(int64_t Handle, int64_t Offset, int Origin) {
  int64_t pos = TFileAPI::Seek(Handle, Offset, Origin);
  if (pos == -1) throw EFileSeekError();
  return pos;
}

int64_t FileSizeChecked(int64_t Handle) {
  int64_t size = FileAPI->GetFileSize(Handle);
  if (size == -1) throw EFileError();
  return size;
}

void FileSetSizeChecked(int64_t Handle, int64_t Size) {
  // SetEndOfFile cuts or extends the file at the current position, so the position is saved, moved
  // to Size and put back. After shrinking it may lie beyond the new end: position 100 stays 100 in
  // a file cut to 40.
  int64_t pos = TFileAPI::Seek(Handle, 0, os::FILE_CURRENT);
  if (pos == -1 || TFileAPI::Seek(Handle, Size, os::FILE_BEGIN) == -1 || !TFileAPI::SetEndOfFile(Handle) ||
      TFileAPI::Seek(Handle, pos, os::FILE_BEGIN) == -1)
    throw EFileAccessError();
}

// Unlike FileSetSizeChecked, this does not keep the old position; the caller names the one to
// continue from.
void FileTruncateAtChecked(int64_t Handle, int64_t Size, int64_t NewPos) {
  if (TFileAPI::Seek(Handle, Size, os::FILE_BEGIN) == -1 || !TFileAPI::SetEndOfFile(Handle) ||
      TFileAPI::Seek(Handle, NewPos, os::FILE_BEGIN) == -1)
    throw EFileAccessError();
}

int32_t FileReadChecked(int64_t Handle, void* Buffer, int32_t Count) {
  uint32_t done = 0;
  if (!TFileAPI::ReadFile(Handle, Buffer, uint32_t(std::max(Count, 0)), done, nullptr)) throw EFileReadError();
  // Fewer bytes than Count is no error, and 0 means the end of the file was reached or nothing was
  // asked for. A negative Count reads nothing.
  return int32_t(done);
}

int32_t FileWriteChecked(int64_t Handle, const void* Buffer, int32_t Count) {
  uint32_t done = 0;
  if (!TFileAPI::WriteFile(Handle, Buffer, uint32_t(std::max(Count, 0)), done, nullptr)) throw EFileWriteError();
  // A short write is not raised either; a caller that needs all bytes written compares the result
  // with Count.
  return int32_t(done);
}

void FileCloseChecked(int64_t Handle) {
  if (!FileAPI->CloseHandle(Handle)) throw EFileAccessError();
}

void DeleteFileForced(const String& Name) {
  if (FileAPI->DeleteFile(Name)) return;
  if (!FileExists(Name)) return;
  uint32_t attr = FileAPI->GetFileAttributes(Name);
  if (FileAPI->SetFileAttributes(Name, os::FILE_ATTRIBUTE_NORMAL) && FileAPI->DeleteFile(Name)) return;
  // The code is taken before the attributes are put back, since that call may change the last
  // error. It goes into the message, as in "5 C:/a.txt", and ErrorCode stays 0.
  os::DWORD code = os::GetLastError();
  FileAPI->SetFileAttributes(Name, attr);
  throw EFileAccessError(os::Utf8ToUtf16(std::to_string(code)) + u" " + Name);
}

// Path functions ------------------------------------------------------------------------

bool IsPathDelimiter(char16_t C) { return C == u'\\' || C == u'/'; }

// An empty path becomes "/", so a caller for whom empty means no path tests for that first.
String IncludeTrailingBackslash(const String& Path) { return EndsWithDelimiter(Path) ? Path : Path + u'/'; }

String ExcludeTrailingBackslash(const String& Path) {
  // "/" is kept, because without its only character the root would become an empty path; "C:/"
  // does become "C:".
  if (!EndsWithDelimiter(Path) || Path == u"/") return Path;
  return Path.substr(0, Path.size() - 1);
}

String GetCurrentDir(bool WithBackslash) {
  String dir = FileAPI->GetCurrentDirectory();
  return WithBackslash ? IncludeTrailingBackslash(dir) : ExcludeTrailingBackslash(dir);
}

bool SetCurrentDir(const String& Dir) { return FileAPI->SetCurrentDirectory(Dir); }

// Examples: "C:/a" gives 2, "//srv/share/x" gives 11, "/usr" gives 1, and "\x" or "a/b" gives 0. A
// path with two leading separators but no share, such as "//srv", gives 0 and does not count as
// the native root.
int32_t FileDrivePrefixLength(const String& Path) {
  size_t n = Path.size();
  if (n >= 2 && Path[1] == u':' && ((Path[0] >= u'A' && Path[0] <= u'Z') || (Path[0] >= u'a' && Path[0] <= u'z')))
    return 2;
  if (n >= 2 && IsPathDelimiter(Path[0]) && IsPathDelimiter(Path[1])) {
    // "\\server\share": a server and a share name of at least one character.
    if (n < 5) return 0;
    size_t i = 2;
    while (i < n && !IsPathDelimiter(Path[i])) ++i;
    if (i == 2 || i + 1 >= n) return 0;
    size_t j = i + 1;
    while (j < n && !IsPathDelimiter(Path[j])) ++j;
    return j == i + 1 ? 0 : int32_t(j);
  }
  if (n >= 1 && Path[0] == u'/') return 1;
  return 0;
}

String ExtractFileDrive(const String& Path) { return Path.substr(0, size_t(FileDrivePrefixLength(Path))); }

String ExtractFilePath(const String& Path, bool KeepBackslash) {
  // The final character is never looked at: a folder path gives its parent.
  for (size_t i = Path.size() >= 2 ? Path.size() - 1 : 0; i-- > 0;) {
    if (!IsPathDelimiter(Path[i])) continue;
    // The native root keeps its separator, as "C:\a" keeps "C:".
    if (KeepBackslash || (i == 0 && Path[0] == u'/')) return Path.substr(0, i + 1);
    return Path.substr(0, i);
  }
  // A path without a separator before its last character, "/" included, has no parent;
  // ForceDirectories ends its climb on this empty answer.
  return String();
}

String ExtractFileName(const String& Path) {
  String p = Path;
  // One final separator is dropped, so "C:/a/b/" gives "b" and not an empty name.
  if (EndsWithDelimiter(p)) p.pop_back();
  size_t slash = p.find_last_of(u"\\/");
  return slash == String::npos ? p : p.substr(slash + 1);
}

// Answers the 1-based place of the last dot in the final path part, or one past the end without
// one: 2 for "a.txt", 6 for "a.b/c", where the search stops at the separator.
int32_t FileExtPos(const String& Path) {
  for (size_t i = Path.size(); i-- > 0;) {
    if (IsPathDelimiter(Path[i])) break;
    if (Path[i] == u'.') return int32_t(i + 1);
  }
  return int32_t(Path.size() + 1);
}

String ExtractFileExt(const String& Path) {
  int32_t pos = FileExtPos(Path);
  // Covers both a name without a dot and one that ends in a dot: "a." has its dot at 2, which is
  // also its length.
  if (pos >= int32_t(Path.size())) return String();
  return Path.substr(size_t(pos - 1));
}

String ChangeFileExt(const String& Path, const String& Ext) {
  // Without an extension the position is one past the end, so the whole path is kept. An empty Ext
  // removes the extension, and "txt" and ".txt" have the same effect.
  String r = Path.substr(0, size_t(FileExtPos(Path) - 1));
  if (!Ext.empty() && Ext[0] != u'.') r += u'.';
  return r + Ext;
}

// Leaves one separator at the join: "a" and "b", "a/" and "b", "a" and "/b", and "a/" and "/b" all
// give "a/b". An empty Name adds nothing, and an empty Dir adds no separator.
String ConcatPath(const String& Dir, const String& Name) {
  bool nameLeads = !Name.empty() && IsPathDelimiter(Name[0]);
  if (!Dir.empty() && !EndsWithDelimiter(Dir) && !Name.empty() && !nameLeads) return Dir + u'/' + Name;
  if (nameLeads && (Dir.empty() || EndsWithDelimiter(Dir)))
    return (Dir.empty() ? Dir : Dir.substr(0, Dir.size() - 1)) + Name;
  return Dir + Name;
}

String ExtractRelativePath(const String& BaseDir, const String& FileName) {
  // 1. Both compared folded; the base ends with a separator.
  String b = Folded(IncludeTrailingBackslash(BaseDir));
  String d = Folded(FileName);
  // 2. Only paths on the same drive, share or native root relate.
  size_t drive = size_t(FileDrivePrefixLength(b));
  if (drive == 0 || size_t(FileDrivePrefixLength(d)) != drive || b.compare(0, drive, d, 0, drive) != 0)
    return FileName;
  // 3. The last separator of the equal stretch after the drive part; a native
  // root is its own separator.
  size_t last = IsPathDelimiter(b[drive - 1]) ? drive : drive + 1;  // 1-based
  size_t i = drive;
  auto same = [](char16_t x, char16_t y) { return x == y || (IsPathDelimiter(x) && IsPathDelimiter(y)); };
  // For base "C:/a/b" and file "C:/a/c/x.txt" the texts part at index 5, with last at 5. One base
  // separator follows, so the result is "../c/x.txt".
  while (i < b.size() && i < d.size() && same(b[i], d[i])) {
    if (IsPathDelimiter(b[i])) last = i + 1;
    ++i;
  }
  // The file name ended exactly where a base folder ends, so that folder is shared too. With base
  // "C:/a/b", "C:/a" gives "../" and "C:/a/b" gives an empty text; without this step the first
  // would give "../../a".
  if (i == d.size() && i < b.size() && IsPathDelimiter(b[i])) last = i + 1;
  // 4. One "../" per separator of the base after it, then the rest of the
  // file name in its own case.
  String result;
  for (size_t k = last; k < b.size(); ++k)
    if (IsPathDelimiter(b[k])) result += u"../";
  // last was found in the folded text but cuts the original one, which relies on folding keeping
  // the length.
  if (last < FileName.size()) result += FileName.substr(last);
  return result;
}

bool SameFileName(const String& A, const String& B) { return SameTextFolded(A, B); }

bool DirectoryExists(const String& Path) {
  uint32_t attr = QuietAttributes(Path);
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so it must be ruled
  // out first or a missing path would pass as a folder.
  return attr != os::INVALID_FILE_ATTRIBUTES && (attr & os::FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const String& Path) {
  uint32_t attr = QuietAttributes(Path);
  return attr != os::INVALID_FILE_ATTRIBUTES && !(attr & os::FILE_ATTRIBUTE_DIRECTORY);
}

bool ForceDirectories(const String& Dir) {
  if (Dir.empty()) return false;
  if (DirectoryExists(Dir)) return true;
  String dir = ExcludeTrailingBackslash(Dir);
  String parent = ExtractFilePath(dir, false);
  // Nothing is left to climb to, so the recursion ends here; a single relative name such as "x"
  // gives False unless the folder exists.
  if (parent.empty() || parent == dir) return false;
  // Missing parents are made from the top down. Those already made stay when a deeper one fails.
  if (!DirectoryExists(parent) && !ForceDirectories(parent)) return false;
  return FileAPI->CreateDirectory(dir, nullptr);
}

namespace {

bool DeleteTree(const String& Dir, uint32_t Attributes) {
  // A read-only folder is made writable first: its entries cannot go
  // otherwise.
  if ((Attributes & os::FILE_ATTRIBUTE_READONLY) &&
      !FileAPI->SetFileAttributes(Dir, os::FILE_ATTRIBUTE_DIRECTORY))
    return false;
  os::WIN32_FIND_DATA data;
  int64_t search = FileAPI->FindFirst(ConcatPath(Dir, u"*.*"), data);
  if (search != kInvalidHandle) {
    bool ok = true;
    do {
      String name(data.cFileName);
      // In a do loop, continue jumps to the condition, so FindNext still moves on to the next
      // entry.
      if (name == u"." || name == u"..") continue;
      String full = ConcatPath(Dir, name);
      // The link test comes before the folder test, since a link to a folder can also carry the
      // directory attribute and would then be entered.
      if (FileAPI->IsSymbolicLink(full)) {
        // The link goes, never what it points to.
        ok = FileAPI->DeleteFile(full);
      } else if (data.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) {
        ok = DeleteTree(full, data.dwFileAttributes);
      } else {
        if (data.dwFileAttributes & os::FILE_ATTRIBUTE_READONLY)
          ok = FileAPI->SetFileAttributes(full, os::FILE_ATTRIBUTE_NORMAL);
        ok = ok && FileAPI->DeleteFile(full);
      }
    } while (ok && FileAPI->FindNext(search, data));
    // The search is closed before RemoveDirectory, as an open search handle can keep the folder in
    // use. The first failure ends the loop, and entries deleted by then stay deleted.
    FileAPI->FindClose(search);
    if (!ok) return false;
  }
  return FileAPI->RemoveDirectory(Dir);
}

}  // namespace

bool DeleteDirectory(const String& Dir) {
  if (Dir.empty()) return false;
  String dir = ExcludeTrailingBackslash(Dir);
  // DeleteTree tests only the entries inside a folder for links, so a link given as Dir itself is
  // refused here.
  if (FileAPI->IsSymbolicLink(dir)) return false;
  uint32_t attr = FileAPI->GetFileAttributes(dir);
  if (attr == os::INVALID_FILE_ATTRIBUTES) return false;
  return DeleteTree(dir, attr);
}

// Environment ----------------------------------------------------------------------------

String ExpandEnvVars(const String& Text) {
  // The first call asks for the size, which includes the closing zero.
  os::DWORD needed = os::ExpandEnvironmentStrings(Text.c_str(), nullptr, 0);
  if (needed == 0) return String();
  std::vector<os::WCHAR> buffer(needed);
  os::DWORD n = os::ExpandEnvironmentStrings(Text.c_str(), buffer.data(), needed);
  // The environment may have grown between the two calls; the text then no longer fits and an
  // empty one is answered.
  if (n == 0 || n > needed) return String();
  String result(buffer.data(), n - 1);
  ReencodeEnvText(result);
  return result;
}

String GetEnvVarValue(const String& Name) {
  if (Name.empty() || Name == u"%") return String();
  // Name may carry both percent signs or none. With just one it is malformed and gives an empty
  // text.
  int signs = (Name.front() == u'%') + (Name.back() == u'%');
  if (signs == 0) return GetEnvVarValue(u"%" + Name + u"%");
  if (signs == 1) return String();
  String value = ExpandEnvVars(Name);
  // Expansion leaves an unknown variable's text as it was, so getting the name back means the
  // variable is not set.
  return SameTextFolded(value, Name) ? String() : value;
}

void ReencodeEnvText(String& Text) {
  // The text's bytes in the ANSI code page, read again as UTF-8. Only under
  // the debugger test of start-up, which never holds here.
  if (!EnvReencode) return;
  std::string ansi;
  StringToAnsiZ(ansi, Text);
  Utf8ToWide(Text, ansi);
}

void SetExeFileName(const String& FileName) {
  ExeFileName = FileName;
  ExeFolder = ExtractFilePath(FileName, true);
}

void InitFileUtilsModule() {
  // A null module stands for the running program itself, so this gives its own full file name.
  SetExeFileName(FileAPI->GetModuleFileName(nullptr));
  EnvReencode = false;
}
