/*
 * Asks the kernel to fault in whole pages ahead of use, and reports physical memory from sysconf's
 * page counts. Both calls check their arguments before doing anything and report failure through
 * the thread's last error.
 */
#include "platform/kernel/osMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/kernel/osKernel.h"
#include "platform/kernel/osPriority.h"

namespace os {

BOOL PrefetchVirtualMemory(HANDLE process, ULONG_PTR numberOfEntries, WIN32_MEMORY_RANGE_ENTRY* virtualAddresses,
                           ULONG flags) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A nil list with no entries passes and ends in TRUE.
  if ((!virtualAddresses && numberOfEntries > 0) || flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
#ifdef MADV_POPULATE_WRITE
  // The masks below rely on the page size being a power of two.
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  for (ULONG_PTR i = 0; i < numberOfEntries; ++i) {
    const WIN32_MEMORY_RANGE_ENTRY& range = virtualAddresses[i];
    if (range.NumberOfBytes == 0) continue;
    // Every page holding a byte of the range.
    const uintptr_t first = uintptr_t(range.VirtualAddress) & ~(page - 1);
    // With 4096-byte pages, 0x20 bytes at 0x1FF0 give first 0x1000 and end 0x3000: two pages, as
    // the range crosses a boundary.
    const uintptr_t end = (uintptr_t(range.VirtualAddress) + range.NumberOfBytes + page - 1) & ~(page - 1);
    if (madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) != 0) {
      // EINVAL: a kernel before 5.14, or pages that cannot be written;
      // ENOMEM: a hole in the range; EFAULT: no page to be had.
      SetLastError(errno == EINVAL   ? ERROR_NOT_SUPPORTED
                   : errno == ENOMEM ? ERROR_INVALID_PARAMETER
                   : errno == EFAULT ? ERROR_NOT_ENOUGH_MEMORY
                                     : ErrorFromErrno(errno));
      return FALSE;
    }
  }
  return TRUE;
#else
  // Reached only after the argument checks, so wrong arguments get the same errors in either
  // build.
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
#endif
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* buffer) {
  if (!buffer || buffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const long pages = sysconf(_SC_PHYS_PAGES), free = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const uint64_t total = uint64_t(pages) * uint64_t(size);
  // An unknown free count becomes 0; the cap at total keeps the subtraction below from wrapping.
  const uint64_t avail = free > 0 ? std::min(uint64_t(free) * uint64_t(size), total) : 0;
  // Multiplied before dividing, or the integer division would give 0 for any partial load: 8000
  // total with 2000 free gives 75.
  buffer->dwMemoryLoad = DWORD(total > 0 ? (total - avail) * 100 / total : 0);
  buffer->ullTotalPhys = buffer->ullTotalPageFile = buffer->ullTotalVirtual = total;
  buffer->ullAvailPhys = buffer->ullAvailPageFile = buffer->ullAvailVirtual = avail;
  buffer->ullAvailExtendedVirtual = 0;
  return TRUE;
}

}  // namespace os
