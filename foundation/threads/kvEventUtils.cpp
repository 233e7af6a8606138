#include "foundation/threads/kvEventUtils.h"

#include "foundation/runtime/kxExceptions.h"

namespace {

// The process-wide notification counter (one thread uses chains). Counted
// unsigned so that it wraps instead of overflowing.
uint32_t NotifyCounter = 0;

// Walks to the end first and notifies on the way back, each item referenced
// while it is notified.
void NotifyFrom(TNotifyItem* Item, int32_t Phase, int32_t EventId, TObject* Data) {
  if (!Item) return;
  Ref<TNotifyItem> held(Item);
  NotifyFrom(Item->Next, Phase, EventId, Data);
  held->Notify(Phase, EventId, Data);
}

}  // namespace

void TCallbackNotifyItem::Notify(int32_t Phase, int32_t EventId, TObject* Data) {
  if (Callback) Callback(Phase, EventId, Data);
}

void AddTo(TNotifyItem* Item, TNotifyItem*& Head) {
  KvAssert(Item);
  Item->Next = Head;
  Head = Item;
  Item->Seq = int32_t(++NotifyCounter);
}

bool RemoveFrom(TNotifyItem* Item, TNotifyItem*& Head) {
  for (TNotifyItem** link = &Head; *link; link = &(*link)->Next) {
    if (*link == Item) {
      *link = Item->Next;
      Item->Next = nullptr;
      return true;
    }
  }
  return false;
}

bool NotifyItems(TNotifyItem* Head, int32_t Phase, int32_t EventId, TObject* Data) {
  if (!Head || dynamic_cast<TSilentEventData*>(Data)) return false;
  NotifyFrom(Head, Phase, EventId, Data);
  return true;
}
