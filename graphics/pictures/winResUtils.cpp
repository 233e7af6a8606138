/*
 * Lists and reads the resources of a Windows module through the general resource source. Start-up
 * puts an opener at the head of the resource-file factory chain. For a ".dll" or ".exe" that
 * loads, it returns a source owning the module handle; otherwise it asks the factory that was
 * there before. Listing and reading both turn the resource type into a number first and give
 * nothing without one. The handle is their shared state, set by Attach and released by Detach.
 */
#include "graphics/pictures/winResUtils.h"

#include <cstring>

#include "foundation/files/kvFileUtils.h"
#include "foundation/files/kxFileUtils.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvCaseFolding.h"
#include "foundation/strings/kvStringUtils.h"
#include "foundation/system/kvLibUtils.h"
#include "platform/dynlib/osDynLib.h"
#include "platform/resources/osResources.h"

namespace {

constexpr os::DWORD kDataFileFlags = os::LOAD_LIBRARY_AS_DATAFILE | os::LOAD_LIBRARY_AS_IMAGE_RESOURCE;
constexpr uint16_t kModuleIconGroupType = 14;
constexpr uint16_t kModuleIconType = 3;

TResourceFileFactory gPreviousResourceFactory = nullptr;

// A text that reads as an integer from 0 to 65535, as its number.
bool ModuleResourceNumber(const String& Text, uint16_t& Number) {
  int32_t errorPos = 0;
  const int32_t v = ParseInteger(Text, errorPos);
  // "65535" still passes, while "65536" and "-1" fail here, so GetData looks those up as names.
  if (errorPos != 0 || v < 0 || v > 0xFFFF) return false;
  Number = uint16_t(v);
  return true;
}

// The module's number of a resource type; false for a type it cannot hold.
bool ModuleTypeNumber(const TResType& ResType, uint16_t& Number) {
  switch (ResType.Kind) {
    case rtIconGroup:
      Number = kModuleIconGroupType;
      return true;
    case rtIcon:
      Number = kModuleIconType;
      return true;
    case rtNamed:
      // Zero is refused because MAKEINTRESOURCE(0) is a null pointer, not a type.
      return ModuleResourceNumber(ResType.Name, Number) && Number != 0;
    default:
      return false;
  }
}

os::BOOL AddModuleResourceName(os::HMODULE /*Module*/, os::LPCWSTR /*Type*/, os::LPWSTR Name, os::LONG_PTR Param) {
  TResList2* list = reinterpret_cast<TResList2*>(Param);
  // An integer name arrives as a number inside the pointer and must not be read as text. Written
  // in decimal, it can go back to GetData, which turns it into the number again.
  if (os::IS_INTRESOURCE(Name))
    list->Add(IntToStr(int32_t(reinterpret_cast<uintptr_t>(Name))));
  else
    list->Add(String(Name));
  // A false answer stops the enumeration. The test follows the Add, so with MaxCount 1 the first
  // name already ends it.
  return list->Count < list->MaxCount;
}

Ref<TResSource> OpenModuleResourceFile(const String& FileName) {
  String ext;
  const String raw = ExtractFileExt(FileName);
  CaseFoldRange(ext, raw, 1, int32_t(raw.size()));
  if (ext == u".dll" || ext == u".exe") {
    const String path = ExpandAppPath(FileName);
    // A module that fails to load is no final answer: control falls through to the previous
    // factory below.
    if (os::HMODULE module = os::LoadLibraryEx(path.c_str(), nullptr, kDataFileFlags)) {
      Ref<TWinResSource> source = New<TWinResSource>();
      source->Attach(FileName, module, true);
      return source;
    }
  }
  return gPreviousResourceFactory ? gPreviousResourceFactory(FileName) : nullptr;
}

}  // namespace

bool TWinResSource::Attach(const String& AFileName, os::HMODULE AModule, bool Owns) {
  Detach();
  Module = AModule;
  if (Module) FileName = AFileName;
  OwnsModule = Owns && Module;
  return Module != nullptr;
}

void TWinResSource::Detach() {
  // A borrowed handle is merely forgotten; its lender still has to free it.
  if (OwnsModule && Module) FreeLib(Module);
  Module = nullptr;
  OwnsModule = false;
  FileName.clear();
}

void TWinResSource::Dispose() {
  Detach();
  TResSource::Dispose();
}

Ref<TResList> TWinResSource::ListNames(const TResType& ResType, int32_t MaxCount) {
  uint16_t type = 0;
  if (!Module || MaxCount < 1 || !ModuleTypeNumber(ResType, type)) return nullptr;
  Ref<TResList2> list = New<TResList2>();
  list->ResType = ResType;
  list->MaxCount = MaxCount;
  const bool completed = os::EnumResourceNames(Module, os::MAKEINTRESOURCE(type), AddModuleResourceName,
                                               reinterpret_cast<os::LONG_PTR>(list.Get()));
  // The enumeration also reports failure when the callback stops it, so a full list counts as
  // success and a short one after a failure is dropped.
  if (list->Count > 0 && (completed || list->Count >= MaxCount)) return list;
  return nullptr;
}

void TWinResSource::GetData(TByteDynArray& Data, const TResType& ResType, const String& Name) {
  Data.clear();
  uint16_t type = 0;
  if (!Module || !ModuleTypeNumber(ResType, type)) return;
  uint16_t number = 0;
  const os::LPCWSTR name = ModuleResourceNumber(Name, number) ? os::MAKEINTRESOURCE(number) : Name.c_str();
  // MAKEINTRESOURCE(0) is no name at all.
  if (!name) return;
  os::HRSRC found = os::FindResource(Module, name, os::MAKEINTRESOURCE(type));
  if (!found) return;
  const os::DWORD size = os::SizeofResource(Module, found);
  if (size == 0) return;
  os::HGLOBAL loaded = os::LoadResource(Module, found);
  const void* bytes = loaded ? os::LockResource(loaded) : nullptr;
  if (!bytes) return;
  // The bytes are copied because the locked memory belongs to the module and goes away with it.
  Data.resize(size);
  std::memcpy(Data.data(), bytes, size);
}

void InitWinResUtils() {
  // A repeated start-up (tests) keeps the opener it found the first time.
  if (ResourceFileFactory == OpenModuleResourceFile) return;
  gPreviousResourceFactory = ResourceFileFactory;
  ResourceFileFactory = OpenModuleResourceFile;
}
