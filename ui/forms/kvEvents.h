// Event senders and handlers of the window framework.
//
// A sender (TEvents) keeps subscriptions of handlers (TEventHandler) by
// 32-bit event id in a small hashed table of entries addressed by index.
// Notify calls every handler subscribed to an id, the most recent
// subscription first, with the sender's Owner, the subscription's tag and a
// data pointer whose record each sender defines.
//
// A handler may be subscribed on any number of senders: its subscriptions
// form a doubly linked chain across senders, most recent first. Either side
// may be disposed first and cleans its entries off the other; neither holds
// a counted reference on the other.
//
// Re-entrancy: while Notify runs, handlers may subscribe, remove entries
// (themselves or others), dispose handlers and notify the same sender again.
// Entries are addressed by index, so the table may grow meanwhile. UI thread
// only: there is no lock.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/runtime/SysObj.h"

class TEvents;
class TEventHandler;

// A (sender, entry index) pair naming one subscription of a handler's chain;
// nil Sender at the chain's ends.
struct TEventLink {
  TEvents* Sender = nullptr;
  int32_t Index = 0;
};

// One subscription.
struct TEventSubscription {
  int32_t Id = 0;
  int32_t Tag = 0;
  TEventHandler* Handler = nullptr;
  // Bucket chain (-1 at the end / at the head); in a free entry, Next is the
  // next free entry.
  int32_t Next = -1;
  int32_t Prev = -1;
  TEventLink HandlerNext;
  TEventLink HandlerPrev;
};

class TEvents : public TRefObject {
  KV_CLASS(TEvents)
  // The id of a free entry.
  static constexpr int32_t kFreeEntryId = -2147483647;

  TEvents(TObject* AOwner, int32_t ABucketCount);

  // Passed as Sender to every handler.
  TObject* Owner = nullptr;
  std::vector<TEventSubscription> Items;
  int32_t FreeHead = 0;
  // Index + 1 of each bucket's head entry, 0 for an empty bucket.
  std::vector<int32_t> Buckets;
  int32_t BucketCount = 0;
  // Index + 1 of the entry the running Notify visits next, 0 for none.
  int32_t NotifyNext = 0;
  // The one-entry lookup cache: the last id looked up and index + 1 of its
  // first entry (0 when empty).
  int32_t CachedId = 0;
  int32_t CachedFirst = 0;

  // Subscribe(Id, Id, Handler).
  void AddHandler(int32_t Id, TEventHandler* Handler);
  // AddHandler for each id, in order.
  void AddHandlers(std::span<const int32_t> Ids, TEventHandler* Handler);
  void Subscribe(int32_t Id, int32_t Tag, TEventHandler* Handler);
  // Removes Handler's first subscription to Id in notification order; False
  // when there is none.
  bool RemoveHandler(int32_t Id, TEventHandler* Handler);
  // Removes every subscription of Handler on this sender; True when there
  // was one (HandlersChanged is then called once).
  bool RemoveHandlerAll(TEventHandler* Handler);
  // Calls the handlers of Id; False when Id has no subscription.
  bool Notify(int32_t Id, void* Data);

  // Table operations behind the calls above.
  bool FindFirst(int32_t Id);
  int32_t FindNext(int32_t Index, int32_t Id, bool Skip) const;
  int32_t AllocEntry();
  void LinkEntry(int32_t Index, int32_t Id, TEventHandler* Handler);
  void UnlinkEntry(int32_t Index, bool CallChanged);

  // Called after subscriptions changed; nothing here.
  virtual void HandlersChanged() {}

 protected:
  // Unlinks every entry, bucket by bucket; handlers are not told.
  void Dispose() override;

 private:
  bool InItems(int32_t Index) const { return Index >= 0 && Index < int32_t(Items.size()); }
};

class TEventHandler : public TRefObject {
  KV_CLASS(TEventHandler)
  // The handler's most recent subscription; nil Sender when it has none.
  TEvents* FirstSender = nullptr;
  int32_t FirstIndex = 0;

  // The callback; Sender is the sender's Owner. Nothing here.
  virtual void HandleEvent(TObject* Sender, int32_t Tag, void* Data);

 protected:
  // Removes every subscription (each sender hears HandlersChanged once per
  // removed entry).
  void Dispose() override;
};
