/*
 * Serves many periodic callbacks from one underlying timer by keeping a due time for each event. A
 * client's start call creates the service on first use and adds an event; each tick of the
 * underlying timer walks the list, calls what is due and sets the pace to the shortest wait left.
 * Use counts let a callback stop its own event during that walk. Events must be stopped before the
 * service is freed.
 */
#include "foundation/threads/kvTimer2.h"

#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvTiming.h"

TTimerFactory TimerFactory = nullptr;

namespace {

TMultiTimer* gShared = nullptr;

// The low 32 bits wrap, so times are compared by the sign of their difference: a due time of 5
// seen from 0xFFFFFFFB gives 10, still to come, though the plain number is smaller.
uint32_t Now() { return uint32_t(GetTickMs()); }

}  // namespace

// ---------------------------------------------------------------------------
// TCustomTimer

void TCustomTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  Update();
}

void TCustomTimer::SetInterval(int32_t Value) {
  if (Value == FInterval) return;
  FInterval = Value;
  Update();
}

void TCustomTimer::SetOnTimer(TTimerNotify Method) {
  if (!FOnTimer && !Method) return;
  FOnTimer = Method;
  Update();
}

void TCustomTimer::DoTimer() {
  // A tick already under way when the timer was disabled can still arrive, and is dropped here.
  if (FEnabled && FOnTimer) FOnTimer(this);
}

void TCustomTimer::Dispose() {
  if (FEnabled) SetEnabled(false);
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TMultiTimer

Ref<TMultiTimer> TMultiTimer::Create() {
  KvAssert(TimerFactory != nullptr);
  Ref<TMultiTimer> result = New<TMultiTimer>();
  result->FTimer = TimerFactory().Detach();
  result->FTimer->SetOnTimer(TTimerNotify::Of<&TMultiTimer::TimerTick>(result.Get()));
  return result;
}

TMultiTimerEvent* TMultiTimer::AddEvent(TTimerEventNotify Callback, int32_t Interval, int32_t Id) {
  TMultiTimerEvent* event = New<TMultiTimerEvent>().Detach();
  event->Callback = Callback;
  event->Interval = Interval;
  event->Id = Id;
  event->StartTime = Now();
  event->DueTime = int32_t(event->StartTime + uint32_t(Interval));
  event->UseCount = 1;
  FEvents.push_back(event);
  // The new event sets the pace when the timer is idle or it is due first.
  if (!FTimer->Enabled() || int32_t(uint32_t(event->DueTime) - uint32_t(FNextDue)) < 0) {
    FTimer->SetInterval(Interval);
    FNextDue = event->DueTime;
    FTimer->SetEnabled(true);
  }
  return event;
}

bool TMultiTimer::DropUse(TMultiTimerEvent* Event) {
  if (--Event->UseCount > 0) return false;
  std::erase(FEvents, Event);
  if (FEvents.empty()) FTimer->SetEnabled(false);
  Free(Event);
  return true;
}

void TMultiTimer::TimerTick(TCustomTimer*) {
  // 1.
  const uint32_t now = Now();
  int32_t minWait = 2147483647;
  // 2. The count is read again every step: callbacks add and stop events.
  size_t i = 0;
  while (i < FEvents.size()) {
    TMultiTimerEvent* event = FEvents[i];
    // This use keeps the event alive through its callback. If the callback stops its own event,
    // the count goes from 2 to 1 and the event stays readable; DropUse below then brings it to 0
    // and removes it.
    ++event->UseCount;
    if (int32_t(uint32_t(event->DueTime) - now) < 1) {
      int32_t n = 0;
      // Whole intervals are added, so lateness does not shift the rhythm. Due at 1000 with
      // interval 100 and now 1250, it steps to 1300: n is 3, Missed 2, TickCount grows by 3, and
      // the callback runs once. An interval of 0 would never leave this loop.
      do {
        ++n;
        event->DueTime = int32_t(uint32_t(event->DueTime) + uint32_t(event->Interval));
      } while (int32_t(uint32_t(event->DueTime) - now) < 1);
      event->Missed = n - 1;
      event->TickCount += n;
      event->Callback(event);
    }
    minWait = std::min(minWait, int32_t(uint32_t(event->DueTime) - now));
    // A removed event moved the list down: the same index again.
    if (!DropUse(event)) ++i;
  }
  // 3. The next tick comes when the first event is due: the pace follows the
  // events up as well as down, or one late tick would leave the timer
  // ticking every millisecond for good.
  if (!FEvents.empty() && minWait > 0 && minWait != FTimer->Interval()) FTimer->SetInterval(minWait);
}

void TMultiTimer::Dispose() {
  KvAssert(FEvents.empty());
  FreeAndNil(FTimer);
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// The shared service

TMultiTimer* SharedMultiTimer() { return gShared; }

TMultiTimerEvent* StartMultiTimerEvent(TTimerEventNotify Callback, int32_t Interval, int32_t Id) {
  if (Interval <= 0 || !Callback) return nullptr;
  if (!gShared) gShared = TMultiTimer::Create().Detach();
  return gShared->AddEvent(Callback, Interval, Id);
}

void StopMultiTimerEvent(TMultiTimerEvent*& Event) {
  if (!Event) return;
  KvAssert(gShared != nullptr);
  TMultiTimerEvent* event = Event;
  // Cleared before the use is dropped, so the client's variable never points to a freed event.
  Event = nullptr;
  gShared->DropUse(event);
}

void DoneTimer2() { FreeAndNil(gShared); }

// ---------------------------------------------------------------------------
// TTimerRec

void TTimerRec::SetEnabled(bool Value) {
  // Without a callback or with interval 0, enabling leaves the record stopped, and setting them
  // later does not start it; set both first, then enable.
  if (Value == GetEnabled()) return;
  if (!Value)
    Stop();
  else if (Callback && Interval != 0)
    Event = StartMultiTimerEvent(Callback, Interval, Id);
}

void TTimerRec::Stop() { StopMultiTimerEvent(Event); }

void TTimerRec::Restart() {
  if (!GetEnabled()) return;
  Stop();
  // The new event counts its full interval from now and its TickCount starts at 0. If the interval
  // was just set to 0, the record stays stopped.
  SetEnabled(true);
}

void TTimerRec::SetOnTimer(TTimerEventNotify Method) {
  if (Method == Callback) return;
  Callback = Method;
  Restart();
}

void TTimerRec::SetInterval(int32_t Value) {
  if (Value == Interval) return;
  Interval = Value;
  Restart();
}
