/* Whether a window manager runs on the X display of an SDL window, and who
   hands the input focus on without one. In a C source of its own so that the
   macros of Xlib stay out of the layer's C++ sources, which are compiled in
   batches. */
#pragma once

#include <SDL.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the window is on an X display whose root window names no window
   manager's check window (none has announced itself); 1 otherwise, and for
   windows of other video drivers. */
int osWindowManagerRuns(SDL_Window* window);

/* 1 when the window is on an X display without a window manager, no window
   holds the input focus (it went to None or PointerRoot, as when the window
   that held it closed) and the window is the topmost one shown on the screen:
   the one a window manager would hand the focus on to. 0 otherwise. */
int osFocusLeftToWindow(SDL_Window* window);

#ifdef __cplusplus
}
#endif
