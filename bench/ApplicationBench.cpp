// Posted events from a worker to the UI thread: 10^5 posts, latency from the
// post to its handler, with the loop idle in Run and with a 16 ms frame loop
// that calls ProcessMessages (as the show viewer does). Headless: the loop
// waits on the window layer's own queue.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/winApplication.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPosts = 100000;
constexpr auto kFrame = std::chrono::milliseconds(16);

class TStamp : public TRefObject {
  KV_CLASS(TStamp)
  Clock::time_point PostedAt = Clock::now();
};

struct Latency {
  int Count = 0;
  double SumUs = 0;
  double MaxUs = 0;
  void On(TObject*, int32_t, TObject* data) {
    double us = std::chrono::duration<double, std::micro>(Clock::now() - static_cast<TStamp*>(data)->PostedAt).count();
    ++Count;
    SumUs += us;
    MaxUs = std::max(MaxUs, us);
  }
};

TWinApplication* FreshApplication() {
  if (Application) {
    if (auto* app = dynamic_cast<TCustomWinApplication*>(Application); app && !app->Finalized()) app->Finalize();
    Free(Application);
  }
  ApplicationFactory();
  return dynamic_cast<TWinApplication*>(Application);
}

void Report(benchmark::State& state, const Latency& l) {
  state.counters["mean_us"] = l.Count ? l.SumUs / l.Count : 0;
  state.counters["max_us"] = l.MaxUs;
  state.counters["events"] = l.Count;
}

// A fresh application whose handler measures into l, and a worker posting
// kPosts stamped events to it (then terminating it when asked).
std::thread StartPosting(TWinApplication*& app, Latency& l, bool thenTerminate) {
  app = FreshApplication();
  l = Latency();
  int32_t id = app->AddEvent(TEventListHandler::Of<&Latency::On>(&l));
  return std::thread([app, id, thenTerminate] {
    for (int i = 0; i < kPosts; ++i) app->Post(id, New<TStamp>().Detach());
    if (thenTerminate) app->Terminate();
  });
}

void BM_PostLatencyLoopIdle(benchmark::State& state) {
  Latency l;
  for (auto _ : state) {
    TWinApplication* app = nullptr;
    std::thread worker = StartPosting(app, l, true);
    app->Run();
    worker.join();
  }
  Report(state, l);
  FreshApplication();
}
BENCHMARK(BM_PostLatencyLoopIdle)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PostLatencyFrameLoop(benchmark::State& state) {
  Latency l;
  for (auto _ : state) {
    TWinApplication* app = nullptr;
    std::thread worker = StartPosting(app, l, false);
    while (l.Count < kPosts) {
      auto frameEnd = Clock::now() + kFrame;
      app->ProcessMessages();
      std::this_thread::sleep_until(frameEnd);
    }
    worker.join();
    app->Finalize();
  }
  Report(state, l);
  FreshApplication();
}
BENCHMARK(BM_PostLatencyFrameLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
