#include "platform/window/osX11WindowManager.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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
  int named = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                                 &count, &after, &data) == Success &&
              type == XA_WINDOW && format == 32 && count == 1;
  if (data) XFree(data);
  return named;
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
  if (focus != None && focus != PointerRoot && focus != root) return 0;
  Window rootOut = None;
  Window parent = None;
  Window* children = NULL;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &rootOut, &parent, &children, &count)) return 0;
  XSync(display, False);
  XErrorHandler previous = XSetErrorHandler(osIgnoreXError);
  int topmost = 0;
  /* The children are listed bottom up; menus and tips (override-redirect)
     never take the focus. */
  for (unsigned int i = count; i-- > 0;) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
    if (attributes.map_state != IsViewable || attributes.override_redirect) continue;
    topmost = children[i] == info.info.x11.window;
    break;
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  if (children) XFree(children);
  return topmost;
}
