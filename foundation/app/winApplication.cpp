/*
 * Runs the main thread's message loop and carries posted events through it. NotifyOwner sends an
 * event's sequence number to the application window as an AppMessageId message; the loop
 * dispatches it to AppWndProc, and the hook manager passes it to AppMessageHandler, which runs the
 * event. InitWinApplication has to come first, because Setup hooks the message id allocated there.
 * CreateWinApplication then makes the object and its window, Run loops until WM_QUIT and ends in
 * Finalize, and only a finalized application may be freed. Clipboard notifiers form a global chain
 * beside this, and the window listens for clipboard changes while the chain has members.
 */
#include "foundation/app/winApplication.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "foundation/app/winWndUtils.h"
#include "foundation/lists/kvLists.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvThreadTimer.h"
#include "foundation/threads/kxThreads2.h"
#include "platform/kernel/osThreads.h"
#include "platform/kernel/time/osTime.h"

int32_t AppMessageId = 0;
int32_t ModalLoopDepth = 0;
// While this is null, AppMessageHandler takes any mouse capture to belong to something other than
// a form and leaves mouse input alone.
os::HWND FormCaptureWnd = nullptr;

namespace {

TCustomWinApplication* CurrentWinApp = nullptr;  // the one TCustomWinApplication
TWinApplication* WinApplication = nullptr;       // the one TWinApplication
// Newest first. The chain holds plain pointers without references; each notifier unlinks itself in
// Dispose.
TClipbrdNotifier* NotifierChain = nullptr;

}  // namespace

TClipbrdNotifier* ClipbrdNotifiers() { return NotifierChain; }

// ---------------------------------------------------------------------------
// TCustomWinApplication

void TCustomWinApplication::Setup() {
  KvAssert(!CurrentWinApp);
  TApplication::Setup();
  CurrentWinApp = this;
  FBusyEvent = New<TEvent>().Detach();
  FBusyLock = New<TCriticalSection>().Detach();
  const uint32_t ids[] = {uint32_t(AppMessageId)};
  HookManager->AddHooks(this, ids, THookHandler::Of<&TCustomWinApplication::AppMessageHandler>(this));
  // Set only once the hooks are in, so that Dispose after an incomplete Setup does not remove
  // hooks that were never added.
  FHooked = true;
}

void TCustomWinApplication::Dispose() {
  if (CurrentWinApp == this) {
    KvAssertMsg(FFinalized.load(), "Application MUST be finalesed before destroy!");
    CurrentWinApp = nullptr;
  }
  if (FHooked) {
    const uint32_t ids[] = {uint32_t(AppMessageId)};
    HookManager->RemoveHooks(this, ids, THookHandler::Of<&TCustomWinApplication::AppMessageHandler>(this));
    FHooked = false;
  }
  FreeAndNil(FBusyList);
  FreeAndNil(FBusyEvent);
  FreeAndNil(FBusyLock);
  TApplication::Dispose();
}

bool TCustomWinApplication::NotifyOwner(int32_t Seq) {
  if (FFinalized.load()) return false;
  // The cast through intptr_t keeps the sign, and AppMessageHandler's cast back to int32_t
  // restores the same number. During Finalize the window is already gone, and DispatchAll takes
  // over the delivery.
  WndAPI->PostMessage(GetHandle(), uint32_t(AppMessageId), os::WPARAM(intptr_t(Seq)), 0);
  return true;
}

void TCustomWinApplication::Finalize() {
  // 2. Drain, waiting while busy items are registered.
  uint32_t start = os::GetTickCount();
  bool timedOut = false;
  for (;;) {
    // Dispatching on each pass lets busy items that depend on posted events come to their end.
    DispatchAll();
    bool busy;
    {
      TScopedLock lock(FBusyLock);
      busy = FBusyList && FBusyList->Count() > 0;
    }
    if (!busy) break;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // ms.
    if (os::GetTickCount() - start >= kFinalizeTimeoutMs) {
      timedOut = true;
      break;
    }
    // RemoveBusyItem's signal cuts the wait short, and the time limit lets new events be
    // dispatched without one. Resetting before the list is looked at again means a removal in
    // between is still seen.
    if (FBusyEvent->WaitFor(kBusyWaitMs)) FBusyEvent->ResetEvent();
  }
  // 3. From now on posts fail and free their data at once.
  FFinalized.store(true);
  // Handles what was posted between the last drain and the setting of the flag.
  DispatchAll();
  // 4. Busy items that never ended: the assertion ends the program's entry.
  KvAssert(!timedOut);
}

void TCustomWinApplication::Initialize() { CreateHandle(); }

void TCustomWinApplication::ProcessMessages() { ProcessMessagesRange(0, 0); }

int32_t TCustomWinApplication::ProcessMessagesRange(uint32_t, uint32_t) { return 0; }

void TCustomWinApplication::AddBusyItem(TObject* Item) {
  TScopedLock lock(FBusyLock);
  if (!FBusyList) FBusyList = New<TList>().Detach();
  FBusyList->Add(Item);
}

void TCustomWinApplication::RemoveBusyItem(TObject* Item) {
  bool found;
  {
    TScopedLock lock(FBusyLock);
    found = FBusyList && FBusyList->Remove(Item) >= 0;
    if (found && FBusyList->Count() == 0) FreeAndNil(FBusyList);
  }
  KvAssert(found);
  // Signalled after the lock is released, so the thread woken in Finalize can take it at once.
  FBusyEvent->SetEvent();
}

void TCustomWinApplication::HandleException() {
  if (!std::current_exception()) return;  // only called inside a handler
  // Makes the window that holds the mouse give it up, so that an operation broken off by the
  // exception does not keep the capture.
  if (os::HWND capture = os::GetCapture()) WndAPI->SendMessage(capture, os::WM_CANCELMODE, 0, 0);
  if (TObject* e = ExceptObject()) {
    ShowException(e, ExceptAddr());
    return;
  }
  // Not one of the program's exceptions: report it the same way.
  try {
    // Rethrown only to find out its type; the handlers below keep it from leaving this method.
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Unknown exception\n");
  }
  std::fflush(stderr);
}

void TCustomWinApplication::AppMessageHandler(os::HWND Wnd, TMessage& Msg, bool& Handled) {
  // Set before the dispatch, so a message whose event handler throws still counts as handled.
  Handled = true;
  KvAssert(DispatchEvent(int32_t(Msg.WParam)));
  // Keep mouse input flowing while posted events arrive in quick succession,
  // but not inside a native modal loop, nor while a window other than a
  // form's holds the capture.
  if (Msg.Msg >= os::WM_USER && Wnd == GetHandle() && ModalLoopDepth == 0) {
    // Windows hands out posted messages before input, so a steady stream of them would starve the
    // mouse. The pump runs when nothing is captured or when FormCaptureWnd is set; a capture with
    // FormCaptureWnd null skips it.
    if (!(os::GetCapture() && !FormCaptureWnd)) ProcessMessagesRange(os::WM_MOUSEFIRST, os::WM_MOUSELAST);
  }
}

// ---------------------------------------------------------------------------
// TWinApplication

Ref<TWinApplication> TWinApplication::Create() {
  Ref<TWinApplication> app = New<TWinApplication>();
  // Runs on the finished object instead of in the constructor, so that the virtual Setup of the
  // actual class is reached.
  app->Setup();
  return app;
}

void TWinApplication::Setup() {
  TCustomWinApplication::Setup();
  WinApplication = this;
}

void TWinApplication::Dispose() {
  if (WinApplication == this) WinApplication = nullptr;
  TCustomWinApplication::Dispose();
}

void TWinApplication::CreateHandle() {
  os::WNDCLASS wc{};
  wc.style = kClassStyle;
  wc.lpfnWndProc = &TWinApplication::AppWndProc;
  wc.hInstance = HInstance;
  // The arrow cursor is the layer's default; the window is never shown.
  wc.lpszClassName = kClassName;
  if (!WndAPI->RegisterClass(wc)) RaiseLastOSError();
  TWndCreateParams params;
  params.ClassName = kClassName;
  params.WindowName = FTitle;
  params.Style = kWindowStyle;
  params.ExStyle = kWindowExStyle;
  FHandle = WndAPI->CreateWindow(params, nullptr);
  if (!FHandle) RaiseLastOSError();
  // Notifiers linked before the window existed could not switch the listener on, as
  // EnableClipboardListener does nothing without a handle.
  if (NotifierChain) EnableClipboardListener(true);
}

os::HWND TWinApplication::GetHandle() { return FHandle; }

String TWinApplication::GetTitle() { return FTitle; }

void TWinApplication::SetTitle(const String& Title) {
  FTitle = Title;
  // A title set before the window exists is kept in FTitle, and CreateHandle passes it on.
  if (FHandle) WndAPI->SetWindowText(FHandle, FTitle);
}

// Turns true when WM_QUIT is taken from the queue, not when Terminate is called, so a loop can
// still dispatch messages in between.
bool TWinApplication::Terminated() { return FQuitReceived; }

void TWinApplication::EnableClipboardListener(bool Enable) {
  if (!FHandle) return;
  if (Enable)
    ::AddClipboardFormatListener(FHandle);
  else
    ::RemoveClipboardFormatListener(FHandle);
}

void TWinApplication::DispatchOne(os::MSG& Msg) {
  if (Msg.message == os::WM_MOUSEWHEEL) {
    // The wheel message packs signed 16-bit screen coordinates. The int16_t casts keep positions
    // left of or above the primary screen negative: 0xFF38 becomes -200, not 65336.
    os::POINT pt{os::LONG(int16_t(Msg.lParam & 0xFFFF)), os::LONG(int16_t((Msg.lParam >> 16) & 0xFFFF))};
    os::HWND under = os::WindowFromPoint(pt);
    // The wheel goes to the window under the cursor instead of the focused one, but only within
    // this thread, whose windows are the ones it can dispatch to.
    if (under && under != Msg.hwnd && os::GetWindowThreadProcessId(under, nullptr) == os::GetCurrentThreadId())
      Msg.hwnd = under;
  }
  WndAPI->TranslateMessage(Msg);
  WndAPI->DispatchMessage(Msg);
}

void TWinApplication::Run() {
  // 1.-2. The loop; an exception escaping a dispatch never ends it.
  do {
    os::MSG msg{};
    // GetMessage answers false for WM_QUIT.
    if (!WndAPI->GetMessage(msg, nullptr, 0, 0)) {
      FQuitReceived = true;
    } else {
      try {
        DispatchOne(msg);
      } catch (...) {
        HandleException();
      }
    }
  } while (!Terminated());
  // 3. The loop-ended event, then 4. Finalize.
  Notify(this, kLoopEndedEventId, nullptr);
  Finalize();
}

int32_t TWinApplication::ProcessMessagesRange(uint32_t MinMsg, uint32_t MaxMsg) {
  int32_t count = 0;
  os::MSG msg{};
  while (WndAPI->PeekMessage(msg, nullptr, MinMsg, MaxMsg, os::PM_REMOVE)) {
    ++count;
    // PeekMessage returns WM_QUIT whatever the filter range, and PM_REMOVE has now taken it from
    // the queue. Recording it here is what lets Run's loop end when this was a nested call.
    if (msg.message == os::WM_QUIT) {
      FQuitReceived = true;
      break;
    }
    try {
      DispatchOne(msg);
    } catch (...) {
      HandleException();
    }
  }
  return count;
}

void TWinApplication::WaitMessages(uint32_t Ms) { os::WaitMessageTimeout(Ms); }

void TWinApplication::Terminate() {
  TApplication::Terminate();
  // Kept apart from the base class's flag: OnTerminate runs once, while the quit message may need
  // another attempt.
  if (FQuitPosted.exchange(true)) return;
  // PostQuitMessage acts on the calling thread's queue, so other threads must address the window
  // thread explicitly.
  if (os::GetCurrentThreadId() == WndThreadId) {
    os::PostQuitMessage(0);
  } else {
    // A failed post puts the flag back to false, and the next Terminate tries again.
    FQuitPosted.store(os::PostThreadMessage(WndThreadId, os::WM_QUIT, 0, 0) != 0);
  }
}

void TWinApplication::Finalize() {
  // 1. The window goes.
  if (NotifierChain) EnableClipboardListener(false);
  // Also reached from CreateWinApplication after a failed Initialize, when there may be no window.
  // The window has to go before its class can be unregistered.
  if (FHandle) WndAPI->DestroyWindow(FHandle);
  WndAPI->UnregisterClass(kClassName, HInstance);
  FHandle = nullptr;
  TCustomWinApplication::Finalize();
}

os::LRESULT TWinApplication::AppWndProc(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam) {
  TWinApplication* app = WinApplication;
  if (!app) return WndAPI->DefWindowProc(Wnd, Msg, WParam, LParam);
  // 1. Clipboard changes, the oldest notifier first.
  if (Msg == os::WM_CLIPBOARDUPDATE && Wnd == app->FHandle) {
    // The references keep each notifier alive, and the copy keeps the walk valid, when a Changed
    // handler creates or frees notifiers.
    std::vector<Ref<TClipbrdNotifier>> notifiers;
    for (TClipbrdNotifier* n = NotifierChain; n; n = n->Next) notifiers.emplace_back(n);
    for (auto it = notifiers.rbegin(); it != notifiers.rend(); ++it) (*it)->Changed();
  }
  // 2. The hooks; 3. default handling unless one handled it; 4. after-hooks.
  TMessage message{Msg, WParam, LParam, 0};
  bool handled = false;
  try {
    HookManager->DispatchBefore(app, Wnd, message, handled);
  } catch (...) {
    // Caught here so that the exception does not travel out through the system's window callback.
    // If no hook had set handled, default handling still follows.
    app->HandleException();
  }
  if (!handled) message.Result = WndAPI->DefWindowProc(Wnd, Msg, WParam, LParam);
  HookManager->DispatchAfter(app, Wnd, message);
  return message.Result;
}

// ---------------------------------------------------------------------------
// TClipbrdNotifier

Ref<TClipbrdNotifier> TClipbrdNotifier::Create() {
  Ref<TClipbrdNotifier> notifier = New<TClipbrdNotifier>();
  notifier->Link();
  return notifier;
}

void TClipbrdNotifier::Link() {
  bool first = !NotifierChain;
  Next = NotifierChain;
  NotifierChain = this;
  FLinked = true;
  // When there is no application window yet, CreateHandle switches the listener on later.
  if (first)
    if (auto* app = dynamic_cast<TCustomWinApplication*>(Application)) app->EnableClipboardListener(true);
}

void TClipbrdNotifier::Dispose() {
  if (FLinked) {
    bool found = false;
    // Walking the links themselves removes the head and inner entries alike: in C, B, A, removing
    // B stops at C's Next and points it to A.
    for (TClipbrdNotifier** link = &NotifierChain; *link; link = &(*link)->Next) {
      if (*link == this) {
        *link = Next;
        found = true;
        break;
      }
    }
    FLinked = false;
    Next = nullptr;
    KvAssert(found);
    if (!NotifierChain)
      if (auto* app = dynamic_cast<TCustomWinApplication*>(Application)) app->EnableClipboardListener(false);
  }
  TRefObject::Dispose();
}

void TClipbrdNotifier::Changed() {
  if (OnChange) OnChange(this);
}

// ---------------------------------------------------------------------------
// Factory and start-up

void CreateWinApplication() {
  if (WinApplication) return;
  if (Application) {
    TApplication* old = Application;
    // Cleared before the old application is freed, because Setup of the new one asserts that no
    // application exists.
    Application = nullptr;
    Free(old);
  }
  // The application holds its creator's reference itself, in Application.
  Ref<TWinApplication> app = TWinApplication::Create();
  try {
    app->Initialize();
  } catch (...) {
    app->Finalize();  // so that the failed application can be freed
    throw;
  }
  // Gives up the Ref without releasing it. Until here, a failure lets the Ref free the
  // application.
  app.Detach();
}

void InitWinApplication() {
  AppMessageId = HookManager->AllocMessageId();
  ApplicationFactory = &CreateWinApplication;
  // The timer service's underlying timer: a thread timer on the application.
  TimerFactory = &CreateApplicationTimer;
}
