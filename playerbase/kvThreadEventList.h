// A queue of events addressed to one consumer thread.
//
// Any thread posts an event (fire and forget: the list owns the data) or
// sends one (and waits until the consumer has handled it: the data stays the
// sender's). The consumer drains the queue with ProcessEvents at a point of
// its own choosing; each event goes to OnEvent first and, unless that sets
// Handled, to the handlers subscribed to its id in the inherited table.
//
// Close (from the owner's Terminate or Dispose) wakes every waiting sender
// and frees the queued posts' data; later posts free their data at once and
// later sends return at once. A send from the consumer's own thread would
// wait for ever.
#pragma once

#include <cstdint>

#include "foundation/lists/kvLists.h"
#include "foundation/threads/kvEventList.h"
#include "foundation/threads/kxThreads2.h"

// (Sender, EventId, Data, var Handled).
using TThreadEventHandler = TMethod<void(TObject*, int32_t, TObject*, bool&)>;

// One queued event. The queue holds one reference, a sender a second one.
// The postman's message item of the window framework has the same name, so
// this one lives in the module's namespace.
namespace kvThreadEventList {
class TMessageItem : public TRefObject {
  KV_CLASS(TMessageItem)
  TMessageItem(int32_t AEventId, TObject* AData) : EventId(AEventId), Data(AData) {}

  TEvent* DoneEvent = nullptr;  // only for a sent item
  int32_t EventId = 0;
  TObject* Data = nullptr;

 protected:
  // Frees Data (still held) and DoneEvent.
  void Dispose() override;
};
}  // namespace kvThreadEventList

class TThreadEventList : public TPostEventList {
  KV_CLASS(TThreadEventList)
  static constexpr int32_t kTableSize = 1024;
  static constexpr int32_t kFirstId = 1;

  TThreadEventList();

  // Oldest first; nil once closed.
  TList* Queue = nullptr;
  TSafeCriticalSection* QueueLock = nullptr;
  TThreadEventHandler OnEvent;
  // Set by every queued item and by Close; reset by WaitForItems.
  TEvent* Arrived = nullptr;

  // Any thread; the list owns Data in every case.
  virtual void PostEvent(int32_t EventId, TObject* Data);
  // Any thread but the consumer's; waits until the event was handled or the
  // list closed. Data stays the caller's.
  virtual void SendEvent(int32_t EventId, TObject* Data);
  void Post(int32_t EventId, TObject* Data) override { PostEvent(EventId, Data); }
  void Send(int32_t EventId, TObject* Data) override { SendEvent(EventId, Data); }
  // OnEvent in a guard that drops exceptions, then the table's handlers
  // unless OnEvent set Handled.
  virtual void DispatchEvent(TObject* Sender, int32_t EventId, TObject* Data);
  void Notify(TObject* Sender, int32_t EventId, TObject* Data) override { DispatchEvent(Sender, EventId, Data); }
  // Called under QueueLock each time an item was queued.
  virtual void ItemQueued(bool Sent);

  // Removes the oldest item; False when there is none (or the list closed).
  bool PopEvent(kvThreadEventList::TMessageItem*& Item);
  // The consumer's drain: dispatches until the queue is empty, items queued
  // by the handlers included.
  void ProcessEvents();
  // The consumer's rest between two passes: returns once an item was queued
  // (or the list closed) since the last rest, else after Ms.
  void WaitForItems(uint32_t Ms);
  // Wakes the waiting senders, releases the queued items and drops the
  // queue for good; a second call does nothing.
  void Close();
  bool IsClosed();

 protected:
  void Dispose() override;
};
