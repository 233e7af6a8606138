// File-system operations of the platform layer, with the values, failure
// results and last-error codes of the interface the program is written
// against.
//
// Paths: `\` is a separator like `/`, except in a name that exists as
// written (a Linux file name may hold a backslash: a path the user or the
// desktop gives is opened as written); a "\\?\" prefix is dropped. Drive
// ("C:") and UNC ("\\server\share") paths name other systems' files and are
// never found (error 3). When a path is not found as written, each component
// is matched ignoring letter case; among several matches in one folder the
// exact name wins, else the first in byte order.
//
// Creation: every descriptor is close-on-exec. In a folder that others may
// write to (/tmp), created files get mode 0600 and folders 0700 and a link at
// the created name, or a file there with more than one name (a hard link),
// is refused. FILE_FLAG_OWN_FILE asks for the same anywhere (the program's
// logs, lock files and temporary files).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kernel/time/osSystemTime.h"
#include "platform/osTypes.h"

namespace os {

// Access rights.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
// Share modes; only 0 (shared with nobody) is enforced.
inline constexpr DWORD FILE_SHARE_READ = 1;
inline constexpr DWORD FILE_SHARE_WRITE = 2;
inline constexpr DWORD FILE_SHARE_DELETE = 4;
// Dispositions.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
// Flags.
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;   // allows opening a folder
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u; // a link at the name is refused
// The program's own file: a link at the name is refused and a new file gets
// mode 0600. With CREATE_NEW the creation is exclusive.
inline constexpr DWORD FILE_FLAG_OWN_FILE = 0x00400000u;

// Attributes.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x800;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Seek origins.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// MoveFileEx flags.
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 2;

// SetErrorMode values.
inline constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;

inline constexpr DWORD MAX_PATH = 260;

// 100-ns units since 1601-01-01 UTC.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct SECURITY_ATTRIBUTES;

struct WIN32_FIND_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};

// Open files (kernel handles: CloseHandle of osHandles.h closes them) -------

HANDLE CreateFile(LPCWSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* sa, DWORD disposition,
                  DWORD flagsAndAttributes, HANDLE templateFile);
// TRUE with *read 0 at the end of the file.
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void* overlapped);
// Writes everything or fails; *written holds the count written either way.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void* overlapped);
// The low part of the new position; INVALID_SET_FILE_POINTER with a last
// error on failure (a valid position may have that low part: callers check
// the last error).
DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LONGLONG distance, LONGLONG* newPosition, DWORD method);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL GetFileSizeEx(HANDLE file, LONGLONG* size);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write);
// Setting the creation time is ignored.
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access, const FILETIME* write);

// Names -----------------------------------------------------------------------

BOOL DeleteFile(LPCWSTR name);
BOOL CreateDirectory(LPCWSTR name, SECURITY_ATTRIBUTES* sa);
BOOL RemoveDirectory(LPCWSTR name);
BOOL MoveFileEx(LPCWSTR existing, LPCWSTR newName, DWORD flags);
// Characters written without the terminator, or the size needed (with it)
// when the buffer is too small; 0 on failure.
DWORD GetCurrentDirectory(DWORD size, WCHAR* buffer);
BOOL SetCurrentDirectory(LPCWSTR name);
DWORD GetFileAttributes(LPCWSTR name);
BOOL GetFileAttributesEx(LPCWSTR name, int infoLevel, WIN32_FILE_ATTRIBUTE_DATA* data);
BOOL SetFileAttributes(LPCWSTR name, DWORD attributes);
// The file size (nothing is compressed here).
DWORD GetCompressedFileSize(LPCWSTR name, DWORD* sizeHigh);
// No 8.3 names: 0, error 50.
DWORD GetShortPathName(LPCWSTR longPath, WCHAR* shortPath, DWORD size);
// No version blocks: 0 / FALSE, error 1813.
DWORD GetFileVersionInfoSize(LPCWSTR name, DWORD* handle);
BOOL GetFileVersionInfo(LPCWSTR name, DWORD handle, DWORD size, void* data);
BOOL VerQueryValue(const void* block, LPCWSTR subBlock, void** buffer, UINT* length);
// Answers the previous mode; nothing else depends on it.
UINT SetErrorMode(UINT mode);

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* system);

// Folder listings ---------------------------------------------------------------

// "*" any run, "?" one character, ignoring case; "*.*" matches every name, a
// pattern ending in "." names without a dot. Entries come in upper-case order;
// a link whose target is missing is listed as the link itself. No match 2, missing folder 3, denied 5; FindNextFile ends with 18.
HANDLE FindFirstFile(LPCWSTR pattern, WIN32_FIND_DATA* data);
BOOL FindNextFile(HANDLE find, WIN32_FIND_DATA* data);
BOOL FindClose(HANDLE find);

// Helpers of the layer's own ------------------------------------------------------

// The native path a name stands for after the rules above, or empty with the
// last error set (3 for a foreign path). Used by the other platform areas.
std::string NativePath(std::u16string_view name);
// Whether the name itself is a symbolic link (clean-up removes links and never
// follows them).
BOOL IsSymbolicLink(LPCWSTR name);
// The effective user id of the process (names of per-user folders).
DWORD GetCurrentUserId();
// Makes the folder 0700 when it is missing; TRUE when the name is then a
// real folder (no link) of this user that neither group nor others may
// write, else FALSE with error 5 (3 when the parent is missing).
BOOL CreatePrivateDirectory(LPCWSTR name);
// Why the file cannot be opened for reading, in the system's words
// (strerror: "Permission denied"); empty when it can be, or when it or a
// folder of its path does not exist.
std::u16string ReadFailureReason(std::u16string_view name);
// True for a drive or UNC path (never found here).
bool IsForeignPath(std::u16string_view name);
// Whether a FindFirstFile pattern matches a name (ignoring case).
bool MatchesFilePattern(std::u16string_view pattern, std::u16string_view name);

}  // namespace os
