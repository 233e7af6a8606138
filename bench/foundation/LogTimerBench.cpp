// The log file's throughput from one and four threads (whole lines under
// the log's lock), and the lateness of the timer service's callbacks at 15
// and 100 ms on the application's thread timer. Headless.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/app/winApplication.h"
#include "foundation/log/kvLog.h"
#include "foundation/threads/kvTimer2.h"
#include "foundation/threads/kvTiming.h"
#include "platform/kernel/text/osText.h"

namespace {

// Counted per thread, so the four-thread run writes 80,000 lines per iteration and the
// single-thread run 20,000.
constexpr int kLinesPerThread = 20000;

void BM_FileLogLines(benchmark::State& state) {
  const int threads = int(state.range(0));
  // A writable array, because mkdtemp replaces the six X characters in place; the path below is
  // built only after that.
  char dir[] = "/tmp/vsp_logbench_XXXXXX";
  if (!::mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = std::string(dir) + "/bench.log";
  const String line = u"TGlmEngine.MainLoop: SetActive(True) - Start by NewActive";
  int64_t lines = 0;
  for (auto _ : state) {
    Ref<TFileLog> log = TFileLog::Create(os::Utf8ToUtf16(path), false);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        for (int i = 0; i < kLinesPerThread; ++i) log->WriteLine(line);
      });
    // The workers hold the log and the line by reference, so all must be joined before the log
    // reference goes out of scope at the end of the iteration.
    for (std::thread& w : workers) w.join();
    lines += int64_t(threads) * kLinesPerThread;
  }
  state.counters["lines_per_s"] = benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
  ::unlink(path.c_str());
  ::rmdir(dir);
}
// Real time is needed because the main thread mostly waits in join, and its own CPU time would
// inflate the line rate.
BENCHMARK(BM_FileLogLines)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

struct Lateness {
  int Calls = 0;
  int Missed = 0;
  double Sum = 0;
  int64_t Max = 0;
  // With DueTime 1030, Interval 15 and a clock of 1017, the tick was due at 1015 and is 2 ms late.
  // The unsigned subtraction, read back as signed 32 bits, stays right when the millisecond
  // counter wraps. An early call gives a negative value, which lowers Sum but leaves Max at 0 or
  // above.
  void On(TTimerEvent* e) {
    auto* m = static_cast<TMultiTimerEvent*>(e);
    // The tick that was due last lies one interval before the next one.
    const int64_t late = int32_t(uint32_t(GetTickMs()) - uint32_t(m->DueTime - m->Interval));
    ++Calls;
    Missed += m->Missed;
    Sum += double(late);
    Max = std::max(Max, late);
  }
};

void BM_MultiTimerLateness(benchmark::State& state) {
  const int32_t interval = int32_t(state.range(0));
  const int ticks = interval < 50 ? 100 : 20;
  Lateness l;
  for (auto _ : state) {
    // An application left from an earlier run is finalized, unless that has already happened, and
    // freed before the factory is called again.
    if (Application) {
      if (auto* app = dynamic_cast<TCustomWinApplication*>(Application); app && !app->Finalized()) app->Finalize();
      Free(Application);
    }
    ApplicationFactory();
    // The timer event holds a pointer to l, so l is declared outside the loop and reset in place
    // before the event starts.
    l = Lateness();
    TMultiTimerEvent* event = StartMultiTimerEvent(TTimerEventNotify::Of<&Lateness::On>(&l), interval, 1);
    // Callbacks are counted while this thread pumps messages. The 1 ms sleep between pumps can
    // itself add about a millisecond or more to the measured lateness.
    while (l.Calls < ticks) {
      Application->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    StopMultiTimerEvent(event);
    DoneTimer2();
  }
  state.counters["mean_late_ms"] = l.Calls ? l.Sum / l.Calls : 0;
  state.counters["max_late_ms"] = double(l.Max);
  state.counters["missed"] = l.Missed;
}
BENCHMARK(BM_MultiTimerLateness)->Arg(15)->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
