/* Sets and removes properties of the root window of the test's X display
   (DISPLAY), as colour daemons publish the display's profile and window
   managers announce themselves, stands in for a compositing manager, and
   reads back what our windows hold. C, so that Xlib's macros stay out of the
   test sources, which are compiled in batches. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the connection the calls below use; 0 when the display named by
   DISPLAY does not open. It stays open until testx11_close: a server that
   resets when its last client leaves would drop the properties with it. */
int testx11_open(void);
void testx11_close(void);
/* Replaces the property `name` (type CARDINAL, format 8) with the bytes;
   0 without an open connection. */
int testx11_set_root_property(const char* name, const unsigned char* bytes, size_t size);
/* Replaces the property `name` (type WINDOW, format 32) with a window of
   this connection's own, as a window manager names its check window in
   "_NET_SUPPORTING_WM_CHECK"; 0 without an open connection. */
int testx11_set_root_window_property(const char* name);
/* Removes the property; 0 without an open connection. */
int testx11_remove_root_property(const char* name);
/* Takes the selection `name` for this connection's window, as a compositing
   manager owns "_NET_WM_CM_S0"; 1 when held. Disowning gives it up. */
int testx11_own_selection(const char* name);
int testx11_disown_selection(const char* name);

/* The 8-bit property `name` of a window as zero-terminated text (at most
   size - 1 bytes); its length, -1 when the window has no such property. */
int testx11_window_text_property(unsigned long window, const char* name, char* text, size_t size);
/* The name of the property's type (free() it); NULL without the property. */
char* testx11_atom_name_of_property_type(unsigned long window, const char* name);
/* The depth of the window's visual; 0 on failure. */
int testx11_window_depth(unsigned long window);
/* The w × h pixel values at the window's origin (XGetImage); 0 on failure. */
int testx11_window_pixels(unsigned long window, int w, int h, unsigned int* pixels);
/* The rectangles of the window's input shape; -1 without the extension. */
int testx11_input_shape_rectangles(unsigned long window);
/* Shows a window of this connection and gives it the input focus, as
   another program's window takes it; 0 without an open connection. */
int testx11_take_focus(void);
/* Destroys that window (the focus goes to no window); 0 without one. */
int testx11_close_focus_window(void);

#ifdef __cplusplus
}
#endif
