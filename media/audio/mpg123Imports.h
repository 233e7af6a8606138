// The libmpg123 entry points the MP3 decoder calls, bound by name at run
// time from "libmpg123.so.0" (the library is never linked). Each is a
// pointer in namespace mpg with the name and the type of the library's own
// declaration, so calls read mpg::mpg123_read(...). Where the header maps a
// name to another export (mpg123_info to mpg123_info2, or the "_64" forms
// when _FILE_OFFSET_BITS is set), the pointer and the symbol bound follow
// the header, so the type always matches the export.
#pragma once

#include <sys/types.h>

#include <mpg123.h>

#include "foundation/runtime/SysObj.h"

static_assert(sizeof(off_t) == 8, "positions handed to libmpg123 are 64-bit");

#define MPG123_IMPORTS(X)                                                                           \
  X(mpg123_init) X(mpg123_new) X(mpg123_delete) X(mpg123_replace_reader_handle) X(mpg123_open_handle) \
  X(mpg123_scan) X(mpg123_getformat) X(mpg123_format_none) X(mpg123_format) X(mpg123_info)         \
  X(mpg123_length) X(mpg123_outblock) X(mpg123_close) X(mpg123_read) X(mpg123_seek) X(mpg123_param)

namespace mpg {
#define MPG123_DECLARE_IMPORT(name) extern decltype(&::name) name;
MPG123_IMPORTS(MPG123_DECLARE_IMPORT)
#undef MPG123_DECLARE_IMPORT
}  // namespace mpg

// The soname loaded.
inline constexpr const char16_t* kMpg123LibraryName = u"libmpg123.so.0";

// Loads the library (once more after a previous load, which is dropped) and
// binds every entry point: False, with every pointer nil, when the library
// or one of its entry points is missing.
bool LoadMpg123Library();
// Drops the library and clears every pointer.
void UnloadMpg123Library();
