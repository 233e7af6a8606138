// Worker-to-handler latency through the application postman: 10,000 posts
// from a worker through one post box, beside the same posts through the
// application's own Post to an AddEvent handler (the reference). Each
// iteration makes a fresh application, lets the loop idle in Run until the
// worker terminates it, and measures from each post to its handler.
// Headless: the loop waits on the window layer's own queue.
#include <benchmark/benchmark.h>

#include <thread>

#include "bench/BenchInputs.h"
#include "bench/PostLatency.h"
#include "foundation/app/winApplication.h"
#include "ui/frames/kvAppPostman.h"

namespace {

constexpr int kPosts = 10000;

using bench::FreshApplication;
using TLatency = bench::TPostLatency;

// One run: a fresh application, a worker posting kPosts stamps through
// Post, then terminating the application; the loop runs until then.
template <class PostFn>
void RunOnce(PostFn Post) {
  TWinApplication* app = FreshApplication();
  std::thread worker([&] {
    for (int i = 0; i < kPosts; ++i) Post(New<bench::TPostStamp>().Detach());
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
        bench::ReportLatency(State, l);
        FreshApplication();
      },
      [](benchmark::State& State) {
        TLatency l;
        for (auto _ : State) {
          l = TLatency();
          ReferenceRun(l);
        }
        bench::ReportLatency(State, l);
        FreshApplication();
      });
  return true;
}();

}  // namespace
