// The installed shared MIME database as GIO reads it (a C source: GLib's
// macros stay out of the tests, which are compiled in batches).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Whether type is base or one of its sub-classes.
int testmime_is_a(const char* type, const char* base);

#ifdef __cplusplus
}
#endif
