// The window-system calls of the program's own window code, routed through
// one replaceable class of operations (TWndAPI, reached through WndAPI), and
// window subclassing that sends a window's messages to a method of an object
// (HookWindow / UnhookWindow). Also the desktop-composition calls.
//
// The application object, the form controller, menus and dialogs, the 3D
// layer and the command runner call through it. Subclassing and the hook
// chain are main-thread only (WndThreadId).
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "platform/window/osWindow.h"

// The message record passed to window methods.
struct TWndMessage {
  os::HWND Wnd;
  uint32_t Msg;
  os::WPARAM WParam;
  os::LPARAM LParam;
};

// A window method: answers a signed 32-bit result, which becomes the window
// procedure's result by sign extension.
using TWndMethod = TMethod<int32_t(TWndMessage&)>;

// The creation record of TWndAPI.CreateWindow.
struct TWndCreateParams {
  String ClassName;
  String WindowName;
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  os::HWND Parent = nullptr;
};

// The program's instance: the layer keeps no per-module instances.
inline const os::HINSTANCE HInstance = nullptr;

class TWndAPI : public TRefObject {
  KV_CLASS(TWndAPI)
  // The show commands ShowWindowState maps its states to.
  static constexpr int kShowCommands[6] = {os::SW_HIDE,    os::SW_MAXIMIZE, os::SW_MINIMIZE,
                                           os::SW_RESTORE, os::SW_SHOW,     os::SW_SHOWDEFAULT};

  virtual WideChar* AllocWideBuffer(int32_t Chars);
  virtual void FreeWideBuffer(WideChar* Buffer);
  // A zero-terminated copy in new memory; nil for an empty S.
  virtual WideChar* StringToWideBuffer(const String& S);
  // Chars below 0: the zero-terminated text at Buffer; else exactly Chars.
  virtual void WideBufferToString(String& S, const WideChar* Buffer, int32_t Chars);
  virtual os::ATOM RegisterClass(const os::WNDCLASS& WndClass);
  virtual bool UnregisterClass(const WideChar* ClassName, os::HINSTANCE Instance);
  virtual os::HWND CreateWindow(const TWndCreateParams& Params, void* Param);
  virtual bool DestroyWindow(os::HWND Wnd);
  // State 0 hide, 1 maximise, 2 minimise, 3 restore, 4 show, 5 default;
  // Immediate shows now, otherwise only the placement's show command changes.
  virtual bool ShowWindowState(os::HWND Wnd, int32_t State, bool Immediate);
  virtual os::LRESULT CallWindowProc(os::WNDPROC Proc, os::HWND Wnd, uint32_t Msg, os::WPARAM WParam,
                                     os::LPARAM LParam);
  virtual os::LRESULT DefWindowProc(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam);
  // True unless the message was WM_QUIT (or the call failed).
  virtual bool GetMessage(os::MSG& Msg, os::HWND Wnd, uint32_t Min, uint32_t Max);
  virtual bool PeekMessage(os::MSG& Msg, os::HWND Wnd, uint32_t Min, uint32_t Max, uint32_t Remove);
  virtual bool PostMessage(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam);
  virtual os::LRESULT SendMessage(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam);
  virtual bool SendNotifyMessage(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam);
  virtual bool TranslateMessage(const os::MSG& Msg);
  virtual os::LRESULT DispatchMessage(const os::MSG& Msg);
  virtual void GetWindowText(String& S, os::HWND Wnd);
  virtual bool SetWindowText(os::HWND Wnd, const String& S);
  virtual os::LONG_PTR GetWindowLongPtr(os::HWND Wnd, int32_t Index);
  // Answers the previous value.
  virtual os::LONG_PTR SetWindowLongPtr(os::HWND Wnd, int32_t Index, os::LONG_PTR Value);
  // The normal-position rectangle of a minimised window, else its window
  // rectangle; a child's in its parent's client coordinates.
  virtual void GetWindowBounds(os::RECT& Rect, os::HWND Wnd);
  virtual int32_t MessageBox(os::HWND Wnd, const String& Text, const String& Caption, uint32_t Flags);
  virtual uint32_t RegisterWindowMessage(const String& Name);
};

// The installed operations; a module may install a derived class.
extern TWndAPI* WndAPI;
// The thread that ran the module's start-up: the main thread, on which all
// of the program's windows are created.
extern uint32_t WndThreadId;

// One subclassed window.
class TWndHook : public TRefObject {
  KV_CLASS(TWndHook)
  TWndHook* Next = nullptr;
  os::HWND Wnd = nullptr;
  TWndMethod Method;
  os::WNDPROC OldProc = nullptr;
};

// The hook chain, newest first.
TWndHook* WndHooks();

// 0 when Method has no function; else Method's result for the record,
// sign-extended.
os::LRESULT CallWindowMethod(TWndMethod Method, os::HWND Wnd, uint32_t Msg, os::WPARAM WParam,
                             os::LPARAM LParam);
// Sends the window's messages to Method; answers the previous procedure,
// which the caller keeps for UnhookWindow. Main thread only, Wnd a window.
os::WNDPROC HookWindow(os::HWND Wnd, TWndMethod Method);
// Main thread only; PrevProc as HookWindow answered it. Puts the previous
// procedure back unless another subclass sits on top, in which case the
// record stays, without method, until HookedWndProc can remove it. Nothing
// to do when the record already left (at the window's WM_DESTROY).
void UnhookWindow(os::HWND Wnd, TWndMethod Method, os::WNDPROC PrevProc);
// The procedure of every subclassed window.
os::LRESULT HookedWndProc(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam);

// Desktop composition: always on (S_OK with True); window attributes are
// accepted and ignored (S_OK).
os::HRESULT DwmIsCompositionEnabled(os::BOOL& Enabled);
os::HRESULT DwmSetWindowAttribute(os::HWND Wnd, uint32_t Attribute, const void* Data, uint32_t Size);

// Start-up of the module: WndThreadId, WndAPI, and the window layer's UI
// thread and assertions.
void InitWndAPI();
