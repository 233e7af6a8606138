// TDumbWindow: a hidden top-level window that exists only to own a window
// handle (the target of an offscreen 3D device, the sound device's
// cooperative window). Its messages go to the virtual WndProc, whose default
// is the system's default handling. Main thread only.
#pragma once

#include "foundation/app/winHooks.h"
#include "foundation/app/winWndAPI.h"
#include "foundation/runtime/SysObj.h"

class TDumbWindow : public TRefObject {
  KV_CLASS(TDumbWindow)
  static constexpr const char16_t* kClassName = u"TDumbWindow";
  // SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_HIDEWINDOW.
  static constexpr uint32_t kSetBoundsFlags = 0x9C;

  os::HWND Handle = nullptr;
  os::HWND HookedWnd = nullptr;
  os::WNDPROC PrevWndProc = nullptr;

  // Creates the hidden window when there is none.
  void AllocHandle();
  // Moves and sizes the window (made first when needed); it stays hidden.
  void SetBounds(const os::RECT& Rect);
  virtual void WndProc(TMessage& Msg);

  // The class procedure: attaches the object being created to its window.
  static os::LRESULT DumbWindowInitProc(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam);

 protected:
  // Destroys the window and removes the subclass hook.
  void Dispose() override;

 private:
  // The window method: WM_DESTROY clears Handle.
  int32_t MessageMethod(TWndMessage& Message);
};
