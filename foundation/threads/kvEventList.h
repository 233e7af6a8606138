// Publish-and-subscribe tables and the queue through which work reaches the
// main (UI) thread.
//
// TEventList: handlers by integer event id in a hashed table, with an
// allocator of event ids. Any thread may subscribe, unsubscribe and notify;
// handlers run on the notifying thread, never under the table's lock.
//
// TPostEventListEx: a TEventList with a queue of posted events. Any thread
// posts (event id + data object); the owner thread is told through the
// abstract NotifyOwner and later dispatches the event by its sequence number.
// Send waits until the owner thread has handled the event. The application
// object is the one TPostEventListEx of the program.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "foundation/threads/kxThreads2.h"

// A handler: (Sender, EventId, Data).
using TEventListHandler = TMethod<void(TObject*, int32_t, TObject*)>;

// One subscription.
class TEventListItem : public TRefObject {
  KV_CLASS(TEventListItem)
  TEventListItem* Next = nullptr;
  int32_t EventId = 0;
  TEventListHandler Handler;
};

class TCustomEventList : public TRefObject {
  KV_CLASS(TCustomEventList)
  virtual int32_t NewEventId() = 0;
  virtual void AddHandler(int32_t EventId, TEventListHandler Handler) = 0;
  virtual void RemoveHandler(int32_t EventId, TEventListHandler Handler) = 0;
  virtual void Notify(TObject* Sender, int32_t EventId, TObject* Data) = 0;
};

class TEventList : public TCustomEventList {
  KV_CLASS(TEventList)
  static constexpr int32_t kMaxTableSize = 4096;
  static constexpr int32_t kFirstFreeIdsCapacity = 8;

  // TableSize is clamped to 1..4096; ids are handed out from FirstId on.
  TEventList(int32_t TableSize, int32_t FirstId);

  int32_t TableSize() const { return FTableSize; }
  int32_t BucketCount() const { return int32_t(FBuckets.size()); }
  int32_t FreeIdsCapacity() const { return int32_t(FFreeIds.size()); }

  // A released id when there is one (the most recent), else the next new id.
  int32_t NewEventId() override;
  // Subscriptions to Id stay in place.
  virtual void ReleaseEventId(int32_t Id);
  // Subscribes Handler at the head of the id's bucket.
  void AddHandler(int32_t EventId, TEventListHandler Handler) override;
  // NewEventId + AddHandler; answers the id.
  int32_t AddEvent(TEventListHandler Handler);
  // Removes the first subscription with this id and an equal method.
  void RemoveHandler(int32_t EventId, TEventListHandler Handler) override;
  // Calls every handler of EventId, oldest subscription first.
  void Notify(TObject* Sender, int32_t EventId, TObject* Data) override;
  // The walk behind Notify, entered holding Lock: references each matching
  // item from Item on, leaves Lock at the end of the chain, then calls the
  // handlers on the way back (deepest, that is oldest, first), skipping items
  // removed meanwhile.
  virtual void NotifyChain(TEventListItem* Item, TObject* Sender, int32_t EventId, TObject* Data);
  virtual TEventListItem* GetBucket(int32_t EventId);
  virtual void SetBucket(int32_t EventId, TEventListItem* Item);
  virtual void Clear();

 protected:
  void Dispose() override;
  size_t BucketIndex(int32_t EventId) const;

  std::vector<TEventListItem*> FBuckets;
  TCriticalSection* FLock = nullptr;
  int32_t FTableSize;
  TInterlockedCounter* FIdCounter = nullptr;
  std::vector<int32_t> FFreeIds;
  int32_t FFreeCount = 0;
};

class TPostEventList : public TEventList {
  KV_CLASS(TPostEventList)
  using TEventList::TEventList;
  // Hands Data to the list, which frees it after dispatching.
  virtual void Post(int32_t EventId, TObject* Data) = 0;
  // Delivers on the owner thread and returns after the handlers ran; Data
  // stays the caller's.
  virtual void Send(int32_t EventId, TObject* Data) = 0;
};

// One queued event.
class TEventItem : public TRefObject {
  KV_CLASS(TEventItem)
  int32_t Seq = 0;
  int32_t EventId = 0;
  TObject* Data = nullptr;
  TEvent* DoneEvent = nullptr;
  TEventItem* Next = nullptr;

 protected:
  // Frees Data when the item still holds it.
  void Dispose() override;
};

class TPostEventListEx : public TPostEventList {
  KV_CLASS(TPostEventListEx)
  TPostEventListEx(int32_t TableSize, int32_t FirstId);

  void Post(int32_t EventId, TObject* Data) override;
  void Send(int32_t EventId, TObject* Data) override;
  // True on the main thread.
  virtual bool InOwnerThread();
  // Must arrange that the owner thread later calls DispatchEvent(Seq); False
  // when that cannot be arranged.
  virtual bool NotifyOwner(int32_t Seq) = 0;

  // On the owner thread: unqueues the event with this number and notifies
  // its handlers; False when no such event is queued.
  bool DispatchEvent(int32_t Seq);
  // Dispatches queued events, head first, until the queue is empty.
  void DispatchAll();

  // The number the next queued event gets. The setter is for tests of the
  // wrap after 2147483647.
  int32_t NextSeq();
  void SetNextSeq(int32_t Value);
  // Events waiting in the queue.
  int32_t QueuedCount();

 protected:
  // The queued events are not freed here: the owner drains the queue first.
  void Dispose() override;

  TCriticalSection* FQueueLock = nullptr;
  TSafeCriticalSection* FSendLock = nullptr;
  TEvent* FSendDone = nullptr;

 private:
  // Queues a new event (at the head for a send) and answers its number.
  int32_t Enqueue(int32_t EventId, TObject* Data, TEvent* DoneEvent, bool AtHead);
  // Unlinks the event with this number; nil when none is queued.
  TEventItem* Unqueue(int32_t Seq);

  int32_t FNextSeq = 0;
  TEventItem* FQueueHead = nullptr;
  TEventItem* FQueueTail = nullptr;
};
