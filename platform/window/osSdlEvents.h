// The SDL event source of the UI thread's message queue: GetMessage and
// PeekMessage on the UI thread pump SDL's events, a waiting GetMessage waits
// in SDL, and a post from another thread wakes it with an SDL user event.
//
// This source turns SDL_CLIPBOARDUPDATE into WM_CLIPBOARDUPDATE for the
// listening windows and hands window events to the window table by SDL's
// window id (SDL_QUIT is ignored: every close arrives as WM_CLOSE).
// Installing it installs the SDL window back end for windows shown later.
#pragma once

#include <string>

#include "platform/osTypes.h"

namespace os {

// Starts SDL video (with SDL's signal handlers off) and installs the source;
// FALSE when no display is reachable. Unless SDL_VIDEODRIVER chooses a
// driver, only a screen is taken: the X display of $DISPLAY, the Wayland
// display of $WAYLAND_DISPLAY, else the console (KMSDRM); never SDL's
// invisible fallback. Call on the UI thread.
BOOL InstallSdlEventSource();
// The display SDL video is asked for: $DISPLAY, else $WAYLAND_DISPLAY;
// empty when neither names one.
std::string DisplayName();
// Removes the source and stops SDL video again.
void RemoveSdlEventSource();

namespace test {
// Pushes SDL_CLIPBOARDUPDATE into SDL's queue, as the X server's change
// notice would; FALSE when SDL refuses it.
BOOL PushClipboardUpdateEvent();
}  // namespace test

}  // namespace os
