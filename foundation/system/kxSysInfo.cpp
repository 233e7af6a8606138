/*
 * Reads the system version into global variables and builds locale records. InitSysInfo should run
 * first, because the MiddleEast test reads the platform and major version; while these are 0, only
 * the system metric decides. GetSysLocaleInfo just collects the live inputs for
 * GetSysLocaleInfoOf.
 */
#include "foundation/system/kxSysInfo.h"

#include "platform/kernel/osVersion.h"
#include "platform/kernel/text/osCodePage.h"
#include "platform/kernel/text/osLocale.h"
#include "platform/window/osMonitors.h"

int32_t Win32Platform = 0;
int32_t Win32MajorVersion = 0;
int32_t Win32MinorVersion = 0;
int32_t Win32BuildNumber = 0;
String Win32CSDVersion;

namespace {

constexpr int32_t kDefaultLCID = 0x409;
constexpr int32_t kMaxCSDVersion = 127;

}  // namespace

void GetSysLocaleInfoOf(TSysLocale& Locale, uint32_t ThreadLocale, bool DbcsEnabled, uint32_t AnsiCodePage) {
  Locale = TSysLocale();
  Locale.DefaultLCID = kDefaultLCID;
  Locale.PriLangID = 9;
  Locale.SubLangID = 1;
  if (ThreadLocale != 0) {
    Locale.DefaultLCID = int32_t(ThreadLocale);
    // The low ten bits are the primary language and the next six the sublanguage: 0x0C07 gives 7
    // and 3. With a zero low word the defaults 9 and 1 stay.
    if ((ThreadLocale & 0xFFFF) != 0) {
      Locale.PriLangID = int32_t(ThreadLocale & 0x3FF);
      Locale.SubLangID = int32_t((ThreadLocale >> 10) & 0x3F);
    }
  }
  Locale.MiddleEast = (Win32Platform == 2 && Win32MajorVersion >= 5) ||
                      os::GetSystemMetrics(os::SM_MIDEASTENABLED) != 0;
  Locale.FarEast = DbcsEnabled;
  if (!DbcsEnabled) return;
  os::CPINFO info{};
  if (!os::GetCPInfo(AnsiCodePage, &info)) return;
  for (size_t i = 0; i + 1 < os::MAX_LEADBYTES; i += 2) {
    const os::BYTE lo = info.LeadByte[i], hi = info.LeadByte[i + 1];
    if (lo == 0 && hi == 0) break;
    // Each pair is an inclusive range: 0x81 and 0x9F set bits 129 to 159. The counter is wider
    // than a byte because a byte would wrap at 255 and never end the loop.
    for (unsigned b = lo; b <= hi; ++b) Locale.LeadBytes.set(b);
  }
}

void GetSysLocaleInfo(TSysLocale& Locale) {
  GetSysLocaleInfoOf(Locale, os::GetThreadLocale(), os::GetSystemMetrics(os::SM_DBCSENABLED) != 0, os::GetACP());
}

void InitSysInfo() {
  os::OSVERSIONINFO info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!os::GetVersionEx(&info)) return;
  Win32Platform = int32_t(info.dwPlatformId);
  Win32MajorVersion = int32_t(info.dwMajorVersion);
  Win32MinorVersion = int32_t(info.dwMinorVersion);
  Win32BuildNumber = int32_t(info.dwBuildNumber);
  // Platform 1 puts version numbers in the high word, so only the low 16 bits are the build.
  if (Win32Platform == 1) Win32BuildNumber &= 0xFFFF;
  Win32CSDVersion.clear();
  for (int32_t i = 0; i < kMaxCSDVersion && info.szCSDVersion[i] != 0; ++i) Win32CSDVersion += info.szCSDVersion[i];
}
