#include "platform/gdi/osX11Profile.h"

#include <X11/Xlib.h>
#include <lcms2.h>
#include <stdlib.h>
#include <string.h>

unsigned char* osReadRootWindowProperty(const char* name, size_t limit, size_t* size) {
  *size = 0;
  Display* display = XOpenDisplay(NULL);
  if (!display) return NULL;
  unsigned char* copy = NULL;
  /* An atom nobody made names no property. */
  Atom atom = XInternAtom(display, name, True);
  if (atom != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = NULL;
    /* One 32-bit unit past the limit shows a property that is larger. */
    long units = (long)(limit / 4 + 1);
    if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, units, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        type != None && format == 8 && after == 0 && count > 0 && count <= limit && data) {
      copy = malloc(count);
      if (copy) {
        memcpy(copy, data, count);
        *size = count;
      }
    }
    if (data) XFree(data);
  }
  XCloseDisplay(display);
  return copy;
}

int osIsIccProfile(const unsigned char* bytes, size_t size) {
  if (!bytes || size == 0 || size > 0xFFFFFFFFu) return 0;
  cmsHPROFILE profile = cmsOpenProfileFromMem(bytes, (cmsUInt32Number)size);
  if (!profile) return 0;
  cmsCloseProfile(profile);
  return 1;
}
