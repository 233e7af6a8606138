// One 1920 × 1080 frame of an empty form through the 3D drawer (the draw
// surface's refresh: begin, one fill of the whole area, end, present), beside
// the same calls made directly on the drawer's 3D screen: the difference is
// the drawer's own cost. Both present (paced by the screen's present
// interval) and take wall-clock time. The form's window needs a display:
// without one the pair skips itself.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/BenchInputs.h"
#include "foundation/app/kvApplication.h"
#include "platform/window/osSdlEvents.h"
#include "render3d/core/Dev3DCore.h"
#include "render3d/screen/Dev3DApp2.h"
#include "ui/forms/kvDev3DDrawer.h"
#include "ui/forms/kvDrawForm.h"
#include "ui/forms/winForms.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr const char* kPair = "Dev3DDrawer/Refresh-1080p";
constexpr TFColorA kFill{0, 0, 0, 255};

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

// A shown kind-1 form of 1920 × 1080, made on first use and kept.
struct TFormSide {
  Ref<TEmptyForm> Form;
  TDev3DDrawer* Drawer = nullptr;
  T3DScreen* Screen = nullptr;
};

TFormSide& Side() {
  static TFormSide* side = [] {
    if (!os::InstallSdlEventSource()) bench::FailPair(kPair, "SDL video cannot use DISPLAY");
    if (!Application) ApplicationFactory();
    if (!Check3DHardwareHook || !Check3DHardwareHook())
      bench::FailPair(kPair, "no OpenGL 3.3 core context with a 2048 x 2048 texture");
    auto* s = new TFormSide;
    s->Form = TDrawForm::Create<TEmptyForm>(1, &TWinFormController::Factory);
    s->Form->SetBounds(TRect{0, 0, kWidth, kHeight});
    s->Form->SetVisible(true);
    if (!s->Form->Surface) bench::FailPair(kPair, "the form has no draw surface");
    s->Drawer = dynamic_cast<TDev3DDrawer*>(s->Form->Surface->Drawer.Get());
    if (!s->Drawer) bench::FailPair(kPair, "the form did not get the 3D drawer");
    s->Screen = s->Drawer->Screen.Get();
    if (!s->Screen || !s->Screen->IsReady()) bench::FailPair(kPair, "the drawer's screen is not ready");
    s->Form->Surface->Refresh(TRect{0, 0, kWidth, kHeight});  // the device is made here
    return s;
  }();
  return *side;
}

void Project(benchmark::State& State) {
  if (!HasDisplay()) {
    State.SkipWithError("no DISPLAY: the form's window needs one");
    return;
  }
  TFormSide& s = Side();
  for (auto _ : State) s.Form->Surface->Refresh(TRect{0, 0, kWidth, kHeight});
}

// The screen calls the drawer makes for that frame.
void Reference(benchmark::State& State) {
  if (!HasDisplay()) {
    State.SkipWithError("no DISPLAY: the form's window needs one");
    return;
  }
  T3DScreen* screen = Side().Screen;
  const TRect all{0, 0, kWidth, kHeight};
  TViewParams view;
  view.Viewport = all;
  view.ViewRect = TFloatRect{0, 0, float(kWidth), float(kHeight)};
  view.ViewSize = TFloatPoint{float(kWidth), float(kHeight)};
  view.ViewOrigin = TFloatPoint{0, 0};
  const uint32_t colour = 0xFF000000u;
  for (auto _ : State) {
    screen->BeginDraw();
    screen->SetViewParams(view);
    screen->FillRect(colour, all);
    screen->EndDraw(false);
    screen->Present(all);
  }
}

[[maybe_unused]] const bool kRegistered = [] {
  bench::RegisterPair(
      kPair, [] { if (HasDisplay()) Side(); }, Project, Reference, true);
  return true;
}();

}  // namespace
