/*
 * Makes a file through CreateFile, writes the bytes in a loop and closes it; a failure part way
 * leaves what was written so far.
 */
#include "platform/files/osFileWrite.h"

#include <string>

#include "platform/files/osFiles.h"
#include "platform/kernel/osHandles.h"
#include "platform/kernel/osKernel.h"

namespace os {

BOOL WriteNewFile(std::u16string_view path, std::span<const uint8_t> bytes) {
  std::u16string name(path);
  HANDLE h = CreateFile(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  size_t done = 0;
  BOOL ok = TRUE;
  while (ok && done < bytes.size()) {
    DWORD chunk = DWORD(std::min<size_t>(bytes.size() - done, 0x40000000));
    DWORD written = 0;
    ok = os::WriteFile(h, bytes.data() + done, chunk, &written, nullptr);
    done += written;
  }
  // Kept before CloseHandle, which may change the last error, so that the caller sees why the
  // write failed.
  DWORD error = GetLastError();
  if (!CloseHandle(h)) return FALSE;
  if (!ok) {
    SetLastError(error);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace os
