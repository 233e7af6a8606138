// The application object on the window layer: a hidden tool window whose
// private message (AppMessageId) carries posted-event sequence numbers, the
// GetMessage loop, ProcessMessages, Terminate, the clipboard-change listener
// and the final drain of posted events.
//
// Run, ProcessMessages, Finalize, the window and every handler of posted
// events and calls run on the main thread; Post, Send, PostCall and Terminate
// may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/app/kvApplication.h"
#include "foundation/app/winHooks.h"
#include "foundation/app/winWndAPI.h"

class TList;

class TCustomWinApplication : public TApplication {
  KV_CLASS(TCustomWinApplication)
  // How long Finalize waits for busy items, and how long each wait lasts.
  static constexpr uint32_t kFinalizeTimeoutMs = 30000;
  static constexpr uint32_t kBusyWaitMs = 100;

  bool Finalized() const { return FFinalized.load(); }

  // Posts AppMessageId (WParam = Seq) to the hidden window and answers True,
  // whatever the post returned; False once finalised.
  bool NotifyOwner(int32_t Seq) override;
  // Drains posted events (waiting up to 30000 ms while busy items are
  // registered), sets Finalized and drains once more.
  void Finalize() override;
  void Initialize() override;
  void ProcessMessages() override;
  void AddBusyItem(TObject* Item) override;
  void RemoveBusyItem(TObject* Item) override;
  // Takes the waiting messages within [MinMsg, MaxMsg] (0, 0: all) and
  // answers their number; 0 in this class.
  virtual int32_t ProcessMessagesRange(uint32_t MinMsg, uint32_t MaxMsg);
  virtual void CreateHandle() = 0;
  virtual os::HWND GetHandle() = 0;
  virtual void EnableClipboardListener(bool Enable) = 0;

  // Cancels the mouse capture and reports the exception being handled.
  void HandleException();

 protected:
  void Setup() override;
  // Finalize must have run ("Application MUST be finalesed before destroy!").
  void Dispose() override;
  // The hook of AppMessageId: dispatches the posted event.
  void AppMessageHandler(os::HWND Wnd, TMessage& Msg, bool& Handled);

  TCriticalSection* FBusyLock = nullptr;
  TEvent* FBusyEvent = nullptr;
  TList* FBusyList = nullptr;
  std::atomic<bool> FFinalized{false};

 private:
  bool FHooked = false;
};

class TWinApplication : public TCustomWinApplication {
  KV_CLASS(TWinApplication)
  static constexpr const char16_t* kClassName = u"TWinApplication";
  // 0x23, the value the hidden window's class has always been registered with.
  static constexpr uint32_t kClassStyle = os::CS_VREDRAW | os::CS_HREDRAW | os::CS_OWNDC;
  static constexpr uint32_t kWindowStyle =
      os::WS_OVERLAPPEDWINDOW | os::WS_CLIPCHILDREN | os::WS_CLIPSIBLINGS;  // 0x06CF0000
  static constexpr uint32_t kWindowExStyle = os::WS_EX_TOOLWINDOW;           // 0x80

  // Makes the application (Setup: no other may exist); Initialize creates
  // the window.
  static Ref<TWinApplication> Create();

  os::HWND Handle() const { return FHandle; }
  bool QuitReceived() const { return FQuitReceived; }
  bool QuitPosted() const { return FQuitPosted.load(); }

  void Finalize() override;
  // True once the loop has seen WM_QUIT.
  bool Terminated() override;
  String GetTitle() override;
  void SetTitle(const String& Title) override;
  // Loops until Terminated, notifies the loop-ended event, then Finalize.
  void Run() override;
  // Once: PostQuitMessage on the window thread, WM_QUIT posted to it from
  // any other thread.
  void Terminate() override;
  // A WM_QUIT taken here is counted, sets QuitReceived and is not dispatched.
  int32_t ProcessMessagesRange(uint32_t MinMsg, uint32_t MaxMsg) override;
  // The window layer's wait for a message of this thread.
  void WaitMessages(uint32_t Ms) override;
  void CreateHandle() override;
  os::HWND GetHandle() override;
  void EnableClipboardListener(bool Enable) override;

  // The hidden window's procedure.
  static os::LRESULT AppWndProc(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam);

 protected:
  void Setup() override;
  void Dispose() override;

 private:
  // Translates and dispatches one message, a wheel message re-targeted to
  // the window under its point when that is another window of this thread.
  void DispatchOne(os::MSG& Msg);

  os::HWND FHandle = nullptr;
  String FTitle;
  bool FQuitReceived = false;
  std::atomic<bool> FQuitPosted{false};
};

// A subscriber of clipboard changes: the first one switches the
// application's listener on, the last one switches it off.
class TClipbrdNotifier;
using TClipbrdNotify = TMethod<void(TClipbrdNotifier*)>;

class TClipbrdNotifier : public TRefObject {
  KV_CLASS(TClipbrdNotifier)
  TClipbrdNotifier* Next = nullptr;
  TClipbrdNotify OnChange;

  // Makes a notifier and links it at the head of the chain.
  static Ref<TClipbrdNotifier> Create();
  // Calls OnChange when set.
  virtual void Changed();

 protected:
  void Link();
  void Dispose() override;

 private:
  bool FLinked = false;
};

// The private message that carries posted events to the hidden window.
extern int32_t AppMessageId;
// Native modal loops in progress (file dialogs, popup menus).
extern int32_t ModalLoopDepth;
// The window a form gave the mouse capture to, or 0.
extern os::HWND FormCaptureWnd;
// The clipboard notifiers, newest first.
TClipbrdNotifier* ClipbrdNotifiers();

// The application factory: unless a TWinApplication exists, frees the
// current application, makes a TWinApplication and initialises it.
void CreateWinApplication();

void InitWinApplication();
