/*
 * Hands events from other threads to one consumer, with the queue guarded by QueueLock. PostEvent
 * and SendEvent append a TMessageItem and set Arrived; the consumer rests in WaitForItems and
 * drains with ProcessEvents, which dispatches outside the lock. A sender sleeps on its item's
 * DoneEvent until the item is handled or Close runs.
 */
#include "playerbase/kvThreadEventList.h"

// ---------------------------------------------------------------------------

using kvThreadEventList::TMessageItem;

// TMessageItem

void kvThreadEventList::TMessageItem::Dispose() {
  FreeAndNil(Data);
  FreeAndNil(DoneEvent);
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TThreadEventList

TThreadEventList::TThreadEventList() : TPostEventList(kTableSize, kFirstId) {
  QueueLock = New<TSafeCriticalSection>().Detach();
  Queue = New<TList>().Detach();
  Arrived = New<TEvent>().Detach();
}

void TThreadEventList::PostEvent(int32_t EventId, TObject* Data) {
  if (IsClosed()) {
    Free(Data);
    return;
  }
  TMessageItem* item = New<TMessageItem>(EventId, Data).Detach();
  TScopedLock lock(QueueLock);
  // Close may have run since the check above, so the queue is tested again under the lock.
  if (Queue) {
    Queue->Add(item);
    ItemQueued(false);
    Arrived->SetEvent();
  } else {
    Free(item);  // closed meanwhile: frees Data with the item
  }
}

void TThreadEventList::SendEvent(int32_t EventId, TObject* Data) {
  if (IsClosed()) return;
  TMessageItem* item = New<TMessageItem>(EventId, Data).Detach();
  item->DoneEvent = New<TEvent>().Detach();
  ::AddRef(item);  // the sender's reference; the first goes to the queue
  {
    TScopedLock lock(QueueLock);
    if (Queue) {
      Queue->Add(item);
      ItemQueued(true);
      Arrived->SetEvent();
    } else {
      // Nothing will signal this item; without its event the wait below is skipped.
      FreeAndNil(item->DoneEvent);
      Free(item);
    }
  }
  if (item->DoneEvent) item->DoneEvent->WaitFor(os::INFINITE);
  // Cleared before the sender's reference goes, because whichever side releases last runs Dispose,
  // which frees Data.
  item->Data = nullptr;  // the data stays the caller's
  Free(item);
}

void TThreadEventList::DispatchEvent(TObject* Sender, int32_t EventId, TObject* Data) {
  bool handled = false;
  if (OnEvent) {
    try {
      OnEvent(Sender, EventId, Data, handled);
    } catch (...) {
      // A handler's failure never reaches the consumer's loop.
    }
  }
  // An OnEvent that throws before setting Handled still lets the table's handlers run.
  if (!handled) TEventList::Notify(Sender, EventId, Data);
}

void TThreadEventList::ItemQueued(bool /*Sent*/) {}

bool TThreadEventList::PopEvent(TMessageItem*& Item) {
  Item = nullptr;
  TScopedLock lock(QueueLock);
  if (Queue && Queue->Count() > 0) {
    Item = static_cast<TMessageItem*>(Queue->First());
    Queue->Delete(0);
  }
  return Item != nullptr;
}

void TThreadEventList::ProcessEvents() {
  TMessageItem* item;
  while (PopEvent(item)) {
    try {
      DispatchEvent(this, item->EventId, item->Data);
    } catch (...) {
      // Mark the item done whatever the table's handlers did, so that its
      // sender wakes, then let the failure travel on.
      if (item->DoneEvent) item->DoneEvent->SetEvent();
      Free(item);
      throw;
    }
    if (item->DoneEvent) item->DoneEvent->SetEvent();
    Free(item);  // the queue's reference: a posted item frees its data
  }
}

void TThreadEventList::Close() {
  TScopedLock lock(QueueLock);
  if (Queue) {
    for (int32_t i = 0; i < Queue->Count(); ++i) {
      auto* item = static_cast<TMessageItem*>(Queue->Get(i));
      // Wakes the sender, whose own reference keeps the item alive past the Free below.
      if (item->DoneEvent) item->DoneEvent->SetEvent();
    }
    for (int32_t i = 0; i < Queue->Count(); ++i) Free(Queue->Get(i));
    FreeAndNil(Queue);
    Arrived->SetEvent();
  }
}

void TThreadEventList::WaitForItems(uint32_t Ms) {
  Arrived->WaitFor(Ms);
  // An item queued between the wait and this reset loses its signal, so the consumer must drain
  // the queue after every return, even a timed-out one.
  Arrived->ResetEvent();
}

bool TThreadEventList::IsClosed() {
  TScopedLock lock(QueueLock);
  return Queue == nullptr;
}

void TThreadEventList::Dispose() {
  // Close needs both QueueLock and Arrived, so it runs before they are freed.
  if (QueueLock) Close();
  FreeAndNil(QueueLock);
  FreeAndNil(Arrived);
  TPostEventList::Dispose();
}
