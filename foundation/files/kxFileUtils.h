// File errors, error-raising file primitives over the file-system wrapper,
// the path functions, folder creation and deletion, the environment, and the
// program's own file name and folder.
//
// Paths: "/" and "\" are both separators; a function keeps the separators it
// is given and writes "/" where it adds one. Prefixes are a drive ("X:"), a
// UNC share ("\\server\share") and the native root "/" (length 1).
// Positions are 1-based.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/files/winFileAPI.h"
#include "foundation/runtime/kxExceptions.h"

// File errors carry the system error code (0 when made from a text).
class EFileError : public Exception {
  KV_CLASS(EFileError)
  struct TCode {
    os::DWORD Value;
  };
  // From the calling thread's last error.
  EFileError();
  // The system's text for the code.
  explicit EFileError(TCode Code);
  explicit EFileError(const String& Message) : Exception(Message) {}

  os::DWORD ErrorCode = 0;
};

class EFileOpenError : public EFileError {
  KV_CLASS(EFileOpenError)
  using EFileError::EFileError;
};

class EFileSeekError : public EFileError {
  KV_CLASS(EFileSeekError)
  using EFileError::EFileError;
};

class EFileReadError : public EFileError {
  KV_CLASS(EFileReadError)
  using EFileError::EFileError;
};

class EFileWriteError : public EFileError {
  KV_CLASS(EFileWriteError)
  using EFileError::EFileError;
};

class EFileAccessError : public EFileError {
  KV_CLASS(EFileAccessError)
  using EFileError::EFileError;
};

// Error-raising primitives.
int64_t FileOpenChecked(const String& Name, uint32_t Access, uint8_t Share, uint8_t Disposition,
                        os::SECURITY_ATTRIBUTES* Security = nullptr,
                        uint32_t FlagsAndAttributes = os::FILE_ATTRIBUTE_NORMAL);
int64_t FileSeekChecked(int64_t Handle, int64_t Offset, int Origin);
int64_t FileSizeChecked(int64_t Handle);
void FileSetSizeChecked(int64_t Handle, int64_t Size);
void FileTruncateAtChecked(int64_t Handle, int64_t Size, int64_t NewPos);
int32_t FileReadChecked(int64_t Handle, void* Buffer, int32_t Count);
int32_t FileWriteChecked(int64_t Handle, const void* Buffer, int32_t Count);
void FileCloseChecked(int64_t Handle);
// Deletes a file, read-only or not; a missing file is no error.
void DeleteFileForced(const String& Name);

// Path functions.
bool IsPathDelimiter(char16_t C);
String IncludeTrailingBackslash(const String& Path);
String ExcludeTrailingBackslash(const String& Path);
String GetCurrentDir(bool WithBackslash);
bool SetCurrentDir(const String& Dir);
int32_t FileDrivePrefixLength(const String& Path);
String ExtractFileDrive(const String& Path);
String ExtractFilePath(const String& Path, bool KeepBackslash);
String ExtractFileName(const String& Path);
int32_t FileExtPos(const String& Path);
String ExtractFileExt(const String& Path);
String ChangeFileExt(const String& Path, const String& Ext);
String ConcatPath(const String& Dir, const String& Name);
String ExtractRelativePath(const String& BaseDir, const String& FileName);
bool SameFileName(const String& A, const String& B);
bool DirectoryExists(const String& Path);
bool FileExists(const String& Path);
bool ForceDirectories(const String& Dir);
// Deletes the folder with its content. Links inside are removed themselves,
// never followed.
bool DeleteDirectory(const String& Dir);

// Environment.
String ExpandEnvVars(const String& Text);
String GetEnvVarValue(const String& Name);
void ReencodeEnvText(String& Text);

// The program's full file name and its folder with a trailing separator.
extern String ExeFileName;
extern String ExeFolder;
// Environment texts are re-encoded only under a Windows debugger; never
// here.
extern bool EnvReencode;

// Sets ExeFileName and ExeFolder (start-up, and tests that need a known
// program location).
void SetExeFileName(const String& FileName);

void InitFileUtilsModule();
