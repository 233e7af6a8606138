// The input pump over the recording window back end: targets, capture,
// disabled windows, WM_SETCURSOR and WM_MOUSEACTIVATE, keys to the focus,
// TranslateMessage's characters ahead of the queue, and input methods.
#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "platform/input/osInput.h"
#include "platform/input/osInputPump.h"
#include "platform/window/osMonitors.h"
#include "platform/window/osWindow.h"
#include "platform/window/osWindowBackend.h"

namespace {

// Feeds hand-built SDL events to os::HandleInputEvent over a fake window back end and checks the
// two ways out: messages posted to the queue, which Drain takes, and messages sent straight to the
// window procedure, which gSent records in order. The fixture puts up a fake monitor, two window
// classes and clean input state, and takes them down again after the test. Creating, enabling or
// activating windows can cause messages too, so a test empties the queue or gSent before the event
// it measures.
struct Seen {
  os::HWND wnd;
  os::UINT msg;
  os::WPARAM wp;
  os::LPARAM lp;
};
std::vector<Seen> gSent;
// What Proc returns for WM_MOUSEACTIVATE; 1 is MA_ACTIVATE. A test may change it, and TearDown
// puts 1 back.
os::LRESULT gMouseActivateAnswer = 1;

// Records before it handles, so a message that DefWindowProc sends in turn lands after the one
// that caused it.
os::LRESULT Proc(os::HWND wnd, os::UINT msg, os::WPARAM wp, os::LPARAM lp) {
  gSent.push_back({wnd, msg, wp, lp});
  if (msg == os::WM_MOUSEACTIVATE) return gMouseActivateAnswer;
  return os::DefWindowProc(wnd, msg, wp, lp);
}

// The posted messages waiting, in order (taken from the queue).
std::vector<os::MSG> Drain() {
  std::vector<os::MSG> r;
  os::MSG m;
  // As in Win32, taking WM_PAINT does not clear it: it comes back while the window has an invalid
  // area. Validating the window is what lets this loop end.
  while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE))
    if (m.message != os::WM_PAINT) r.push_back(m);
    else os::ValidateRect(m.hwnd, nullptr);
  return r;
}

class InputPump : public ::testing::Test {
 protected:
  void SetUp() override {
    os::test::SetFakeMonitors({{{0, 0, 1280, 720}, {0, 0, 1280, 680}}});
    os::SetWindowBackend(&fake);
    os::test::ResetInput();
    Register(u"InputPumpPlain", 0);
    Register(u"InputPumpDbl", os::CS_DBLCLKS);
  }
  // A failed ASSERT_NE returns from this helper alone; SetUp goes on, and the test is marked as
  // failed.
  void Register(const char16_t* name, os::UINT style) {
    os::WNDCLASSEX wc{};
    wc.cbSize = sizeof(wc);
    wc.style = style;
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = name;
    ASSERT_NE(os::RegisterClassEx(&wc), 0);
  }
  void TearDown() override {
    // Windows go before their classes, because a class with living windows cannot be unregistered.
    // The Drain below then takes what the destruction left in the queue.
    for (os::HWND w : made)
      if (os::IsWindow(w)) os::DestroyWindow(w);
    os::UnregisterClass(u"InputPumpPlain", nullptr);
    os::UnregisterClass(u"InputPumpDbl", nullptr);
    Drain();
    gSent.clear();
    gMouseActivateAnswer = 1;
    os::test::ResetInput();
    os::test::SetKeyStateSource(nullptr);
    // The back end is a member of the fixture, so the global pointer to it must be gone before the
    // fixture is destroyed.
    os::SetWindowBackend(nullptr);
    os::test::ClearFakeMonitors();
  }
  // Takes edges and passes position and size: {100, 100, 300, 300} becomes a 200 by 200 window at
  // (100, 100). A plain popup has no frame, so its client area starts at the same corner, which
  // the expected coordinates rely on.
  os::HWND Make(os::RECT r, const char16_t* cls = u"InputPumpPlain") {
    os::HWND w = os::CreateWindowEx(0, cls, u"t", os::WS_POPUP | os::WS_VISIBLE, r.left, r.top, r.right - r.left,
                                    r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    made.push_back(w);
    return w;
  }
  static Uint32 Id(os::HWND w) { return os::test::BackendIdOf(w); }
  // The position is relative to the window named in the event, as SDL reports it, not to the
  // screen.
  static void Motion(os::HWND over, int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = Id(over);
    e.motion.x = x;
    e.motion.y = y;
    os::HandleInputEvent(e);
  }
  // `clicks` is SDL's count of clicks in a row, so 2 stands for the second press of a double
  // click.
  static void Click(os::HWND over, bool down, int x, int y, Uint8 clicks = 1) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = Id(over);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.clicks = clicks;
    e.button.x = x;
    e.button.y = y;
    os::HandleInputEvent(e);
  }
  // No window id is set: the receiver has to come from the keyboard focus.
  static void Key(bool down, SDL_Scancode sc, SDL_Keycode key, Uint16 mod = 0) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = key;
    e.key.keysym.mod = mod;
    os::HandleInputEvent(e);
  }
  os::test::FakeWindowBackend fake;
  std::vector<os::HWND> made;
};

TEST_F(InputPump, MouseGoesToTheCaptureInItsClientCoordinates) {
  os::HWND a = Make({100, 100, 300, 300});
  os::HWND b = Make({400, 100, 600, 300});
  Drain();
  os::SetCapture(a);
  gSent.clear();
  Motion(b, 10, 20);
  std::vector<os::MSG> got = Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hwnd, a);
  EXPECT_EQ(got[0].message, os::WM_MOUSEMOVE);
  // The event is at (10, 20) in b, whose corner is (400, 100), so on screen at (410, 120). Less
  // a's corner (100, 100) that is (310, 20), with x in the low word and y in the high word.
  EXPECT_EQ(got[0].lParam, os::LPARAM(int32_t(uint32_t(310) | (uint32_t(20) << 16))));
  // Outside the holder's client area: no WM_SETCURSOR.
  for (const Seen& s : gSent) EXPECT_NE(s.msg, os::WM_SETCURSOR);
  os::POINT pt;
  ASSERT_TRUE(os::GetCursorPos(&pt));
  EXPECT_EQ(pt.x, 410);
  EXPECT_EQ(pt.y, 120);
  os::ReleaseCapture();
  Motion(b, 10, 20);
  got = Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hwnd, b);
  EXPECT_EQ(got[0].lParam, os::LPARAM(10 | (20 << 16)));
}

TEST_F(InputPump, SetCursorPrecedesAndDisabledWindowsGetNothing) {
  os::HWND a = Make({100, 100, 300, 300});
  Drain();
  gSent.clear();
  Motion(a, 5, 6);
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].msg, os::WM_SETCURSOR);
  EXPECT_EQ(gSent[0].wp, os::WPARAM(a));
  // The low word is the hit-test code and the high word the mouse message that caused it: 1 and
  // 0x200 give 0x02000001.
  EXPECT_EQ(gSent[0].lp, os::LPARAM(os::HTCLIENT | (os::WM_MOUSEMOVE << 16)));
  EXPECT_EQ(Drain().size(), 1u);
  os::EnableWindow(a, os::FALSE);
  // Disabling a window sends it messages of its own, which must not count below.
  gSent.clear();
  Motion(a, 5, 6);
  Click(a, true, 5, 6);
  Click(a, false, 5, 6);
  Key(true, SDL_SCANCODE_A, SDLK_a);
  EXPECT_TRUE(Drain().empty());
  EXPECT_TRUE(gSent.empty());
}

TEST_F(InputPump, DoubleClicksFollowTheClassStyle) {
  os::HWND plain = Make({100, 100, 300, 300});
  os::HWND dbl = Make({400, 100, 600, 300}, u"InputPumpDbl");
  // The window is made active before its click, so that activation by mouse plays no part here.
  os::SetActiveWindow(plain);
  Drain();
  Click(plain, true, 1, 1, 2);
  Click(plain, false, 1, 1, 2);
  os::SetActiveWindow(dbl);
  Click(dbl, true, 1, 1, 2);
  std::vector<os::MSG> got = Drain();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, os::WM_LBUTTONDOWN);
  EXPECT_EQ(got[0].wParam, os::WPARAM(os::MK_LBUTTON));
  EXPECT_EQ(got[1].message, os::WM_LBUTTONUP);
  EXPECT_EQ(got[1].wParam, 0u);
  // 0x203 is WM_LBUTTONDBLCLK. The same click count of 2 gave a plain button-down in the class
  // without CS_DBLCLKS.
  EXPECT_EQ(got[2].message, 0x203u);
}

TEST_F(InputPump, AClickIntoAnInactiveWindowAsksFirst) {
  os::HWND a = Make({100, 100, 300, 300});
  os::HWND b = Make({400, 100, 600, 300});
  // The window made last is the active one, so a click into a is a click into an inactive window.
  ASSERT_EQ(os::GetActiveWindow(), b);
  Drain();
  gSent.clear();
  gMouseActivateAnswer = 3;  // MA_NOACTIVATE
  Click(a, true, 5, 5);
  ASSERT_GE(gSent.size(), 2u);
  EXPECT_EQ(gSent[0].msg, os::WM_MOUSEACTIVATE);
  EXPECT_EQ(gSent[0].lp, os::LPARAM(os::HTCLIENT | (os::WM_LBUTTONDOWN << 16)));
  EXPECT_EQ(gSent[1].msg, os::WM_SETCURSOR);
  EXPECT_EQ(os::GetActiveWindow(), b);
  Click(a, false, 5, 5);
  gMouseActivateAnswer = 1;
  Click(a, true, 5, 5);
  EXPECT_EQ(os::GetActiveWindow(), a);
  std::vector<os::MSG> got = Drain();
  // Down, up, down: the answer 3 refused the activation but did not swallow the first click.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, os::WM_LBUTTONDOWN);
}

TEST_F(InputPump, TranslatedCharacterComesBeforeTheKeyUp) {
  os::HWND a = Make({100, 100, 300, 300});
  ASSERT_EQ(os::GetFocus(), a);
  Drain();
  Key(true, SDL_SCANCODE_TAB, SDLK_TAB);
  Key(false, SDL_SCANCODE_TAB, SDLK_TAB);
  os::MSG m;
  ASSERT_TRUE(os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE));
  EXPECT_EQ(m.message, os::WM_KEYDOWN);
  EXPECT_EQ(m.hwnd, a);
  EXPECT_TRUE(os::TranslateMessage(&m));
  // GetMessage gives 0 for WM_QUIT and -1 for an error, so the test is for more than 0. The key-up
  // was queued before TranslateMessage ran, yet the character has to overtake it.
  ASSERT_GT(os::GetMessage(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, os::WM_CHAR);
  EXPECT_EQ(m.wParam, 9u);
  ASSERT_GT(os::GetMessage(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, os::WM_KEYUP);
}

TEST_F(InputPump, TranslateMessageReadsTheModifiers) {
  os::HWND a = Make({100, 100, 300, 300});
  Drain();
  os::test::FixedKeyState keys;
  os::test::SetKeyStateSource(&keys);
  struct Case {
    const char* name;
    os::UINT msg;
    int vk;
    bool ctrl;
    os::UINT charMsg;  // 0: none
    os::WPARAM ch;
  } cases[] = {
      {"Ctrl+A", os::WM_KEYDOWN, 'A', true, os::WM_CHAR, 1},
      {"Ctrl+Z", os::WM_KEYDOWN, 'Z', true, os::WM_CHAR, 26},
      {"Ctrl+Backspace", os::WM_KEYDOWN, 8, true, os::WM_CHAR, 127},
      {"Ctrl+Enter", os::WM_KEYDOWN, 13, true, os::WM_CHAR, 10},
      {"Alt+Backspace", os::WM_SYSKEYDOWN, 8, false, os::WM_SYSCHAR, 8},
      {"F1", os::WM_KEYDOWN, 112, false, 0, 0},
      {"A alone", os::WM_KEYDOWN, 'A', false, 0, 0},
      {"key-up", os::WM_KEYUP, 9, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the key up as well as down, so Ctrl from one case does not leak into the next.
    keys.Press(os::VK_LCONTROL, c.ctrl);
    // Repeat count 1, scan code 0x0E in bits 16-23, and bit 29 for Alt: 0x000E0001, or 0x200E0001
    // for the SYS message. The character must carry it unchanged.
    os::LPARAM lp = os::LPARAM(1 | (0x0E << 16) | (c.msg == os::WM_SYSKEYDOWN ? 1 << 29 : 0));
    os::MSG m{a, c.msg, os::WPARAM(c.vk), lp, 0, {0, 0}};
    EXPECT_EQ(os::TranslateMessage(&m), c.charMsg ? os::TRUE : os::FALSE);
    std::vector<os::MSG> got = Drain();
    if (!c.charMsg) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, c.charMsg);
    EXPECT_EQ(got[0].wParam, c.ch);
    EXPECT_EQ(got[0].lParam, lp);
  }
}

TEST_F(InputPump, KeysAndTextGoToTheFocusInOrder) {
  os::HWND a = Make({100, 100, 300, 300});
  Drain();
  Key(true, SDL_SCANCODE_E, SDLK_e);
  SDL_Event t{};
  t.type = SDL_TEXTINPUT;
  // The two UTF-8 bytes of U+00E9, which must arrive as one WM_CHAR.
  SDL_strlcpy(t.text.text, "\xC3\xA9", sizeof t.text.text);
  os::HandleInputEvent(t);
  Key(false, SDL_SCANCODE_E, SDLK_e);
  std::vector<os::MSG> got = Drain();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, os::WM_KEYDOWN);
  EXPECT_EQ(got[1].message, os::WM_CHAR);
  EXPECT_EQ(got[1].wParam, 0xE9u);
  EXPECT_EQ(got[2].message, os::WM_KEYUP);
  for (const os::MSG& m : got) EXPECT_EQ(m.hwnd, a);
}

TEST_F(InputPump, WheelGoesToTheWindowUnderThePointer) {
  Make({100, 100, 300, 300});
  os::HWND b = Make({400, 100, 600, 300});
  Drain();
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = Id(b);
  e.wheel.preciseY = 1.0f;
  e.wheel.y = 1;
  e.wheel.mouseX = 7;
  e.wheel.mouseY = 8;
  os::HandleInputEvent(e);
  std::vector<os::MSG> got = Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hwnd, b);
  EXPECT_EQ(int16_t(got[0].wParam >> 16), 120);
  // Wheel positions are in screen coordinates, unlike those of the other mouse messages: 400 + 7
  // and 100 + 8.
  EXPECT_EQ(got[0].lParam, os::LPARAM(407 | (108 << 16)));
}

TEST_F(InputPump, AWindowWithoutInputMethodTypesFromKeys) {
  os::HWND a = Make({100, 100, 300, 300});
  Drain();
  os::HIMC ctx = os::ImmGetContext(a);
  ASSERT_NE(ctx, nullptr);
  os::COMPOSITIONFORM form{os::CFS_POINT, {10, 20}, {}};
  EXPECT_TRUE(os::ImmSetCompositionWindow(ctx, &form));
  // The point stays in client coordinates; the window's corner (100, 100) is not added.
  EXPECT_EQ(os::test::LastTextInputRect().left, 10);
  EXPECT_EQ(os::test::LastTextInputRect().top, 20);
  EXPECT_TRUE(os::ImmSetCompositionFont(ctx, nullptr));
  EXPECT_TRUE(os::ImmReleaseContext(a, ctx));

  // The returned context has to be kept, since it is what switches text input on again below.
  os::HIMC previous = os::ImmAssociateContext(a, nullptr);
  EXPECT_EQ(previous, ctx);
  EXPECT_FALSE(os::test::TextInputOn());
  Key(true, SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT);
  SDL_Event t{};
  t.type = SDL_TEXTINPUT;
  SDL_strlcpy(t.text.text, "A", sizeof t.text.text);
  os::HandleInputEvent(t);  // text that still arrives is not typed twice
  std::vector<os::MSG> got = Drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, os::WM_KEYDOWN);
  EXPECT_EQ(got[1].message, os::WM_CHAR);
  EXPECT_EQ(got[1].wParam, os::WPARAM('A'));

  os::ImmAssociateContext(a, previous);
  EXPECT_TRUE(os::test::TextInputOn());
  Key(true, SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT);
  got = Drain();
  // With the context back, the key gives no character by itself; that is left to SDL's text event.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, os::WM_KEYDOWN);
}

}  // namespace
