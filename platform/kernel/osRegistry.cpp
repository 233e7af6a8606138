/*
 * Gives every registry call but closing one failing answer through a shared helper, whatever key,
 * name or access is asked for. Buffers, lengths, types and the disposition stay as the caller left
 * them, so they hold nothing to read after a call.
 */
#include "platform/kernel/osRegistry.h"

namespace os {

namespace {

// The answer of every operation on a key: there are no keys.
LONG NoSuchKey(HKEY* result = nullptr) {
  // Only opening and creating pass a result; it is cleared so that no stale key is left in it.
  if (result) *result = nullptr;
  return LONG(ERROR_FILE_NOT_FOUND);
}

}  // namespace

LONG RegOpenKeyEx(HKEY, LPCWSTR, DWORD, REGSAM, HKEY* result) { return NoSuchKey(result); }

LONG RegCreateKeyEx(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM, void*, HKEY* result, DWORD*) {
  return NoSuchKey(result);
}

LONG RegCloseKey(HKEY) { return LONG(ERROR_SUCCESS); }
LONG RegDeleteKey(HKEY, LPCWSTR) { return NoSuchKey(); }
LONG RegEnumKeyEx(HKEY, DWORD, LPWSTR, DWORD*, DWORD*, LPWSTR, DWORD*, void*) { return NoSuchKey(); }
LONG RegEnumValue(HKEY, DWORD, LPWSTR, DWORD*, DWORD*, DWORD*, BYTE*, DWORD*) { return NoSuchKey(); }
LONG RegQueryValueEx(HKEY, LPCWSTR, DWORD*, DWORD*, BYTE*, DWORD*) { return NoSuchKey(); }
LONG RegSetValueEx(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD) { return NoSuchKey(); }
LONG RegDeleteValue(HKEY, LPCWSTR) { return NoSuchKey(); }
LONG RegSaveKey(HKEY, LPCWSTR, void*) { return NoSuchKey(); }
LONG RegSaveKeyEx(HKEY, LPCWSTR, void*, DWORD) { return NoSuchKey(); }

}  // namespace os
