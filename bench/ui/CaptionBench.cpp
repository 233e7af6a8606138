// Fitting a 2,000-character caption into 120 pixels with the project's
// fonts: the caption's rebuild and fit (its element, the whole text's width,
// the ellipsis, the bisection over the prefix widths and the element of the
// part kept) beside a plain binary search over the same element's prefix
// widths (the reference). Each iteration starts from a fresh text element,
// so no prefix width is cached across iterations.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchFrames.h"
#include "bench/BenchInputs.h"
#include "ui/forms/kvImageTextElement.h"
#include "ui/frames/kvDrawFrames.h"
#include "ui/styles/kvFrameCaption.h"

namespace {

constexpr const char* kPair = "CaptionFit/2000chars";
constexpr int32_t kWidth = 120;

TFontParams BenchFont() {
  TFontParams F;
  F.Face = u"Sans";
  F.Size = 9;
  return F;
}

String LongText() {
  const String Words = u"The quick brown fox jumps over the lazy dog. ";
  String S;
  while (S.size() < 2000) S += Words;
  S.resize(2000);
  return S;
}

// A caption kWidth wide on a device of its own.
struct TCaptionRig {
  Ref<bench::TTextFrameDevice> Device = New<bench::TTextFrameDevice>();
  Ref<TFrameControl> Root;
  Ref<TFrameCaption> Caption;
  TCaptionRig() {
    Root = TFrameControl::Create(Device->CreateRootFrame());
    Caption = TFrameCaption::Create(Root->CreateChildFrame(), u"");
    Caption->SetFont(BenchFont(), 0);
    Caption->SetSize(kWidth, 20);
    Caption->SetText(LongText());
  }
  ~TCaptionRig() {
    Caption = nullptr;
    Root = nullptr;
  }
  // Rebuilds the element and fits it again; answers the count kept.
  int32_t Fit() {
    Caption->RebuildText(false, false);
    return Caption->TruncElem ? Caption->TruncElem->Length : 0;
  }
};

// The largest prefix of a fresh element whose width is at most Max.
int32_t BinaryFit(const String& Text, int32_t Max) {
  Ref<TTextElement> E = NewImageTextElement(Text, 1, int32_t(Text.size()), BenchFont(), 0);
  int32_t Lo = 0, Hi = E->Length;
  while (Lo < Hi) {
    const int32_t Mid = Lo + (Hi - Lo + 1) / 2;
    if (E->CachedWidth(1, Mid) <= Max)
      Lo = Mid;
    else
      Hi = Mid - 1;
  }
  return Lo;
}

int32_t EllipsisWidth() {
  Ref<TTextElement> E = NewImageTextElement(u"\u2026", 1, 1, BenchFont(), 0);
  return E->GetTextWidth();
}

void CheckFit() {
  BeginFrameDispatch();
  int32_t Project;
  {
    TCaptionRig Rig;
    Project = Rig.Fit();
  }
  EndFrameDispatch();
  const int32_t Reference = BinaryFit(LongText(), kWidth - EllipsisWidth());
  if (Project != Reference)
    bench::FailPair(kPair, "caption keeps " + std::to_string(Project) + " characters, the search " +
                               std::to_string(Reference));
}

const bool kCaptionRegistered = [] {
  bench::RegisterPair(
      kPair, CheckFit,
      [](benchmark::State& State) {
        BeginFrameDispatch();
        {
          TCaptionRig Rig;
          for (auto _ : State) benchmark::DoNotOptimize(Rig.Fit());
        }
        EndFrameDispatch();
      },
      [](benchmark::State& State) {
        const String Text = LongText();
        const int32_t Max = kWidth - EllipsisWidth();
        for (auto _ : State) benchmark::DoNotOptimize(BinaryFit(Text, Max));
      });
  return true;
}();

}  // namespace
