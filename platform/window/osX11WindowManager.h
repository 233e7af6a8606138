/* What the X display of an SDL window offers through its window and
   compositing managers, the window properties they read, and who hands
   the input focus on without a window manager. In a C source
   of its own so that the macros of Xlib stay out of the layer's C++ sources,
   which are compiled in batches. */
#pragma once

#include <SDL.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the window is on an X display whose root window names no window
   manager's check window (none has announced itself); 1 otherwise, and for
   windows of other video drivers. */
int osWindowManagerRuns(SDL_Window* window);

/* Asks for a dark title bar (dark != 0) or the normal one: sets or removes
   _GTK_THEME_VARIANT ("dark") on the window's X window, and sets
   _KDE_NET_WM_COLOR_SCHEME to scheme (a colour scheme file) when dark and
   scheme is not NULL, removing it otherwise. 1 when done; 0 for windows of
   other video drivers. */
int osX11SetDarkTheme(SDL_Window* window, int dark, const char* scheme);

/* 1 while a compositing manager owns _NET_WM_CM_S<screen> of the default
   screen of the display named by DISPLAY (asked on a connection of its own,
   opened on first use). */
int osX11CompositorRuns(void);

/* A TrueColor visual of depth 32 (with an alpha channel) on that screen;
   0 when there is none. */
unsigned long osX11ArgbVisual(void);

/* 1 when the window's X window has a visual of depth 32. */
int osX11WindowHasAlpha(SDL_Window* window);

/* Gives the window an empty input shape (click-through: the pointer reaches
   what lies below) or back the whole window; 1 when done. */
int osX11SetClickThrough(SDL_Window* window, int clickThrough);

/* Names the window's X class and instance (WM_CLASS) both `name`, before
   the window is first shown; 1 when done, 0 for windows of other video
   drivers. */
int osX11SetWindowClass(SDL_Window* window, const char* name);

/* The X window of an SDL window; 0 for other video drivers. */
unsigned long osX11WindowId(SDL_Window* window);
/* 1 when the window is on an X display without a window manager, no window
   holds the input focus (it went to None or PointerRoot, as when the window
   that held it closed) and the window is the topmost one shown on the screen:
   the one a window manager would hand the focus on to. 0 otherwise. */
int osFocusLeftToWindow(SDL_Window* window);

#ifdef __cplusplus
}
#endif
