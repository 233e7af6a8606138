// Input to present on a frame-drawn form with 300 controls, GDI drawer on
// the fake window back end (headless): one mouse move whose control asks
// for the whole form to be repainted, then layout, the frame tree painted
// through the surface with clipping, and the present. The reference fills
// the same background and 300 rectangles straight into the drawer's back
// buffer and presents them, so the ratio is what the tree, the dispatch,
// the layout and the clipping cost.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/PostLatency.h"
#include "foundation/app/kvApplication.h"
#include "foundation/app/kxScreen.h"
#include "foundation/app/winApplication.h"
#include "platform/window/osMonitors.h"
#include "platform/window/osWindowBackend.h"
#include "ui/forms/SysDevDrawer.h"
#include "ui/forms/winDrawForm.h"
#include "ui/forms/winForms.h"
#include "ui/frames/kvDrawFrameForm.h"
#include "ui/frames/kvFrameControls.h"

namespace {

constexpr int32_t kColumns = 20;
constexpr int32_t kRows = 15;
constexpr int32_t kCell = 40;
constexpr int32_t kBox = 36;
constexpr int32_t kWidth = kColumns * kCell;
constexpr int32_t kHeight = kRows * kCell;

TFColorA ColorOf(int32_t I) { return TFColorA{uint8_t(I * 7), uint8_t(I * 13), uint8_t(I * 29), 255}; }

// A box that fills itself; any mouse record over it repaints the whole form.
class TBenchBox : public TFrameControl {
  KV_CLASS(TBenchBox)
  TFColorA Color;
  void Paint(TDrawSurface* S) override { S->FillRect(TRect{0, 0, Width, Height}, Color); }
  void MouseEvent(TFrameMouseData* M) override {
    GetRoot()->Invalidate();
    TFrameControl::MouseEvent(M);
  }
};

// The fake back end, an application and a shown form of 300 boxes.
struct TFrameFormRig {
  os::test::FakeWindowBackend Fake;
  // Put back at the end, so that the window pairs after this one still
  // get windows on the display.
  os::WindowBackend* SavedBackend = os::GetWindowBackend();
  TCreateDrawSurfaceHook SavedHook = CreateDrawSurfaceHook;
  Ref<TDrawFrameForm> Form;
  Ref<TFrameControl> Root;

  TFrameFormRig() {
    os::test::SetFakeMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}});
    DoneScreen();
    os::SetWindowBackend(&Fake);
    ApplicationFactory();
    CreateDrawSurfaceHook = &CreateWinDrawSurface;
    Form = TDrawFrameForm::Create(0, &TWinFormController::Factory);
    Form->SetBounds(TRect{100, 100, 100 + kWidth, 100 + kHeight});
    Form->SetVisible(true);
    Root = New<TFrameControl>();
    Root->Init(Form->RootFrame);
    Root->SetSize(kWidth, kHeight);
    for (int32_t i = 0; i < kColumns * kRows; ++i) {
      Ref<TBenchBox> Box = New<TBenchBox>();
      Box->Init(Root->CreateChildFrame());
      Box->Color = ColorOf(i);
      Box->SetBounds(BoxRect(i));
      Box.Detach();  // the tree keeps it
    }
    Application->ProcessMessages();
  }
  ~TFrameFormRig() {
    Form = nullptr;
    Root = nullptr;
    DoneTimer2();
    bench::EndApplication();
    UnregisterFormWindowClass();
    CreateDrawSurfaceHook = SavedHook;
    os::SetWindowBackend(SavedBackend);
    os::test::ClearFakeMonitors();
    DoneScreen();
  }
  static TRect BoxRect(int32_t I) {
    const int32_t X = (I % kColumns) * kCell + 2;
    const int32_t Y = (I / kColumns) * kCell + 2;
    return TRect{X, Y, X + kBox, Y + kBox};
  }
  TSysDevDrawer* Drawer() const { return static_cast<TSysDevDrawer*>(Form->Surface->Drawer.Get()); }
};

void BM_FrameFormInputToPresent(benchmark::State& State) {
  TFrameFormRig Rig;
  TDrawFrameForm* F = Rig.Form.Get();
  int32_t i = 0;
  for (auto _ : State) {
    const TRect R = TFrameFormRig::BoxRect(i++ % (kColumns * kRows));
    F->MouseEvent(0, R.Left + 5, R.Top + 5, 0, 0);
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_FrameFormInputToPresent)->Name("FrameForm/300controls")->Unit(benchmark::kMicrosecond);

void BM_FrameFormReference(benchmark::State& State) {
  TFrameFormRig Rig;
  TSysDevDrawer* D = Rig.Drawer();
  const TFColorA Background = Rig.Form->BackgroundColor;
  Ref<TRefreshParams> Params = New<TRefreshParams>();
  Params->Target = D->Target;
  Params->Rect = TRect{0, 0, kWidth, kHeight};
  for (auto _ : State) {
    D->BeginFrame();
    D->AddUpdateRect(Params->Rect);
    D->FillRect(Params->Rect, Background);
    for (int32_t j = 0; j < kColumns * kRows; ++j) D->FillRect(TFrameFormRig::BoxRect(j), ColorOf(j));
    TRect Updated;
    D->EndFrame(Updated);
    D->Present(Params.Get());
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_FrameFormReference)->Name("FrameForm/300controls/reference")->Unit(benchmark::kMicrosecond);

}  // namespace
