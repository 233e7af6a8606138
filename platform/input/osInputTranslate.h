// Input translation: SDL's keyboard, text and mouse events made into window
// messages. The translators are pure: one SDL event and the state they keep
// (the last key-down's scan code, an Alt+numpad code, the mouse buttons)
// give zero or more messages; the SDL pump finds the target windows and
// posts what they answer.
//
// Keys: WM_KEYDOWN for every press (repeats too), WM_KEYUP for releases; the
// SYS forms while Alt is down and Ctrl is not, for F10 and for the release of
// Alt itself. lParam: repeat count 1, the set-1 scan code in bits 16-23, bit
// 24 for extended keys, bit 29 on SYS messages while Alt is down, bit 30 for
// repeats and releases, bit 31 for releases. Letters and digits follow the
// layout (the keycode); punctuation follows the key position (scancode).
//
// Characters: one WM_CHAR per UTF-16 unit of SDL's text (WM_SYSCHAR with bit
// 29 while Alt is down and Ctrl is not), lParam the last key-down's scan
// code. Control characters come from TranslateMessage.
//
// Alt+numpad: while Alt is held without Ctrl, keypad digits build a decimal
// code and their text is dropped; releasing Alt after a digit gives the
// Alt key-up and then WM_CHAR with scan code 56 and bit 31: codes 1-32 the
// page-437 glyphs, 33-255 through the ANSI code page when the code began
// with 0 and through page 437 otherwise, nothing above 255.
//
// UI thread only.
#pragma once

#include <SDL.h>

#include <vector>

#include "platform/window/osWindow.h"

namespace os {

// One message a translator makes; hwnd is 0 where the pump picks the target
// (the focus window for keys and characters).
struct InputMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// The virtual key of a key (0: the key makes no message); numLock tells how
// the keypad reads.
int VirtualKeyOf(SDL_Scancode scancode, SDL_Keycode keycode, bool numLock);
// The set-1 scan code of a key and whether it is an extended key.
int ScanCodeOf(SDL_Scancode scancode);
bool IsExtendedKey(SDL_Scancode scancode);

// The character TranslateMessage makes from a key-down (0: none).
WCHAR ControlCharOf(int vk, bool ctrl, bool shift);

// The character of an Alt+numpad code (0: none); leadingZero when the code
// was typed beginning with 0.
WCHAR AltNumpadChar(int code, bool leadingZero);

// Keys and text, with the state they need between events.
class KeyTranslator {
 public:
  void Key(const SDL_KeyboardEvent& e, std::vector<InputMessage>& out);
  void Text(const SDL_TextInputEvent& e, Uint16 mod, std::vector<InputMessage>& out);
  // The character a key-down gives when no input method serves the window
  // (the keycode with Shift and Caps Lock applied); 0 for none.
  static WCHAR KeyChar(const SDL_KeyboardEvent& e);
  int LastScanCode() const { return FLastScan; }

 private:
  int FLastScan = 0;
  int FAltCode = 0;
  int FAltDigits = 0;
  bool FAltLeadingZero = false;
};

// The window a mouse event goes to, as the pump resolved it.
struct MouseTarget {
  HWND hwnd = nullptr;
  POINT offset{0, 0};     // added to the event's position: the target's client coordinates
  bool doubleClicks = false;  // the class has CS_DBLCLKS
};

// Mouse buttons and motion. The wheel and motion go through here as well,
// so wParam always holds the buttons as they are after the event.
class MouseTranslator {
 public:
  // WM_MOUSEMOVE, a button message or nothing (X buttons, other events).
  void Mouse(const SDL_Event& e, const MouseTarget& target, Uint16 mod, std::vector<InputMessage>& out);
  // WM_MOUSEWHEEL to target; windowOrigin is the screen origin of the
  // client area of the event's window. Horizontal scrolls give nothing.
  void Wheel(const SDL_MouseWheelEvent& e, HWND target, POINT windowOrigin, Uint16 mod,
             std::vector<InputMessage>& out);
  // The MK_ flags for the current buttons and these modifiers.
  WPARAM Flags(Uint16 mod) const;
  Uint32 Buttons() const { return FButtons; }

 private:
  Uint32 FButtons = 0;  // SDL_BUTTON_LMASK ...
};

// Packs two signed 16-bit halves.
inline LPARAM PackPoint(int x, int y) {
  return LPARAM(LONG(DWORD(WORD(int16_t(x))) | (DWORD(WORD(int16_t(y))) << 16)));
}

}  // namespace os
