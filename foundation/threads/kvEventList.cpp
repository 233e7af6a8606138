/*
 * Keeps subscriptions in hashed chains, calls them by event id, and queues events from other
 * threads for one owner thread. A posted event is queued, announced through NotifyOwner by its
 * sequence number, then unlinked by DispatchEvent and passed to Notify; a sent one also wakes its
 * blocked sender. FLock guards the chains and the released ids, FQueueLock guards the queue, and
 * FSendLock admits one waiting sender at a time.
 */
#include "foundation/threads/kvEventList.h"

#include <algorithm>
#include <limits>

#include "foundation/runtime/kxExceptions.h"

// ---------------------------------------------------------------------------
// TEventList

TEventList::TEventList(int32_t TableSize, int32_t FirstId)
    : FTableSize(std::clamp(TableSize, 1, kMaxTableSize)) {
  FLock = New<TCriticalSection>().Detach();
  FIdCounter = New<TInterlockedCounter>(FirstId).Detach();
  FFreeIds.resize(kFirstFreeIdsCapacity);
}

size_t TEventList::BucketIndex(int32_t EventId) const {
  // The unsigned casts keep a negative id in range: -1 in a table of 64 gives bucket 63.
  return size_t(uint32_t(EventId) % uint32_t(FTableSize));
}

int32_t TEventList::NewEventId() {
  {
    TScopedLock lock(FLock);
    if (FFreeCount > 0) return FFreeIds[size_t(--FFreeCount)];
  }
  // The counter holds the next unused id, so the value before the step is handed out: the first
  // call answers FirstId itself.
  return FIdCounter->Increment() - 1;
}

void TEventList::ReleaseEventId(int32_t Id) {
  {
    TScopedLock lock(FLock);
    // FFreeIds is a stack whose size is its capacity. With 8 ids in it the ninth doubles it to 16;
    // the limit keeps the doubled size within int32_t.
    const bool full = size_t(FFreeCount) == FFreeIds.size();
    if (!full || FFreeIds.size() <= size_t(std::numeric_limits<int32_t>::max() / 2)) {
      if (full) FFreeIds.resize(FFreeIds.size() * 2);
      FFreeIds[size_t(FFreeCount++)] = Id;
      return;
    }
  }
  KvAssertFail("");
}

void TEventList::AddHandler(int32_t EventId, TEventListHandler Handler) {
  TEventListItem* item = New<TEventListItem>().Detach();
  item->EventId = EventId;
  item->Handler = Handler;
  TScopedLock lock(FLock);
  item->Next = GetBucket(EventId);
  SetBucket(EventId, item);
}

int32_t TEventList::AddEvent(TEventListHandler Handler) {
  int32_t id = NewEventId();
  AddHandler(id, Handler);
  return id;
}

void TEventList::RemoveHandler(int32_t EventId, TEventListHandler Handler) {
  TEventListItem* removed = nullptr;
  {
    TScopedLock lock(FLock);
    size_t index = BucketIndex(EventId);
    if (index < FBuckets.size()) {
      // Points at the pointer that leads to the item, so the head and a later item are unlinked
      // the same way. Since AddHandler inserts at the head, the latest of several equal
      // subscriptions goes first.
      TEventListItem** link = &FBuckets[index];
      while (*link) {
        TEventListItem* item = *link;
        if (item->EventId == EventId && item->Handler == Handler) {
          *link = item->Next;
          removed = item;
          break;
        }
        link = &item->Next;
      }
      // The last bucket emptied by this removal is dropped from the array.
      if (removed && index + 1 == FBuckets.size() && !FBuckets[index] && !removed->Next)
        FBuckets.pop_back();
    }
  }
  // A walk in progress may still hold the item; it sees the count fall to 1.
  if (removed) Free(removed);
}

void TEventList::Notify(TObject* Sender, int32_t EventId, TObject* Data) {
  // Entered without a scoped lock because NotifyChain leaves it, at the end of the chain and
  // before the first handler runs.
  FLock->Enter();
  NotifyChain(GetBucket(EventId), Sender, EventId, Data);
}

// With handlers A, B and C added in that order the chain is C, B, A: the recursion references C, B
// and A under the lock, releases it, then calls A, B and C. The stack depth grows with the number
// of matching handlers.
void TEventList::NotifyChain(TEventListItem* Item, TObject* Sender, int32_t EventId, TObject* Data) {
  while (Item && Item->EventId != EventId) Item = Item->Next;
  if (!Item) {
    FLock->Leave();
    return;
  }
  Ref<TEventListItem> held(Item);
  NotifyChain(Item->Next, Sender, EventId, Data);
  // Count 1: only this walk holds it, the list let go meanwhile.
  if (held->RefCount() > 1 && held->Handler) held->Handler(Sender, EventId, Data);
}

TEventListItem* TEventList::GetBucket(int32_t EventId) {
  size_t index = BucketIndex(EventId);
  return index < FBuckets.size() ? FBuckets[index] : nullptr;
}

void TEventList::SetBucket(int32_t EventId, TEventListItem* Item) {
  size_t index = BucketIndex(EventId);
  // The array reaches only as far as the highest bucket used: in a table of 64, id 130 falls in
  // bucket 2 and needs three entries. GetBucket answers nil beyond that.
  if (index >= FBuckets.size()) FBuckets.resize(index + 1, nullptr);
  FBuckets[index] = Item;
}

void TEventList::Clear() {
  std::vector<TEventListItem*> buckets;
  {
    TScopedLock lock(FLock);
    // Taken out under the lock and freed after it; a walk in progress keeps its items alive
    // through its own references.
    buckets.swap(FBuckets);
  }
  for (TEventListItem* item : buckets) {
    while (item) {
      TEventListItem* next = item->Next;
      Free(item);
      item = next;
    }
  }
}

void TEventList::Dispose() {
  if (FLock) Clear();
  FreeAndNil(FLock);
  FreeAndNil(FIdCounter);
  TCustomEventList::Dispose();
}

// ---------------------------------------------------------------------------
// TEventItem

void TEventItem::Dispose() {
  FreeAndNil(Data);
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TPostEventListEx

TPostEventListEx::TPostEventListEx(int32_t TableSize, int32_t FirstId) : TPostEventList(TableSize, FirstId) {
  FQueueLock = New<TCriticalSection>().Detach();
  FSendLock = New<TSafeCriticalSection>().Detach();
  FSendDone = New<TEvent>().Detach();
}

int32_t TPostEventListEx::Enqueue(int32_t EventId, TObject* Data, TEvent* DoneEvent, bool AtHead) {
  TEventItem* item = New<TEventItem>().Detach();
  item->EventId = EventId;
  item->Data = Data;
  item->DoneEvent = DoneEvent;
  TScopedLock lock(FQueueLock);
  item->Seq = FNextSeq;
  // Wraps to 0 after the largest int32_t, so numbers stay non-negative and the signed addition
  // never overflows.
  FNextSeq = FNextSeq == std::numeric_limits<int32_t>::max() ? 0 : FNextSeq + 1;
  if (AtHead) {
    item->Next = FQueueHead;
    FQueueHead = item;
    if (!FQueueTail) FQueueTail = item;
  } else {
    if (FQueueTail)
      FQueueTail->Next = item;
    else
      FQueueHead = item;
    FQueueTail = item;
  }
  return item->Seq;
}

TEventItem* TPostEventListEx::Unqueue(int32_t Seq) {
  TScopedLock lock(FQueueLock);
  TEventItem* prev = nullptr;
  TEventItem* item = FQueueHead;
  while (item && item->Seq != Seq) {
    prev = item;
    item = item->Next;
  }
  if (item) {
    (prev ? prev->Next : FQueueHead) = item->Next;
    // When the only item leaves, prev is nil and the tail becomes nil along with the head.
    if (FQueueTail == item) FQueueTail = prev;
    item->Next = nullptr;
  }
  return item;
}

void TPostEventListEx::Post(int32_t EventId, TObject* Data) {
  int32_t seq = Enqueue(EventId, Data, nullptr, false);
  // Once the owner is told, it may dispatch and free the item at any moment, so the item is not
  // touched after success.
  if (NotifyOwner(seq)) return;
  // The owner cannot be told: the event and its data go at once.
  TEventItem* item = Unqueue(seq);
  if (!item || item->Data != Data || item->EventId != EventId) {
    if (item) {
      item->Data = nullptr;
      Free(item);
    }
    KvAssertFail("");
  }
  Free(item);
}

void TPostEventListEx::Send(int32_t EventId, TObject* Data) {
  // Waiting here would block the very thread that has to dispatch, so the handlers run directly,
  // ahead of anything queued.
  if (InOwnerThread()) {
    Notify(this, EventId, Data);
    return;
  }
  TScopedLock lock(FSendLock);
  // Reset before queueing: done later, it could erase the signal of a dispatch that has already
  // finished and leave the sender waiting.
  FSendDone->ResetEvent();
  int32_t seq = Enqueue(EventId, Data, FSendDone, true);
  if (NotifyOwner(seq)) {
    FSendDone->WaitFor(os::INFINITE);
  } else if (TEventItem* item = Unqueue(seq)) {
    // Not delivered: the sender keeps its data.
    item->Data = nullptr;
    Free(item);
  }
}

bool TPostEventListEx::InOwnerThread() { return IsMainThread(); }

bool TPostEventListEx::DispatchEvent(int32_t Seq) {
  TEventItem* item = Unqueue(Seq);
  if (!item) return false;
  // Whatever the handlers do, a waiting sender wakes and the item goes.
  struct Finish {
    TEventItem* Item;
    ~Finish() {
      if (Item->DoneEvent) {
        Item->Data = nullptr;  // a sent event's data stays the sender's
        // Signalled only after Data is cleared, because the awakened sender may free its object at
        // once.
        Item->DoneEvent->SetEvent();
      }
      Free(Item);
    }
  } finish{item};
  Notify(this, item->EventId, item->Data);
  return true;
}

void TPostEventListEx::DispatchAll() {
  for (;;) {
    TEventItem* head;
    int32_t seq;
    {
      TScopedLock lock(FQueueLock);
      head = FQueueHead;
      // Only the number is kept past the lock; DispatchEvent looks the item up again, so a send
      // queued at the head meanwhile does no harm. Events that handlers post are dispatched in
      // this same loop.
      seq = head ? head->Seq : 0;
    }
    if (!head) return;
    KvAssert(DispatchEvent(seq));
  }
}

int32_t TPostEventListEx::NextSeq() {
  TScopedLock lock(FQueueLock);
  return FNextSeq;
}

void TPostEventListEx::SetNextSeq(int32_t Value) {
  TScopedLock lock(FQueueLock);
  FNextSeq = Value;
}

int32_t TPostEventListEx::QueuedCount() {
  TScopedLock lock(FQueueLock);
  int32_t n = 0;
  for (TEventItem* item = FQueueHead; item; item = item->Next) ++n;
  return n;
}

void TPostEventListEx::Dispose() {
  if (FSendLock) {
    // Taking the send lock lets a Send in progress finish before the event it waits on is freed.
    TScopedLock lock(FSendLock);
    FreeAndNil(FSendDone);
  }
  FreeAndNil(FSendLock);
  FreeAndNil(FQueueLock);
  TPostEventList::Dispose();
}
