// Timers: the timer interface (TCustomTimer) and the shared timer service
// (TMultiTimer), which serves any number of periodic callbacks from one
// underlying timer made by TimerFactory (the application installs a thread
// timer whose ticks arrive on the main thread).
//
// Clients start events with StartMultiTimerEvent or keep a TTimerRec. The
// service, the records and every callback are main-thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kvTypes.h"

class TCustomTimer;
using TTimerNotify = TMethod<void(TCustomTimer*)>;

class TCustomTimer : public TRefObject {
  KV_CLASS(TCustomTimer)
  explicit TCustomTimer(int32_t Interval) : FInterval(Interval) {}

  int32_t Interval() const { return FInterval; }
  bool Enabled() const { return FEnabled; }
  const TTimerNotify& OnTimer() const { return FOnTimer; }

  // Each stores a changed value and calls Update.
  virtual void SetEnabled(bool Value);
  virtual void SetInterval(int32_t Value);
  // Stores Method when the old or the new one is set.
  virtual void SetOnTimer(TTimerNotify Method);
  // Called after any of the three changed something; empty here.
  virtual void Update() {}
  // Calls OnTimer when enabled and set.
  void DoTimer();

 protected:
  // Disables a running timer first.
  void Dispose() override;

  int32_t FInterval;
  bool FEnabled = false;
  TTimerNotify FOnTimer;
};

using TTimerFactory = Ref<TCustomTimer> (*)();
// Makes the underlying timer of the shared service; installed by the
// application module.
extern TTimerFactory TimerFactory;

class TTimerEvent;
using TTimerEventNotify = TMethod<void(TTimerEvent*)>;

class TTimerEvent : public TRefObject {
  KV_CLASS(TTimerEvent)
  int32_t Interval = 0;
  int32_t Id = 0;  // the caller's tag
  TTimerEventNotify Callback;
  int32_t TickCount = 0;  // ticks delivered so far
};

class TMultiTimerEvent : public TTimerEvent {
  KV_CLASS(TMultiTimerEvent)
  int32_t Missed = 0;  // ticks skipped before the last call
  int32_t UseCount = 0;
  uint32_t StartTime = 0;  // clock (low 32 bits) at creation
  int32_t DueTime = 0;  // clock of the next tick
};

class TMultiTimer : public TRefObject {
  KV_CLASS(TMultiTimer)
  // Takes its underlying timer from TimerFactory (which must be set).
  static Ref<TMultiTimer> Create();

  TCustomTimer* Timer() const { return FTimer; }
  int32_t EventCount() const { return int32_t(FEvents.size()); }
  TMultiTimerEvent* Event(int32_t Index) const { return FEvents[size_t(Index)]; }
  int32_t NextDue() const { return FNextDue; }

  // A new event with one use (the creator's), due Interval ms from now.
  TMultiTimerEvent* AddEvent(TTimerEventNotify Callback, int32_t Interval, int32_t Id);
  // Drops one use; at 0 the event leaves the list (the timer stops with the
  // last one) and is freed. Answers whether it left.
  bool DropUse(TMultiTimerEvent* Event);
  // The underlying timer's tick: calls every event that is due once.
  void TimerTick(TCustomTimer* Sender);

 protected:
  // No event may be left.
  void Dispose() override;

 private:
  TCustomTimer* FTimer = nullptr;
  std::vector<TMultiTimerEvent*> FEvents;
  int32_t FNextDue = -1;
};

// The shared service: created on first use; nil before.
TMultiTimer* SharedMultiTimer();
// Adds an event to the shared service; nil when Interval is not above 0 or
// Callback is not set.
TMultiTimerEvent* StartMultiTimerEvent(TTimerEventNotify Callback, int32_t Interval, int32_t Id);
// Drops the caller's use of Event (when set) and clears the variable.
void StopMultiTimerEvent(TMultiTimerEvent*& Event);

// A periodic callback kept in a client object.
struct TTimerRec {
  TMultiTimerEvent* Event = nullptr;  // while running
  TTimerEventNotify Callback;
  int32_t Interval = 0;
  int32_t Id = 0;

  // False stops; True starts an event when the callback is set and the
  // interval is not 0.
  void SetEnabled(bool Value);
  bool GetEnabled() const { return Event != nullptr; }
  void Stop();
  // Store a changed value and restart a running event.
  void SetOnTimer(TTimerEventNotify Method);
  void SetInterval(int32_t Value);

 private:
  // Stops a running event and starts it with the current values.
  void Restart();
};

// Frees the shared service (module shut-down; no event may be left).
void DoneTimer2();
