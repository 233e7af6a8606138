/* Whether a window manager runs on the X display of an SDL window. In a C
   source of its own so that the macros of Xlib stay out of the layer's C++
   sources, which are compiled in batches. */
#pragma once

#include <SDL.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the window is on an X display whose root window names no window
   manager's check window (none has announced itself); 1 otherwise, and for
   windows of other video drivers. */
int osWindowManagerRuns(SDL_Window* window);

#ifdef __cplusplus
}
#endif
