// TWinControl: a native child window (a system control class such as a
// static text or a panel) wrapped in an object whose virtual WndProc sees
// every message before the control's own class procedure. The 3D panel and
// the label and panel of the picture-open dialog derive from it. Main thread
// only.
//
// The object's class name (WindowClassName) is the window class name; the
// class is registered on first use from GetWindowClass, with ControlInitProc
// as its procedure, which attaches each new window to its object through a
// window-procedure thunk (winWndUtils), so the object sees every message up
// to WM_NCDESTROY.
#pragma once

#include "foundation/app/winHooks.h"
#include "foundation/app/winWndAPI.h"
#include "foundation/app/winWndUtils.h"
#include "foundation/runtime/SysObj.h"

// The creation parameters of a control.
struct TCreateParams {
  String Caption;
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  void* Param = nullptr;
};

class TWinControl : public TRefObject {
  KV_CLASS(TWinControl)
  // SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED.
  static constexpr uint32_t kSetBoundsFlags = 0x34;

  // Makes a control of class T and its window under ParentWnd, with the
  // parent's font.
  template <class T, class... Args>
  static Ref<T> Create(os::HWND ParentWnd, Args&&... args) {
    Ref<T> control = New<T>(std::forward<Args>(args)...);
    control->Init(ParentWnd);
    return control;
  }

  os::HWND Handle() const { return FHandle; }
  os::WPARAM Font() const { return FFont; }
  os::WNDPROC DefWndProc() const { return FDefWndProc; }
  os::WNDPROC PrevWndProc() const { return FPrevWndProc; }
  const String& WindowClassName() const { return FClassName; }

  // Registers the class when needed and creates the window.
  void CreateHandle(os::HWND ParentWnd);
  // Re-parents the window and gives it the parent's font.
  void SetParentFont(os::HWND ParentWnd);
  // The window's normal-position rectangle.
  void GetBounds(os::RECT& Rect);
  void SetBounds(const os::RECT& Rect);
  void SetText(const String& Text);
  void SetVisible(bool Visible);

  // All zero with style WS_CHILD.
  virtual void CreateParams(TCreateParams& Params);
  // Fills the window class, normally by copying a system class.
  virtual void GetWindowClass(os::WNDCLASS& WndClass) = 0;
  // Keeps the font of WM_SETFONT and answers WM_GETFONT with it; passes the
  // rest to DefWndProc; unhooks after WM_NCDESTROY (Handle becomes 0).
  virtual void WndProc(TMessage& Msg);

  // The procedure of every control class.
  static os::LRESULT ControlInitProc(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam);

 protected:
  // The steps of Create after construction.
  void Init(os::HWND ParentWnd);
  // Destroys the window when it still exists.
  void Dispose() override;

 private:
  os::LRESULT StoreMethod(TWndMessage& Message);

  os::HWND FHandle = nullptr;
  os::WPARAM FFont = 0;
  os::WNDPROC FDefWndProc = nullptr;
  os::WNDPROC FPrevWndProc = nullptr;
  String FClassName;
};
