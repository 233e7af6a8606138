// Bringing memory in ahead of use, and the machine's memory. A picture
// decoder about to write a large fresh output bitmap asks for all its pages
// in one call, instead of meeting each page's first-touch fault in the
// middle of its work (on a virtual machine each such fault is an exit to the
// host); the budget of decoded pictures is sized from the physical memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/osTypes.h"

namespace os {

struct WIN32_MEMORY_RANGE_ENTRY {
  void* VirtualAddress;
  size_t NumberOfBytes;
};

// Brings the pages of each range of the calling process
// (GetCurrentProcess()) into memory at once, writable as a first write would
// make them; their contents stay as they are. Only advice: callers go on
// alike when it fails. TRUE when done (also for empty ranges); FALSE with
// ERROR_INVALID_HANDLE for another process, ERROR_INVALID_PARAMETER for a
// nil range list, Flags other than 0 or a range not wholly mapped,
// ERROR_NOT_ENOUGH_MEMORY when the pages cannot be had, ERROR_NOT_SUPPORTED
// when the system cannot bring them in this way (a kernel before 5.14, pages
// that cannot be written). Ranges before a failing one are done.
BOOL PrefetchVirtualMemory(HANDLE process, ULONG_PTR numberOfEntries, WIN32_MEMORY_RANGE_ENTRY* virtualAddresses,
                           ULONG flags);

// The machine's memory. dwLength must be sizeof(MEMORYSTATUSEX) (else
// FALSE with ERROR_INVALID_PARAMETER); the physical sizes are filled, the
// page-file and virtual ones are the physical ones (no page file is
// counted), dwMemoryLoad is the percentage of physical memory in use.
struct MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  uint64_t ullTotalPhys;
  uint64_t ullAvailPhys;
  uint64_t ullTotalPageFile;
  uint64_t ullAvailPageFile;
  uint64_t ullTotalVirtual;
  uint64_t ullAvailVirtual;
  uint64_t ullAvailExtendedVirtual;
};
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* buffer);

}  // namespace os
