// The input side of the SDL pump: keyboard, text, mouse and wheel events
// become posted messages for their windows (see osInputTranslate.h for the
// messages themselves). Not for callers outside platform/.
#pragma once

#include <SDL.h>

#include "platform/window/osWindow.h"

namespace os {

// Takes one SDL event; false when it is not an input event. Posts the
// messages, sending WM_MOUSEACTIVATE and WM_SETCURSOR first where they
// belong. UI thread only.
bool HandleInputEvent(const SDL_Event& e);
// SDL video started or stops: text input is started once and stays on,
// the key state reads SDL while video runs.
void InputVideoStarted();
void InputVideoStopping();

namespace test {
// The rectangle last given to SDL_SetTextInputRect and whether the layer
// holds SDL text input on.
RECT LastTextInputRect();
bool TextInputOn();
// Forgets the translators' state (held buttons, Alt+numpad code).
void ResetInput();
}  // namespace test

}  // namespace os
