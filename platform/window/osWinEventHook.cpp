#include "platform/window/osWindow.h"

namespace os {

HWINEVENTHOOK SetWinEventHook(DWORD, DWORD, HMODULE, WINEVENTPROC, DWORD, DWORD, DWORD) { return nullptr; }

BOOL UnhookWinEvent(HWINEVENTHOOK) { return FALSE; }

}  // namespace os
