/*
 * Sets and removes properties on the X root window for tests, over one shared connection.
 * testx11_open must succeed first; without a connection the two property functions return 0 and do
 * nothing.
 */
#include "tests/player/X11RootProperty.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

static Display* testx11_display = NULL;

int testx11_open(void) {
  /* A repeated open keeps the existing connection, so a single close ends it. */
  if (!testx11_display) testx11_display = XOpenDisplay(NULL);
  return testx11_display != NULL;
}

void testx11_close(void) {
  if (testx11_display) XCloseDisplay(testx11_display);
  testx11_display = NULL;
}

int testx11_set_root_property(const char* name, const unsigned char* bytes, size_t size) {
  if (!testx11_display) return 0;
  Atom atom = XInternAtom(testx11_display, name, False);
  XChangeProperty(testx11_display, DefaultRootWindow(testx11_display), atom, XA_CARDINAL, 8, PropModeReplace,
                  bytes, (int)size);
  /* The change is on the server before anyone is asked. */
  XSync(testx11_display, False);
  return 1;
}

int testx11_remove_root_property(const char* name) {
  if (!testx11_display) return 0;
  Atom atom = XInternAtom(testx11_display, name, False);
  XDeleteProperty(testx11_display, DefaultRootWindow(testx11_display), atom);
  /* Waits for the server, so that a later reader no longer finds the property. */
  XSync(testx11_display, False);
  return 1;
}
