// The 3D panel, the frame pump and the display choices of the viewer.
//
// TFrame3DPanel is a form component whose paint points the form's 3D screen
// at the panel's rectangle and calls SetupView, which subclasses extend to
// draw a frame. TPlayAnimator repaints the viewer synchronously on the UI
// thread while playing, pumping the message queue between frames; it is
// started by an application event that unpausing posts. UI thread only.
#pragma once

#include <cstdint>

#include "ui/frames/kvFormServices.h"

class T3DScreen;
class TDrawSurface;

using TPanelDrawEvent = TMethod<void(T3DScreen*, const TRect&)>;

class TFrame3DPanel : public TFormComponent {
  KV_CLASS(TFrame3DPanel)
  TPanelDrawEvent OnDraw;

  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  void Paint(TDrawSurface* Surface) override;
  void MouseEvent(TFrameMouseData* Mouse) override;
  virtual void SetupView(T3DScreen* Screen, const TRect& Rect, const TRect& Clip);
  virtual void AncestorMoved() {}

  // The 3D screen of the form's drawer; nil without a 3D drawer.
  T3DScreen* GetDrawDevice();
  // A is B or one of B's parents.
  static bool IsAncestorOf(TFrameControl* A, TFrameControl* B);
};

using TAnimatorClock = TMethod<double()>;
using TAnimatorFrameEvent = TMethod<void(double, bool)>;
using TAnimatorNotify = TMethod<void(TObject*)>;
// Waits up to the given ms for a message.
using TAnimatorWait = TMethod<void(uint32_t)>;

// Frame interval (ms) for a refresh rate.
uint32_t AnimatorInterval(int32_t RefreshRate);

class TPlayAnimator : public TEventHandler {
  KV_CLASS(TPlayAnimator)
  // Paused, with the interval of the screen's refresh rate; a nil Clock
  // means DefaultAnimatorClock.
  static Ref<TPlayAnimator> Create(TFormServices* AForm, TAnimatorClock AClock);

  TFormServices* Form = nullptr;  // not counted; nil once disposed
  bool Stopped = false;
  TAnimatorClock Clock;
  int32_t AppEventId = 0;
  double Time = 0;
  bool Paused = true;
  bool Posted = false;
  bool Resync = false;
  uint32_t Interval = 15;
  // Set by the frame handler when its frame was unchanged and nothing was
  // drawn: the loop then waits for a message until the next frame is due
  // instead of spinning.
  bool FrameIdle = false;
  // With FrameIdle: how long the frame stays as it is, ms (the loop waits
  // the longer of this and the rest of the interval, at most kMaxRestMs;
  // right after a rest longer than the interval, a shorter one as it is;
  // a rest longer than the interval ends a little early, see
  // kEarlyWakeShare);
  // 0 when that is not known.
  uint32_t RestMs = 0;
  // The longest rest between two frames: a frame still comes now and then
  // when nothing is due, in case something changes unannounced.
  static constexpr uint32_t kMaxRestMs = 1000;
  // A rest for a change ends this share of it early (then the rest left is
  // waited): the show's clock may run ahead of the wall clock's.
  static constexpr uint32_t kEarlyWakeShare = 32;
  // The wait after an idle frame; nil means the application's WaitMessages.
  TAnimatorWait Wait;
  TAnimatorFrameEvent OnFrame;
  TAnimatorNotify OnPausedChanged;

  void SetPaused(bool Value);
  void AppEvent(TObject* Sender, int32_t EventId, TObject* Data);
  void PlayLoop();
  void FireFrame();
  // After an idle frame: waits Ms for a message (input, a post, an expose).
  void WaitIdle(uint32_t Ms);
  // Event 0 of the form services: they are gone.
  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;

 protected:
  // Assertions: no start event pending and paused.
  void Dispose() override;
};

// ReadTimerMs as a double.
double DefaultAnimatorClock();
// The option "desktopalign" is present.
bool IsDesktopAlign();
// The 0-based monitor for full screen: the option "display" (counted from
// 1) when it names a monitor, else the primary one.
int32_t GetDisplayIndex();
