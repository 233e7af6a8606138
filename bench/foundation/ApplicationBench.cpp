// Posted events from a worker to the UI thread: 10^5 posts, latency from the
// post to its handler, with the loop idle in Run and with a 16 ms frame loop
// that calls ProcessMessages (as the show viewer does). Headless: the loop
// waits on the window layer's own queue.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/PostLatency.h"
#include "foundation/app/winApplication.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPosts = 100000;
constexpr auto kFrame = std::chrono::milliseconds(16);

using bench::FreshApplication;
using Latency = bench::TPostLatency;

// A fresh application whose handler measures into l, and a worker posting
// kPosts stamped events to it (then terminating it when asked).
std::thread StartPosting(TWinApplication*& app, Latency& l, bool thenTerminate) {
  app = FreshApplication();
  l = Latency();
  int32_t id = app->AddEvent(TEventListHandler::Of<&Latency::OnEvent>(&l));
  return std::thread([app, id, thenTerminate] {
    for (int i = 0; i < kPosts; ++i) app->Post(id, New<bench::TPostStamp>().Detach());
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
  bench::ReportLatency(state, l);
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
  bench::ReportLatency(state, l);
  FreshApplication();
}
BENCHMARK(BM_PostLatencyFrameLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
