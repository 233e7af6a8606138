/*
 * Finds out what a form's events alone do not tell: that the pointer has left, or has rested long
 * enough to hide the cursor. Mouse, visibility and timer events all lead to Tick, which compares
 * the pointer's place with Inside, calls the callbacks and then starts, retimes or stops the
 * timer. SetCursorHidden restarts the idle time that Tick measures. The form is held by a plain
 * pointer, so its disposal event must reach Detach, which clears it.
 */
#include "player/kvFormUtils.h"

#include <cstdlib>

#include "foundation/app/kxScreen.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvTimer2.h"
#include "foundation/threads/kvTiming.h"
#include "ui/forms/kvForms.h"

namespace {

// The form events the monitor hears.
constexpr int32_t kActivated = fuActivated + 1;
constexpr int32_t kDeactivated = fuDeactivated + 1;
constexpr int32_t kCaptureChanged = fuCaptureChanged + 1;
constexpr int32_t kVisibleChanged = fuVisible + 1;
// Each id listed here needs a case in HandleEvent, whose default asserts.
constexpr int32_t kFormEvents[] = {feDisposing, kCaptureChanged, feMouse, kVisibleChanged, kActivated, kDeactivated};

// Unsigned differences of these values stay right when the count wraps: from 0xFFFFFFF0 to 0x10 is
// 32 ms.
uint32_t NowMs() { return uint32_t(GetTickMs()); }

}  // namespace

TPoint GetCursorPos() {
  const os::POINT P = GetScreen()->GetCursorPos();
  return TPoint{P.x, P.y};
}

Ref<TMouseMonitor> TMouseMonitor::Create(TKvForm* Form, bool FreeWithForm) {
  KvAssert(Form != nullptr);
  Ref<TMouseMonitor> M = New<TMouseMonitor>();
  M->Form = Form;
  M->FreeWithForm = FreeWithForm;
  if (FreeWithForm) ::AddRef(M.Get());  // dropped by Detach
  Form->Events->AddHandlers(kFormEvents, M.Get());
  return M;
}

void TMouseMonitor::HandleEvent(TObject* /*Sender*/, int32_t Tag, void* /*Data*/) {
  switch (Tag) {
    case feDisposing:
      Detach();
      break;
    case kActivated:
      if (OnActivate) OnActivate(this, true);
      break;
    case kDeactivated:
      if (OnActivate) OnActivate(this, false);
      break;
    case kCaptureChanged:
      if (Form && !Form->HasMouseCapture() && OnCaptureLost) OnCaptureLost(this);
      break;
    case kVisibleChanged:
      Tick();
      break;
    case feMouse:
      if (!NoMouse) {
        // Stored before Tick, so that Tick sees a recent event and polls at the fast period, ready
        // to notice the pointer leaving.
        LastMouseEvent = NowMs();
        Tick();
        MouseMoved();
      }
      break;
    default:
      KvAssert(false);
  }
}

void TMouseMonitor::Detach() {
  if (!Form) return;
  Form->Events->RemoveHandlerAll(this);
  Form = nullptr;
  Tick();  // the pointer now counts as outside
  if (FreeWithForm) {
    FreeWithForm = false;
    Free(this);  // the last statement: the monitor may be gone now
  }
}

void TMouseMonitor::Dispose() {
  // Cleared first, because Detach would otherwise drop a reference on a monitor already being
  // destroyed.
  FreeWithForm = false;
  Detach();
  StopMultiTimerEvent(Timer);
  TEventHandler::Dispose();
}

void TMouseMonitor::SetOnEnter(const TMouseMonitorNotify& Method) { OnEnter = Method; }

void TMouseMonitor::SetOnLeave(const TMouseMonitorNotify& Method) {
  OnLeave = Method;
  if (IsCursorInside()) {
    // Set by hand so that Tick does not report an enter for a pointer already there; Tick then
    // starts the timer that will notice the leave.
    Inside = true;
    Tick();
  }
}

bool TMouseMonitor::IsCursorInside() {
  if (!Form || !Form->Visible) return false;
  TPoint P = GetCursorPos();
  Form->ScreenToClient(P);
  TRect R;
  Form->GetClientRect(R);
  return P.X >= R.Left && P.X < R.Right && P.Y >= R.Top && P.Y < R.Bottom;
}

void TMouseMonitor::SetCursorHidden(bool Hidden) {
  LastActivity = NowMs();
  LastPos = GetCursorPos();
  // The idle time has restarted even when the state is unchanged, which SetHideInterval and
  // MouseMoved rely on.
  if (Hidden == CursorHidden) return;
  CursorHidden = Hidden;
  if (OnHiddenChanged) OnHiddenChanged(this);
}

void TMouseMonitor::SetHideInterval(int32_t Ms) {
  const uint32_t Interval = Ms < 0 ? 0u : uint32_t(Ms);
  if (Interval == HideInterval) return;
  HideInterval = Interval;
  SetCursorHidden(CursorHidden);  // restarts the idle time
}

void TMouseMonitor::Tick() {
  // 1. Every poll.
  if (OnTick) OnTick(this);
  // 2. Enter and leave.
  bool In = false;
  // With neither callback set, In stays false and step 3 stops the timer, so hiding is then
  // checked just when an event calls Tick.
  if (OnEnter || OnLeave) {
    In = IsCursorInside();
    if (In != Inside) {
      // Stored before the callbacks, so that a Tick they cause does not report the same crossing
      // again.
      Inside = In;
      if (In) {
        if (OnEnter) OnEnter(this);
      } else if (OnLeave) {
        OnLeave(this);
      }
    }
  }
  // 3. Poll only while the pointer is inside; fast only while something
  // may change without an event.
  if (!In) {
    StopMultiTimerEvent(Timer);
  } else {
    const bool HideRunning = HideInterval > 0 && !CursorHidden;
    const bool Busy = HideRunning || NowMs() - LastMouseEvent < kMouseMonitorMovedMs || (KeepPolling && KeepPolling(this));
    const int32_t Period = Busy ? kMouseMonitorPollMs : kMouseMonitorRestPollMs;
    if (Timer && PollMs != Period) StopMultiTimerEvent(Timer);
    if (!Timer) {
      Timer = StartMultiTimerEvent(TTimerEventNotify::Of<&TMouseMonitor::TimerTick>(this), Period, 0);
      PollMs = Period;
    }
  }
  // 4. Hide after a rest longer than the interval.
  if (HideInterval > 0 && NowMs() - LastActivity > HideInterval) SetCursorHidden(true);
}

// LastPos changes only in SetCursorHidden, so slow steps add up: after activity at x = 100, a move
// to 104 is ignored and one to 105 shows the cursor.
void TMouseMonitor::MouseMoved() {
  if (HideInterval == 0) return;
  const TPoint P = GetCursorPos();
  // 64-bit differences: LastPos starts at the far corner.
  if (std::llabs(int64_t(P.X) - LastPos.X) > kMouseMonitorJiggle ||
      std::llabs(int64_t(P.Y) - LastPos.Y) > kMouseMonitorJiggle)
    SetCursorHidden(false);
}

void TMouseMonitor::TimerTick(TTimerEvent* /*Event*/) { Tick(); }
