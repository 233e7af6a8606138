/*
 * Detects clipboard changes by sequence number and tells subscribers, at once or from a timer
 * tick. Writes only schedule a later check, and the timer runs just while a check or a notice is
 * pending.
 */
#include "ui/platform/kvClipbrd.h"

#include "graphics/pictures/kvImage.h"

TClipbrd* Clipboard = nullptr;

TClipbrd::TClipbrd() : TEvents(nullptr, 4) { Owner = this; }

void TClipbrd::Setup() {
  // One below the current number, so that the first check reports a change.
  SequenceNumber = GetSequenceNumber() - 1;
  Timer.Callback = TTimerEventNotify::Of<&TClipbrd::TimerTick>(this);
  Timer.Interval = kCheckIntervalMs;
}

bool TClipbrd::CheckChanged() {
  const uint32_t N = GetSequenceNumber();
  if (N == SequenceNumber) return false;
  // Stored before notifying, so a subscriber that checks again does not see the same change twice.
  SequenceNumber = N;
  if (DelayNotify) {
    NotifyPending = true;
    Timer.SetEnabled(true);
  } else {
    Notify(cbChanged, nullptr);
  }
  return true;
}

void TClipbrd::SetText(const String& Text) {
  PutText(Text);
  ScheduleCheck();
}

bool TClipbrd::SetImage(TImage* Image) {
  if (!Image || Image->Params.Size.X < 1 || Image->Params.Size.Y < 1) return false;
  const uint32_t Before = SequenceNumber;
  PutImage(Image);
  ScheduleCheck();
  return SequenceNumber != Before;
}

void TClipbrd::ScheduleCheck() {
  CheckPending = true;
  Timer.SetEnabled(true);
}

void TClipbrd::TimerTick(TTimerEvent*) {
  bool Send = NotifyPending;
  NotifyPending = false;
  if (CheckPending) {
    CheckPending = false;
    // A change found now was sent already, or is pending again.
    if (CheckChanged()) Send = false;
  }
  if (Send) Notify(cbChanged, nullptr);
  // With DelayNotify, the check above may have set NotifyPending again; the timer then stays on to
  // send it next tick.
  if (!NotifyPending) Timer.SetEnabled(false);
}

void TClipbrd::Dispose() {
  Timer.Stop();
  TEvents::Dispose();
}
