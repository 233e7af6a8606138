/*
 * Forwards window calls to the platform through the WndAPI object and keeps a chain of records for
 * subclassed windows. HookWindow installs HookedWndProc and saves the old procedure in a record;
 * each message then finds its record by window handle and goes to the object's method.
 * UnhookWindow or WM_DESTROY puts the old procedure back, unless another subclass sits on top, in
 * which case the record stays and forwards. InitWndAPI must run first, on the thread that will
 * hook windows.
 */
#include "foundation/app/winWndAPI.h"

#include <cstring>

#include "foundation/runtime/kxExceptions.h"
#include "platform/kernel/osThreads.h"

TWndAPI* WndAPI = nullptr;
uint32_t WndThreadId = 0;

namespace {

// Has no lock: HookWindow and UnhookWindow assert that they run on the window thread.
TWndHook* HookChain = nullptr;

TWndHook* FindHook(os::HWND Wnd) {
  for (TWndHook* hook = HookChain; hook; hook = hook->Next)
    if (hook->Wnd == Wnd) return hook;
  return nullptr;
}

// Drops the chain's reference. A HookedWndProc call still holding the record keeps it alive until
// it returns.
void UnlinkAndFree(TWndHook* Hook) {
  for (TWndHook** link = &HookChain; *link; link = &(*link)->Next) {
    if (*link == Hook) {
      *link = Hook->Next;
      break;
    }
  }
  Hook->Next = nullptr;
  Free(Hook);
}

os::WNDPROC CurrentProc(os::HWND Wnd) {
  return reinterpret_cast<os::WNDPROC>(WndAPI->GetWindowLongPtr(Wnd, os::GWLP_WNDPROC));
}

os::LONG_PTR ProcValue(os::WNDPROC Proc) { return os::LONG_PTR(reinterpret_cast<intptr_t>(Proc)); }

// Compares pointers only, so HookedWndProc can ask whether the method it called has already
// removed the record.
bool InChain(TWndHook* Hook) {
  for (TWndHook* hook = HookChain; hook; hook = hook->Next)
    if (hook == Hook) return true;
  return false;
}

// The window layer's broken rules become the project's assertion.
void RaiseLayerAssertion(const char* Message, const char* File, int Line) {
  RaiseAssertion(std::string_view(Message), File, Line);
}

}  // namespace

// ---------------------------------------------------------------------------
// TWndAPI

WideChar* TWndAPI::AllocWideBuffer(int32_t Chars) { return new WideChar[size_t(std::max(Chars, 0))]; }

// Pairs with the array new of AllocWideBuffer, so it also frees the buffers of StringToWideBuffer.
void TWndAPI::FreeWideBuffer(WideChar* Buffer) { delete[] Buffer; }

WideChar* TWndAPI::StringToWideBuffer(const String& S) {
  // Empty text becomes null, not a buffer holding a lone terminator; WideBufferToString turns null
  // back into empty text.
  if (S.empty()) return nullptr;
  // One more for the terminator: two characters need a buffer of three. The caller owns the
  // result.
  WideChar* buffer = AllocWideBuffer(int32_t(S.size() + 1));
  std::memcpy(buffer, S.data(), S.size() * sizeof(WideChar));
  buffer[S.size()] = 0;
  return buffer;
}

void TWndAPI::WideBufferToString(String& S, const WideChar* Buffer, int32_t Chars) {
  if (!Buffer) {
    S.clear();
  } else if (Chars < 0) {
    // A negative count means the text runs to its terminator.
    S.assign(Buffer);
  } else {
    // Copies exactly Chars characters, zeros included, so the buffer must hold at least that many.
    S.assign(Buffer, size_t(Chars));
  }
}

os::ATOM TWndAPI::RegisterClass(const os::WNDCLASS& WndClass) { return os::RegisterClass(&WndClass); }

bool TWndAPI::UnregisterClass(const WideChar* ClassName, os::HINSTANCE Instance) {
  return os::UnregisterClass(ClassName ? ClassName : u"", Instance);
}

os::HWND TWndAPI::CreateWindow(const TWndCreateParams& Params, void* Param) {
  return os::CreateWindowEx(Params.ExStyle, Params.ClassName.c_str(), Params.WindowName.c_str(),
                            Params.Style, Params.X, Params.Y, Params.Width, Params.Height, Params.Parent,
                            nullptr, HInstance, Param);
}

bool TWndAPI::DestroyWindow(os::HWND Wnd) { return os::DestroyWindow(Wnd); }

bool TWndAPI::ShowWindowState(os::HWND Wnd, int32_t State, bool Immediate) {
  // State indexes kShowCommands; a value outside the table changes nothing and answers false.
  if (State < 0 || State >= int32_t(std::size(kShowCommands))) return false;
  int cmd = kShowCommands[State];
  // The answer here is whether the window was visible before, not whether the call succeeded.
  if (Immediate) return os::ShowWindow(Wnd, cmd);
  os::WINDOWPLACEMENT wp{};
  wp.length = sizeof(wp);
  if (!os::GetWindowPlacement(Wnd, &wp)) return false;
  // Only the show command changes; the rest of the placement, such as the normal rectangle, is
  // written back as it was read.
  wp.showCmd = os::UINT(cmd);
  return os::SetWindowPlacement(Wnd, &wp);
}

os::LRESULT TWndAPI::CallWindowProc(os::WNDPROC Proc, os::HWND Wnd, uint32_t Msg, os::WPARAM WParam,
                                    os::LPARAM LParam) {
  return os::CallWindowProc(Proc, Wnd, Msg, WParam, LParam);
}

os::LRESULT TWndAPI::DefWindowProc(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam) {
  return os::DefWindowProc(Wnd, Msg, WParam, LParam);
}

bool TWndAPI::GetMessage(os::MSG& Msg, os::HWND Wnd, uint32_t Min, uint32_t Max) {
  return os::GetMessage(&Msg, Wnd, Min, Max) != 0;
}

bool TWndAPI::PeekMessage(os::MSG& Msg, os::HWND Wnd, uint32_t Min, uint32_t Max, uint32_t Remove) {
  return os::PeekMessage(&Msg, Wnd, Min, Max, Remove);
}

bool TWndAPI::PostMessage(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam) {
  return os::PostMessage(Wnd, Msg, WParam, LParam);
}

os::LRESULT TWndAPI::SendMessage(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam) {
  return os::SendMessage(Wnd, Msg, WParam, LParam);
}

bool TWndAPI::SendNotifyMessage(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam) {
  return os::SendNotifyMessage(Wnd, Msg, WParam, LParam);
}

bool TWndAPI::TranslateMessage(const os::MSG& Msg) { return os::TranslateMessage(&Msg); }

os::LRESULT TWndAPI::DispatchMessage(const os::MSG& Msg) { return os::DispatchMessage(&Msg); }

void TWndAPI::GetWindowText(String& S, os::HWND Wnd) {
  int length = os::GetWindowTextLength(Wnd);
  if (length <= 0) {
    S.clear();
    return;
  }
  // A text of 5 characters needs room for 6. GetWindowText writes the terminator too but does not
  // count it, so the resize below brings the string back to 5.
  String buffer(size_t(length) + 1, u'\0');
  int n = os::GetWindowText(Wnd, buffer.data(), length + 1);
  // The length asked for first is an upper bound, so the string is cut to what was really copied;
  // a failed copy gives empty text.
  buffer.resize(size_t(std::max(n, 0)));
  S = std::move(buffer);
}

bool TWndAPI::SetWindowText(os::HWND Wnd, const String& S) { return os::SetWindowText(Wnd, S.c_str()); }

os::LONG_PTR TWndAPI::GetWindowLongPtr(os::HWND Wnd, int32_t Index) { return os::GetWindowLongPtr(Wnd, Index); }

os::LONG_PTR TWndAPI::SetWindowLongPtr(os::HWND Wnd, int32_t Index, os::LONG_PTR Value) {
  return os::SetWindowLongPtr(Wnd, Index, Value);
}

void TWndAPI::GetWindowBounds(os::RECT& Rect, os::HWND Wnd) {
  // GetWindowRect would report where a minimised window is parked, so its restored position is
  // used.
  if (os::IsIconic(Wnd)) {
    os::WINDOWPLACEMENT wp{};
    wp.length = sizeof(wp);
    os::GetWindowPlacement(Wnd, &wp);
    Rect = wp.rcNormalPosition;
  } else {
    os::GetWindowRect(Wnd, &Rect);
  }
  // A child's corners are made relative to its parent's client area: screen point (150, 230) with
  // the client origin at (100, 200) becomes (50, 30).
  if (os::GetWindowLongPtr(Wnd, os::GWL_STYLE) & os::WS_CHILD) {
    os::HWND parent = os::GetParent(Wnd);
    os::POINT topLeft{Rect.left, Rect.top};
    os::POINT bottomRight{Rect.right, Rect.bottom};
    os::ScreenToClient(parent, &topLeft);
    os::ScreenToClient(parent, &bottomRight);
    Rect = os::RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
  }
}

int32_t TWndAPI::MessageBox(os::HWND Wnd, const String& Text, const String& Caption, uint32_t Flags) {
  return os::MessageBox(Wnd, Text.c_str(), Caption.c_str(), Flags);
}

uint32_t TWndAPI::RegisterWindowMessage(const String& Name) { return os::RegisterWindowMessage(Name.c_str()); }

// ---------------------------------------------------------------------------
// Subclassing

TWndHook* WndHooks() { return HookChain; }

os::LRESULT CallWindowMethod(TWndMethod Method, os::HWND Wnd, uint32_t Msg, os::WPARAM WParam,
                             os::LPARAM LParam) {
  // A null method answers 0 without a call.
  if (!Method) return 0;
  TWndMessage message{Wnd, Msg, WParam, LParam};
  return os::LRESULT(Method(message));
}

os::WNDPROC HookWindow(os::HWND Wnd, TWndMethod Method) {
  KvAssert(os::GetCurrentThreadId() == WndThreadId);
  KvAssert(os::IsWindow(Wnd));
  TWndHook* hook = New<TWndHook>().Detach();
  hook->Wnd = Wnd;
  hook->Method = Method;
  hook->Next = HookChain;
  // The record is linked before the procedure is swapped, because HookedWndProc answers 0 to
  // messages of a window without one.
  HookChain = hook;
  hook->OldProc = reinterpret_cast<os::WNDPROC>(
      WndAPI->SetWindowLongPtr(Wnd, os::GWLP_WNDPROC, ProcValue(&HookedWndProc)));
  // The caller must keep this value: UnhookWindow asserts that it gets the same one back.
  return hook->OldProc;
}

void UnhookWindow(os::HWND Wnd, TWndMethod /*Method*/, os::WNDPROC PrevProc) {
  KvAssert(os::GetCurrentThreadId() == WndThreadId);
  KvAssert(PrevProc);
  TWndHook* hook = FindHook(Wnd);
  // Gone already: a destroyed window's record leaves at its WM_DESTROY.
  if (!hook) return;
  KvAssert(hook->OldProc == PrevProc);
  // From here no message reaches the object, even when the record has to stay below another
  // subclass.
  hook->Method = nullptr;
  // For a window that no longer exists there is no procedure to restore, and only the record is
  // freed.
  if (os::IsWindow(Wnd)) {
    // Another subclass on top: the record forwards to OldProc until
    // HookedWndProc can take it out.
    if (CurrentProc(Wnd) != &HookedWndProc) return;
    WndAPI->SetWindowLongPtr(Wnd, os::GWLP_WNDPROC, ProcValue(hook->OldProc));
  }
  UnlinkAndFree(hook);
}

os::LRESULT HookedWndProc(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam) {
  // 1. The window's record.
  TWndHook* hook = FindHook(Wnd);
  if (!hook) return 0;
  Ref<TWndHook> held(hook);  // the method may unhook while it runs
  os::LRESULT result;
  if (hook->Method) {
    // 2. The object's method; WM_DESTROY is the last message it sees.
    result = CallWindowMethod(hook->Method, Wnd, Msg, WParam, LParam);
    // Other messages end here with the hook in place. WM_DESTROY goes on to remove it, whatever
    // the method did.
    if (Msg != os::WM_DESTROY) return result;
    hook->Method = nullptr;
  } else {
    // 3. Unhooked: the procedure it had before.
    result = WndAPI->CallWindowProc(hook->OldProc, Wnd, Msg, WParam, LParam);
  }
  // 4. Put the old procedure back unless someone subclassed on top.
  if (!InChain(hook)) return result;
  // Reached after WM_DESTROY, or after a message forwarded for an unhooked object, and only while
  // the record is still in the chain. If the method called UnhookWindow and that freed the record,
  // the check above has returned.
  if (os::IsWindow(Wnd)) {
    // Writing OldProc now would cut out the subclass on top. The record stays without a method,
    // and the next message that gets here tries again.
    if (CurrentProc(Wnd) != &HookedWndProc) return result;
    WndAPI->SetWindowLongPtr(Wnd, os::GWLP_WNDPROC, ProcValue(hook->OldProc));
  }
  // The reference in held keeps the record valid until this function returns.
  UnlinkAndFree(hook);
  return result;
}

// ---------------------------------------------------------------------------
// Desktop composition

os::HRESULT DwmIsCompositionEnabled(os::BOOL& Enabled) { return os::DwmIsCompositionEnabled(&Enabled); }

os::HRESULT DwmSetWindowAttribute(os::HWND Wnd, uint32_t Attribute, const void* Data, uint32_t Size) {
  return os::DwmSetWindowAttribute(Wnd, Attribute, Data, Size);
}

void InitWndAPI() {
  // The calling thread becomes the window thread that the hook functions check against, so this
  // must run there and before the first window is hooked.
  WndThreadId = os::GetCurrentThreadId();
  os::SetUIThread(WndThreadId);
  // Failed checks inside the window layer now reach RaiseAssertion with their own file and line.
  os::SetAssertionHandler(&RaiseLayerAssertion);
  // Until this line WndAPI is null, and the subclassing functions above call through it.
  WndAPI = New<TWndAPI>().Detach();
}
