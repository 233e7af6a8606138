/*
 * Fills the mpg:: pointers from the library at run time. One name list drives definition, binding
 * and clearing, so an entry added there is handled in all three places. Loading is all or nothing:
 * one missing symbol unloads the library again.
 */
#include "media/audio/mpg123Imports.h"

#include "foundation/system/kvLibUtils.h"

namespace mpg {
#define MPG123_DEFINE_IMPORT(name) decltype(&::name) name = nullptr;
MPG123_IMPORTS(MPG123_DEFINE_IMPORT)
#undef MPG123_DEFINE_IMPORT
}  // namespace mpg

namespace {

os::HMODULE gLibrary = nullptr;

// The name after the header's renaming, as the library exports it.
#define MPG123_EXPORT_NAME2(name) u## #name
// # takes its argument unexpanded, so this outer macro expands a renamed entry first.
#define MPG123_EXPORT_NAME(name) MPG123_EXPORT_NAME2(name)

bool BindAll(os::HMODULE Handle) {
  bool ok = true;
#define MPG123_BIND_IMPORT(name)                                                              \
  mpg::name = reinterpret_cast<decltype(mpg::name)>(GetProcAddr(Handle, MPG123_EXPORT_NAME(name))); \
  ok = ok && mpg::name != nullptr;
  MPG123_IMPORTS(MPG123_BIND_IMPORT)
#undef MPG123_BIND_IMPORT
  return ok;
}

void ClearAll() {
#define MPG123_CLEAR_IMPORT(name) mpg::name = nullptr;
  MPG123_IMPORTS(MPG123_CLEAR_IMPORT)
#undef MPG123_CLEAR_IMPORT
}

}  // namespace

bool LoadMpg123Library() {
  UnloadMpg123Library();
  gLibrary = LoadLib(kMpg123LibraryName);
  if (!gLibrary) return false;
  if (!BindAll(gLibrary)) {
    UnloadMpg123Library();
    return false;
  }
  return true;
}

void UnloadMpg123Library() {
  // Cleared first, so no pointer outlives the code it points to.
  ClearAll();
  if (gLibrary) FreeLib(gLibrary);
  gLibrary = nullptr;
}
