// The SDL event source of the UI thread's message queue: GetMessage and
// PeekMessage on the UI thread pump SDL's events, a waiting GetMessage waits
// in SDL, and a post from another thread wakes it with an SDL user event.
//
// This source turns SDL_CLIPBOARDUPDATE into WM_CLIPBOARDUPDATE for the
// listening windows; window and input events are added by the window
// framework's own source.
#pragma once

#include "platform/osTypes.h"

namespace os {

// Starts SDL video (with SDL's signal handlers off) and installs the source;
// FALSE when no display is reachable. Call on the UI thread.
BOOL InstallSdlEventSource();
// Removes the source and stops SDL video again.
void RemoveSdlEventSource();

namespace test {
// Pushes SDL_CLIPBOARDUPDATE into SDL's queue, as the X server's change
// notice would; FALSE when SDL refuses it.
BOOL PushClipboardUpdateEvent();
}  // namespace test

}  // namespace os
