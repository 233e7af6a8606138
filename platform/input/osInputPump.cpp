/*
 * Routes SDL events to windows: HandleInputEvent picks a handler, the handler finds the target
 * window, a translator turns the event into messages, and these are posted. Keys and text go to
 * the focus window, or to the active one when nothing has the focus; mouse messages go to the
 * capture holder or else the window under the pointer. The set of windows without an input context
 * decides both whether SDL text input runs and whether characters come from text events or from
 * key-downs.
 */
#include "platform/input/osInputPump.h"

#include <set>
#include <vector>

#include "platform/input/osInput.h"
#include "platform/input/osInputTranslate.h"
#include "platform/window/osWindowBackend.h"

namespace os {

namespace {

inline constexpr LRESULT MA_NOACTIVATE = 3;

KeyTranslator gKeys;
MouseTranslator gMouse;
std::set<HWND> gNoContext;  // windows whose input context was taken away
RECT gTextRect{0, 0, 0, 0};
bool gTextOn = false;
bool gVideo = false;

void SetTextInput(bool on) {
  // The wanted state is recorded even while video is off, but SDL is called only while it runs.
  if (on == gTextOn) return;
  gTextOn = on;
  if (!gVideo) return;
  if (on) SDL_StartTextInput();
  else SDL_StopTextInput();
}

HWND KeyTarget() {
  HWND target = GetFocus();
  if (!target) target = GetActiveWindow();
  return target;
}

bool FocusHasNoContext() {
  HWND focus = GetFocus();
  return focus && !HasInputContext(focus);
}

// Text input follows the focus: off while a window without input context
// has it.
void SyncTextInput() { SetTextInput(!FocusHasNoContext()); }

// A message without a window of its own goes to target. Disabled windows get nothing.
void PostAll(const std::vector<InputMessage>& out, HWND target) {
  for (const InputMessage& m : out) {
    HWND to = m.hwnd ? m.hwnd : target;
    if (!to || !IsWindowEnabled(to)) continue;
    PostMessage(to, m.message, m.wParam, m.lParam);
  }
}

POINT ClientOrigin(HWND wnd) {
  POINT p{0, 0};
  if (wnd) ClientToScreen(wnd, &p);
  return p;
}

// The climb goes by WS_CHILD, so an owned popup counts as its own top-level window.
HWND TopLevelOf(HWND wnd) {
  while (wnd && (GetWindowLongPtr(wnd, GWL_STYLE) & WS_CHILD)) wnd = GetParent(wnd);
  return wnd;
}

void HandleKey(const SDL_KeyboardEvent& k) {
  std::vector<InputMessage> out;
  // Translated before the target is known, so that the Alt+numpad state stays current even when no
  // window takes the key.
  gKeys.Key(k, out);
  HWND target = KeyTarget();
  PostAll(out, target);
  // A window without input method gets its characters from the key-downs.
  if (target && k.type == SDL_KEYDOWN && !HasInputContext(target)) {
    // KeyChar covers printable ASCII only. Enter, Tab, Backspace and Ctrl+letter come from
    // TranslateMessage, so they are not typed twice.
    WCHAR ch = KeyTranslator::KeyChar(k);
    if (ch && IsWindowEnabled(target))
      PostMessage(target, WM_CHAR, ch, LPARAM(1 | (gKeys.LastScanCode() << 16)));
  }
}

void HandleText(const SDL_TextInputEvent& t) {
  HWND target = KeyTarget();
  // HandleKey already made this window's characters from the key-downs; a text event would repeat
  // them.
  if (target && !HasInputContext(target)) return;
  std::vector<InputMessage> out;
  gKeys.Text(t, Uint16(SDL_GetModState()), out);
  PostAll(out, target);
}

void HandleMouse(const SDL_Event& e, Uint32 windowId, int x, int y) {
  HWND over = WindowOfBackendId(windowId);
  HWND capture = GetCapture();
  MouseTarget target;
  target.hwnd = capture ? capture : over;
  POINT overOrigin = ClientOrigin(over);
  if (over) SetInputCursorPos(POINT{overOrigin.x + x, overOrigin.y + y}, true);
  // Clearing the handle instead of returning lets the translator go on tracking the held buttons.
  if (target.hwnd && !IsWindowEnabled(target.hwnd)) target.hwnd = nullptr;
  if (target.hwnd && target.hwnd != over) {
    // The capture holder reads the pointer in its own client coordinates.
    POINT screen{x, y};
    if (over) {
      screen.x += overOrigin.x;
      screen.y += overOrigin.y;
    } else {
      // With no window of the layer under the pointer there is no origin to add, so the desktop
      // position is asked for.
      SDL_GetGlobalMouseState(&screen.x, &screen.y);
    }
    POINT origin = ClientOrigin(target.hwnd);
    // Adding the offset to x, y gives the target's client coordinates. With over at (100, 50), the
    // capture holder at (300, 80) and an event at (10, 20), the screen point is (110, 70), the
    // offset (-200, -30) and the result (-190, -10).
    target.offset = POINT{screen.x - origin.x - x, screen.y - origin.y - y};
  }
  if (target.hwnd) target.doubleClicks = (ClassStyleOf(target.hwnd) & CS_DBLCLKS) != 0;
  std::vector<InputMessage> out;
  gMouse.Mouse(e, target, Uint16(SDL_GetModState()), out);
  for (const InputMessage& m : out) {
    // The hex codes are the right and middle button-downs and the three double-clicks, numbered as
    // MouseTranslator builds them: the down code plus 2.
    const bool press = m.message == WM_LBUTTONDOWN || m.message == 0x0203 || m.message == 0x0204 ||
                       m.message == 0x0206 || m.message == 0x0207 || m.message == 0x0209;
    HWND top = TopLevelOf(m.hwnd);
    if (press && top && GetActiveWindow() != top) {
      // Sent rather than posted, because the answer decides whether the window is activated before
      // the press is delivered.
      LRESULT answer = SendMessage(m.hwnd, WM_MOUSEACTIVATE, WPARAM(top), LPARAM(HTCLIENT | (LPARAM(m.message) << 16)));
      if (answer != MA_NOACTIVATE) SetActiveWindow(top);
      // A handler of a sent message may destroy the window, hence this check and the one before
      // posting.
      if (!IsWindow(m.hwnd)) continue;
    }
    RECT client{};
    GetClientRect(m.hwnd, &client);
    // The int16_t casts restore the sign of each half: 0xFFFB reads as -5, a captured pointer left
    // of the client area, for which no WM_SETCURSOR is sent.
    int cx = int16_t(m.lParam & 0xFFFF), cy = int16_t((m.lParam >> 16) & 0xFFFF);
    if (cx >= client.left && cx < client.right && cy >= client.top && cy < client.bottom)
      SendMessage(m.hwnd, WM_SETCURSOR, WPARAM(m.hwnd), LPARAM(HTCLIENT | (LPARAM(m.message) << 16)));
    if (IsWindow(m.hwnd)) PostMessage(m.hwnd, m.message, m.wParam, m.lParam);
  }
}

void HandleWheel(const SDL_MouseWheelEvent& w) {
  // The wheel goes to the window under the pointer; neither focus nor capture matters.
  HWND over = WindowOfBackendId(w.windowID);
  if (over && !IsWindowEnabled(over)) over = nullptr;
  std::vector<InputMessage> out;
  gMouse.Wheel(w, over, ClientOrigin(over), Uint16(SDL_GetModState()), out);
  PostAll(out, over);
}

// The key state SDL holds, while video runs.
class SdlKeyState : public KeyStateSource {
 public:
  KeyStateEntry KeyState(int vk) override {
    KeyStateEntry e;
    if (!gVideo) return e;
    const SDL_Keymod mod = SDL_GetModState();
    switch (vk) {
      case VK_LBUTTON: e.down = SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK; return e;
      case VK_RBUTTON: e.down = SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_RMASK; return e;
      case VK_MBUTTON: e.down = SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_MMASK; return e;
      // The lock keys break instead of returning: only the toggle is known here, and the scan at
      // the end finds whether the key is held.
      case VK_CAPITAL: e.toggled = mod & KMOD_CAPS; break;
      case VK_NUMLOCK: e.toggled = mod & KMOD_NUM; break;
      case VK_SCROLL: e.toggled = mod & KMOD_SCROLL; break;
      default: break;
    }
    int numKeys = 0;
    const Uint8* keys = SDL_GetKeyboardState(&numKeys);
    auto held = [&](SDL_Scancode sc) { return int(sc) < numKeys && keys[sc]; };
    switch (vk) {
      case VK_LSHIFT: e.down = held(SDL_SCANCODE_LSHIFT); return e;
      case VK_RSHIFT: e.down = held(SDL_SCANCODE_RSHIFT); return e;
      case VK_LCONTROL: e.down = held(SDL_SCANCODE_LCTRL); return e;
      case VK_RCONTROL: e.down = held(SDL_SCANCODE_RCTRL); return e;
      case VK_LMENU: e.down = held(SDL_SCANCODE_LALT); return e;
      case VK_RMENU: e.down = held(SDL_SCANCODE_RALT); return e;
      default: break;
    }
    if (vk >= 'A' && vk <= 'Z') {
      // Letters are found through the layout: on a French keyboard 'A' asks about the key that
      // types a, not the US position of A.
      e.down = held(SDL_GetScancodeFromKey(SDL_Keycode(SDLK_a + (vk - 'A'))));
      return e;
    }
    // Every key whose position gives this virtual key (either keypad reading).
    const bool numLock = mod & KMOD_NUM;
    for (int sc = 0; sc < numKeys && sc < SDL_NUM_SCANCODES; ++sc) {
      if (!keys[sc]) continue;
      SDL_Scancode s = SDL_Scancode(sc);
      // This is the mapping the key messages use, so both name a key alike: a held keypad 1
      // answers to 97 with Num Lock on and to 35 with it off.
      if (VirtualKeyOf(s, SDL_GetKeyFromScancode(s), numLock) == vk) {
        e.down = true;
        break;
      }
    }
    return e;
  }
};

SdlKeyState gSdlKeyState;

}  // namespace

bool HandleInputEvent(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // The focus can move between two controls of one SDL window without an SDL focus event, so
      // text input is brought into line before the key is handled.
      SyncTextInput();
      HandleKey(e.key);
      return true;
    case SDL_TEXTINPUT: HandleText(e.text); return true;
    case SDL_TEXTEDITING: return true;  // the input method draws its own composition
    case SDL_MOUSEMOTION: HandleMouse(e, e.motion.windowID, e.motion.x, e.motion.y); return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: HandleMouse(e, e.button.windowID, e.button.x, e.button.y); return true;
    case SDL_MOUSEWHEEL: HandleWheel(e.wheel); return true;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_ENTER) {
        if (HWND wnd = WindowOfBackendId(e.window.windowID); wnd && IsWindowEnabled(wnd))
          SendMessage(wnd, WM_SETCURSOR, WPARAM(wnd), LPARAM(HTCLIENT | (LPARAM(WM_MOUSEMOVE) << 16)));
      } else if (e.window.event == SDL_WINDOWEVENT_LEAVE) {
        SetInputCursorPos(POINT{0, 0}, false);
      } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
        SyncTextInput();
      }
      return false;  // the window table takes it as well
    default: return false;
  }
}

void InputVideoStarted() {
  gVideo = true;
  // SetTextInput ignores an unchanged state; clearing the record makes sure the start reaches SDL.
  gTextOn = false;
  SetTextInput(true);
  SyncTextInput();
  SetDefaultKeyStateSource(&gSdlKeyState);
}

void InputVideoStopping() {
  SetDefaultKeyStateSource(nullptr);
  // This must run while gVideo is still true, or SDL_StopTextInput would be skipped.
  SetTextInput(false);
  gVideo = false;
  gTextOn = false;
}

// ---------------------------------------------------------------------------
// Input methods: one context, named by the window it was asked for.

bool HasInputContext(HWND wnd) { return gNoContext.count(wnd) == 0; }

HIMC ImmGetContext(HWND wnd) {
  if (!IsWindow(wnd) || !HasInputContext(wnd)) return nullptr;
  // The window handle itself serves as the context. ImmSetCompositionWindow casts it back, and
  // there is nothing to release.
  return HIMC(wnd);
}

BOOL ImmReleaseContext(HWND, HIMC) { return TRUE; }

HIMC ImmAssociateContext(HWND wnd, HIMC context) {
  if (!IsWindow(wnd)) return nullptr;
  HIMC previous = HasInputContext(wnd) ? HIMC(wnd) : nullptr;
  // Any non-null context gives the window the shared one back; its value is not looked at.
  if (context) gNoContext.erase(wnd);
  else gNoContext.insert(wnd);
  // Forget windows destroyed since, so a reused slot starts with a context.
  std::erase_if(gNoContext, [](HWND w) { return !IsWindow(w); });
  SyncTextInput();
  return previous;
}

BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form) {
  HWND wnd = HWND(context);
  if (!form || !IsWindow(wnd)) return FALSE;
  // Other styles succeed but leave the rectangle unchanged.
  if (!(form->dwStyle & CFS_POINT)) return TRUE;
  // Client coordinates of the context's window, in its top-level window.
  POINT caret = form->ptCurrentPos;
  ClientToScreen(wnd, &caret);
  // SDL takes the rectangle relative to its own window. If the child's client origin lies (20, 30)
  // inside the top-level one, a caret at (5, 7) gives (25, 37).
  POINT origin = ClientOrigin(TopLevelOf(wnd));
  gTextRect = RECT{caret.x - origin.x, caret.y - origin.y, caret.x - origin.x + 1, caret.y - origin.y + 1};
  if (gVideo) {
    SDL_Rect r{int(gTextRect.left), int(gTextRect.top), 1, 1};
    SDL_SetTextInputRect(&r);
  }
  return TRUE;
}

BOOL ImmSetCompositionFont(HIMC, const void*) { return TRUE; }

// ---------------------------------------------------------------------------
// Characters of control keys

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  const bool sys = msg->message == WM_SYSKEYDOWN;
  // Bit 15 is the sign bit of a SHORT, so a negative value means the key is down.
  const bool ctrl = GetKeyState(VK_CONTROL) < 0;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  // WM_SYSKEYDOWN means Alt without Ctrl (F10 aside).
  WCHAR ch = ControlCharOf(int(msg->wParam), ctrl && !sys, shift);
  if (!ch) return FALSE;
  // Bit 29 is the bit KeyTranslator sets while Alt is held; without it even a system key-down
  // yields a plain WM_CHAR.
  const bool altBit = (msg->lParam & (LPARAM(1) << 29)) != 0;
  const UINT charMsg = sys && altBit ? WM_SYSCHAR : WM_CHAR;
  return PostMessageFront(msg->hwnd, charMsg, ch, msg->lParam);
}

namespace test {
RECT LastTextInputRect() { return gTextRect; }
bool TextInputOn() { return gTextOn; }
void ResetInput() {
  // The windows without context, the text rectangle and the on/off state are kept.
  gKeys = KeyTranslator();
  gMouse = MouseTranslator();
}
}  // namespace test

}  // namespace os
