#include "platform/dynlib/osDynLib.h"

#include <dlfcn.h>

#include <atomic>
#include <string>

#include "platform/files/osFiles.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osText.h"
#include "platform/resources/osPeResources.h"
#include "platform/resources/osResources.h"

namespace os {

namespace {

std::atomic<test::RefuseLibraryHook> gRefuseLibrary{nullptr};
std::atomic<test::HideProcHook> gHideProc{nullptr};

bool EndsWithIgnoringCase(std::u16string_view s, std::u16string_view tail) {
  if (s.size() < tail.size()) return false;
  s.remove_prefix(s.size() - tail.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (c != tail[i]) return false;
  }
  return true;
}

bool HasSeparator(std::u16string_view s) { return s.find_first_of(u"/\\") != std::u16string_view::npos; }

// The native path of an absolute name, or empty with 126.
std::string AbsolutePath(std::u16string_view n) {
  // Only native absolute paths; relative and foreign ones are never searched.
  if ((n[0] != u'/' && n[0] != u'\\') || IsForeignPath(n)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return {};
  }
  std::string path = NativePath(n);
  if (path.empty()) SetLastError(ERROR_MOD_NOT_FOUND);
  return path;
}

// What dlopen is given for a name, or empty with the last error set: the
// native path of an absolute name, the name itself for a soname.
std::string LibraryPath(LPCWSTR name) {
  std::u16string_view n = name ? std::u16string_view(name) : std::u16string_view();
  if (n.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return {};
  }
  if (EndsWithIgnoringCase(n, u".dll") || EndsWithIgnoringCase(n, u".exe")) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return {};
  }
  if (!HasSeparator(n)) return Utf16ToUtf8(n);
  return AbsolutePath(n);
}

// dlopen of a name's path; NULL with 126 (or the name's own error).
void* Open(LPCWSTR name, int flags) {
  std::string path = LibraryPath(name);
  if (path.empty()) return nullptr;
  void* h = ::dlopen(path.c_str(), flags);
  SetLastError(h ? ERROR_SUCCESS : ERROR_MOD_NOT_FOUND);
  return h;
}

}  // namespace

HMODULE LoadLibrary(LPCWSTR name) {
  if (test::RefuseLibraryHook refuse = gRefuseLibrary.load(); refuse && refuse(name)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return Open(name, RTLD_NOW | RTLD_LOCAL);
}

HMODULE LoadLibraryEx(LPCWSTR name, HANDLE /*file*/, DWORD flags) {
  if (!(flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))) return LoadLibrary(name);
  // A data file: only its resources are read, whatever the name ends in.
  std::u16string_view n = name ? std::u16string_view(name) : std::u16string_view();
  if (n.empty() || !HasSeparator(n)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string path = AbsolutePath(n);
  if (path.empty()) return nullptr;
  return LoadDataModule(path);
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (module == nullptr || module == ProgramModule() || IsDataModule(module)) {
    SetLastError(module ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (name == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (test::HideProcHook hide = gHideProc.load(); hide && hide(name)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* p = ::dlsym(module, name);
  SetLastError(p ? ERROR_SUCCESS : ERROR_PROC_NOT_FOUND);
  return p;
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (module == ProgramModule() || FreeDataModule(module)) return TRUE;
  ::dlclose(module);
  return TRUE;
}

HMODULE GetModuleHandle(LPCWSTR name) {
  if (name == nullptr) return ProgramModule();
  void* h = Open(name, RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD still counts a load: give it back, the library stays loaded.
  if (h) ::dlclose(h);
  return h;
}

void test::SetDynLibFake(RefuseLibraryHook refuse, HideProcHook hide) {
  gRefuseLibrary.store(refuse);
  gHideProc.store(hide);
}

}  // namespace os
