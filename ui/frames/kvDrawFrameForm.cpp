/*
 * Carries input, timer and postman events through a dispatch bracket to the device and its root
 * frame. What they leave pending is settled when the form's outermost bracket closes, which may
 * refresh the surface and so lead to painting. InputLock turns away mouse, wheel and key input
 * while a mouse event is being dispatched or a modal form runs over its owner. SetupFrameForm has
 * to run before input arrives, because the event methods use Device, RootFrame and KeyRecord
 * without creating them.
 */
#include "ui/frames/kvDrawFrameForm.h"

#include <algorithm>
#include <exception>

#include "foundation/app/kvApplication.h"
#include "foundation/app/kxScreen.h"
#include "foundation/runtime/kvTypes.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvTiming.h"
#include "ui/forms/kvImageTextElement.h"

namespace {

// Runs the closing half of a bracket also when the work inside raises; a
// failure of the closing half while an exception is on its way is dropped.
template <class F>
struct TOnExit {
  F Fn;
  // Comparing counts, instead of asking whether any exception is in flight, keeps the bracket
  // right inside a destructor run by unwinding: with 1 before and 1 at the end, Fn still runs
  // normally.
  int Pending = std::uncaught_exceptions();
  // Destructors are noexcept by default, so without noexcept(false) an exception from Fn would end
  // the program.
  ~TOnExit() noexcept(false) {
    if (std::uncaught_exceptions() == Pending) {
      Fn();
      return;
    }
    try {
      Fn();
    } catch (...) {
    }
  }
};
template <class F>
TOnExit(F) -> TOnExit<F>;

constexpr uint8_t kMouseButtonBits = 16 | 32 | 64;

}  // namespace

// Answers a bit index, not a mask: key 17 gives 3, which KeyEvent shifts into mask 8. Bit stays
// untouched when the answer is false.
bool ModifierBitOfKey(uint16_t Key, uint8_t& Bit) {
  switch (Key) {
    case 16: Bit = 1; return true;
    case 17: Bit = 3; return true;
    case 18: Bit = 2; return true;
    case 91:
    case 92: Bit = 0; return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// TFormDevice

void TFormDevice::UpdatePendingChanged(bool APending) {
  if (Form && Form->UpdateTimer) Form->UpdateTimer->SetEnabled(APending);
}

int32_t TFormDevice::RefreshMouse(TDrawFrame* Root) {
  // Cleared here so that a refresh made by a key handler spares KeyEvent its own refresh
  // afterwards.
  ModifierChanged = 0;
  const int32_t Cursor = TFrameDevice::RefreshMouse(Root);
  if (Form) Form->SetCursor(Cursor);
  return Cursor;
}

TPoint TFormDevice::GetOrigin(TDrawFrame*) {
  TPoint P{0, 0};
  if (Form) Form->ClientToScreen(P);
  return P;
}

void TFormDevice::InvalidateRect(const TRect& R) {
  if (!Form || !Form->Surface || PaintNesting > 0) return;
  if (IsRectEmpty(R)) {
    LayoutPending = 1;
    return;
  }
  Form->Surface->Offset = TPoint{0, 0};
  Form->Surface->AddUpdateRect(R);
  PaintPending = 1;
}

Ref<TTextElement> TFormDevice::CreateTextElement(const String& Text, int32_t Start, int32_t Count,
                                                 const TFontParams& Font, int32_t TextFlags) {
  return NewImageTextElement(Text, Start, Count, Font, TextFlags);
}

void TFormDevice::GetFontMetrics(TFontMetrics& Metrics, const TFontParams& Font) { FontMetricsOf(Metrics, Font); }

// ---------------------------------------------------------------------------
// TDrawFrameForm

int32_t TDrawFrameForm::UpdateIntervalFor(int32_t RefreshRate) {
  // 60 Hz gives 16 ms and 144 Hz gives 6 ms. The clamp also rules out a division by 0 and an
  // interval of 0.
  return 1000 / std::clamp(RefreshRate, 60, 1000);
}

void TDrawFrameForm::SetupFrameForm(uint8_t Kind, TFormControllerFactory Factory) {
  TDrawForm::Setup(Kind, Factory);
  KeyRecord = New<TKeyboardData>().Detach();
  TScreen* Screen = GetScreen();
  if (Application) {
    // A fresh tick id, stopped when the message loop ends.
    UpdateTimer = TThreadTimer::Create(Application, 0, -1).Detach();
    UpdateTimer->SetInterval(UpdateIntervalFor(Screen->GetRefreshRate()));
    UpdateTimer->SetOnTimer(TTimerNotify::Of<&TDrawFrameForm::OnUpdateTimer>(this));
  }
  CaptureTimer.Interval = kCapturePollMs;
  CaptureTimer.Callback = TTimerEventNotify::Of<&TDrawFrameForm::OnCaptureTimer>(this);
  const os::POINT Ppi = Screen->GetPixelsPerInch();
  Device = New<TFormDevice>(float(Ppi.x), float(Ppi.y)).Detach();
  Device->Form = this;
  RootFrame = Device->CreateRootFrame();
  DefaultCursor = 0;
  InitAppPostman();
  PostmanNotifier =
      TPostmanEventNotifier::Create(AppPostman, TNotifyCallback::Of<&TDrawFrameForm::NotifierEvent>(this)).Detach();
}

// The notifier and the timers go first, so none of their callbacks reaches a form whose tree or
// device is already gone.
void TDrawFrameForm::Dispose() {
  if (PostmanNotifier) {
    PostmanNotifier->Callback = {};
    PostmanNotifier->Unlink();
    FreeAndNil(PostmanNotifier);
  }
  if (UpdateTimer) {
    UpdateTimer->Stop();
    FreeAndNil(UpdateTimer);
  }
  CaptureTimer.Stop();
  if (RootFrame) {
    // Handlers on the tree may be freed: their memory waits for the bracket.
    BeginFrameDispatch();
    TOnExit Close{[] { EndFrameDispatch(); }};
    FreeAndNil(RootFrame);
  }
  if (Device) Device->Form = nullptr;
  FreeAndNil(Device);
  TDrawForm::Dispose();
  FreeAndNil(KeyRecord);
}

void TDrawFrameForm::BeginDispatch(int32_t N) {
  // N raises only the form's count; the process-wide bracket opens once per call, whatever N is.
  // FlushDispatch relies on this.
  DispatchNesting += N;
  BeginFrameDispatch();
}

void TDrawFrameForm::EndDispatch() {
  KvAssert(DispatchNesting >= 1);
  // The count drops only after the pending work is done. Brackets opened by that work therefore
  // reach 2 and do not start processing again, and the level is closed even when the work raises.
  TOnExit Close{[this] {
    EndFrameDispatch();
    --DispatchNesting;
  }};
  if (DispatchNesting != 1 || !Device) return;
  if (!Device->PaintPending && !Device->LayoutPending && !ForcePaint) return;
  Device->ProcessUpdates();
  LastPaintTick = GetTickMs();
  ForcePaint = 0;
  if ((Device->PaintPending || Device->LayoutPending) && Surface && Visible) {
    // The local reference keeps the surface alive through Refresh even if the form lets go of its
    // own meanwhile.
    Ref<TDevDrawSurface> S = Surface;
    S->Refresh(TRect{0, 0, 0, 0});
  }
}

int32_t TDrawFrameForm::FlushDispatch() {
  const int32_t Old = DispatchNesting;
  if (Old > 0) {
    // From a nesting of 3, the count is set to 1 and EndDispatch takes it to 0, closing one
    // process-wide level. BeginDispatch(3) later restores the count and reopens that one level, so
    // both stay balanced.
    DispatchNesting = 1;
    EndDispatch();
  }
  return Old;
}

void TDrawFrameForm::NotifierEvent(int32_t Phase, int32_t, TObject*) {
  if (Phase == 0)
    BeginDispatch(1);
  else if (Phase == 1)
    EndDispatch();
  else
    KvAssertFail("Unknown Notifier event");
}

bool TDrawFrameForm::ContainsPoint(TPoint ClientPoint, TPoint ScreenPoint) {
  if (ClientPoint.X < 0 || ClientPoint.Y < 0) return false;
  TRect R;
  GetClientRect(R);
  if (ClientPoint.X >= R.Right - R.Left || ClientPoint.Y >= R.Bottom - R.Top) return false;
  return ContainsScreenPoint(ScreenPoint.X, ScreenPoint.Y);
}

void TDrawFrameForm::OnUpdateTimer(TCustomTimer*) {
  BeginDispatch(1);
  TOnExit Close{[this] { EndDispatch(); }};
  const int64_t Now = GetTickMs();
  const int32_t Interval = UpdateTimer ? UpdateTimer->Interval() : 0;
  // At a 16 ms interval, 9 ms since the last processing forces a pass (18 > 16) and 8 ms does not,
  // so a tick just after other work adds nothing.
  if (2 * (Now - LastPaintTick) > Interval) ForcePaint = 1;
}

void TDrawFrameForm::OnCaptureTimer(TTimerEvent*) {
  if (MouseDisabled || InputLock > 0 || !Device) return;
  const os::POINT C = GetScreen()->GetCursorPos();
  const TPoint Cursor{C.x, C.y};
  const TPoint Origin = Device->GetOrigin(RootFrame);
  const TPoint P{Cursor.X - Origin.X, Cursor.Y - Origin.Y};
  const bool Inside = ContainsPoint(P, Cursor);
  // Runs Fn inside a bracket with the input locked.
  auto Locked = [this](auto Fn) {
    BeginDispatch(1);
    ++InputLock;
    TOnExit Close{[this] {
      --InputLock;
      EndDispatch();
    }};
    Fn();
  };
  if (FormCapture && !HasMouseCapture()) {
    // Cleared before the dispatch, so handlers and the test below see the capture as ended. The
    // frames get action 2 for the button that started it.
    FormCapture = 0;
    Locked([&] { SetCursor(Device->Dispatch(RootFrame, P, Cursor, 0, 2, FormCaptureButton, Inside)); });
  }
  // Outside and without capture there is nothing left to watch: the poll stops until MouseEvent
  // enables it again.
  if (InputLock != 0 || (!Inside && !FormCapture)) {
    CaptureTimer.SetEnabled(false);
    if (!Inside) Locked([&] { Device->MouseLeft(RootFrame, P, Cursor); });
  } else if (!FormCapture && GetTickMs() - LastMouseTick >= kCaptureMovedMs) {
    CaptureTimer.SetInterval(kCaptureRestPollMs);
  }
}

void TDrawFrameForm::PaintContent(TDevDrawSurface* S) {
  if (!Device) return;
  TRect R;
  if (S->ClipToUpdate(R)) Device->PaintPending = 1;
  const TPoint Size = S->DrawerSize();
  if (Device->LayoutPending) Device->Layout(RootFrame, TPoint{0, 0}, TRect{0, 0, Size.X, Size.Y});
  // The clip is taken again because the layout may have added update rectangles since the first
  // call.
  if (Device->PaintPending && S->ClipToUpdate(R)) {
    TRect Client;
    GetClientRect(Client);
    S->FillRect(TRect{0, 0, Client.Right - Client.Left, Client.Bottom - Client.Top}, BackgroundColor);
    // While this is raised, InvalidateRect drops requests. The bracket lowers it even if Paint
    // raises, otherwise the form would stop collecting updates.
    ++Device->PaintNesting;
    TOnExit Close{[this] { --Device->PaintNesting; }};
    Device->Paint(S, RootFrame, TPoint{0, 0}, R);
  }
  Device->LayoutPending = 0;
  Device->PaintPending = 0;
}

void TDrawFrameForm::MouseEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Action) {
  if (MouseDisabled || InputLock > 0) return;
  BeginDispatch(1);
  ++InputLock;
  TOnExit Close{[this] {
    --InputLock;
    EndDispatch();
  }};
  const TPoint Origin = Device->GetOrigin(RootFrame);
  const TPoint Client{X, Y};
  const TPoint Screen{Origin.X + X, Origin.Y + Y};
  // Remembered so that the event that ends the capture still reaches the frames when the pointer
  // is outside the form.
  const bool WasCapture = FormCapture != 0;
  if (FormCapture && (Shift & kMouseButtonBits) == 0) FormCapture = 0;
  if (!FormCapture && Action == 1 && (Button == 1 || Button == 4 || Button == 5)) {
    FormCapture = ContainsPoint(Client, Screen) ? 1 : 0;
    FormCaptureButton = Button;
  }
  const bool Inside = ContainsPoint(Client, Screen);
  if (WasCapture || Inside || FormCapture) {
    Device->DefaultCursor = DefaultCursor;
    SetCursor(Device->Dispatch(RootFrame, Client, Screen, Shift, Action, Button, Inside));
    if (Inside || FormCapture) {
      LastMouseTick = GetTickMs();
      CaptureTimer.SetInterval(kCapturePollMs);
      if (!CaptureTimer.GetEnabled()) CaptureTimer.SetEnabled(true);
    }
  }
  TDrawForm::MouseEvent(Shift, X, Y, Button, Action);
}

bool TDrawFrameForm::MouseWheel(uint8_t Shift, int32_t X, int32_t Y, TWheelDelta& Wheel) {
  if (MouseDisabled || InputLock > 0) return false;
  BeginDispatch(1);
  TOnExit Close{[this] { EndDispatch(); }};
  Device->Wheel(RootFrame, Shift, Wheel);
  return TDrawForm::MouseWheel(Shift, X, Y, Wheel);
}

uint16_t TDrawFrameForm::KeyEvent(uint8_t Shift, uint16_t& Key, uint8_t Kind) {
  if (InputLock > 0 || !OnKey) return Key;
  BeginDispatch(1);
  TOnExit Close{[this] {
    // Runs after OnKey but inside the bracket, so changes caused by the refresh are settled by the
    // same close.
    if (Device->ModifierChanged) Device->RefreshMouse(RootFrame);
    EndDispatch();
  }};
  uint8_t Bit = 0;
  if (Kind <= 1 && ModifierBitOfKey(Key, Bit))
    Device->ModifierChanged = Device->SetShiftState(uint8_t(1u << Bit), Kind == 1) ? 1 : 0;
  KeyRecord->Key = Key;
  KeyRecord->Shift = Shift;
  KeyRecord->Kind = Kind;
  // The record is reused between key events; a 1 left from an earlier one would swallow this key.
  KeyRecord->Handled = 0;
  OnKey(this, KeyRecord);
  if (KeyRecord->Handled) Key = 0;
  return Key;
}

void TDrawFrameForm::ShowModal(TKvForm* Owner) {
  auto* FrameOwner = dynamic_cast<TDrawFrameForm*>(Owner);
  if (!FrameOwner) {
    TDrawForm::ShowModal(Owner);
    return;
  }
  // Holds the owner through the modal run, since the restore step still touches it.
  Ref<TDrawFrameForm> Keep(FrameOwner);
  // With its nesting at 0, the owner's brackets during the modal run are outermost again, so it
  // keeps painting.
  const int32_t Nesting = FrameOwner->FlushDispatch();
  ++FrameOwner->InputLock;
  TOnExit Restore{[&] {
    --FrameOwner->InputLock;
    // A nesting of 0 is left as it is: a bracket opened here would never close.
    if (Nesting > 0) FrameOwner->BeginDispatch(Nesting);
  }};
  TDrawForm::ShowModal(Owner);
}

void TDrawFrameForm::PositionChanged() {
  if (!OnMoved) return;
  BeginDispatch(1);
  TOnExit Close{[this] { EndDispatch(); }};
  OnMoved(this);
}

void TDrawFrameForm::Resized() {
  BeginDispatch(1);
  TOnExit Close{[this] { EndDispatch(); }};
  TDrawForm::Resized();
  const TPoint Size = GetClientSize();
  if (Device) {
    Device->InvalidateRect(TRect{0, 0, Size.X, Size.Y});
    // A rectangle that is not empty only asks for a repaint, so the layout is requested
    // separately.
    Device->LayoutPending = 1;
  }
  if (OnResize) OnResize(this, Size.X, Size.Y);
}
