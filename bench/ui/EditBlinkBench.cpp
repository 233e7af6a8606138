// One update pass of a frame device holding a focused text editor, whose
// caret blink asks for a deferred update on every pass, beside the same
// pass with a bare control that only asks for the next pass (the
// reference): the ratio is what the blink's phase test and re-queueing
// cost over the device's own bookkeeping.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchFrames.h"
#include "bench/BenchInputs.h"
#include "ui/controls/kvStdFrameEdit.h"
#include "ui/forms/kvImageTextElement.h"
#include "ui/frames/kvDrawFrames.h"

namespace {

constexpr const char* kPair = "EditBlink/updatePass";

// Asks for the next pass from every pass, and nothing else.
class TRequeueControl : public TFrameControl {
  KV_CLASS(TRequeueControl)
  void DoUpdate() override {
    RequestUpdate();
    TFrameControl::DoUpdate();
  }
};

struct TRig {
  Ref<bench::TTextFrameDevice> Device = New<bench::TTextFrameDevice>();
  Ref<TFrameControl> Root;
  explicit TRig(bool Editor) {
    Root = TFrameControl::Create(Device->CreateRootFrame());
    Root->SetSize(400, 30);
    if (Editor) {
      TFrameEditText* E = CreateEditText(Root->CreateChildFrame(), u"e");
      E->SetSize(300, 20);
      E->SetEditText(u"The quick brown fox jumps over the lazy dog.");
      E->SetFocus();
    } else {
      Ref<TRequeueControl> C = New<TRequeueControl>();
      C->Init(Root->CreateChildFrame());
      C->SetSize(300, 20);
      C->RequestUpdate();
      C.Detach();  // the tree keeps it
    }
  }
  ~TRig() { Root = nullptr; }
};

void CheckPass() {
  BeginFrameDispatch();
  int32_t Project, Reference;
  {
    TRig Editor(true), Bare(false);
    Editor.Device->ProcessUpdates();
    Bare.Device->ProcessUpdates();
    Project = Editor.Device->PendingCount;
    Reference = Bare.Device->PendingCount;
  }
  EndFrameDispatch();
  if (Project != 1 || Reference != 1)
    bench::FailPair(kPair, "pending after a pass: editor " + std::to_string(Project) + ", reference " +
                               std::to_string(Reference));
}

void RunPasses(benchmark::State& State, bool Editor) {
  BeginFrameDispatch();
  {
    TRig Rig(Editor);
    for (auto _ : State) Rig.Device->ProcessUpdates();
  }
  EndFrameDispatch();
}

const bool kEditBlinkRegistered = [] {
  bench::RegisterPair(
      kPair, CheckPass, [](benchmark::State& State) { RunPasses(State, true); },
      [](benchmark::State& State) { RunPasses(State, false); });
  return true;
}();

}  // namespace
