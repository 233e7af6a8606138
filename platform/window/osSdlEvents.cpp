#include "platform/window/osSdlEvents.h"

#include <SDL.h>

#include <atomic>
#include <cstdlib>

#include "platform/input/osInputPump.h"
#include "platform/window/osKeyPress.h"
#include "platform/window/osWindow.h"
#include "platform/window/osWindowBackend.h"
#include "platform/window/osX11WindowManager.h"

namespace os {

namespace {

class SdlEventSource : public EventSource {
 public:
  explicit SdlEventSource(Uint32 wakeType) : FWakeType(wakeType) {}

  void Pump() override {
    SDL_PumpEvents();
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) Handle(e);
  }

  void Wait(DWORD timeoutMs) override {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, int(timeoutMs)))
      Handle(e);
    else
      TakeBackFocus();
  }

  // One wake event at a time is enough: the waiting thread looks at its whole
  // queue once it has taken the event.
  void Wake() override {
    if (FWakePending.exchange(true)) return;
    SDL_Event e{};
    e.type = FWakeType;
    if (SDL_PushEvent(&e) != 1) FWakePending.store(false);
  }

 private:
  void Handle(const SDL_Event& e) {
    if (e.type == FWakeType)
      FWakePending.store(false);
    else if (HandleInputEvent(e))
      return;
    else if (e.type == SDL_CLIPBOARDUPDATE)
      ClipboardChanged();
    else if (e.type == SDL_WINDOWEVENT) {
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) FFocusLostId = e.window.windowID;
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) FFocusLostId = 0;
      HandleWindow(e.window);
    }
    // SDL_QUIT is left alone: every close request arrives as WM_CLOSE.
  }

  // Window events go to their window by SDL's window id.
  static void HandleWindow(const SDL_WindowEvent& w) {
    BackendEvent event;
    switch (w.event) {
      case SDL_WINDOWEVENT_MOVED: event = BackendEvent::Moved; break;
      case SDL_WINDOWEVENT_SIZE_CHANGED: event = BackendEvent::Resized; break;
      case SDL_WINDOWEVENT_SHOWN: event = BackendEvent::Shown; break;
      case SDL_WINDOWEVENT_HIDDEN: event = BackendEvent::Hidden; break;
      case SDL_WINDOWEVENT_EXPOSED: event = BackendEvent::Exposed; break;
      case SDL_WINDOWEVENT_MINIMIZED: event = BackendEvent::Minimized; break;
      case SDL_WINDOWEVENT_MAXIMIZED: event = BackendEvent::Maximized; break;
      case SDL_WINDOWEVENT_RESTORED: event = BackendEvent::Restored; break;
      case SDL_WINDOWEVENT_ENTER: event = BackendEvent::Enter; break;
      case SDL_WINDOWEVENT_LEAVE: event = BackendEvent::Leave; break;
      case SDL_WINDOWEVENT_FOCUS_GAINED: event = BackendEvent::FocusGained; break;
      case SDL_WINDOWEVENT_FOCUS_LOST: event = BackendEvent::FocusLost; break;
      case SDL_WINDOWEVENT_CLOSE: event = BackendEvent::Close; break;
      default: return;
    }
    BackendWindowEvent(w.windowID, event, w.data1, w.data2);
  }

  // Without a window manager nobody hands the input focus on when the window
  // holding it closes (another program's, say): it goes to no window, and a
  // window of ours that lost it to that one would stay inactive for good (a
  // show that pauses while inactive would never end). While idle, the window
  // that lost the focus last takes it back once no window holds it, if it is
  // the topmost shown, as a window manager would hand it on.
  void TakeBackFocus() {
    if (!FFocusLostId) return;
    const Uint32 now = SDL_GetTicks();
    if (now - FFocusCheckedAt < kFocusCheckMs) return;
    FFocusCheckedAt = now;
    SDL_Window* w = SDL_GetWindowFromID(FFocusLostId);
    if (!w || SDL_GetKeyboardFocus()) {
      FFocusLostId = 0;
      return;
    }
    const Uint32 flags = SDL_GetWindowFlags(w);
    if ((flags & SDL_WINDOW_SHOWN) && !(flags & SDL_WINDOW_MINIMIZED) && osFocusLeftToWindow(w))
      SDL_SetWindowInputFocus(w);
  }

  static constexpr Uint32 kFocusCheckMs = 250;
  Uint32 FWakeType;
  std::atomic<bool> FWakePending{false};
  // Only the UI thread, which pumps and waits, touches these.
  Uint32 FFocusLostId = 0;
  Uint32 FFocusCheckedAt = 0;
};

SdlEventSource* gSdlSource = nullptr;

// SDL's events read in and left queued: a key press among them.
bool SdlKeyPressPending() {
  SDL_PumpEvents();
  return SDL_HasEvent(SDL_KEYDOWN) == SDL_TRUE;
}

}  // namespace

std::string DisplayName() {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return {};
}

BOOL InstallSdlEventSource() {
  if (gSdlSource) return TRUE;
  // Unless a driver is chosen (SDL_VIDEODRIVER), SDL is asked only for the
  // screens the environment names: X for $DISPLAY, Wayland for
  // $WAYLAND_DISPLAY, else the console's. SDL's own last resort, its
  // invisible "offscreen" driver, would play a show nobody sees, and trying
  // Wayland without a compositor complains on the error output.
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  if (!(chosen && *chosen)) {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string drivers;
    if (x && *x) drivers = "x11";
    if (wayland && *wayland) drivers += drivers.empty() ? "wayland" : ",wayland";
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.empty() ? "KMSDRM" : drivers.c_str());
  }
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return FALSE;
  Uint32 wakeType = SDL_RegisterEvents(1);
  if (wakeType == Uint32(-1)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return FALSE;
  }
  gSdlSource = new SdlEventSource(wakeType);
  SetEventSource(gSdlSource);
  SetKeyPressPeek(&SdlKeyPressPending);
  SetWindowBackend(SdlWindowBackend());
  InputVideoStarted();
  return TRUE;
}

void RemoveSdlEventSource() {
  if (!gSdlSource) return;
  InputVideoStopping();
  if (GetWindowBackend() == SdlWindowBackend()) SetWindowBackend(nullptr);
  SetKeyPressPeek(nullptr);
  SetEventSource(nullptr);  // waits for a thread that is waking it
  delete gSdlSource;
  gSdlSource = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // Nothing else of SDL runs: let it free its globals (its D-Bus link too).
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

namespace test {
BOOL PushClipboardUpdateEvent() {
  SDL_Event e{};
  e.type = SDL_CLIPBOARDUPDATE;
  return SDL_PushEvent(&e) == 1 ? TRUE : FALSE;
}
}  // namespace test

}  // namespace os
