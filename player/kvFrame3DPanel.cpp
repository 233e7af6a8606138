#include "player/kvFrame3DPanel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/app/kvApplication.h"
#include "foundation/app/kxScreen.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvStringUtils.h"
#include "foundation/threads/kvEventUtils.h"
#include "foundation/threads/kvTiming.h"
#include "render3d/screen/Dev3DApp2.h"
#include "showdata/support/kxCommandLine.h"
#include "ui/forms/kvDev3DDrawer.h"
#include "ui/forms/kvDrawForm.h"
#include "ui/frames/kvDrawFormServices.h"
#include "ui/frames/kvDrawFrameUtils.h"

// ---------------------------------------------------------------------------
// TFrame3DPanel

void TFrame3DPanel::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  if (Tag == fcPositionChanged) {
    auto* Control = dynamic_cast<TFrameControl*>(Sender);
    if (Control && IsAncestorOf(Control, this)) AncestorMoved();
  }
  TFormComponent::HandleEvent(Sender, Tag, Data);
}

void TFrame3DPanel::Paint(TDrawSurface* Surface) {
  auto* Dev = dynamic_cast<TDevDrawSurface*>(Surface);
  auto* Drawer = Dev ? dynamic_cast<TDev3DDrawer*>(Dev->Drawer.Get()) : nullptr;
  if (!Drawer || !Drawer->Screen) return;
  TFrameControl* Root = GetRoot();
  if (!Root) return;
  const TPoint ScreenPos = LocalToScreen(0, 0);
  const TPoint P = Root->ScreenToLocal(ScreenPos.X, ScreenPos.Y);
  const TRect Rect{P.X, P.Y, P.X + Width, P.Y + Height};
  const TRect& S = Dev->Clip;
  const TRect Clip{std::max(Rect.Left, S.Left), std::max(Rect.Top, S.Top), std::min(Rect.Right, S.Right),
                   std::min(Rect.Bottom, S.Bottom)};
  if (IsRectEmpty(Clip)) return;
  T3DScreen* Screen = Drawer->Screen.Get();
  TViewParams Saved;
  Screen->GetViewParams(Saved);
  try {
    SetupView(Screen, Rect, Clip);
  } catch (...) {
    Screen->SetViewParams(Saved);
    throw;
  }
  Screen->SetViewParams(Saved);
}

void TFrame3DPanel::MouseEvent(TFrameMouseData* Mouse) {
  TFormComponent::MouseEvent(Mouse);
  if (Mouse->Kind == 1 && Mouse->Button == 1) Click();
}

void TFrame3DPanel::SetupView(T3DScreen* Screen, const TRect& Rect, const TRect& Clip) {
  (void)Clip;
  const int32_t W = Rect.Right - Rect.Left;
  const int32_t H = Rect.Bottom - Rect.Top;
  TViewParams P;
  P.Viewport = Rect;
  P.ViewRect = TFloatRect{0, 0, float(W), float(H)};
  P.ViewSize = TFloatPoint{float(W), float(H)};
  P.ViewOrigin = TFloatPoint{0, 0};
  P.CameraX = W ? 2.0 * Rect.Left / W : 0.0;
  P.CameraY = H ? 2.0 * Rect.Top / H : 0.0;
  Screen->SetViewParams(P);
  if (OnDraw) OnDraw(Screen, Rect);
}

T3DScreen* TFrame3DPanel::GetDrawDevice() {
  auto* DS = dynamic_cast<TDrawFormServices*>(Services);
  if (!DS || !DS->Form || !DS->Form->Surface) return nullptr;
  auto* Drawer = dynamic_cast<TDev3DDrawer*>(DS->Form->Surface->Drawer.Get());
  return Drawer ? Drawer->Screen.Get() : nullptr;
}

bool TFrame3DPanel::IsAncestorOf(TFrameControl* A, TFrameControl* B) {
  for (TFrameControl* C = B; C; C = C->Parent)
    if (C == A) return true;
  return false;
}

// ---------------------------------------------------------------------------
// TPlayAnimator

uint32_t AnimatorInterval(int32_t RefreshRate) {
  const uint32_t R = uint32_t(RefreshRate);
  if (R <= 60) return 15;
  const int64_t I = int64_t(1000 / R) - 1;
  return I < 2 ? 1 : uint32_t(I);
}

Ref<TPlayAnimator> TPlayAnimator::Create(TFormServices* AForm, TAnimatorClock AClock) {
  KvAssert(Application != nullptr);
  Ref<TPlayAnimator> A = New<TPlayAnimator>();
  A->Form = AForm;
  if (AForm && AForm->Events) AForm->Events->AddHandler(0, A.Get());
  A->Clock = AClock ? AClock : TAnimatorClock::Of<&DefaultAnimatorClock>();
  A->AppEventId = Application->AddEvent(TEventListHandler::Of<&TPlayAnimator::AppEvent>(A.Get()));
  A->Interval = AnimatorInterval(GetScreen()->GetRefreshRate());
  A->Paused = true;
  return A;
}

void TPlayAnimator::SetPaused(bool Value) {
  if (Value == Paused) return;
  Paused = Value;
  if (!Paused && !Posted) {
    Application->Post(AppEventId, New<TSilentEventData>().Detach());
    Posted = true;
  }
  if (OnPausedChanged) OnPausedChanged(this);
}

void TPlayAnimator::AppEvent(TObject* Sender, int32_t EventId, TObject* Data) {
  (void)Sender;
  (void)Data;
  KvAssert(EventId == AppEventId);
  KvAssert(Posted);
  Ref<TPlayAnimator> Hold(this);
  try {
    if (!Form || !Form->IsInputBlocked())
      PlayLoop();
    else
      SetPaused(true);
  } catch (...) {
    Posted = false;
    throw;
  }
  Posted = false;
}

void TPlayAnimator::PlayLoop() {
  double Offset = 0.0;
  Resync = true;
  // The last frame rested longer than the interval, for its change.
  bool RestedForChange = false;
  while (!Paused) {
    const double Now = Clock();
    if (Resync) {
      Offset = Time - Now;
      Resync = false;
    } else {
      Time = Now + Offset;
    }
    FrameIdle = false;
    RestMs = 0;
    FireFrame();
    Application->ProcessMessages();
    if (Stopped || Paused) break;
    if (!Resync) {
      const double D = std::round(Clock() - Now);
      const uint32_t Elapsed = D <= 0 ? 0 : uint32_t(std::min(D, 4294967295.0));
      // An idle frame rests until the frame can change (a message cuts the
      // rest short), at least until the next frame is due. Right after a
      // rest for a change, a shorter one is waited as it is: the show's
      // clock (the sound device's) may lag the wall clock by a few ms at
      // the wake, and the frame of the change would come an interval late.
      // Only once: a clock that stands still is not polled faster than
      // the interval.
      const bool AfterRest = std::exchange(RestedForChange, false);
      const uint32_t Least = AfterRest && RestMs > 0 ? std::min(RestMs, Interval) : Interval;
      const uint32_t Due = FrameIdle ? std::clamp(RestMs, Least, std::max(Interval, kMaxRestMs)) : Interval;
      if (Elapsed >= std::max<uint32_t>(3 * Interval, 50)) {
        Resync = true;
      } else if (FrameIdle && Elapsed < Due) {
        // A rest that ends at the change ends a little before it: the
        // show's clock may run a few per mille faster than the wall clock
        // (3 to 6 ms over a second's rest), and the change would come that
        // late. The short rest left after the wake is waited as it is.
        const uint32_t Left = Due - Elapsed;
        const uint32_t Early = RestMs == Due && Due > Interval ? std::min(Due / kEarlyWakeShare, Left / 2) : 0;
        WaitIdle(Left - Early);
        RestedForChange = RestMs > Interval;
      } else if (Elapsed < Interval) {
        SleepMs(0);
      }
    }
    if (Application->Terminated()) break;
  }
}

void TPlayAnimator::WaitIdle(uint32_t Ms) {
  if (Wait)
    Wait(Ms);
  else
    Application->WaitMessages(Ms);
}

void TPlayAnimator::FireFrame() {
  if (OnFrame) OnFrame(Time, Paused);
}

void TPlayAnimator::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  if (Tag == 0 && Form && Sender == Form) {
    Form = nullptr;
    Stopped = true;
    return;
  }
  TEventHandler::HandleEvent(Sender, Tag, Data);
}

void TPlayAnimator::Dispose() {
  Form = nullptr;
  const bool Pending = Posted;
  const bool WasPaused = Paused;
  if (Application && AppEventId != 0) {
    Application->RemoveHandler(AppEventId, TEventListHandler::Of<&TPlayAnimator::AppEvent>(this));
    Application->ReleaseEventId(AppEventId);
    AppEventId = 0;
  }
  TEventHandler::Dispose();
  KvAssert(!Pending);
  KvAssert(WasPaused);
}

// ---------------------------------------------------------------------------
// Display choices

double DefaultAnimatorClock() { return double(ReadTimerMs()); }

bool IsDesktopAlign() { return CommandLineOptions && CommandLineOptions->HasCommand(u"desktopalign"); }

int32_t GetDisplayIndex() {
  TScreen* Screen = GetScreen();
  const int32_t Count = Screen->GetMonitorCount();
  int32_t Index = -1;
  TCommand* Option = CommandLineOptions ? CommandLineOptions->FindCommand(u"display") : nullptr;
  if (Option && Option->GetCount() > 0) Index = StrToIntDef(Option->GetItem(0)->Value, 0) - 1;
  if (Index >= 0 && Index < Count) return Index;
  for (int32_t I = Count - 1; I >= 1; --I) {
    TScreenMonitor* M = Screen->GetMonitor(I);
    if (M && M->IsPrimary()) return I;
  }
  return 0;
}
