// System information read once at start-up: the version numbers by which
// the window framework and the text layer choose their code paths, and the
// locale record of the text layer's font fallback.
//
// The version is the fixed one the platform layer reports (platform 2,
// version 10.0, build 19045, no service-pack text; see osVersion.h).
#pragma once

#include <bitset>
#include <cstdint>

#include "foundation/runtime/kvTypes.h"

extern int32_t Win32Platform;
extern int32_t Win32MajorVersion;
extern int32_t Win32MinorVersion;
extern int32_t Win32BuildNumber;
extern String Win32CSDVersion;

struct TSysLocale {
  int32_t DefaultLCID = 0;
  int32_t PriLangID = 0;
  int32_t SubLangID = 0;
  bool FarEast = false;
  bool MiddleEast = false;
  std::bitset<256> LeadBytes;
};

// The locale record of the running system.
void GetSysLocaleInfo(TSysLocale& Locale);
// The same from given inputs: the thread locale, whether the double-byte
// code pages are in use and the ANSI code page.
void GetSysLocaleInfoOf(TSysLocale& Locale, uint32_t ThreadLocale, bool DbcsEnabled, uint32_t AnsiCodePage);

// The version variables.
void InitSysInfo();
