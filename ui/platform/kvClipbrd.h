// The process-wide clipboard, reached through the global Clipboard.
//
// TClipbrd is the platform-neutral side: an event sender that tells its
// subscribers (event 1, data nil) when the clipboard's contents changed,
// and the text and picture operations the platform implements. A change is
// found by comparing the platform's sequence number with the last one seen;
// the object's own writes are checked again 100 ms later, so subscribers
// hear of them even when no system notice arrives. UI thread only.
#pragma once

#include <cstdint>

#include "foundation/runtime/kvTypes.h"
#include "foundation/threads/kvTimer2.h"
#include "ui/forms/kvEvents.h"

class TImage;

// The event a clipboard sends when its contents changed.
inline constexpr int32_t cbChanged = 1;

class TClipbrd : public TEvents {
  KV_CLASS(TClipbrd)
  static constexpr int32_t kCheckIntervalMs = 100;

  TClipbrd();

  TTimerRec Timer;
  bool NotifyPending = false;
  bool CheckPending = false;
  uint32_t SequenceNumber = 0;
  bool OpenDenied = false;
  // When set, a detected change is announced at the next tick.
  bool DelayNotify = false;

  virtual void GetText(String& Text) = 0;
  virtual void PutText(const String& Text) = 0;
  virtual void PutImage(TImage* Image) = 0;
  virtual uint32_t GetSequenceNumber() = 0;
  // True when the clipboard's text starts with Text.
  virtual bool TextStartsWith(const String& Text, bool IgnoreCase) = 0;
  // The clipboard's picture; nil when it holds none.
  virtual Ref<TImage> GetImage() = 0;

  // Compares the sequence number with the last one seen; on a change
  // announces it (now, or at the next tick with DelayNotify) and answers
  // True.
  bool CheckChanged();
  void SetText(const String& Text);
  // False for nil or an empty picture; otherwise whether a change was seen
  // while the picture was put.
  bool SetImage(TImage* Image);
  // Compares again at the next tick.
  void ScheduleCheck();
  void TimerTick(TTimerEvent* Sender);

 protected:
  // The creation work: the first check reports a change, the timer is set
  // up stopped.
  void Setup();
  void Dispose() override;
};

// The clipboard; nil before the platform's start-up made one.
extern TClipbrd* Clipboard;
