/*
 * Creates a hidden popup window on demand and leads its messages to the virtual WndProc.
 * AllocHandle registers the class once and parks the object in PendingWindow; the first message
 * lets DumbWindowInitProc store the handle and hook the window to MessageMethod.
 */
#include "foundation/app/winDumbWindow.h"

#include "foundation/runtime/kxExceptions.h"

namespace {

// The object whose window is being created (main thread only).
TDumbWindow* PendingWindow = nullptr;
bool ClassRegistered = false;

}  // namespace

os::LRESULT TDumbWindow::DumbWindowInitProc(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam) {
  TDumbWindow* window = PendingWindow;
  // Also reached after WM_DESTROY, when the hook has put this procedure back: WM_NCDESTROY then
  // gets default handling.
  if (!window) return WndAPI->DefWindowProc(Wnd, Msg, WParam, LParam);
  PendingWindow = nullptr;
  window->Handle = Wnd;
  window->HookedWnd = Wnd;
  TWndMethod method = TWndMethod::Of<&TDumbWindow::MessageMethod>(window);
  window->PrevWndProc = HookWindow(Wnd, method);
  return CallWindowMethod(method, Wnd, Msg, WParam, LParam);
}

void TDumbWindow::AllocHandle() {
  if (Handle) return;
  if (!ClassRegistered) {
    os::WNDCLASS wc{};
    wc.lpfnWndProc = &TDumbWindow::DumbWindowInitProc;
    wc.hInstance = HInstance;
    wc.lpszClassName = kClassName;
    KvAssert(WndAPI->RegisterClass(wc) != 0);
    ClassRegistered = true;
  }
  TWndCreateParams params;
  params.ClassName = kClassName;
  params.Style = os::WS_POPUP;
  params.ExStyle = os::WS_EX_TOOLWINDOW;
  PendingWindow = this;
  // The result is not needed: DumbWindowInitProc sets Handle during this call, and the assertion
  // below checks it.
  WndAPI->CreateWindow(params, nullptr);
  PendingWindow = nullptr;
  KvAssert(Handle);
}

void TDumbWindow::SetBounds(const os::RECT& Rect) {
  AllocHandle();
  os::SetWindowPos(Handle, nullptr, Rect.left, Rect.top, Rect.right - Rect.left, Rect.bottom - Rect.top,
                   kSetBoundsFlags);
}

void TDumbWindow::WndProc(TMessage& Msg) {
  Msg.Result = WndAPI->DefWindowProc(Handle, Msg.Msg, Msg.WParam, Msg.LParam);
}

int32_t TDumbWindow::MessageMethod(TWndMessage& Message) {
  TMessage msg{Message.Msg, Message.WParam, Message.LParam, 0};
  WndProc(msg);
  // Cleared after WndProc, which still needs Handle for the default handling.
  if (Message.Msg == os::WM_DESTROY) Handle = nullptr;
  return int32_t(msg.Result);
}

void TDumbWindow::Dispose() {
  if (Handle) WndAPI->DestroyWindow(Handle);
  // HookedWnd still names the window after WM_DESTROY has cleared Handle. If the record left with
  // that message, UnhookWindow simply returns.
  if (PrevWndProc) UnhookWindow(HookedWnd, TWndMethod::Of<&TDumbWindow::MessageMethod>(this), PrevWndProc);
  PrevWndProc = nullptr;
  HookedWnd = nullptr;
  TRefObject::Dispose();
}
