/*
 * Acts as an X client of its own beside the windows under test: it changes root-window properties,
 * selections and the input focus, and reads properties, depth, pixels and input shape of windows
 * given by id. The calls share one connection, made by testx11_open and ended by testx11_close.
 * One small window, made at first need, serves both as the check window and as the selection
 * owner; another takes the focus. A call that changes something waits for the server before it
 * returns, so a client that looks afterwards finds the change.
 */
#include "tests/common/X11RootProperty.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <stdlib.h>
#include <string.h>

static Display* testx11_display = NULL;
static Window testx11_window = None;
static Window testx11_focus_window = None;

int testx11_open(void) {
  if (!testx11_display) testx11_display = XOpenDisplay(NULL);
  return testx11_display != NULL;
}

void testx11_close(void) {
  /* The server destroys both windows with the connection, so their ids are cleared too; after a
     new open, a kept id would name a dead window. */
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
  /* Never mapped, and shared with testx11_own_selection: whichever of the two runs first creates
     it. */
  if (testx11_window == None) testx11_window = XCreateSimpleWindow(testx11_display, root, 0, 0, 1, 1, 0, 0, 0);
  Atom atom = XInternAtom(testx11_display, name, False);
  /* Xlib takes format 32 data as an array of long even where long has 64 bits, so the id is passed
     through an unsigned long and counted as 1 item. */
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

int testx11_own_selection(const char* name) {
  if (!testx11_display) return 0;
  Window root = DefaultRootWindow(testx11_display);
  if (testx11_window == None) testx11_window = XCreateSimpleWindow(testx11_display, root, 0, 0, 1, 1, 0, 0, 0);
  Atom atom = XInternAtom(testx11_display, name, False);
  XSetSelectionOwner(testx11_display, atom, testx11_window, CurrentTime);
  /* Asking for the owner is a round trip that sends the request before it, so no XSync is needed. */
  return XGetSelectionOwner(testx11_display, atom) == testx11_window;
}

int testx11_disown_selection(const char* name) {
  if (!testx11_display) return 0;
  Atom atom = XInternAtom(testx11_display, name, False);
  /* None clears the owner; the window itself stays for later calls. */
  XSetSelectionOwner(testx11_display, atom, None, CurrentTime);
  XSync(testx11_display, False);
  return 1;
}

int testx11_window_text_property(unsigned long window, const char* name, char* text, size_t size) {
  if (!testx11_display || size == 0) return -1;
  Atom atom = XInternAtom(testx11_display, name, False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = NULL;
  int length = -1;
  /* The 1024 counts 32-bit units, so at most 4096 bytes are read. A missing property still returns
     Success, but with type None, hence the second condition. */
  if (XGetWindowProperty(testx11_display, (Window)window, atom, 0, 1024, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      type != None && format == 8) {
    /* Leaves room for the zero: 10 bytes read into a size of 8 give a length of 7. */
    length = (int)(count < size - 1 ? count : size - 1);
    memcpy(text, data, (size_t)length);
    text[length] = 0;
  }
  if (data) XFree(data);
  return length;
}

char* testx11_atom_name_of_property_type(unsigned long window, const char* name) {
  if (!testx11_display) return NULL;
  Atom atom = XInternAtom(testx11_display, name, False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = NULL;
  char* typeName = NULL;
  /* A length of 0 asks for the type without fetching data. */
  if (XGetWindowProperty(testx11_display, (Window)window, atom, 0, 0, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success &&
      type != None) {
    char* n = XGetAtomName(testx11_display, type);
    if (n) {
      /* Copied so that the caller can use free(); the name Xlib allocated has to go back through
         XFree. */
      typeName = strdup(n);
      XFree(n);
    }
  }
  if (data) XFree(data);
  return typeName;
}

int testx11_window_depth(unsigned long window) {
  XWindowAttributes attributes;
  if (!testx11_display || !XGetWindowAttributes(testx11_display, (Window)window, &attributes)) return 0;
  return attributes.depth;
}

int testx11_window_pixels(unsigned long window, int w, int h, unsigned int* pixels) {
  if (!testx11_display) return 0;
  XImage* image = XGetImage(testx11_display, (Window)window, 0, 0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  if (!image) return 0;
  /* Row by row from the top: with w = 4, the pixel at x = 1, y = 2 lands in pixels[9]. The caller
     provides room for w * h values. */
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels[y * w + x] = (unsigned int)XGetPixel(image, x, y);
  XDestroyImage(image);
  return 1;
}

int testx11_input_shape_rectangles(unsigned long window) {
  int event, error, count = 0, ordering = 0;
  if (!testx11_display || !XShapeQueryExtension(testx11_display, &event, &error)) return -1;
  XRectangle* rects = XShapeGetRectangles(testx11_display, (Window)window, ShapeInput, &count, &ordering);
  if (rects) XFree(rects);
  /* 0 is a real answer, an empty input shape that lets clicks through, so the failure value is -1. */
  return count;
}

int testx11_take_focus(void) {
  if (!testx11_display) return 0;
  Window root = DefaultRootWindow(testx11_display);
  if (testx11_focus_window == None)
    testx11_focus_window = XCreateSimpleWindow(testx11_display, root, 0, 0, 50, 50, 0, 0, 0);
  XMapRaised(testx11_display, testx11_focus_window);
  /* Without a window manager the map is done once the server has it. */
  XSync(testx11_display, False);
  /* RevertToNone decides where the focus goes when testx11_close_focus_window destroys this
     window. */
  XSetInputFocus(testx11_display, testx11_focus_window, RevertToNone, CurrentTime);
  XSync(testx11_display, False);
  return 1;
}

int testx11_close_focus_window(void) {
  if (!testx11_display || testx11_focus_window == None) return 0;
  XDestroyWindow(testx11_display, testx11_focus_window);
  /* Cleared so that the next testx11_take_focus creates a new window. */
  testx11_focus_window = None;
  XSync(testx11_display, False);
  return 1;
}
