/*
 * Loads a dynamic library, looks up its symbols and frees it. A TLib holds one handle at a time:
 * Load drops the previous library before taking a new one, and Dispose unloads whatever is left.
 * Lookup and release skip the system call when the handle is null.
 */
#include "foundation/system/kvLibUtils.h"

#include "foundation/files/kvFileUtils.h"
#include "foundation/files/kxFileUtils.h"
#include "foundation/strings/kxStringUtils.h"

Ref<TLib> TLib::Create(const String& FileName, bool Expand) {
  Ref<TLib> lib = New<TLib>();
  if (!FileName.empty()) lib->Load(FileName, Expand);
  return lib;
}

bool TLib::Load(const String& AFileName, bool Expand) {
  Unload();
  FileName = AFileName;
  if (Expand) {
    Path = ExpandAppPath(AFileName);
    if (!FileExists(Path)) return false;
  } else {
    Path = AFileName;
  }
  Handle = LoadLib(Path);
  return Handle != nullptr;
}

void TLib::Unload() {
  // A failed Load leaves Handle null, so FileName and Path keep the names that were tried until
  // the next Load overwrites them.
  if (!Handle) return;
  FreeLib(Handle);
  Handle = nullptr;
  FileName.clear();
  Path.clear();
}

void TLib::Dispose() {
  Unload();
  TRefObject::Dispose();
}

void* GetProc(TLib* Lib, const String& Name) {
  if (!Lib || !Lib->Handle) return nullptr;
  return GetProcAddr(Lib->Handle, Name);
}

os::HMODULE LoadLib(const String& Name) { return os::LoadLibrary(Name.c_str()); }

void* GetProcAddr(os::HMODULE Handle, const String& Name) {
  if (!Handle) return nullptr;
  std::string name;
  // The system looks symbols up by single-byte name.
  StringToAnsiZ(name, Name);
  return os::GetProcAddress(Handle, name.c_str());
}

void FreeLib(os::HMODULE Handle) {
  if (Handle) os::FreeLibrary(Handle);
}
