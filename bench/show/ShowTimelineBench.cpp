// Which slide is shown at a time, in the 1001st pass of a repeating
// 100-slide show: GetSlideAtTime (a division by the show's length and a
// binary search in the pass) against "/reference": the upward search from
// the before-show index through GetSlideTiming, one step per slide of every
// earlier pass. The check compares both answers for every time asked.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/BenchInputs.h"
#include "foundation/ini/kvIni.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmSource2.h"
#include "tools/showwriter/swShow.h"

namespace {

constexpr int kSlides = 100;
constexpr int kLoops = 1000;
constexpr int kTimes = 16;

struct TTimeline {
  Ref<TIniFile> Project;
  Ref<TFileAccessor> Accessor;
  Ref<TGlmSource> Source;
  std::vector<double> Times;
};

const TTimeline& Timeline() {
  static const TTimeline timeline = [] {
    showwriter::ShowBuilder show;
    show.Main().Set("opt_repeat", "repeat");
    int64_t end = 0;
    for (int i = 0; i < kSlides; ++i) {
      end += 2000 + (i % 7) * 250;
      show.AddSlide(end, "quick");
    }
    const std::string text = show.Project().ToText(false);
    TTimeline t;
    t.Project = TIniFile::Create();
    t.Project->LoadFromStream(bench::StreamOf(bench::Bytes(text.begin(), text.end())).Get());
    t.Accessor = TFileAccessor::Create(New<TRealFileSource>().Get());
    t.Source = TGlmSource::Create(t.Accessor.Get(), t.Project.Get(), false);
    // Times spread over the pass, some on a slide's boundary.
    const double base = kLoops * t.Source->ShowLength;
    for (int k = 0; k < kTimes; ++k) {
      const double offset = (k % 2) ? t.Source->Slides[size_t(k * 6)].NextEffectBegin
                                    : t.Source->ShowLength * (k + 0.37) / kTimes;
      t.Times.push_back(base + offset);
    }
    return t;
  }();
  return timeline;
}

int64_t AtTimes() {
  const TTimeline& t = Timeline();
  int64_t sum = 0;
  for (double time : t.Times) sum += t.Source->GetSlideAtTime(time);
  return sum;
}

int32_t UpwardSearch(TGlmSource* Source, double Time) {
  for (int32_t i = -1;; ++i) {
    TSlideTiming x;
    Source->GetSlideTiming(i, x);
    if (x.Start <= Time && Time <= x.NextEffectBegin) return i;
  }
}

int64_t AtTimesReference() {
  const TTimeline& t = Timeline();
  int64_t sum = 0;
  for (double time : t.Times) sum += UpwardSearch(t.Source.Get(), time);
  return sum;
}

const bool gRegistered = [] {
  bench::RegisterPair(
      "ShowTimeline/SlideAtTime",
      [] {
        const TTimeline& t = Timeline();
        for (double time : t.Times)
          if (t.Source->GetSlideAtTime(time) != UpwardSearch(t.Source.Get(), time))
            bench::FailPair("ShowTimeline/SlideAtTime", "the answers differ at " + std::to_string(time));
      },
      [](benchmark::State& State) {
        for (auto _ : State) benchmark::DoNotOptimize(AtTimes());
      },
      [](benchmark::State& State) {
        for (auto _ : State) benchmark::DoNotOptimize(AtTimesReference());
      });
  return true;
}();

}  // namespace
