/*
 * Forwards file operations to the platform layer, turning String paths into C strings and system
 * handles into signed 64-bit numbers and back. InitFileAPIModule installs the shared object that
 * callers reach through FileAPI, and the virtual methods can be replaced there. Seek,
 * SetEndOfFile, ReadFile and WriteFile are static, so a replacement object does not redirect them.
 * Calls that return sizes or positions in two halves clear the last error first, because the low
 * half alone cannot show a failure.
 */
#include "foundation/files/winFileAPI.h"

#include <cstring>
#include <vector>

#include "foundation/strings/kxStringUtils.h"
#include "platform/kernel/osEnvironment.h"
#include "platform/kernel/osHandles.h"
#include "platform/kernel/osKernel.h"

TFileAPI* FileAPI = nullptr;

namespace {

constexpr os::DWORD kPathBufferChars = 32768;

// Both conversions go through intptr_t to keep the sign, so the system's invalid handle, a pointer
// of value -1, becomes kInvalidHandle.
os::HANDLE ToHandle(int64_t h) { return reinterpret_cast<os::HANDLE>(intptr_t(h)); }
int64_t FromHandle(os::HANDLE h) { return int64_t(reinterpret_cast<intptr_t>(h)); }

// A text in the system's ANSI code page.
std::string AnsiText(const String& s) {
  std::string out;
  StringToAnsiZ(out, s);
  return out;
}

}  // namespace

void InitFileAPIModule() {
  // The object is made once and detached from its reference, so it lives until the process ends. A
  // later call puts this same object back in FileAPI, displacing a replacement installed
  // meanwhile.
  static TFileAPI* instance = New<TFileAPI>().Detach();
  FileAPI = instance;
}

String TFileAPI::GetModuleFileName(os::HMODULE Module) {
  std::vector<os::WCHAR> buffer(kPathBufferChars);
  os::DWORD n = os::GetModuleFileName(Module, buffer.data(), kPathBufferChars - 1);
  // n is the copied length, so a failure, reported as 0, gives an empty text.
  return String(buffer.data(), n);
}

String TFileAPI::GetCommandLine() { return String(os::GetCommandLine()); }

std::vector<String> TFileAPI::GetCommandLineArguments() { return os::GetCommandLineArguments(); }

String TFileAPI::GetCurrentDirectory() {
  std::vector<os::WCHAR> buffer(kPathBufferChars);
  os::DWORD n = os::GetCurrentDirectory(kPathBufferChars, buffer.data());
  // A result this large is the size the system would need, not a copied length, so the answer
  // becomes empty.
  if (n >= kPathBufferChars) n = 0;
  if (n >= kPathBufferChars - 1) n = kPathBufferChars - 1;
  return String(buffer.data(), n);
}

bool TFileAPI::SetCurrentDirectory(const String& Dir) { return os::SetCurrentDirectory(Dir.c_str()); }

int64_t TFileAPI::FindFirst(const String& Pattern, os::WIN32_FIND_DATA& Data) {
  // On success Data already holds the first match. The handle belongs to the caller and must go to
  // FindClose, not CloseHandle.
  return FromHandle(os::FindFirstFile(Pattern.c_str(), &Data));
}

bool TFileAPI::FindNext(int64_t Handle, os::WIN32_FIND_DATA& Data) {
  return os::FindNextFile(ToHandle(Handle), &Data);
}

bool TFileAPI::FindClose(int64_t Handle) { return os::FindClose(ToHandle(Handle)); }

uint32_t TFileAPI::GetFileAttributes(const String& Path) { return os::GetFileAttributes(Path.c_str()); }

bool TFileAPI::SetFileAttributes(const String& Path, uint32_t Attributes) {
  return os::SetFileAttributes(Path.c_str(), Attributes);
}

bool TFileAPI::CreateDirectory(const String& Path, os::SECURITY_ATTRIBUTES* Security) {
  return os::CreateDirectory(Path.c_str(), Security);
}

bool TFileAPI::RemoveDirectory(const String& Path) { return os::RemoveDirectory(Path.c_str()); }

int64_t TFileAPI::CreateFile(const String& Path, uint32_t Access, uint8_t Share, uint8_t Disposition,
                             os::SECURITY_ATTRIBUTES* Security, uint32_t FlagsAndAttributes, int64_t Template) {
  // The system call takes Security before Disposition, the reverse of this method's order. A
  // Template of 0 becomes a null handle, meaning no template.
  return FromHandle(
      os::CreateFile(Path.c_str(), Access, Share, Security, Disposition, FlagsAndAttributes, ToHandle(Template)));
}

int64_t TFileAPI::GetFileSize(int64_t Handle) {
  os::SetLastError(0);
  os::DWORD high = 0;
  os::DWORD low = os::GetFileSize(ToHandle(Handle), &high);
  // A file of 0x1FFFFFFFF bytes has this same low half with high 1, so the last error must confirm
  // the failure.
  if (low == os::INVALID_FILE_SIZE && os::GetLastError() != 0) return -1;
  return int64_t((uint64_t(high) << 32) | low);
}

bool TFileAPI::CloseHandle(int64_t Handle) { return os::CloseHandle(ToHandle(Handle)); }

bool TFileAPI::MoveFile(const String& OldName, const String& NewName, uint8_t Flags) {
  return os::MoveFileEx(OldName.c_str(), NewName.c_str(), Flags);
}

bool TFileAPI::DeleteFile(const String& Path) { return os::DeleteFile(Path.c_str()); }

uint32_t TFileAPI::GetFileVersion(const String& Path) {
  os::DWORD handle = 0;
  os::DWORD size = os::GetFileVersionInfoSize(Path.c_str(), &handle);
  if (size == 0) return 0xFFFFFFFFu;
  std::vector<uint8_t> block(size);
  void* info = nullptr;
  os::UINT length = 0;
  // The block must hold at least 16 bytes of fixed information, which covers the four bytes read
  // at offset 8 below.
  if (!os::GetFileVersionInfo(Path.c_str(), handle, size, block.data()) ||
      !os::VerQueryValue(block.data(), u"\\", &info, &length) || !info || length < 16)
    return 0xFFFFFFFFu;
  // VS_FIXEDFILEINFO: signature, structure version, then the most significant
  // 32 bits of the file version.
  uint32_t ms;
  // Copied bytewise, as info is an untyped pointer into the block. The major number is in the
  // upper 16 bits: version 5.2 gives 0x00050002.
  std::memcpy(&ms, static_cast<const uint8_t*>(info) + 8, 4);
  return ms;
}

bool TFileAPI::GetShortPathName(const String& Path, std::string& Name) {
  os::WCHAR buffer[os::MAX_PATH];
  os::DWORD n = os::GetShortPathName(Path.c_str(), buffer, os::MAX_PATH);
  // Zero is a failure, and a value above the buffer size is the length needed; in both cases the
  // long path is handed back instead.
  if (n == 0 || n > os::MAX_PATH) {
    Name = AnsiText(Path);
    return false;
  }
  String shortName(buffer, n);
  Name = AnsiText(shortName);
  return true;
}

bool TFileAPI::IsSymbolicLink(const String& Path) { return os::IsSymbolicLink(Path.c_str()); }

int64_t TFileAPI::Seek(int64_t Handle, int64_t Offset, int Origin) {
  os::SetLastError(0);
  // The offset is split into a signed high half and a low half. 0x100000005 gives 1 and 5, and -1
  // gives -1 and 0xFFFFFFFF, so backward moves keep their sign. The call then overwrites high with
  // the upper half of the new position.
  os::LONG high = os::LONG(uint64_t(Offset) >> 32);
  os::DWORD low = os::SetFilePointer(ToHandle(Handle), os::LONG(uint32_t(uint64_t(Offset))), &high, os::DWORD(Origin));
  if (low == os::INVALID_SET_FILE_POINTER && os::GetLastError() != 0) return -1;
  return int64_t((uint64_t(uint32_t(high)) << 32) | low);
}

bool TFileAPI::SetEndOfFile(int64_t Handle) { return os::SetEndOfFile(ToHandle(Handle)); }

bool TFileAPI::ReadFile(int64_t Handle, void* Buffer, uint32_t Count, uint32_t& Done, void* Overlapped) {
  // Success does not mean Count bytes arrived: at the end of a file the call succeeds with Done at
  // 0, so callers must look at Done.
  return os::ReadFile(ToHandle(Handle), Buffer, Count, &Done, Overlapped);
}

bool TFileAPI::WriteFile(int64_t Handle, const void* Buffer, uint32_t Count, uint32_t& Done, void* Overlapped) {
  return os::WriteFile(ToHandle(Handle), Buffer, Count, &Done, Overlapped);
}
