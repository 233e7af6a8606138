// A small chain of notification items and the marker class of event data
// that chains never see. The application postman of the window framework and
// the 3D panel keep such chains; they are built and used on one thread.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"

class TNotifyItem : public TRefObject {
  KV_CLASS(TNotifyItem)
  TNotifyItem* Next = nullptr;
  // Taken from the process-wide notification counter by AddTo.
  int32_t Seq = 0;
  virtual void Notify(int32_t Phase, int32_t EventId, TObject* Data) = 0;
};

using TNotifyCallback = TMethod<void(int32_t, int32_t, TObject*)>;

class TCallbackNotifyItem : public TNotifyItem {
  KV_CLASS(TCallbackNotifyItem)
  TNotifyCallback Callback;
  // Calls Callback when it is set.
  void Notify(int32_t Phase, int32_t EventId, TObject* Data) override;
};

// Data objects of this class (or derived from it) are not passed to chains.
class TSilentEventData : public TRefObject {
  KV_CLASS(TSilentEventData)
};

// Item (never nil) becomes the head of the chain and takes the next value of
// the notification counter as its Seq. The chain holds no reference.
void AddTo(TNotifyItem* Item, TNotifyItem*& Head);
// Unlinks Item when it is in the chain (its Next becomes nil).
bool RemoveFrom(TNotifyItem* Item, TNotifyItem*& Head);
// False, notifying nobody, for an empty chain or TSilentEventData; otherwise
// notifies every item, the one added first first, and answers True.
bool NotifyItems(TNotifyItem* Head, int32_t Phase, int32_t EventId, TObject* Data);
