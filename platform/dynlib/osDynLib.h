// Dynamic libraries: loading shared objects by absolute path or by soname,
// finding their exported symbols, and the module handle queries.
//
// Names ending in ".dll" or ".exe" name another system's modules and are
// never opened (error 193). A relative path with a separator is refused
// without any search (126), so a name can never pick up a library from the
// working folder.
//
// Loaded as a data file or image resource, a module of another system is
// never run: its file is read and its resources answer the resource calls
// (platform/resources/osPeResources.h); such a handle has no procedures.
#pragma once

#include "platform/osTypes.h"

namespace os {

using FARPROC = void*;

inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
inline constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;

// An absolute path (separators "/" or "\") or a bare soname ("libz.so.1"),
// which the system's search finds. NULL with 126 when it cannot be loaded,
// 193 for ".dll" and ".exe" names.
HMODULE LoadLibrary(LPCWSTR name);
// As LoadLibrary. As a data file or image resource: the module whose
// resources an absolute path's file holds (any name), NULL with 126 for a
// name that is not an absolute path or a file that cannot be read, 193 for
// one that is not a valid module.
HMODULE LoadLibraryEx(LPCWSTR name, HANDLE file, DWORD flags);
// The symbol's address; NULL with 127 when it is missing or the module is a
// data file, 6 for no module.
FARPROC GetProcAddress(HMODULE module, const char* name);
// Drops one load of the library (a data-file module is gone at once); the
// program's own handle stays. FALSE with 6 for NULL.
BOOL FreeLibrary(HMODULE module);
// NULL: the program's own handle. A name: the handle of a library that is
// already loaded (the load count is not raised), else NULL with 126.
HMODULE GetModuleHandle(LPCWSTR name);

namespace test {
// A fake in front of the real loader: LoadLibrary fails (126) for every
// name the refuse hook answers true for, GetProcAddress (127) for every
// symbol the hide hook answers true for. nullptr restores the real
// behaviour.
using RefuseLibraryHook = bool (*)(LPCWSTR name);
using HideProcHook = bool (*)(const char* name);
void SetDynLibFake(RefuseLibraryHook refuse, HideProcHook hide);
}  // namespace test

}  // namespace os
