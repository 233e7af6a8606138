/*
 * Turns the timeouts of a worker thread into timer callbacks run where the owner's events are
 * handled. Update hands state and period to the worker's monitor and wakes it; WorkerLoop waits
 * out the period and calls WorkerTick, which posts the timer to its owner, and OnEvent then runs
 * DoTimer. Stop ends the worker before it leaves the owner; afterwards Update does nothing.
 */
#include "foundation/threads/kvThreadTimer.h"

#include "foundation/app/kvApplication.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvEventList.h"
#include "foundation/threads/kvTiming.h"
#include "platform/kernel/osHandles.h"

// ---------------------------------------------------------------------------
// TTimeMonitor

TTimeMonitor::TTimeMonitor() : WakeUp(New<TEvent>().Detach()) {}

void TTimeMonitor::WorkerLoop() {
  uint32_t wait = os::INFINITE;
  bool wasActive = false;
  while (!Terminated()) {
    // 1.
    WakeUp->WaitFor(wait);
    // 2.
    TMonitorGuard lock(this);
    // Update sets the event and changes the fields under this same lock, so a change is either
    // read in this pass or leaves the event set for the next one.
    WakeUp->ResetEvent();
    // 3. A tick only when nothing changed since the previous pass.
    if (wasActive && Active && uint32_t(Period) == wait && OnTick && !Terminated()) OnTick(this);
    // 4.
    wasActive = Active;
    wait = Active ? uint32_t(Period) : os::INFINITE;
  }
}

void TTimeMonitor::Dispose() {
  TActiveMonitor::Dispose();
  FreeAndNil(WakeUp);
}

// ---------------------------------------------------------------------------
// TThreadTimer

Ref<TThreadTimer> TThreadTimer::Create(TPostEventListEx* Owner, int32_t StopEventId, int32_t EventId) {
  KvAssert(Owner != nullptr);
  Ref<TThreadTimer> timer = New<TThreadTimer>();
  timer->FOwner = Owner;
  timer->FEventId = EventId == -1 ? Owner->NewEventId() : EventId;
  timer->FStopEventId = StopEventId;
  const TEventListHandler handler = TEventListHandler::Of<&TThreadTimer::OnEvent>(timer.Get());
  Owner->AddHandler(timer->FEventId, handler);
  if (StopEventId != -1) Owner->AddHandler(StopEventId, handler);
  return timer;
}

void TThreadTimer::Update() {
  if (!FOwner) return;
  // 1.
  const bool run = FEnabled && FInterval != 0;
  if (!run && !FWorker) return;
  // 2. The worker is made on first need and woken by every change that
  // matters to it.
  bool created = false;
  if (!FWorker) {
    FWorker = New<TTimeMonitor>().Detach();
    FWorker->OnTick = TTimeMonitorNotify::Of<&TThreadTimer::WorkerTick>(this);
    created = true;
  }
  {
    TMonitorGuard lock(FWorker);
    if (FWorker->Active != run || (run && FWorker->Period != FInterval)) FWorker->WakeUp->SetEvent();
    FWorker->Active = run;
    FWorker->Period = FInterval;
  }
  // WakeUp is already set, so the first, unlimited wait returns at once and that pass only picks
  // up the period. The job starts unlocked, or it would hold the lock through its waits.
  if (created) FWorker->Start(TJobMethod::Of<&TTimeMonitor::WorkerLoop>(FWorker), false);
}

void TThreadTimer::WorkerTick(TTimeMonitor*) {
  const uint32_t now = uint32_t(GetTickMs());
  // 1. A tick nobody handled for more than a second is given up.
  if (FTickPending && now - FTickPostedAt > kTickGiveUpMs) FTickPending = false;
  // 2. The posted event holds a reference to the timer.
  if (!FTickPending && FOwner) {
    ::AddRef(this);
    // With a period of 400 ms and a tick posted at 5000 but not handled, the passes at 5400 and
    // 5800 post nothing; at 6200 its age of 1200 is over the limit and another is posted.
    FTickPending = true;
    FTickPostedAt = now;
    FOwner->Post(FEventId, this);
  }
}

void TThreadTimer::OnEvent(TObject* Sender, int32_t EventId, TObject* Data) {
  if (!FOwner || Sender != FOwner) return;
  if (EventId == FEventId && Data == this) {
    DoTimer();
    // The callback may have called Stop, which clears FWorker.
    if (FWorker) {
      TMonitorGuard lock(FWorker);
      FTickPending = false;
    }
  } else if (FStopEventId != -1 && EventId == FStopEventId) {
    Stop();
  }
}

void TThreadTimer::Stop() {
  if (FWorker) {
    {
      TMonitorGuard lock(FWorker);
      FWorker->Terminate();
      FWorker->OnTick = TTimeMonitorNotify();
      FWorker->Active = false;
      FWorker->WakeUp->SetEvent();
    }
    FWorker->WaitFor();
    FreeAndNil(FWorker);
  }
  if (FOwner) {
    const TEventListHandler handler = TEventListHandler::Of<&TThreadTimer::OnEvent>(this);
    if (FStopEventId != -1) FOwner->RemoveHandler(FStopEventId, handler);
    FOwner->RemoveHandler(FEventId, handler);
    FOwner->ReleaseEventId(FEventId);
    FOwner = nullptr;
  }
}

void TThreadTimer::Dispose() {
  // Must come first: the base disables the timer, and Update then finds no owner and returns.
  Stop();
  TCustomTimer::Dispose();
}

Ref<TCustomTimer> CreateApplicationTimer() { return TThreadTimer::Create(Application, 0, -1); }
