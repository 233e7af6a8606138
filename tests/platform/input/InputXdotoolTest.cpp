// Real input through xdotool: typed keys, Tab translated, a click, and the
// key state SDL holds; and events pushed into SDL's own queue. The suite runs on an X server of its own (Xvfb), so
// windows of other tests on the shared display cannot take its focus; only
// when SDL video already runs in the process does it take that display.
// Without DISPLAY it skips; with one it fails when Xvfb or xdotool is
// missing.
#include <gtest/gtest.h>

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/input/osInput.h"
#include "platform/input/osInputPump.h"
#include "platform/window/osSdlEvents.h"
#include "platform/window/osWindow.h"
#include "platform/window/osWindowBackend.h"
#include "tests/common/WaitHelpers.h"

namespace {

os::LRESULT Proc(os::HWND wnd, os::UINT msg, os::WPARAM wp, os::LPARAM lp) {
  return os::DefWindowProc(wnd, msg, wp, lp);
}

bool OnPath(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

class InputXdotool : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no DISPLAY for SDL video";
    ASSERT_TRUE(OnPath("Xvfb")) << "Xvfb is not installed (scripts/install-deps)";
    ASSERT_TRUE(OnPath("xdotool")) << "xdotool is not installed (scripts/install-deps)";
    oldDisplay = display;
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
      // SDL video runs already, on the display it was started on (the 3D
      // context of an earlier test keeps it for the rest of the process): a
      // server of the suite's own would never see its windows, so the
      // suite uses that display. Alone, as CTest runs it, it has its own.
      ownDisplay = display;
    } else {
      StartServer();
      ASSERT_GT(server, 0) << "Xvfb did not start";
      setenv("DISPLAY", ownDisplay.c_str(), 1);
    }
    ASSERT_TRUE(os::InstallSdlEventSource()) << "SDL video cannot use " << ownDisplay;
    installed = true;
    os::WNDCLASSEX wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = u"InputXdotoolClass";
    ASSERT_NE(os::RegisterClassEx(&wc), 0);
    wnd = os::CreateWindowEx(0, u"InputXdotoolClass", u"t", os::WS_POPUP | os::WS_VISIBLE, 50, 50, 200, 150,
                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(os::GetSdlWindow(wnd), nullptr);
    // Without a window manager the keyboard follows the pointer.
    Xdo("mousemove 100 100");
    Collect(0);
  }
  void TearDown() override {
    if (wnd && os::IsWindow(wnd)) os::DestroyWindow(wnd);
    os::UnregisterClass(u"InputXdotoolClass", nullptr);
    os::MSG m;
    while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) {
    }
    if (installed) os::RemoveSdlEventSource();
    if (!oldDisplay.empty()) setenv("DISPLAY", oldDisplay.c_str(), 1);
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
  }

  void StartServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) dup2(devnull, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      return;
    }
    server = pid;
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      waitpid(pid, nullptr, 0);
      server = 0;
      return;
    }
    ownDisplay = ":" + number;
  }

  static void Xdo(const std::string& args) {
    std::string cmd = "xdotool " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  // Pumps until `count` input messages (keys, characters, buttons) were
  // taken, translating and dispatching as a message loop does; gives up
  // only after the long bound of what must come, however slowly the
  // server hands xdotool's input on.
  std::vector<os::MSG> Collect(size_t count) {
    std::vector<os::MSG> got;
    const auto start = testwait::Clock::now();
    while (got.size() < count && testwait::MsSince(start) <= int64_t(testwait::kEventuallyMs)) {
      os::MSG m;
      if (!os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) {
        SDL_Delay(5);
        continue;
      }
      if ((m.message >= os::WM_KEYDOWN && m.message <= os::WM_SYSCHAR) ||
          (m.message >= os::WM_LBUTTONDOWN && m.message <= 0x0209))
        got.push_back(m);
      os::TranslateMessage(&m);
      os::DispatchMessage(&m);
    }
    // Whatever else is waiting now.
    os::MSG m;
    while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) os::DispatchMessage(&m);
    return got;
  }

  std::string oldDisplay, ownDisplay;
  pid_t server = 0;
  bool installed = false;
  os::HWND wnd = nullptr;
};

TEST_F(InputXdotool, TypedKeysGiveKeyDownCharacterKeyUp) {
  Xdo("type --delay 20 ab");
  std::vector<os::MSG> got = Collect(6);
  ASSERT_EQ(got.size(), 6u);
  const os::UINT msgs[] = {os::WM_KEYDOWN, os::WM_CHAR, os::WM_KEYUP, os::WM_KEYDOWN, os::WM_CHAR, os::WM_KEYUP};
  const os::WPARAM wps[] = {65, 'a', 65, 66, 'b', 66};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].message, msgs[i]);
    EXPECT_EQ(got[i].wParam, wps[i]);
    EXPECT_EQ(got[i].hwnd, wnd);
  }
}

TEST_F(InputXdotool, TabIsTranslatedToCharacter9) {
  Xdo("key Tab");
  std::vector<os::MSG> got = Collect(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, os::WM_KEYDOWN);
  EXPECT_EQ(got[0].wParam, 9u);
  EXPECT_EQ(got[1].message, os::WM_CHAR);
  EXPECT_EQ(got[1].wParam, 9u);
  EXPECT_EQ(got[2].message, os::WM_KEYUP);
}

TEST_F(InputXdotool, AClickArrivesAtThePointersClientPosition) {
  Xdo("mousemove 80 90 click 1");
  std::vector<os::MSG> got = Collect(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, os::WM_LBUTTONDOWN);
  EXPECT_EQ(got[1].message, os::WM_LBUTTONUP);
  for (const os::MSG& m : got) {
    EXPECT_EQ(m.hwnd, wnd);
    EXPECT_EQ(m.lParam, os::LPARAM(30 | (40 << 16)));
  }
}

TEST_F(InputXdotool, KeyStateFollowsTheKeyboardAndTheButtons) {
  Xdo("keydown shift mousedown 1");
  Collect(2);
  EXPECT_LT(os::GetKeyState(os::VK_SHIFT), 0);
  EXPECT_LT(os::GetKeyState(os::VK_LSHIFT), 0);
  EXPECT_LT(os::GetKeyState(os::VK_LBUTTON), 0);
  Xdo("keyup shift mouseup 1");
  Collect(2);
  EXPECT_EQ(os::GetKeyState(os::VK_SHIFT), 0);
  EXPECT_EQ(os::GetKeyState(os::VK_LBUTTON), 0);
  const bool capsBefore = os::GetKeyState(os::VK_CAPITAL) & 1;
  Xdo("key Caps_Lock");
  Collect(2);
  EXPECT_NE(bool(os::GetKeyState(os::VK_CAPITAL) & 1), capsBefore);
  Xdo("key Caps_Lock");
  Collect(2);
}

TEST_F(InputXdotool, PushedKeyAndTextArriveInOrder) {
  EXPECT_TRUE(os::test::TextInputOn());
  EXPECT_TRUE(SDL_IsTextInputActive());
  os::SetFocus(wnd);
  Collect(0);
  SDL_Event k{};
  k.type = SDL_KEYDOWN;
  k.key.windowID = os::test::BackendIdOf(wnd);
  k.key.keysym.scancode = SDL_SCANCODE_TAB;
  k.key.keysym.sym = SDLK_TAB;
  ASSERT_EQ(SDL_PushEvent(&k), 1);
  SDL_Event t{};
  t.type = SDL_TEXTINPUT;
  t.text.windowID = k.key.windowID;
  SDL_strlcpy(t.text.text, "x", sizeof t.text.text);
  ASSERT_EQ(SDL_PushEvent(&t), 1);
  // Window events of the display may come between; ours arrive in order.
  std::vector<os::UINT> order;
  os::MSG m;
  for (int i = 0; i < 400 && order.size() < 3; ++i) {
    if (!os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) continue;
    if (m.message == os::WM_KEYDOWN || m.message == os::WM_CHAR) {
      order.push_back(m.message == os::WM_CHAR ? os::UINT(m.wParam) : m.message);
      os::TranslateMessage(&m);
    }
    os::DispatchMessage(&m);
  }
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], os::WM_KEYDOWN);
  EXPECT_EQ(order[1], 9u);    // the translated Tab first
  EXPECT_EQ(order[2], os::UINT('x'));
}

}  // namespace
