#include "platform/kernel/osProcess.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/kernel/text/osText.h"
#include "platform/shell/osTaskbar.h"

namespace os {

void GetSystemInfo(SYSTEM_INFO* info) {
  *info = SYSTEM_INFO{};
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  long page = sysconf(_SC_PAGESIZE);
  info->wProcessorArchitecture = 9;  // x64
  info->dwPageSize = page > 0 ? DWORD(page) : 4096;
  info->dwNumberOfProcessors = cpus > 0 ? DWORD(cpus) : 1;
  info->dwActiveProcessorMask =
      info->dwNumberOfProcessors >= 64 ? ~UINT_PTR(0) : (UINT_PTR(1) << info->dwNumberOfProcessors) - 1;
  info->dwAllocationGranularity = 65536;
}

DWORD GetCurrentProcessId() { return DWORD(getpid()); }

void ExitProcess(UINT exitCode) { _exit(int(exitCode)); }

void OutputDebugString(LPCWSTR text) {
  std::string line = Utf16ToUtf8(text ? std::u16string_view(text) : std::u16string_view());
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

BOOL IsDebuggerPresent() { return FALSE; }

BOOL MessageBeep(UINT) { return TRUE; }

HRESULT CoInitialize(void*) { return S_OK; }

HRESULT CoInitializeEx(void*, DWORD) { return S_OK; }

HRESULT OleInitialize(void*) { return S_OK; }

void CoUninitialize() {}

HRESULT CoCreateInstance(const GUID& clsid, void*, DWORD, const GUID& iid, void** object) {
  if (object) *object = nullptr;
  if (clsid == CLSID_TaskbarList) return CreateTaskbarList(iid, object);
  return REGDB_E_CLASSNOTREG;
}

}  // namespace os
