// The application postman: delivery of messages from any thread to handlers
// that run on the UI thread.
//
// A client opens a post box (TAppPostBox) with a handler. Posting through the
// box wraps the message in a TMessageItem and hands it to the application's
// posted-event queue under the postman's one event id, registered on first
// use. On the UI thread the postman delivers each item to its box's handler,
// between a phase-0 and a phase-1 call of every registered
// TPostmanEventNotifier. TAppPostMonitor is a worker job with a post box of
// its own: the worker produces, the UI thread consumes.
//
// Sending (TAppPostBox::DoSend) from a worker blocks the worker until the UI
// thread has delivered the item. A worker that the UI thread may wait for
// (a job stopped with WaitFor, a lock the UI thread takes) must post, never
// send, or the two wait for each other.
//
// Once the application is terminated (its loop took the quit), posts and
// sends are refused.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "foundation/threads/kvEventUtils.h"
#include "foundation/threads/kvMonitors.h"

class TList;
class TApplication;
class TAppPostBox;
class TMessageItem;

// A box's handler: (MessageId, var Data). It may take Data and leave nil.
using TPostHandler = TMethod<void(int32_t, TObject*&)>;

class TAppPostman : public TMonitor {
  KV_CLASS(TAppPostman)
  static Ref<TAppPostman> Create();

  // The registered notifiers, newest at the head.
  TNotifyItem* Notifiers = nullptr;
  // Posted items not yet delivered (uncounted).
  TList* Pending = nullptr;
  // The application event id; 0 until first needed.
  int32_t EventId = 0;

  Ref<TAppPostBox> OpenPostBox(TPostHandler Handler);
  // Queues Item (the queue takes the creator's reference); False with no
  // application or a terminated one.
  bool Post(TMessageItem* Item);
  // Delivers Item and returns after delivery; nothing with no application or
  // a terminated one. Item stays the caller's.
  void Send(TMessageItem* Item);
  // The delivery, on the UI thread.
  void HandleEvent(TObject* Sender, int32_t AEventId, TObject* Data);
  // Takes an item off Pending when it is there.
  void RemovePending(TMessageItem* Item);

 protected:
  // Unlinks the notifiers and frees Pending; asserts that no item was left.
  void Dispose() override;

 private:
  // Under the lock: the event id on the current application, registered
  // again when the application object changed (tests and the program's
  // restarts make new ones).
  int32_t EnsureEventId(TApplication* App);
  TApplication* FEventApp = nullptr;
  os::HWND FEventAppWindow = nullptr;
};

class TAppPostBox : public TPostBox {
  KV_CLASS(TAppPostBox)
  TAppPostBox(TAppPostman* APostman, TPostHandler AHandler);

  TAppPostman* Postman = nullptr;  // counted
  TPostHandler Handler;

  // The handler, read under the box's lock.
  TPostHandler CurrentHandler();
  // Delivers at once on the UI thread, else waits for the delivery; answers
  // whether it was delivered. Data goes with the item.
  bool DoSend(int32_t MessageId, TObject* Data) override;

 protected:
  bool DoPost(int32_t MessageId, TObject* Data) override;
  // Clears Handler, so later posts are refused.
  void DoClose() override;
  void Dispose() override;
};

class TMessageItem : public TRefObject {
  KV_CLASS(TMessageItem)
  TMessageItem(int32_t AMessageId, TObject* AData, TAppPostBox* ABox);

  uint8_t Handled = 0;
  int32_t MessageId = 0;
  TObject* Data = nullptr;  // owned
  TAppPostBox* Box = nullptr;  // counted
  // On the postman's Pending list (guarded by the postman's lock).
  bool InPending = false;

 protected:
  void Dispose() override;
};

class TPostmanEventNotifier : public TCallbackNotifyItem {
  KV_CLASS(TPostmanEventNotifier)
  // Postman must be given; the notifier links itself into its chain.
  static Ref<TPostmanEventNotifier> Create(TAppPostman* APostman, TNotifyCallback ACallback = nullptr);

  TAppPostman* Postman = nullptr;  // counted

  // Takes the notifier out of the chain ("AppPostman: Notifier not found"
  // when it is not there).
  void Unlink();

 protected:
  void Dispose() override;

 private:
  bool FLinked = false;
};

class TAppPostMonitor : public TActiveMonitor {
  KV_CLASS(TAppPostMonitor)
  TAppPostBox* PostBox = nullptr;  // owned

  // Closes the box, then sets Terminated.
  void Terminate() override;
  // The box's handler, on the UI thread.
  virtual void HandleMessage(int32_t MessageId, TObject*& Data) = 0;
  using TActiveMonitor::Start;
  // Starts Execute on the worker, not holding the monitor.
  virtual bool Start();
  // The worker job.
  virtual void Execute() = 0;

 protected:
  // Opens the box on the process-wide postman; starts when AutoStart.
  void Setup(bool AutoStart);
  void Dispose() override;
};

// The process-wide postman; nil until InitAppPostman.
extern TAppPostman* AppPostman;
// Creates the postman unless it exists. It lives to the end of the process.
void InitAppPostman();
