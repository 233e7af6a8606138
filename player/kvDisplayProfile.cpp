#include "player/kvDisplayProfile.h"

#include <vector>

#include "foundation/files/kxFileUtils.h"
#include "platform/gdi/osDisplayProfile.h"
#include "platform/gdi/osGdi.h"

String ColorDirectory = u"?";

namespace {

enum class TLibState { NotLoaded, Loaded, Failed };

TLibState LibState = TLibState::NotLoaded;

constexpr os::DWORD kColorDirectoryBytes = 524;

// The characters of Buffer up to its first zero (at most Count).
String TextOf(const char16_t* Buffer, size_t Count) {
  size_t n = 0;
  while (n < Count && Buffer[n] != 0) ++n;
  return String(Buffer, n);
}

// A name without a folder: no separator, and not "." or "..".
bool IsBareName(const String& Name) {
  return Name.find_first_of(u"/\\") == String::npos && Name != u"." && Name != u"..";
}

}  // namespace

// The colour management of this system is the platform layer's own
// (platform/gdi/osDisplayProfile.h): there is nothing to load.
bool LoadColorManagementLibrary() {
  if (LibState == TLibState::NotLoaded) LibState = TLibState::Loaded;
  return LibState == TLibState::Loaded;
}

bool GetStandardColorSpaceProfile(const char16_t* Machine, uint32_t ColorSpace, char16_t* Buffer, uint32_t& Size) {
  if (!LoadColorManagementLibrary()) return false;
  os::DWORD size = Size;
  bool ok = os::GetStandardColorSpaceProfile(Machine, ColorSpace, Buffer, &size) != 0;
  Size = size;
  return ok;
}

void GetColorDirectory(String& Result) {
  if (ColorDirectory == u"?") {
    ColorDirectory.clear();
    if (LoadColorManagementLibrary()) {
      std::vector<char16_t> buffer(kColorDirectoryBytes / 2 + 1, 0);
      os::DWORD size = kColorDirectoryBytes;
      if (os::GetColorDirectory(nullptr, buffer.data(), &size)) {
        String dir = TextOf(buffer.data(), kColorDirectoryBytes / 2);
        if (!dir.empty()) ColorDirectory = IncludeTrailingBackslash(dir);
      }
    }
  }
  Result = ColorDirectory;
}

bool FindProfileFile(String& Name) {
  if (Name.empty()) return false;
  if (FileExists(Name)) return true;
  // Only a name without a folder is looked for in the colour-profile folder.
  if (!IsBareName(Name)) return false;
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

// GCC 12 at -O2 reports the one-character assignment below as a copy of an
// impossible length (-Wstringop-overflow, or -Wrestrict as overlapping): its
// known false report on std::basic_string's inlined replace, which copies
// one character here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
void DoneDisplayProfile() {
  LibState = TLibState::NotLoaded;
  ColorDirectory = u"?";
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
