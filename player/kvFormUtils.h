// The mouse monitor of a form: whether the pointer is inside it (polled
// every 20 ms while it is), activation changes, loss of the mouse capture,
// and hiding the cursor after a rest longer than a hide interval. A move of
// 5 pixels or more on either axis counts as activity. The main window sets
// the callbacks and picks the viewer's cursor from them. UI thread only.
#pragma once

#include <cstdint>

#include "foundation/runtime/kvTypes.h"
#include "graphics/geometry/kvRectUtils.h"
#include "playerbase/kvMouseMoveDetector.h"
#include "ui/forms/kvEvents.h"

class TKvForm;
class TMultiTimerEvent;
class TTimerEvent;

using TMouseMonitorNotify = TMethod<void(TObject*)>;
using TMouseMonitorActivate = TMethod<void(TObject*, bool)>;
using TMouseMonitorQuery = TMethod<bool(TObject*)>;

// The polling period while the pointer is inside and something may change
// without an event (a hide timer runs, the pointer moved lately and may
// leave, the owner's KeepPolling holds), ms.
inline constexpr int32_t kMouseMonitorPollMs = 20;
// Otherwise, while inside, ms: the pointer rests and nothing is expected.
inline constexpr int32_t kMouseMonitorRestPollMs = 500;
// A mouse event keeps the fast polling this long, ms.
inline constexpr uint32_t kMouseMonitorMovedMs = 1000;
// A move counts as activity when it exceeds this on either axis, pixels.
inline constexpr int32_t kMouseMonitorJiggle = 4;

class TMouseMonitor : public TEventHandler {
  KV_CLASS(TMouseMonitor)
  // Watches Form (which must be given). With FreeWithForm, the form's
  // disposal drops a reference the monitor holds on itself, so the monitor
  // ends with the form unless someone else still holds it.
  static Ref<TMouseMonitor> Create(TKvForm* Form, bool FreeWithForm);

  TKvForm* Form = nullptr;  // nil after the form's disposal
  bool FreeWithForm = false;
  TMultiTimerEvent* Timer = nullptr;  // while the pointer is inside
  int32_t PollMs = 0;                 // the running timer's period
  uint32_t LastMouseEvent = 0;        // GetTickMs (low 32 bits) of the last mouse event
  bool Inside = false;
  TMouseMonitorNotify OnEnter;
  TMouseMonitorNotify OnLeave;
  TMouseMonitorNotify OnCaptureLost;
  uint32_t HideInterval = 0;  // ms; 0: no automatic hiding
  bool CursorHidden = false;
  TPoint LastPos{-2147483647, -2147483647};  // screen position at the last activity
  uint32_t LastActivity = 0;  // GetTickMs (low 32 bits) at the last activity
  bool NoMouse = false;  // mouse input is ignored ("-nomouse")
  TMouseMonitorNotify OnHiddenChanged;
  TMouseMonitorNotify OnTick;
  TMouseMonitorActivate OnActivate;
  // True while what OnTick reports may change without a mouse event (the
  // show moves under a resting pointer): the polling stays fast.
  TMouseMonitorQuery KeepPolling;

  // The form's events: 0 disposal, 1 and 2 activation, 4 capture changed,
  // 6 visibility changed, 21 mouse; any other id is an assertion.
  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  // Leaves the form: subscriptions removed, the pointer counts as outside;
  // with FreeWithForm the monitor's own reference goes.
  void Detach();
  void SetOnEnter(const TMouseMonitorNotify& Method);
  void SetOnLeave(const TMouseMonitorNotify& Method);
  // The cursor lies in the visible form's client rectangle (left and top
  // inclusive).
  bool IsCursorInside();
  // Restarts the idle time at the cursor's position and stores Hidden.
  void SetCursorHidden(bool Hidden);
  // A negative interval counts as 0.
  void SetHideInterval(int32_t Ms);
  // One poll: callbacks, enter and leave, the polling timer, hiding.
  void Tick();
  // After a mouse event: a move beyond the jiggle shows the cursor.
  void MouseMoved();

 protected:
  void Dispose() override;

 private:
  void TimerTick(TTimerEvent* Event);
};

// The cursor position on the screen.
TPoint GetCursorPos();
