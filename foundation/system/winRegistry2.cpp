/*
 * Wraps the system's registry calls in virtual methods that turn an answer of 0 into True, and
 * builds value reading on top of them. OpenKey sets Key and IsOpen together, and the reading
 * methods work on that current key. ReadString passes through ReadStringRaw and ValueSize, and
 * both of its queries go through QueryValueRaw, so a derived class can supply values by replacing
 * the raw methods. InitRegistry2 must run before RegistryFactory is called.
 */
#include "foundation/system/winRegistry2.h"

#include <algorithm>

#include "platform/dynlib/osDynLib.h"

TRegistryFactory RegistryFactory = nullptr;
TRegSaveKeyEx RegSaveKeyExPtr = nullptr;

namespace {

// The first size asked for a sub-key's name, and the size taken when the
// system keeps asking for more than the name already had.
constexpr uint32_t kFirstKeyNameSize = 260;
constexpr uint32_t kMaxKeyNameSize = 16384;

}  // namespace

bool TRegistry::EnumKeyRaw(os::HKEY AKey, uint32_t Index, String& Name) {
  Name.assign(kFirstKeyNameSize, u'\0');
  for (;;) {
    // The call overwrites size, so it is set again from the buffer on each pass.
    os::DWORD size = os::DWORD(Name.size());
    os::LONG r = os::RegEnumKeyEx(AKey, Index, Name.data(), &size, nullptr, nullptr, nullptr, nullptr);
    if (r == os::ERROR_MORE_DATA) {
      // A reported size of 300 after asking with 260 leads to a buffer of 301. A report of 260 or
      // less gives no useful hint, so the buffer jumps to the maximum.
      Name.assign(Name.size() >= size ? kMaxKeyNameSize : size + 1, u'\0');
      continue;
    }
    if (r != 0) return false;
    // On success size is the name's length without its terminating zero, which cuts off the unused
    // rest of the buffer.
    Name.resize(size);
    return true;
  }
}

bool TRegistry::CreateKeyRaw(os::HKEY Root, const String& SubKey, uint32_t Access, os::HKEY& Result) {
  return os::RegCreateKeyEx(Root, SubKey.c_str(), 0, nullptr, 0, Access, nullptr, &Result, nullptr) == 0;
}

bool TRegistry::DeleteKeyRaw(os::HKEY Root, const String& SubKey) {
  return os::RegDeleteKey(Root, SubKey.c_str()) == 0;
}

bool TRegistry::OpenKeyRaw(os::HKEY Root, const String& SubKey, uint32_t Access, os::HKEY& Result) {
  return os::RegOpenKeyEx(Root, SubKey.c_str(), 0, Access, &Result) == 0;
}

bool TRegistry::CloseKeyRaw(os::HKEY AKey) { return os::RegCloseKey(AKey) == 0; }

bool TRegistry::SaveKeyRaw(os::HKEY AKey, const String& FileName) {
  if (RegSaveKeyExPtr) return RegSaveKeyExPtr(AKey, FileName.c_str(), nullptr, os::REG_STANDARD_FORMAT) == 0;
  return os::RegSaveKey(AKey, FileName.c_str(), nullptr) == 0;
}

bool TRegistry::EnumValueRaw(os::HKEY AKey, uint32_t Index, WideChar* Name, uint32_t& NameLength, uint32_t& Type,
                             void* Data, uint32_t& DataSize) {
  return os::RegEnumValue(AKey, Index, Name, &NameLength, nullptr, &Type, static_cast<os::BYTE*>(Data),
                          &DataSize) == 0;
}

bool TRegistry::DeleteValueRaw(os::HKEY AKey, const String& Name) {
  return os::RegDeleteValue(AKey, Name.c_str()) == 0;
}

bool TRegistry::QueryValueRaw(os::HKEY AKey, const String& Name, uint32_t& Type, void* Data, uint32_t& DataSize) {
  return os::RegQueryValueEx(AKey, Name.c_str(), nullptr, &Type, static_cast<os::BYTE*>(Data), &DataSize) == 0;
}

bool TRegistry::SetValueRaw(os::HKEY AKey, const String& Name, uint32_t Type, const void* Data, uint32_t DataSize) {
  return os::RegSetValueEx(AKey, Name.c_str(), 0, Type, static_cast<const os::BYTE*>(Data), DataSize) == 0;
}

bool TRegistry::SetValueRaw2(os::HKEY AKey, const String& Name, uint32_t Type, const void* Data,
                             uint32_t /*Unused*/, uint32_t DataSize) {
  // Forwarding to the virtual SetValueRaw means that an override of that method also covers this
  // one.
  return SetValueRaw(AKey, Name, Type, Data, DataSize);
}

uint32_t RegistryAccess(int32_t Mode) {
  switch (Mode) {
    case 1: return os::KEY_WRITE;
    case 2: return os::KEY_ALL_ACCESS;
    // Mode 0 and unknown modes get read access only.
    default: return os::KEY_READ;
  }
}

bool TRegistry::OpenKey(os::HKEY Root, const String& SubKey, int32_t Mode) {
  // The old key must be closed first, since the open call may overwrite Key and its handle would
  // be lost.
  CloseKey();
  IsOpen = OpenKeyRaw(Root, SubKey, RegistryAccess(Mode), Key);
  return IsOpen;
}

void TRegistry::CloseKey() {
  if (!IsOpen) return;
  CloseKeyRaw(Key);
  // Key keeps its old value after closing; IsOpen alone tells whether it may be used.
  IsOpen = false;
}

int32_t TRegistry::ValueSize(const String& Name) {
  if (!IsOpen) return -1;
  uint32_t type = 0, size = 0;
  // With no data buffer the query answers only the size in bytes.
  if (!QueryValueRaw(Key, Name, type, nullptr, size)) return -1;
  return int32_t(size);
}

bool TRegistry::ReadStringRaw(const String& Name, String& S) {
  int32_t n = ValueSize(Name);
  if (n < 0) return false;
  // An empty string with its terminating zero.
  if (n < 3) {
    S.clear();
    return true;
  }
  // "abc" is stored as 8 bytes with its zero: 4 units are allocated and filled, and the last one
  // is dropped below, leaving 3.
  S.assign(size_t(n / 2), u'\0');
  uint32_t type = 0, size = uint32_t(S.size() * 2);
  if (!QueryValueRaw(Key, Name, type, S.data(), size)) {
    S.clear();
    return false;
  }
  // The answered size counts the terminating zero; a value that shrank in
  // between keeps only what was filled.
  size_t chars = std::min<size_t>(size / 2, S.size());
  // The test for 0 keeps the unsigned subtraction from wrapping to a huge length when nothing was
  // filled.
  S.resize(chars > 0 ? chars - 1 : 0);
  return true;
}

String TRegistry::ReadString(const String& Name, const String& Default) {
  String s;
  // Default stands in only for a failed read; a value that exists but is empty gives an empty
  // string.
  return ReadStringRaw(Name, s) ? s : Default;
}

void TRegistry::Dispose() {
  CloseKey();
  TRefObject::Dispose();
}

Ref<TRegistry> CreateRegistry() { return New<TRegistry>(); }

void InitRegistry2() {
  RegistryFactory = CreateRegistry;
  os::HMODULE advapi = os::GetModuleHandle(u"advapi32.dll");
  // If the module or the symbol is absent the pointer stays null, and SaveKeyRaw uses the plain
  // save call instead.
  RegSaveKeyExPtr = advapi ? reinterpret_cast<TRegSaveKeyEx>(os::GetProcAddress(advapi, "RegSaveKeyExW")) : nullptr;
}
