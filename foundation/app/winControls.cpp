/*
 * Creates a native control window from a copied window class and leads its messages through the
 * object's virtual WndProc before the copied class's procedure. CreateHandle parks the object in
 * PendingControl; the window's first message arrives at ControlInitProc, which takes the object
 * from there, stores the handle and installs a thunk leading to StoreMethod and on to WndProc.
 * WM_NCDESTROY undoes this and clears the handle, which is how Dispose knows whether a window is
 * left to destroy.
 */
#include "foundation/app/winControls.h"

#include "foundation/runtime/kxExceptions.h"
#include "platform/kernel/osThreads.h"
#include "platform/kernel/text/osText.h"

namespace {

// The control whose window is being created (main thread only).
TWinControl* PendingControl = nullptr;

}  // namespace

void TWinControl::Init(os::HWND ParentWnd) {
  FClassName = os::Utf8ToUtf16(ClassName());
  CreateHandle(ParentWnd);
  SetParentFont(ParentWnd);
}

void TWinControl::CreateHandle(os::HWND ParentWnd) {
  // 1. The class to copy; its procedure handles what WndProc passes on.
  os::WNDCLASS wc{};
  GetWindowClass(wc);
  FDefWndProc = wc.lpfnWndProc;
  // 2. Register under the object's class name, once.
  os::WNDCLASS existing{};
  bool registered = os::GetClassInfo(HInstance, FClassName.c_str(), &existing);
  // A class of this name with another procedure would never attach the object, so it is
  // unregistered and replaced.
  if (!registered || existing.lpfnWndProc != &TWinControl::ControlInitProc) {
    if (registered) WndAPI->UnregisterClass(FClassName.c_str(), HInstance);
    wc.lpszClassName = FClassName.c_str();
    wc.hInstance = HInstance;
    // FDefWndProc was saved before this overwrite; otherwise WndProc would pass messages back to
    // ControlInitProc.
    wc.lpfnWndProc = &TWinControl::ControlInitProc;
    WndAPI->RegisterClass(wc);
  }
  // 3. The creation parameters.
  TCreateParams params;
  CreateParams(params);
  // 4. The window; its first message attaches it to this object.
  PendingControl = this;
  FHandle = os::CreateWindowEx(params.ExStyle, FClassName.c_str(), params.Caption.c_str(), params.Style,
                               params.X, params.Y, params.Width, params.Height, ParentWnd, nullptr,
                               HInstance, params.Param);
  // Creation can fail before any message arrives. A pointer left here would attach the next
  // control window to this object.
  PendingControl = nullptr;
  if (!FHandle) RaiseLastOSError();
}

void TWinControl::SetParentFont(os::HWND ParentWnd) {
  os::SetParent(FHandle, ParentWnd);
  // Without a parent the font is 0, which selects the system font and makes WndProc leave
  // WM_GETFONT to the class procedure.
  os::WPARAM font = ParentWnd ? os::WPARAM(WndAPI->SendMessage(ParentWnd, os::WM_GETFONT, 0, 0)) : 0;
  WndAPI->SendMessage(FHandle, os::WM_SETFONT, font, 0);
}

void TWinControl::GetBounds(os::RECT& Rect) {
  os::WINDOWPLACEMENT wp{};
  wp.length = sizeof(wp);
  os::GetWindowPlacement(FHandle, &wp);
  Rect = wp.rcNormalPosition;
}

void TWinControl::SetBounds(const os::RECT& Rect) {
  // The call takes a size, not a corner: {10, 20, 110, 70} becomes 100 by 50 at (10, 20).
  os::SetWindowPos(FHandle, nullptr, Rect.left, Rect.top, Rect.right - Rect.left, Rect.bottom - Rect.top,
                   kSetBoundsFlags);
}

void TWinControl::SetText(const String& Text) { WndAPI->SetWindowText(FHandle, Text); }

void TWinControl::SetVisible(bool Visible) { os::ShowWindow(FHandle, Visible ? os::SW_SHOW : os::SW_HIDE); }

void TWinControl::CreateParams(TCreateParams& Params) {
  Params = TCreateParams();
  Params.Style = os::WS_CHILD;
}

void TWinControl::WndProc(TMessage& Msg) {
  if (Msg.Msg == os::WM_SETFONT) FFont = Msg.WParam;
  if (Msg.Msg == os::WM_GETFONT && FFont) {
    Msg.Result = os::LRESULT(FFont);
    return;
  }
  // Copied because the call below can destroy the window, and that clears FHandle.
  os::HWND wnd = FHandle;
  Msg.Result = WndAPI->CallWindowProc(FDefWndProc, wnd, Msg.Msg, Msg.WParam, Msg.LParam);
  if (Msg.Msg == os::WM_NCDESTROY) {
    // The old procedure goes back first, so the window does not point at a thunk that has been
    // removed.
    WndAPI->SetWindowLongPtr(wnd, os::GWLP_WNDPROC, os::LONG_PTR(reinterpret_cast<intptr_t>(FPrevWndProc)));
    RemoveWndProcThunk(wnd);
    FHandle = nullptr;
  }
}

os::LRESULT TWinControl::ControlInitProc(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam) {
  KvAssert(os::GetCurrentThreadId() == WndThreadId);
  TWinControl* control = PendingControl;
  if (!control) return 0;
  PendingControl = nullptr;
  control->FHandle = Wnd;
  os::WNDPROC thunk = MakeWndProcThunk(Wnd, TStoreMethod::Of<&TWinControl::StoreMethod>(control));
  control->FPrevWndProc = reinterpret_cast<os::WNDPROC>(
      WndAPI->SetWindowLongPtr(Wnd, os::GWLP_WNDPROC, os::LONG_PTR(reinterpret_cast<intptr_t>(thunk))));
  // The thunk serves only later messages, so the one in hand is passed on directly.
  TWndMessage message{Wnd, Msg, WParam, LParam};
  return control->StoreMethod(message);
}

os::LRESULT TWinControl::StoreMethod(TWndMessage& Message) {
  TMessage msg{Message.Msg, Message.WParam, Message.LParam, 0};
  WndProc(msg);
  return msg.Result;
}

void TWinControl::Dispose() {
  // Destroying sends the last messages to WndProc, so it comes before the base class's Dispose.
  if (FHandle) WndAPI->DestroyWindow(FHandle);
  TRefObject::Dispose();
}
