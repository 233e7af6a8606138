// One loaded dynamic library (`TLib`) and the plain library operations behind
// it. With Expand the name is resolved like every configured path
// (`ExpandAppPath`: path macros, relative to the program's folder) and the
// library is loaded only when that file exists, so no other folder is ever
// searched; without it the name goes to the system as given (a soname finds
// the system's libraries). Failures are results: False or nil.
#pragma once

#include "foundation/runtime/SysObj.h"
#include "platform/dynlib/osDynLib.h"

class TLib : public TRefObject {
  KV_CLASS(TLib)
  String FileName;                // the name Load received
  String Path;                    // the path actually loaded
  os::HMODULE Handle = nullptr;   // nil when nothing is loaded

  // Loads FileName when it is not empty.
  static Ref<TLib> Create(const String& FileName, bool Expand);

  // Unloads, then loads FileName; answers whether a module was obtained.
  virtual bool Load(const String& FileName, bool Expand);
  // Frees a loaded library and clears Handle, FileName and Path.
  void Unload();

 protected:
  void Dispose() override;
};

// The exported symbol Name of Lib; nil for a nil or unloaded Lib and for a
// missing symbol. Names are looked up in the system ANSI code page.
void* GetProc(TLib* Lib, const String& Name);

// The plain operations: a nil handle gives a nil address.
os::HMODULE LoadLib(const String& Name);
void* GetProcAddr(os::HMODULE Handle, const String& Name);
void FreeLib(os::HMODULE Handle);
// FreeAndNil (release and clear a variable) is kvTypes' FreeAndNil.
