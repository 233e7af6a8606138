// One 1920 × 1080 frame of an empty form through the 3D drawer (the draw
// surface's refresh: begin, one fill of the whole area, end, and the present
// the window's paint makes), beside the same calls made directly on the
// drawer's 3D screen: the difference is the drawer's and the paint's own
// cost. Both present (paced by the screen's present interval) and take
// wall-clock time.
//
// Each run makes its form on an application of its own and frees both at its
// end: other benchmarks free the application, and with its window go the
// windows it owns, after which a kept form would refresh without presenting
// anything. So both sides count the presents that reach the screen, and a run
// that presents fewer frames than it timed stops the benchmarks; the check
// reads back the frame each side is about to present. The form's window
// needs a display: without one the pair skips itself.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchBackBuffer.h"
#include "bench/BenchInputs.h"
#include "bench/PostLatency.h"
#include "platform/window/osSdlEvents.h"
#include "platform/window/osWindowBackend.h"
#include "render3d/core/Dev3DCore.h"
#include "render3d/screen/Dev3DApp2.h"
#include "ui/forms/kvDev3DDrawer.h"
#include "ui/forms/kvDrawForm.h"
#include "ui/forms/winForms.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr const char* kPair = "Dev3DDrawer/Refresh-1080p";
// Not black, so that a frame never drawn does not pass for one.
constexpr TFColorA kFill{48, 96, 160, 255};
constexpr uint32_t kFillArgb = 0xFFA06030u;
constexpr uint32_t kOtherArgb = 0xFFFFFFFFu;
const TRect kAll{0, 0, kWidth, kHeight};

bool HasDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// A form whose content is one fill of its whole area.
class TEmptyForm : public TDrawForm {
  KV_CLASS(TEmptyForm)
  void PaintContent(TDevDrawSurface* S) override {
    const TPoint size = S->DrawerSize();
    S->FillRect(TRect{0, 0, size.X, size.Y}, kFill);
  }
};

// The drawer's port to its screen, counting the presents that reached the
// screen; BeforePresent, when set, runs before each.
class TCountingPort : public TDev3DScreenPort {
  KV_CLASS(TCountingPort)
  using TDev3DScreenPort::TDev3DScreenPort;
  int64_t Presents = 0;
  std::function<void()> BeforePresent;
  bool Present(const TRect& R) override {
    if (BeforePresent) BeforePresent();
    const bool done = TDev3DScreenPort::Present(R);
    if (done) ++Presents;
    return done;
  }
};

// A shown kind-1 form of 1920 × 1080 on an application of its own, its
// first frame refreshed; the form and the application go at the end.
struct TDrawerRig {
  Ref<TEmptyForm> Form;
  TDev3DDrawer* Drawer = nullptr;
  T3DScreen* Screen = nullptr;
  TCountingPort* Port = nullptr;

  TDrawerRig() {
    if (!os::InstallSdlEventSource() || !os::GetWindowBackend())
      bench::FailPair(kPair, "SDL video cannot use DISPLAY");
    bench::FreshApplication();
    static const bool has3D = Check3DHardwareHook && Check3DHardwareHook();
    if (!has3D) bench::FailPair(kPair, "no OpenGL 3.3 core context with a 2048 x 2048 texture");
    Form = TDrawForm::Create<TEmptyForm>(1, &TWinFormController::Factory);
    Form->SetBounds(kAll);
    Form->SetVisible(true);
    if (!Form->Surface) bench::FailPair(kPair, "the form has no draw surface");
    Drawer = dynamic_cast<TDev3DDrawer*>(Form->Surface->Drawer.Get());
    if (!Drawer) bench::FailPair(kPair, "the form did not get the 3D drawer");
    Screen = Drawer->Screen.Get();
    if (!Screen || !Screen->IsReady()) bench::FailPair(kPair, "the drawer's screen is not ready");
    Ref<TCountingPort> port = New<TCountingPort>(Screen);
    Port = port.Get();
    Drawer->Port = port;
    Form->Surface->Refresh(kAll);  // the device is made here
    RequirePresents(1, "its first frame");
    Port->Presents = 0;
  }
  ~TDrawerRig() {
    Form = nullptr;
    bench::EndApplication();
  }

  void RequirePresents(int64_t Frames, const char* What) const {
    if (Port->Presents != Frames)
      bench::FailPair(kPair, "the form presented " + std::to_string(Port->Presents) + " of " +
                                 std::to_string(Frames) + " frames (" + What + ")");
  }

  // The screen calls the drawer makes for one frame; the present's answer.
  bool ReferenceFrame(uint32_t Colour, const std::function<void()>& BeforePresent = nullptr) const {
    TViewParams view;
    view.Viewport = kAll;
    view.ViewRect = TFloatRect{0, 0, float(kWidth), float(kHeight)};
    view.ViewSize = TFloatPoint{float(kWidth), float(kHeight)};
    view.ViewOrigin = TFloatPoint{0, 0};
    Screen->BeginDraw();
    Screen->SetViewParams(view);
    Screen->FillRect(Colour, kAll);
    Screen->EndDraw(false);
    if (BeforePresent) BeforePresent();
    return Screen->Present(kAll);
  }
};

// Both sides' frames are the fill: each drawn over another colour and read
// back before its present, and each presented once.
void CheckFrames() {
  if (!HasDisplay()) return;
  TDrawerRig rig;
  std::vector<uint8_t> fill(size_t(kWidth) * kHeight * 4);
  for (size_t i = 0; i < fill.size(); i += 4) {
    fill[i] = kFill.B;
    fill[i + 1] = kFill.G;
    fill[i + 2] = kFill.R;
    fill[i + 3] = 255;
  }
  const auto readBack = [&] { bench::RequireBackBufferLike(kPair, rig.Screen, fill, kWidth, kHeight); };
  rig.ReferenceFrame(kOtherArgb);
  rig.Port->Presents = 0;
  rig.Port->BeforePresent = readBack;
  rig.Form->Surface->Refresh(kAll);
  rig.Port->BeforePresent = nullptr;
  rig.RequirePresents(1, "the checked frame");
  rig.ReferenceFrame(kOtherArgb);
  if (!rig.ReferenceFrame(kFillArgb, readBack)) bench::FailPair(kPair, "the reference's frame was not presented");
}

void Project(benchmark::State& State) {
  if (!HasDisplay()) {
    State.SkipWithError("no DISPLAY: the form's window needs one");
    return;
  }
  TDrawerRig rig;
  for (auto _ : State) rig.Form->Surface->Refresh(kAll);
  rig.RequirePresents(int64_t(State.iterations()), "the timed frames");
}

void Reference(benchmark::State& State) {
  if (!HasDisplay()) {
    State.SkipWithError("no DISPLAY: the form's window needs one");
    return;
  }
  TDrawerRig rig;
  int64_t presents = 0;
  for (auto _ : State) presents += rig.ReferenceFrame(kFillArgb) ? 1 : 0;
  if (presents != int64_t(State.iterations()))
    bench::FailPair(kPair, "the reference presented " + std::to_string(presents) + " of " +
                               std::to_string(State.iterations()) + " frames");
}

[[maybe_unused]] const bool kRegistered = [] {
  bench::RegisterPair(kPair, CheckFrames, Project, Reference, true);
  return true;
}();

}  // namespace
