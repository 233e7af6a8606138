// Worker-to-handler latency through the application postman: 10,000 posts
// from a worker through one post box, beside the same posts through the
// application's own Post to an AddEvent handler (the reference). Each
// iteration makes a fresh application, lets the loop idle in Run until the
// worker terminates it, and measures from each post to its handler.
// Headless: the loop waits on the window layer's own queue.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "bench/BenchInputs.h"
#include "foundation/winApplication.h"
#include "ui/frames/kvAppPostman.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPosts = 10000;

class TStamp : public TRefObject {
  KV_CLASS(TStamp)
  Clock::time_point PostedAt = Clock::now();
};

struct TLatency {
  int Count = 0;
  double SumUs = 0;
  double MaxUs = 0;
  void Measure(TObject* Data) {
    auto* stamp = dynamic_cast<TStamp*>(Data);
    if (!stamp) return;
    double us = std::chrono::duration<double, std::micro>(Clock::now() - stamp->PostedAt).count();
    ++Count;
    SumUs += us;
    MaxUs = std::max(MaxUs, us);
  }
  void OnBox(int32_t, TObject*& Data) { Measure(Data); }
  void OnEvent(TObject*, int32_t, TObject* Data) { Measure(Data); }
};

TWinApplication* FreshApplication() {
  if (Application) {
    if (auto* app = dynamic_cast<TCustomWinApplication*>(Application); app && !app->Finalized()) app->Finalize();
    Free(Application);
  }
  ApplicationFactory();
  return dynamic_cast<TWinApplication*>(Application);
}

void Report(benchmark::State& State, const TLatency& L) {
  State.counters["mean_us"] = L.Count ? L.SumUs / L.Count : 0;
  State.counters["max_us"] = L.MaxUs;
  State.counters["events"] = L.Count;
}

// One run: a fresh application, a worker posting kPosts stamps through
// Post, then terminating the application; the loop runs until then.
template <class PostFn>
void RunOnce(PostFn Post) {
  TWinApplication* app = FreshApplication();
  std::thread worker([&] {
    for (int i = 0; i < kPosts; ++i) Post(New<TStamp>().Detach());
    app->Terminate();
  });
  app->Run();
  worker.join();
}

void PostmanRun(TLatency& L) {
  Ref<TAppPostBox> box = AppPostman->OpenPostBox(TPostHandler::Of<&TLatency::OnBox>(&L));
  RunOnce([&](TObject* Data) { box->Post(1, Data); });
  box->Close();
}

void ReferenceRun(TLatency& L) {
  int32_t id = -1;
  RunOnce([&](TObject* Data) {
    if (id < 0) id = Application->AddEvent(TEventListHandler::Of<&TLatency::OnEvent>(&L));
    Application->Post(id, Data);
  });
}

const bool gRegistered = [] {
  bench::RegisterPair(
      "PostmanLatency",
      [] {
        TLatency l;
        PostmanRun(l);
        if (l.Count != kPosts) bench::FailPair("PostmanLatency", "not every post reached the box's handler");
        FreshApplication();
      },
      [](benchmark::State& State) {
        TLatency l;
        for (auto _ : State) {
          l = TLatency();
          PostmanRun(l);
        }
        Report(State, l);
        FreshApplication();
      },
      [](benchmark::State& State) {
        TLatency l;
        for (auto _ : State) {
          l = TLatency();
          ReferenceRun(l);
        }
        Report(State, l);
        FreshApplication();
      });
  return true;
}();

}  // namespace
