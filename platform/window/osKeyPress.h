// Whether a key press waits for the UI thread: asked in the middle of long
// work (a frame of many large pictures) so that the work can stop short and
// the key be read at once.
#pragma once

namespace os {

// Whether a key press waits for the calling thread: a WM_KEYDOWN or
// WM_SYSKEYDOWN in its queue or, on the UI thread, one the peek below finds
// among the events not yet pumped. Takes nothing, dispatches nothing, never
// waits.
bool KeyPressWaiting();
// The UI thread's look for a key press among the events its source has not
// turned into messages yet (read in, left queued); nullptr: none.
void SetKeyPressPeek(bool (*Peek)());

}  // namespace os
