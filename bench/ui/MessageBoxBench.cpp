// Wrapping a 10,000-character message without line breaks into lines of
// at most 420 pixels with the project's fonts: the message box's wrapping
// (a caption a line, measured through the caption at each word end until
// the run no longer fits) beside a plain forward scan over the font
// service's widths of the same runs (the reference). Both must break at the
// same places.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/BenchFrames.h"
#include "bench/BenchInputs.h"
#include "graphics/text/kvTextServices.h"
#include "ui/forms/kvImageTextElement.h"
#include "ui/frames/kvDrawFrames.h"
#include "ui/frames/kvFrameMessageBox.h"
#include "ui/styles/kvCommFrameControls.h"
#include "ui/styles/kvControlStyles.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/kvFrameControlStyles.h"

namespace {

constexpr const char* kPair = "MessageBoxWrap/10kB";
constexpr int32_t kMaxWidth = 420;

using TBenchDevice = bench::TTextFrameDevice;

class TBenchRoot : public TFrameControl {
  KV_CLASS(TBenchRoot)
  Ref<TControlStyles> Styles;
  TControlStyles* GetControlStyles() override { return Styles.Get(); }
};

String LongText() {
  const String Words =
      u"The show could not be opened because its file was written by a newer version of the editor. ";
  String S;
  while (S.size() < 10000) S += Words;
  S.resize(10000);
  return S;
}

// A message box on a root of its own, without a form.
struct TBoxRig {
  Ref<TBenchDevice> Device = New<TBenchDevice>();
  Ref<TBenchRoot> Root = New<TBenchRoot>();
  TFrameMessageBox* Box = nullptr;
  TBoxRig() {
    Root->Styles = TControlStyles::Create(GetStylesStore(false), 96, 96);
    Root->Init(Device->CreateRootFrame());
    Root->SetSize(800, 600);
    Box = TFormComponent::Create<TFrameMessageBox>(Root.Get(), true, true, false).Detach();
  }
  ~TBoxRig() { Root = nullptr; }
  TFontParams Font() {
    TFontParams F;
    Box->GetFont(F);
    return F;
  }
  // Where the lines of a fresh wrapping start.
  std::vector<size_t> Wrap(const String& Text) {
    Box->TextLines = nullptr;
    Box->TextPanel->FreeChildren();
    Box->Icon = nullptr;
    Box->AddTextLine(Text, kMaxWidth);
    std::vector<size_t> Starts;
    size_t At = 0;
    for (int32_t i = 0; i < Box->TextLines->Count(); ++i) {
      Starts.push_back(At);
      At += static_cast<TFrameCaption*>(Box->TextLines->Get(i))->Text.size();
    }
    return Starts;
  }
};

// The same breaks from the font service's widths of each run.
std::vector<size_t> ScanWrap(const String& S, const TFontParams& F) {
  auto NextEnd = [&](size_t From) {
    for (size_t i = From + 1; i < S.size(); ++i)
      if (S[i - 1] <= 32 && S[i] > 32) return i;
    return S.size();
  };
  std::vector<size_t> Starts;
  size_t Start = 0;
  do {
    Starts.push_back(Start);
    size_t Taken = NextEnd(Start);
    for (size_t End = NextEnd(Taken); Taken < S.size(); End = NextEnd(End)) {
      if (FontUtils->GetTextWidth(F, S, int32_t(Start) + 1, int32_t(End - Start)) > kMaxWidth) break;
      Taken = End;
    }
    Start = Taken;
  } while (Start < S.size());
  return Starts;
}

void CheckWrap() {
  BeginFrameDispatch();
  std::vector<size_t> Project, Reference;
  {
    TBoxRig Rig;
    Project = Rig.Wrap(LongText());
    Reference = ScanWrap(LongText(), Rig.Font());
  }
  EndFrameDispatch();
  if (Project != Reference)
    bench::FailPair(kPair, "the box makes " + std::to_string(Project.size()) + " lines, the scan " +
                               std::to_string(Reference.size()));
}

const bool kMessageBoxRegistered = [] {
  bench::RegisterPair(
      kPair, CheckWrap,
      [](benchmark::State& State) {
        const String Text = LongText();
        BeginFrameDispatch();
        {
          TBoxRig Rig;
          for (auto _ : State) {
            benchmark::DoNotOptimize(Rig.Wrap(Text));
            // The freed lines go at the end of each dispatch.
            EndFrameDispatch();
            BeginFrameDispatch();
          }
        }
        EndFrameDispatch();
      },
      [](benchmark::State& State) {
        const String Text = LongText();
        BeginFrameDispatch();
        TFontParams F;
        {
          TBoxRig Rig;
          F = Rig.Font();
        }
        EndFrameDispatch();
        for (auto _ : State) benchmark::DoNotOptimize(ScanWrap(Text, F));
      });
  return true;
}();

}  // namespace
