/* The X11 and Little CMS calls of the display-profile reader
   (platform/gdi/osDisplayProfile.cpp). They live in a C source of their own
   so that the macros of Xlib and Little CMS stay out of the layer's C++
   sources, which are compiled in batches. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The bytes of the 8-bit property `name` of the root window of the X
   display named by DISPLAY, read through a connection of its own: a copy
   that the caller releases with free(), its length in *size. NULL without a
   display, for a missing or empty property, one of another format, and one
   larger than limit bytes. */
unsigned char* osReadRootWindowProperty(const char* name, size_t limit, size_t* size);

/* Whether Little CMS opens the bytes as an ICC profile. */
int osIsIccProfile(const unsigned char* bytes, size_t size);

/* The XRandR name of the output showing monitor (0 the primary, then the
   other connected outputs in the server's order), a copy the caller
   releases with free(); NULL without a display or such an output. */
char* osMonitorOutputName(int monitor);

/* Little CMS's built-in sRGB profile as bytes the caller releases with
   free(), its length in *size; NULL when it cannot be made. */
unsigned char* osBuiltInSrgbProfile(size_t* size);

#ifdef __cplusplus
}
#endif
