// Registry access through replaceable raw operations with one current key.
// The program only reads values (the icon locations read the DefaultIcon
// entries of file classes), through the factory the module installs.
//
// This system has no registry: every raw operation of the base class answers
// False (the platform answers "file not found"), so opening fails, reads give
// their defaults and nothing is created, deleted or saved. A derived class
// can supply values (tests do).
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "platform/kernel/osRegistry.h"

class TRegistry : public TRefObject {
  KV_CLASS(TRegistry)
  os::HKEY Key = nullptr;
  bool IsOpen = false;

  // Each answers True exactly when the system call answers 0. Empty key
  // paths and value names are passed as empty texts.
  // Name receives the sub-key's name (grown and asked again while the system
  // reports more data).
  virtual bool EnumKeyRaw(os::HKEY AKey, uint32_t Index, String& Name);
  virtual bool CreateKeyRaw(os::HKEY Root, const String& SubKey, uint32_t Access, os::HKEY& Result);
  virtual bool DeleteKeyRaw(os::HKEY Root, const String& SubKey);
  virtual bool OpenKeyRaw(os::HKEY Root, const String& SubKey, uint32_t Access, os::HKEY& Result);
  virtual bool CloseKeyRaw(os::HKEY AKey);
  virtual bool SaveKeyRaw(os::HKEY AKey, const String& FileName);
  virtual bool EnumValueRaw(os::HKEY AKey, uint32_t Index, WideChar* Name, uint32_t& NameLength, uint32_t& Type,
                            void* Data, uint32_t& DataSize);
  virtual bool DeleteValueRaw(os::HKEY AKey, const String& Name);
  // Data may be nil to ask for the size only.
  virtual bool QueryValueRaw(os::HKEY AKey, const String& Name, uint32_t& Type, void* Data, uint32_t& DataSize);
  virtual bool SetValueRaw(os::HKEY AKey, const String& Name, uint32_t Type, const void* Data, uint32_t DataSize);
  virtual bool SetValueRaw2(os::HKEY AKey, const String& Name, uint32_t Type, const void* Data, uint32_t Unused,
                            uint32_t DataSize);

  // Closes the current key, then opens SubKey of Root: Mode 0 read, 1 write,
  // 2 all access. IsOpen takes the result.
  bool OpenKey(os::HKEY Root, const String& SubKey, int32_t Mode);
  void CloseKey();
  // The value's size in bytes; -1 without an open key or when it cannot be
  // queried.
  int32_t ValueSize(const String& Name);
  // The value's bytes as UTF-16 without its terminating zero (its registry
  // type is not examined).
  bool ReadStringRaw(const String& Name, String& S);
  String ReadString(const String& Name, const String& Default);

 protected:
  void Dispose() override;
};

// The access mask of an OpenKey mode.
uint32_t RegistryAccess(int32_t Mode);

Ref<TRegistry> CreateRegistry();

using TRegistryFactory = Ref<TRegistry> (*)();
// The registry maker; nil before start-up.
extern TRegistryFactory RegistryFactory;

// RegSaveKeyEx looked up by name at start-up; nil where the system lacks it
// (always here: the library that would hold it is another system's).
using TRegSaveKeyEx = int32_t (*)(os::HKEY Key, const WideChar* FileName, void* Security, uint32_t Flags);
extern TRegSaveKeyEx RegSaveKeyExPtr;

// Module start-up: RegistryFactory and RegSaveKeyExPtr.
void InitRegistry2();
