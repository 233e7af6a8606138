/*
 * Answers the version query from the header's constants, once the caller's size field has told
 * which of the two record forms it passed.
 */
#include "platform/kernel/osVersion.h"

#include "platform/kernel/osKernel.h"

namespace os {

BOOL GetVersionEx(OSVERSIONINFO* info) {
  if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFO) &&
                info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEX))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool extended = info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEX);
  info->dwMajorVersion = kVersionMajor;
  info->dwMinorVersion = kVersionMinor;
  info->dwBuildNumber = kVersionBuild;
  info->dwPlatformId = kVersionPlatformId;
  for (WCHAR& c : info->szCSDVersion) c = 0;
  if (extended) {
    // The size field is the only proof that the larger record is there; with the plain form these
    // writes would run past its 276 bytes.
    auto* ex = static_cast<OSVERSIONINFOEX*>(info);
    ex->wServicePackMajor = 0;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0;
    ex->wProductType = 1;  // a workstation
    ex->wReserved = 0;
  }
  return TRUE;
}

}  // namespace os
