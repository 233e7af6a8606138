// The version of the system the program believes it runs on. Callers choose
// code paths by these numbers (the window framework, the text layer); on
// Linux they are the fixed values of a current Windows 10, kept here in one
// place: platform 2 (NT), version 10.0, build 19045, no service-pack text.
#pragma once

#include "platform/osTypes.h"

namespace os {

inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

inline constexpr DWORD kVersionPlatformId = VER_PLATFORM_WIN32_NT;
inline constexpr DWORD kVersionMajor = 10;
inline constexpr DWORD kVersionMinor = 0;
inline constexpr DWORD kVersionBuild = 19045;

// The version record with its size field first, in the UTF-16 layout: 276
// bytes for the plain form, 284 with the extended fields.
struct OSVERSIONINFO {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFO) == 276);

struct OSVERSIONINFOEX : OSVERSIONINFO {
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEX) == 284);

// Fills the record; FALSE with ERROR_INVALID_PARAMETER when its size field
// names neither form.
BOOL GetVersionEx(OSVERSIONINFO* info);

}  // namespace os
