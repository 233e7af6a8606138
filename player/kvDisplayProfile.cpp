#include "player/kvDisplayProfile.h"

#include <vector>

#include "foundation/files/kxFileUtils.h"
#include "foundation/system/kvLibUtils.h"
#include "platform/gdi/osGdi.h"

String ColorDirectory = u"?";

namespace {

using TGetColorDirectory = os::BOOL (*)(const char16_t* Machine, char16_t* Buffer, os::DWORD* Size);
using TGetStandardColorSpaceProfile = os::BOOL (*)(const char16_t* Machine, os::DWORD ColorSpace,
                                                   char16_t* Buffer, os::DWORD* Size);

enum class TLibState { NotLoaded, Loaded, Failed };

TLibState LibState = TLibState::NotLoaded;
os::HMODULE LibHandle = nullptr;
TGetStandardColorSpaceProfile StandardProfileProc = nullptr;
bool StandardProfileAsked = false;

constexpr os::DWORD kColorDirectoryBytes = 524;

// The characters of Buffer up to its first zero (at most Count).
String TextOf(const char16_t* Buffer, size_t Count) {
  size_t n = 0;
  while (n < Count && Buffer[n] != 0) ++n;
  return String(Buffer, n);
}

}  // namespace

bool LoadColorManagementLibrary() {
  if (LibState == TLibState::NotLoaded) {
    LibHandle = LoadLib(u"Mscms.dll");
    LibState = LibHandle ? TLibState::Loaded : TLibState::Failed;
  }
  return LibState == TLibState::Loaded;
}

bool GetStandardColorSpaceProfile(const char16_t* Machine, uint32_t ColorSpace, char16_t* Buffer, uint32_t& Size) {
  if (!LoadColorManagementLibrary()) return false;
  if (!StandardProfileAsked) {
    StandardProfileAsked = true;
    StandardProfileProc =
        reinterpret_cast<TGetStandardColorSpaceProfile>(GetProcAddr(LibHandle, u"GetStandardColorSpaceProfileW"));
  }
  if (!StandardProfileProc) return false;
  os::DWORD size = Size;
  bool ok = StandardProfileProc(Machine, ColorSpace, Buffer, &size) != 0;
  Size = size;
  return ok;
}

void GetColorDirectory(String& Result) {
  if (ColorDirectory == u"?") {
    ColorDirectory.clear();
    if (LoadColorManagementLibrary()) {
      auto proc = reinterpret_cast<TGetColorDirectory>(GetProcAddr(LibHandle, u"GetColorDirectoryW"));
      if (proc) {
        std::vector<char16_t> buffer(kColorDirectoryBytes / 2 + 1, 0);
        os::DWORD size = kColorDirectoryBytes;
        if (proc(nullptr, buffer.data(), &size)) {
          String dir = TextOf(buffer.data(), kColorDirectoryBytes / 2);
          if (!dir.empty()) ColorDirectory = IncludeTrailingBackslash(dir);
        }
      }
    }
  }
  Result = ColorDirectory;
}

bool FindProfileFile(String& Name) {
  if (Name.empty()) return false;
  if (FileExists(Name)) return true;
  String dir;
  GetColorDirectory(dir);
  if (dir.empty()) return false;
  String candidate = ConcatPath(dir, Name);
  if (!FileExists(candidate)) return false;
  Name = candidate;
  return true;
}

void GetDisplayColorProfile(String& Result, uint32_t ColorSpace) {
  Result.clear();
  if (ColorSpace == 0) {
    os::HDC dc = os::GetDC(nullptr);
    if (dc) {
      os::DWORD size = 0;
      os::GetICMProfile(dc, &size, nullptr);
      if (size > 1 && size <= 32768) {
        std::vector<char16_t> buffer(size + 1, 0);
        if (os::GetICMProfile(dc, &size, buffer.data())) {
          // The length includes the terminating zero.
          String name = TextOf(buffer.data(), buffer.size() - 1);
          if (FindProfileFile(name)) Result = name;
        }
      }
      os::ReleaseDC(nullptr, dc);
    }
    if (!Result.empty()) return;
  }
  uint32_t size = 0;
  GetStandardColorSpaceProfile(nullptr, ColorSpace, nullptr, size);
  if (size > 2 && size <= 65536) {
    std::vector<char16_t> buffer((size - 1) / 2 + 1, 0);
    if (GetStandardColorSpaceProfile(nullptr, ColorSpace, buffer.data(), size)) {
      String name = TextOf(buffer.data(), (size - 1) / 2);
      if (FindProfileFile(name)) Result = name;
    }
  }
}

void DoneDisplayProfile() {
  if (LibHandle) FreeLib(LibHandle);
  LibHandle = nullptr;
  LibState = TLibState::NotLoaded;
  StandardProfileProc = nullptr;
  StandardProfileAsked = false;
  ColorDirectory = u"?";
}
