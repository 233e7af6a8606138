// The file-system wrapper: every file-system call of the program goes through
// the object in FileAPI, so a replacement (a test's fake) can be installed in
// one place. No operation raises: failures are False, -1 or 0xFFFFFFFF, and
// the system's last error stays available (kxFileUtils turns it into
// exceptions). Handles are signed 64-bit; -1 is the invalid handle.
//
// Paths are passed as they are: the platform layer has no long-path prefix.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "platform/files/osFiles.h"

inline constexpr int64_t kInvalidHandle = -1;

class TFileAPI : public TRefObject {
  KV_CLASS(TFileAPI)

  virtual String GetModuleFileName(os::HMODULE Module);
  virtual String GetCommandLine();
  // The arguments as the process received them, the program first.
  virtual std::vector<String> GetCommandLineArguments();
  virtual String GetCurrentDirectory();
  virtual bool SetCurrentDirectory(const String& Dir);
  virtual int64_t FindFirst(const String& Pattern, os::WIN32_FIND_DATA& Data);
  virtual bool FindNext(int64_t Handle, os::WIN32_FIND_DATA& Data);
  virtual bool FindClose(int64_t Handle);
  virtual uint32_t GetFileAttributes(const String& Path);
  virtual bool SetFileAttributes(const String& Path, uint32_t Attributes);
  virtual bool CreateDirectory(const String& Path, os::SECURITY_ATTRIBUTES* Security);
  virtual bool RemoveDirectory(const String& Path);
  virtual int64_t CreateFile(const String& Path, uint32_t Access, uint8_t Share, uint8_t Disposition,
                             os::SECURITY_ATTRIBUTES* Security, uint32_t FlagsAndAttributes, int64_t Template);
  virtual int64_t GetFileSize(int64_t Handle);
  virtual bool CloseHandle(int64_t Handle);
  virtual bool MoveFile(const String& OldName, const String& NewName, uint8_t Flags);
  virtual bool DeleteFile(const String& Path);
  // The major and minor file version, 0xFFFFFFFF without a version block.
  virtual uint32_t GetFileVersion(const String& Path);
  // The 8.3 name as single-byte text; False (with the path in the ANSI code
  // page) when there is none.
  virtual bool GetShortPathName(const String& Path, std::string& Name);
  // Whether Path itself is a symbolic link (clean-up removes links and never
  // follows them).
  virtual bool IsSymbolicLink(const String& Path);

  // Origin 0 begin, 1 current, 2 end; the new position or -1.
  static int64_t Seek(int64_t Handle, int64_t Offset, int Origin);
  static bool SetEndOfFile(int64_t Handle);
  static bool ReadFile(int64_t Handle, void* Buffer, uint32_t Count, uint32_t& Done, void* Overlapped);
  static bool WriteFile(int64_t Handle, const void* Buffer, uint32_t Count, uint32_t& Done, void* Overlapped);
};

// The installed wrapper; nil before the module's start-up.
extern TFileAPI* FileAPI;

void InitFileAPIModule();
