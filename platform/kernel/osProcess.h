// Process and system queries of the kernel interface, and the per-thread COM
// start-up and the system beep, which have nothing to do here.
#pragma once

#include "platform/osTypes.h"

namespace os {

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  UINT_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

// dwNumberOfProcessors is the number of processors online, at least 1.
void GetSystemInfo(SYSTEM_INFO* info);

DWORD GetCurrentProcessId();

// Ends the process at once: no module shut-down, worker threads are not
// stopped, nothing is freed.
[[noreturn]] void ExitProcess(UINT exitCode);

// One line for a debugger: written in UTF-8 to the error output.
void OutputDebugString(LPCWSTR text);
BOOL IsDebuggerPresent();

// The system sound: nothing to play here; answers TRUE.
BOOL MessageBeep(UINT type);

// COM start-up of a thread: nothing to set up here; answers S_OK.
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
HRESULT OleInitialize(void* reserved);
void CoUninitialize();

// The one COM class here is the taskbar list (platform/shell/osTaskbar.h);
// every other class (dialogs, shell folders) answers REGDB_E_CLASSNOTREG
// with *object nullptr.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
HRESULT CoCreateInstance(const GUID& clsid, void* outer, DWORD context, const GUID& iid, void** object);

}  // namespace os
