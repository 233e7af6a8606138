// The underlying timer of the timer service: a worker thread (TTimeMonitor)
// counts the periods, and each tick travels to the main thread as a posted
// event of the owner's event list (the application), where OnTimer runs.
//
// At most one tick waits in the owner's queue at a time; a tick that has
// not been handled within 1000 ms is given up and the next one is posted.
// The worker touches only its monitor's fields and TickPending/TickPostedAt,
// always under the monitor's lock.
#pragma once

#include <cstdint>

#include "foundation/threads/kvMonitors.h"
#include "foundation/threads/kvTimer2.h"

class TPostEventListEx;
class TTimeMonitor;
using TTimeMonitorNotify = TMethod<void(TTimeMonitor*)>;

class TTimeMonitor : public TActiveMonitor {
  KV_CLASS(TTimeMonitor)
  TTimeMonitor();

  // Manual reset: set when the state or the period changed, or to stop.
  TEvent* WakeUp = nullptr;
  TTimeMonitorNotify OnTick;
  bool Active = false;
  int32_t Period = 0;

  // The job: a tick one full Period after the previous pass while active
  // and unchanged; a change restarts the count without a tick.
  void WorkerLoop();

 protected:
  void Dispose() override;
};

class TThreadTimer : public TCustomTimer {
  KV_CLASS(TThreadTimer)
  // A tick that waited longer than this in the queue is given up.
  static constexpr uint32_t kTickGiveUpMs = 1000;
  static constexpr int32_t kDefaultInterval = 1000;

  TThreadTimer() : TCustomTimer(kDefaultInterval) {}

  // Interval 1000 ms, disabled. Owner must be set. EventId -1 takes a new
  // id from Owner; StopEventId -1 means no stop event.
  static Ref<TThreadTimer> Create(TPostEventListEx* Owner, int32_t StopEventId, int32_t EventId);

  TTimeMonitor* Worker() const { return FWorker; }
  TPostEventListEx* Owner() const { return FOwner; }
  int32_t EventId() const { return FEventId; }
  int32_t StopEventId() const { return FStopEventId; }
  bool TickPending() const { return FTickPending; }
  uint32_t TickPostedAt() const { return FTickPostedAt; }

  // Starts, changes or idles the worker after a change.
  void Update() override;
  // The subscribed handler (main thread): a tick runs DoTimer, the stop
  // event stops the timer.
  void OnEvent(TObject* Sender, int32_t EventId, TObject* Data);
  // Ends the worker and leaves the owner; the timer never ticks again.
  void Stop();

 protected:
  void Dispose() override;

 private:
  // The worker's tick (worker thread, under the worker's lock).
  void WorkerTick(TTimeMonitor* Monitor);

  TTimeMonitor* FWorker = nullptr;
  TPostEventListEx* FOwner = nullptr;
  int32_t FEventId = -1;
  int32_t FStopEventId = -1;
  bool FTickPending = false;
  uint32_t FTickPostedAt = 0;
};

// The timer factory of the application: a thread timer on the application
// with a fresh tick id, stopped by the loop-ended event (id 0).
Ref<TCustomTimer> CreateApplicationTimer();
