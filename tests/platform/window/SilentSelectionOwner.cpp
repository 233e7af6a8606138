#include "tests/platform/window/SilentSelectionOwner.h"

#include <X11/Xlib.h>

SilentSelectionOwner::SilentSelectionOwner() {
  Display* d = XOpenDisplay(nullptr);
  display_ = d;
  if (!d) return;
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  XSetSelectionOwner(d, clipboard, window, CurrentTime);
  held_ = XGetSelectionOwner(d, clipboard) == window;
}

SilentSelectionOwner::~SilentSelectionOwner() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}
