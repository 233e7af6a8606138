/*
 * Asks the X server and Little CMS for what display colour profiles need: a root window property,
 * a monitor's output name, a check of profile bytes and a built-in sRGB profile. The functions
 * that talk to the server open their own connection and close it before returning, so calls share
 * no state. Returned buffers and strings are the caller's to free, and NULL covers both absence
 * and failure.
 */
#include "platform/gdi/osX11Profile.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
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
    /* With limit 100, 26 units or 104 bytes are asked for: 101 to 104 bytes fail the count test,
       and anything longer leaves after above 0. Format 8 is required because count is used as a
       number of bytes. */
    if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, units, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        type != None && format == 8 && after == 0 && count > 0 && count <= limit && data) {
      copy = malloc(count);
      if (copy) {
        memcpy(copy, data, count);
        *size = count;
      }
    }
    /* Xlib allocated data, so it goes back through XFree, also when the tests above refused it. */
    if (data) XFree(data);
  }
  XCloseDisplay(display);
  return copy;
}

int osIsIccProfile(const unsigned char* bytes, size_t size) {
  /* A larger size would be cut short by the cast to 32 bits. */
  if (!bytes || size == 0 || size > 0xFFFFFFFFu) return 0;
  cmsHPROFILE profile = cmsOpenProfileFromMem(bytes, (cmsUInt32Number)size);
  if (!profile) return 0;
  cmsCloseProfile(profile);
  return 1;
}

/* The connected outputs that drive a CRTC, the primary one first, as the
   displays are counted; the name of the one at index monitor. */
char* osMonitorOutputName(int monitor) {
  if (monitor < 0) return NULL;
  Display* display = XOpenDisplay(NULL);
  if (!display) return NULL;
  char* result = NULL;
  int eventBase = 0, errorBase = 0;
  if (XRRQueryExtension(display, &eventBase, &errorBase)) {
    Window root = DefaultRootWindow(display);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(display, root);
    if (res) {
      RROutput primary = XRRGetOutputPrimary(display, root);
      int index = 0;
      /* Pass 0 takes the primary output, pass 1 the others in order. */
      for (int pass = 0; pass < 2 && !result; ++pass) {
        for (int i = 0; i < res->noutput && !result; ++i) {
          /* When no output is primary, pass 0 matches none and pass 1 takes them all. */
          if ((pass == 0) != (res->outputs[i] == primary)) continue;
          XRROutputInfo* info = XRRGetOutputInfo(display, res, res->outputs[i]);
          if (!info) continue;
          if (info->connection == RR_Connected && info->crtc != None) {
            if (index == monitor && info->name && info->nameLen > 0 && info->nameLen < 256)
              result = strndup(info->name, (size_t)info->nameLen);
            /* Counted even when the name was unusable, so the numbering still follows the
               displays. */
            ++index;
          }
          XRRFreeOutputInfo(info);
        }
      }
      XRRFreeScreenResources(res);
    }
  }
  XCloseDisplay(display);
  return result;
}

unsigned char* osBuiltInSrgbProfile(size_t* size) {
  *size = 0;
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  if (!profile) return NULL;
  unsigned char* bytes = NULL;
  cmsUInt32Number needed = 0;
  /* The first call, without a buffer, only reports the size; the second writes the bytes. */
  if (cmsSaveProfileToMem(profile, NULL, &needed) && needed > 0) {
    bytes = malloc(needed);
    if (bytes && cmsSaveProfileToMem(profile, bytes, &needed)) {
      *size = needed;
    } else {
      free(bytes);
      bytes = NULL;
    }
  }
  cmsCloseProfile(profile);
  return bytes;
}
