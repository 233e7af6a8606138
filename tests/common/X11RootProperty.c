#include "tests/common/X11RootProperty.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

static Display* testx11_display = NULL;
static Window testx11_window = None;
static Window testx11_focus_window = None;

int testx11_open(void) {
  if (!testx11_display) testx11_display = XOpenDisplay(NULL);
  return testx11_display != NULL;
}

void testx11_close(void) {
  if (testx11_display) XCloseDisplay(testx11_display);
  testx11_display = NULL;
  testx11_window = None;
  testx11_focus_window = None;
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

int testx11_set_root_window_property(const char* name) {
  if (!testx11_display) return 0;
  Window root = DefaultRootWindow(testx11_display);
  if (testx11_window == None) testx11_window = XCreateSimpleWindow(testx11_display, root, 0, 0, 1, 1, 0, 0, 0);
  Atom atom = XInternAtom(testx11_display, name, False);
  unsigned long id = testx11_window;
  XChangeProperty(testx11_display, root, atom, XA_WINDOW, 32, PropModeReplace, (const unsigned char*)&id, 1);
  XSync(testx11_display, False);
  return 1;
}

int testx11_remove_root_property(const char* name) {
  if (!testx11_display) return 0;
  Atom atom = XInternAtom(testx11_display, name, False);
  XDeleteProperty(testx11_display, DefaultRootWindow(testx11_display), atom);
  XSync(testx11_display, False);
  return 1;
}

int testx11_take_focus(void) {
  if (!testx11_display) return 0;
  Window root = DefaultRootWindow(testx11_display);
  if (testx11_focus_window == None)
    testx11_focus_window = XCreateSimpleWindow(testx11_display, root, 0, 0, 50, 50, 0, 0, 0);
  XMapRaised(testx11_display, testx11_focus_window);
  /* Without a window manager the map is done once the server has it. */
  XSync(testx11_display, False);
  XSetInputFocus(testx11_display, testx11_focus_window, RevertToNone, CurrentTime);
  XSync(testx11_display, False);
  return 1;
}

int testx11_close_focus_window(void) {
  if (!testx11_display || testx11_focus_window == None) return 0;
  XDestroyWindow(testx11_display, testx11_focus_window);
  testx11_focus_window = None;
  XSync(testx11_display, False);
  return 1;
}
