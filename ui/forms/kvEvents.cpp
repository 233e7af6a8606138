/*
 * Keeps event subscriptions in one growing table whose entries are linked by index into three
 * kinds of chain: one for each hash bucket, one for each handler across its senders, and one of
 * free entries. Subscribing takes a free entry and puts it at the head of its bucket and handler
 * chains; UnlinkEntry takes it out of both and returns it to the free chain. Notify walks a bucket
 * chain and keeps its next stop in NotifyNext, which UnlinkEntry moves on when that entry goes
 * away.
 */
#include "ui/forms/kvEvents.h"

#include "foundation/runtime/kxExceptions.h"

// At least one bucket is made, so that the remainder by BucketCount stays defined. Buckets is
// initialised before BucketCount and therefore works from the argument.
TEvents::TEvents(TObject* AOwner, int32_t ABucketCount)
    : Owner(AOwner), Buckets(size_t(ABucketCount > 0 ? ABucketCount : 1), 0),
      BucketCount(ABucketCount > 0 ? ABucketCount : 1) {}

void TEvents::AddHandler(int32_t Id, TEventHandler* Handler) { Subscribe(Id, Id, Handler); }

void TEvents::AddHandlers(std::span<const int32_t> Ids, TEventHandler* Handler) {
  for (int32_t id : Ids) Subscribe(id, id, Handler);
}

void TEvents::Subscribe(int32_t Id, int32_t Tag, TEventHandler* Handler) {
  KvAssert(Handler != nullptr);
  const int32_t index = AllocEntry();
  LinkEntry(index, Id, Handler);
  // UnlinkEntry leaves the old Tag in a freed entry and LinkEntry does not set it, so it must be
  // written here before HandlersChanged runs.
  Items[size_t(index)].Tag = Tag;
  HandlersChanged();
}

bool TEvents::RemoveHandler(int32_t Id, TEventHandler* Handler) {
  if (!FindFirst(Id)) return false;
  // FindFirst has just left the first match in CachedFirst. The walk ends with the removal, since
  // the unlinked entry's Next then belongs to the free chain.
  for (int32_t i = CachedFirst - 1; i >= 0; i = FindNext(i, Id, true)) {
    if (Items[size_t(i)].Handler == Handler) {
      UnlinkEntry(i, true);
      return true;
    }
  }
  return false;
}

bool TEvents::RemoveHandlerAll(TEventHandler* Handler) {
  if (Handler == nullptr) return false;
  bool removed = false;
  TEventLink link{Handler->FirstSender, Handler->FirstIndex};
  while (link.Sender != nullptr) {
    // The next link is copied first, because UnlinkEntry clears the entry's links.
    const TEventLink next = link.Sender->Items[size_t(link.Index)].HandlerNext;
    if (link.Sender == this) {
      UnlinkEntry(link.Index, false);
      removed = true;
    }
    link = next;
  }
  if (removed) HandlersChanged();
  return removed;
}

bool TEvents::FindFirst(int32_t Id) {
  const int32_t count = int32_t(Items.size());
  // A failed lookup leaves CachedFirst 0, which does not pass this test, so an unknown id is
  // looked up again.
  if (Id == CachedId && CachedFirst >= 1 && CachedFirst <= count) return true;
  CachedId = Id;
  const int32_t bucket = Id % BucketCount;
  // The remainder takes the sign of Id, so it is made positive: with 16 buckets, -18 gives -2 and
  // then bucket 2. An empty bucket gives head -1, which FindNext rejects.
  const int32_t head = Buckets[size_t(bucket < 0 ? -bucket : bucket)] - 1;
  CachedFirst = FindNext(head, Id, false) + 1;
  return CachedFirst >= 1 && CachedFirst <= count;
}

// Ids that share a bucket share a chain, such as 3 and 19 with 16 buckets, so entries with another
// id are passed over. Skip starts behind Index instead of at it.
int32_t TEvents::FindNext(int32_t Index, int32_t Id, bool Skip) const {
  if (!InItems(Index)) return -1;
  int32_t i = Skip ? Items[size_t(Index)].Next : Index;
  while (InItems(i)) {
    if (Items[size_t(i)].Id == Id) return i;
    i = Items[size_t(i)].Next;
  }
  return -1;
}

int32_t TEvents::AllocEntry() {
  if (InItems(FreeHead)) {
    const int32_t index = FreeHead;
    FreeHead = Items[size_t(index)].Next;
    return index;
  }
  const int32_t old = int32_t(Items.size());
  // The table grows from nothing to 4, then doubles. The last new entry's Next equals the table
  // size, which is out of range and so ends the free chain. Growth happens only when that chain is
  // used up, so no old end mark is left to point at a new entry.
  const int32_t grown = old == 0 ? 4 : old * 2;
  Items.resize(size_t(grown));
  for (int32_t i = old; i < grown; ++i) {
    Items[size_t(i)] = TEventSubscription{};
    Items[size_t(i)].Id = kFreeEntryId;
    Items[size_t(i)].Next = i + 1;
  }
  FreeHead = old + 1;
  return old;
}

void TEvents::LinkEntry(int32_t Index, int32_t Id, TEventHandler* Handler) {
  // The new entry goes in front of the cached one, so the cache for this id is out of date.
  if (Id == CachedId) CachedFirst = 0;
  TEventSubscription& e = Items[size_t(Index)];
  e.Id = Id;
  e.Handler = Handler;
  e.Prev = -1;
  // Head of the bucket chain.
  int32_t bucket = Id % BucketCount;
  if (bucket < 0) bucket = -bucket;
  const int32_t head = Buckets[size_t(bucket)] - 1;
  e.Next = head;
  if (InItems(head)) Items[size_t(head)].Prev = Index;
  Buckets[size_t(bucket)] = Index + 1;
  // Head of the handler's chain.
  e.HandlerPrev = TEventLink{};
  e.HandlerNext = TEventLink{Handler->FirstSender, Handler->FirstIndex};
  if (e.HandlerNext.Sender != nullptr)
    e.HandlerNext.Sender->Items[size_t(e.HandlerNext.Index)].HandlerPrev = TEventLink{this, Index};
  // The handler's chain may run through other senders, so its links name the sender as well as the
  // index.
  Handler->FirstSender = this;
  Handler->FirstIndex = Index;
}

void TEvents::UnlinkEntry(int32_t Index, bool CallChanged) {
  // Removing a later entry of the id leaves the cached first one right, so only this case clears
  // it.
  if (CachedFirst == Index + 1) CachedFirst = 0;
  TEventSubscription& e = Items[size_t(Index)];
  // A running Notify was about to visit this entry: it goes on with the
  // next entry of the same id.
  if (NotifyNext == Index + 1) NotifyNext = FindNext(Index, e.Id, true) + 1;
  // Out of the bucket chain.
  if (e.Prev == -1) {
    // The bucket is worked out from e.Id, so this must come before the entry gets the free id.
    int32_t bucket = e.Id % BucketCount;
    if (bucket < 0) bucket = -bucket;
    KvAssert(Buckets[size_t(bucket)] == Index + 1);
    Buckets[size_t(bucket)] = e.Next + 1;
  } else {
    Items[size_t(e.Prev)].Next = e.Next;
  }
  if (e.Next >= 0) Items[size_t(e.Next)].Prev = e.Prev;
  // Out of the handler's chain.
  TEventHandler* handler = e.Handler;
  if (e.HandlerPrev.Sender == nullptr) {
    KvAssert(handler->FirstSender == this);
    KvAssert(handler->FirstIndex == Index);
    handler->FirstSender = e.HandlerNext.Sender;
    handler->FirstIndex = e.HandlerNext.Index;
  } else {
    e.HandlerPrev.Sender->Items[size_t(e.HandlerPrev.Index)].HandlerNext = e.HandlerNext;
  }
  if (e.HandlerNext.Sender != nullptr)
    e.HandlerNext.Sender->Items[size_t(e.HandlerNext.Index)].HandlerPrev = e.HandlerPrev;
  // Into the free chain.
  e.Id = kFreeEntryId;
  e.Handler = nullptr;
  e.Prev = -1;
  e.HandlerNext = TEventLink{};
  e.HandlerPrev = TEventLink{};
  e.Next = FreeHead;
  FreeHead = Index;
  // HandlersChanged comes last, when the chains are consistent again and an override may use the
  // table.
  if (CallChanged) HandlersChanged();
}

bool TEvents::Notify(int32_t Id, void* Data) {
  KvAssert(Owner != nullptr);
  if (!FindFirst(Id)) return false;
  const int32_t count = int32_t(Items.size());
  int32_t cursor = CachedFirst - 1;
  // The state of an outer Notify on this sender.
  const int32_t saved = NotifyNext - 1;
  const int32_t savedId = InItems(saved) ? Items[size_t(saved)].Id : 0;

  struct Finally {
    TEvents* Self;
    int32_t Saved;
    int32_t SavedId;
    bool Referenced;
    ~Finally() {
      // The outer walk resumes only if its entry still carries the same id; a freed entry has
      // kFreeEntryId.
      if (Self->InItems(Saved) && Self->Items[size_t(Saved)].Id == SavedId)
        Self->NotifyNext = Saved + 1;
      else
        Self->NotifyNext = 0;
      // The release comes last, as it may destroy the sender whose fields were just written.
      if (Referenced) ::Release(Self);
    }
  };
  // A sender that is counted stays alive while its handlers run.
  const bool referenced = RefCount() > 0;
  if (referenced) ::AddRef(this);
  Finally restore{this, saved, savedId, referenced};

  do {
    // The next stop is stored before the handler runs, so that UnlinkEntry can correct it if the
    // handler removes that entry.
    NotifyNext = FindNext(cursor, Id, true) + 1;
    const TEventSubscription& e = Items[size_t(cursor)];
    if (e.Id == Id) {
      // The call may grow Items and move its entries, so Handler and Tag are read before it and e
      // is not used afterwards.
      TEventHandler* handler = e.Handler;
      handler->HandleEvent(Owner, e.Tag, Data);
    }
    cursor = NotifyNext - 1;
  } while (cursor >= 0 && cursor < count);
  return true;
}

void TEvents::Dispose() {
  for (size_t b = 0; b < Buckets.size(); ++b)
    while (Buckets[b] != 0) UnlinkEntry(Buckets[b] - 1, false);
  TRefObject::Dispose();
}

void TEventHandler::HandleEvent(TObject*, int32_t, void*) {}

// UnlinkEntry moves FirstSender and FirstIndex on to the next subscription, which brings this loop
// to its end.
void TEventHandler::Dispose() {
  while (FirstSender != nullptr) FirstSender->UnlinkEntry(FirstIndex, true);
  TRefObject::Dispose();
}
