// The time from a worker's post to its handler on the UI thread, for the
// benchmarks of the application's posting paths: stamped objects, the
// handlers that measure them, and a fresh application per run.
#pragma once

#include <algorithm>
#include <chrono>

#include <benchmark/benchmark.h>

#include "foundation/app/winApplication.h"
#include "platform/window/osWindow.h"

namespace bench {

// A posted object that keeps when it was made.
class TPostStamp : public TRefObject {
  KV_CLASS(TPostStamp)
  std::chrono::steady_clock::time_point PostedAt = std::chrono::steady_clock::now();
};

// Count, mean and worst latency of the stamps that reached a handler.
struct TPostLatency {
  int Count = 0;
  double SumUs = 0;
  double MaxUs = 0;
  void Measure(TObject* Data) {
    auto* stamp = dynamic_cast<TPostStamp*>(Data);
    if (!stamp) return;
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - stamp->PostedAt).count();
    ++Count;
    SumUs += us;
    MaxUs = std::max(MaxUs, us);
  }
  // A post box's handler and an AddEvent handler.
  void OnBox(int32_t, TObject*& Data) { Measure(Data); }
  void OnEvent(TObject*, int32_t, TObject* Data) { Measure(Data); }
};

// Finalizes and frees the current application, if any (and with its window
// the windows it owns), then drops the messages left in the thread's queue
// (the quit its last form posted), up to a paint some window still wants.
inline void EndApplication() {
  if (Application) {
    if (auto* app = dynamic_cast<TCustomWinApplication*>(Application); app && !app->Finalized()) app->Finalize();
    Free(Application);
  }
  os::MSG m;
  while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE) && m.message != os::WM_PAINT) {
  }
}

// Finalizes and frees the current application, then makes a new one.
inline TWinApplication* FreshApplication() {
  EndApplication();
  ApplicationFactory();
  return dynamic_cast<TWinApplication*>(Application);
}

inline void ReportLatency(benchmark::State& State, const TPostLatency& L) {
  State.counters["mean_us"] = L.Count ? L.SumUs / L.Count : 0;
  State.counters["max_us"] = L.MaxUs;
  State.counters["events"] = L.Count;
}

}  // namespace bench
