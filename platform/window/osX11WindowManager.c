/*
 * Asks about the X window behind an SDL window and changes its properties, through plain Xlib
 * calls. Functions given a window work on SDL's own connection, reached through X11Of or the same
 * driver check written out, and must leave it open. The compositor and visual questions take no
 * window and share a second connection, which AskDisplay opens and keeps. Xlib buffers requests,
 * so the setters end with a flush or a sync.
 */
#include "platform/window/osX11WindowManager.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <stdio.h>
#include <string.h>

/* The X display and window of an SDL window; 0 for other video drivers. */
static int X11Of(SDL_Window* window, Display** display, Window* xwindow) {
  SDL_SysWMinfo info;
  /* SDL checks this version before it fills the struct, so it must be set before the call. */
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  *display = info.info.x11.display;
  *xwindow = info.info.x11.window;
  return 1;
}

int osWindowManagerRuns(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 1;
  Display* display = info.info.x11.display;
  /* An atom nobody made names no property. */
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return 0;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = NULL;
  /* A missing property also gives Success, with type None and count 0, so the tests after it
     decide. */
  int named = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                                 &count, &after, &data) == Success &&
              type == XA_WINDOW && format == 32 && count == 1;
  /* Xlib may hand back a buffer even when the type did not match, so the pointer decides here, not
     the answer. */
  if (data) XFree(data);
  return named;
}

int osX11SetDarkTheme(SDL_Window* window, int dark, const char* scheme) {
  Display* display;
  Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return 0;
  Atom variant = XInternAtom(display, "_GTK_THEME_VARIANT", False);
  Atom colors = XInternAtom(display, "_KDE_NET_WM_COLOR_SCHEME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (dark) {
    XChangeProperty(display, xwindow, variant, utf8, 8, PropModeReplace, (const unsigned char*)"dark", 4);
  } else {
    XDeleteProperty(display, xwindow, variant);
  }
  /* With dark 1 and scheme NULL the variant is set and the colours go; with dark 0 both go.
     Deleting a property that is not there is no error. */
  if (dark && scheme) {
    XChangeProperty(display, xwindow, colors, XA_STRING, 8, PropModeReplace, (const unsigned char*)scheme,
                    (int)strlen(scheme));
  } else {
    XDeleteProperty(display, xwindow, colors);
  }
  /* A round trip: once this returns, every client (a dock, a window
     manager) reads the window's new theme, not the one before. */
  XSync(display, False);
  return 1;
}

int osX11SetWindowClass(SDL_Window* window, const char* name) {
  Display* display;
  Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return 0;
  XClassHint hint;
  hint.res_name = (char*)name;
  hint.res_class = (char*)name;
  XSetClassHint(display, xwindow, &hint);
  XFlush(display);
  return 1;
}

/* The connection of the two questions below; kept for the process. */
static Display* gAskDisplay = NULL;
static char gAskName[256];

/* NULL when no display opens; gAskDisplay then stays NULL and the next call tries again. Callers
   must not keep the pointer, since a changed DISPLAY closes it. */
static Display* AskDisplay(void) {
  const char* name = SDL_getenv("DISPLAY");
  if (!name) name = "";
  /* A test may move to another display: the connection follows. */
  if (gAskDisplay && strcmp(gAskName, name) != 0) {
    XCloseDisplay(gAskDisplay);
    gAskDisplay = NULL;
  }
  if (!gAskDisplay) {
    gAskDisplay = XOpenDisplay(NULL);
    snprintf(gAskName, sizeof gAskName, "%s", name);
  }
  return gAskDisplay;
}

int osX11CompositorRuns(void) {
  Display* display = AskDisplay();
  if (!display) return 0;
  char name[32];
  /* Screen 0 gives _NET_WM_CM_S0. */
  snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(display));
  return XGetSelectionOwner(display, XInternAtom(display, name, False)) != None;
}

unsigned long osX11ArgbVisual(void) {
  Display* display = AskDisplay();
  if (!display) return 0;
  XVisualInfo info;
  if (!XMatchVisualInfo(display, DefaultScreen(display), 32, TrueColor, &info)) return 0;
  return info.visualid;
}

int osX11WindowHasAlpha(SDL_Window* window) {
  Display* display;
  Window xwindow;
  XWindowAttributes attributes;
  if (!X11Of(window, &display, &xwindow) || !XGetWindowAttributes(display, xwindow, &attributes)) return 0;
  return attributes.depth == 32;
}

int osX11SetClickThrough(SDL_Window* window, int clickThrough) {
  Display* display;
  Window xwindow;
  int event, error;
  if (!X11Of(window, &display, &xwindow) || !XShapeQueryExtension(display, &event, &error)) return 0;
  if (clickThrough) {
    /* A set of no rectangles is an empty region. ShapeInput leaves the bounding shape alone, so
       the window stays visible. */
    XShapeCombineRectangles(display, xwindow, ShapeInput, 0, 0, NULL, 0, ShapeSet, Unsorted);
  } else {
    /* A mask of None drops the region set above and restores the default, the whole window. */
    XShapeCombineMask(display, xwindow, ShapeInput, 0, 0, None, ShapeSet);
  }
  XFlush(display);
  return 1;
}

unsigned long osX11WindowId(SDL_Window* window) {
  Display* display;
  Window xwindow;
  return X11Of(window, &display, &xwindow) ? (unsigned long)xwindow : 0;
}

/* A window of another client may go between the listing and the question. */
static int osIgnoreXError(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

int osFocusLeftToWindow(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  if (osWindowManagerRuns(window)) return 0;
  Display* display = info.info.x11.display;
  Window root = DefaultRootWindow(display);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  /* Focus on the root window counts as held by no window, too. */
  if (focus != None && focus != PointerRoot && focus != root) return 0;
  Window rootOut = None;
  Window parent = None;
  Window* children = NULL;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &rootOut, &parent, &children, &count)) return 0;
  /* Errors of earlier requests still reach the previous handler; the second sync below does the
     same for ours before that handler returns. Xlib's default one would end the process over a
     window that has gone. */
  XSync(display, False);
  XErrorHandler previous = XSetErrorHandler(osIgnoreXError);
  int topmost = 0;
  /* The children are listed bottom up; menus and tips (override-redirect)
     never take the focus. */
  for (unsigned int i = count; i-- > 0;) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
    if (attributes.map_state != IsViewable || attributes.override_redirect) continue;
    /* The first ordinary visible window from the top decides: with children A, ours, tip
       (override-redirect), the tip is skipped and ours gives 1; were A above ours, the answer
       would be 0. */
    topmost = children[i] == info.info.x11.window;
    break;
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  if (children) XFree(children);
  return topmost;
}
