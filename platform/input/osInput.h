// Key state of the input area: what the keyboard and the mouse buttons hold
// now, read by virtual-key code.
//
// The state comes from a replaceable key-state source: SDL's keyboard, mod
// and mouse state while SDL video runs, else every key and button up and
// every lock key off; tests put a source of their own in its place.
#pragma once

#include "platform/osTypes.h"
#include "platform/window/osWindow.h"

namespace os {

using SHORT = int16_t;

// Virtual-key codes the layer itself interprets.
inline constexpr int VK_LBUTTON = 0x01;
inline constexpr int VK_RBUTTON = 0x02;
inline constexpr int VK_MBUTTON = 0x04;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_CAPITAL = 0x14;
inline constexpr int VK_LWIN = 0x5B;
inline constexpr int VK_RWIN = 0x5C;
inline constexpr int VK_NUMLOCK = 0x90;
inline constexpr int VK_SCROLL = 0x91;
inline constexpr int VK_LSHIFT = 0xA0;
inline constexpr int VK_RSHIFT = 0xA1;
inline constexpr int VK_LCONTROL = 0xA2;
inline constexpr int VK_RCONTROL = 0xA3;
inline constexpr int VK_LMENU = 0xA4;
inline constexpr int VK_RMENU = 0xA5;

// Key-state flags of mouse messages (wParam).
inline constexpr WORD MK_LBUTTON = 0x0001;
inline constexpr WORD MK_RBUTTON = 0x0002;
inline constexpr WORD MK_SHIFT = 0x0004;
inline constexpr WORD MK_CONTROL = 0x0008;
inline constexpr WORD MK_MBUTTON = 0x0010;

// Bit 15 set while the key is down, bit 0 the toggle state (Caps Lock,
// Num Lock, Scroll Lock). VK_SHIFT, VK_CONTROL and VK_MENU read either side.
// Codes outside 0..255 read 0.
SHORT GetKeyState(int vk);
SHORT GetAsyncKeyState(int vk);

// What a key-state source answers for one code: down and toggled.
struct KeyStateEntry {
  bool down = false;
  bool toggled = false;
};

// A source of the current key state by virtual-key code (0..255). Sided
// codes (VK_LSHIFT ...) are asked for the generic keys' "either side".
class KeyStateSource {
 public:
  virtual ~KeyStateSource() = default;
  virtual KeyStateEntry KeyState(int vk) = 0;
};

// ---------------------------------------------------------------------------
// Input methods
//
// Every window has the one shared input context until
// ImmAssociateContext(wnd, nullptr) takes it away (a password field): while
// such a window has the focus, SDL text input is stopped and the layer makes
// WM_CHAR from key-downs itself, so no composition service sees the text.

using HIMC = void*;

struct COMPOSITIONFORM {
  DWORD dwStyle;
  POINT ptCurrentPos;
  RECT rcArea;
};
inline constexpr DWORD CFS_POINT = 0x0002;

// The window's context; NULL for a window without one.
HIMC ImmGetContext(HWND wnd);
BOOL ImmReleaseContext(HWND wnd, HIMC context);
// Answers the window's previous context.
HIMC ImmAssociateContext(HWND wnd, HIMC context);
// CFS_POINT: the caret, in client coordinates of the context's window, is
// where the input method shows its candidates.
BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form);
// TRUE; the font is the input method's.
BOOL ImmSetCompositionFont(HIMC context, const void* logFont);

// True when the window has an input context (the input pump asks).
bool HasInputContext(HWND wnd);

// The source used while no test replaces it (the SDL pump installs SDL's
// key state while video runs); nullptr: every key up.
void SetDefaultKeyStateSource(KeyStateSource* source);

namespace test {
// Installs a replacement source (the caller keeps it alive); nullptr
// restores the built-in one.
void SetKeyStateSource(KeyStateSource* source);

// A source that holds a table a test fills.
class FixedKeyState : public KeyStateSource {
 public:
  KeyStateEntry Keys[256] = {};
  KeyStateEntry KeyState(int vk) override { return Keys[vk & 0xFF]; }
  void Press(int vk, bool down = true) { Keys[vk & 0xFF].down = down; }
};
}  // namespace test

}  // namespace os
