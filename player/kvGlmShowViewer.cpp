/*
 * Hosts the show engine in a form panel: it places the window, opens a show, passes input to the
 * engine and hands the engine's events to the owner's handlers. Open creates the engine on first
 * use, which sets the screen mode, and then loads the show from a copy of its options. While
 * playing, the animator calls AnimatorFrame, which either rests on an unchanged frame or forces a
 * paint that ends in DrawScene. The flags FromAnimator and Drawn link the two ends of that path,
 * and PaintCount holds back drawing for the first two paints.
 */
#include "player/kvGlmShowViewer.h"

#include <algorithm>
#include <cmath>

#include "foundation/app/kxScreen.h"
#include "foundation/ini/kvIni.h"
#include "foundation/runtime/kxExceptions.h"
#include "graphics/pictures/kvImage.h"
#include "player/engine/kvGlmEngine2.h"
#include "player/kvViewerOverlay.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmSource2.h"
#include "ui/forms/kvInputTypes.h"
#include "ui/frames/kvDrawFormServices.h"
#include "ui/frames/kvFormServices.h"

// Gives the outer window rectangle, centred on Area, for a client area of Size inside a border of
// Frame. A window that is too large shrinks; a small one is not enlarged. For 1600x1200 with a
// frame of 16x39 on a 1920x1080 area, the scale is min(1041/1200, 1904/1600) = 0.8675, the client
// area 1388x1041 and the result (258, 0, 1662, 1080).
TRect ScreenModePlacement(int32_t Mode, TPoint Size, const TRect& Area, TPoint Frame) {
  const int32_t AreaW = Area.Right - Area.Left;
  const int32_t AreaH = Area.Bottom - Area.Top;
  if (Mode == smFullScreen) Size = TPoint{AreaW, AreaH};
  int64_t TotalW = int64_t(Size.X) + Frame.X;
  int64_t TotalH = int64_t(Size.Y) + Frame.Y;
  if ((TotalW > AreaW || TotalH > AreaH) && Size.X > 0 && Size.Y > 0) {
    // Both sides take the smaller factor, which keeps the proportions. An area smaller than the
    // frame makes the factor zero or negative, and the minimum of one pixel below catches that.
    const double Scale = std::min(double(AreaH - Frame.Y) / Size.Y, double(AreaW - Frame.X) / Size.X);
    // nearbyint rounds ties to even in the default rounding mode; a side
    // scaled below half a pixel keeps one, so the window never has none.
    TotalW = std::max<int64_t>(1, int64_t(std::nearbyint(Size.X * Scale))) + Frame.X;
    TotalH = std::max<int64_t>(1, int64_t(std::nearbyint(Size.Y * Scale))) + Frame.Y;
  }
  // Integer division truncates toward zero.
  const int64_t Left = (int64_t(Area.Left) + Area.Right - TotalW) / 2;
  const int64_t Top = (int64_t(Area.Top) + Area.Bottom - TotalH) / 2;
  return TRect{int32_t(Left), int32_t(Top), int32_t(Left + TotalW), int32_t(Top + TotalH)};
}

namespace {

void ApplyWindowMode(TFormServices* Services, bool Bordered, TBorderStyleSetter SetBorder) {
  Services->SetFullScreen(false);
  if (SetBorder) SetBorder(Bordered ? 1 : 0);
}

}  // namespace

void ApplyScreenMode(TFormServices* Services, int32_t Mode, TPoint Size, const TRect& Area,
                     TBorderStyleSetter SetBorder) {
  const bool Bordered = Mode == smBordered;
  TPoint Frame{0, 0};
  // The frame is measured on the live window, so the window must have left full screen and have
  // its border before the bounds are read. Outer bounds of 816x639 around a root control of
  // 800x600 give a frame of 16x39; without a root control it stays zero.
  if (Bordered) {
    ApplyWindowMode(Services, true, SetBorder);
    TRect Outer;
    Services->GetBounds(Outer);
    if (TFrameControl* Root = Services->RootControl)
      Frame = TPoint{(Outer.Right - Outer.Left) - Root->Width, (Outer.Bottom - Outer.Top) - Root->Height};
  }
  const TRect Rect = ScreenModePlacement(Mode, Size, Area, Frame);
  if (Mode == smFullScreen) {
    TRect Cur;
    Services->GetBounds(Cur);
    // Strict comparisons, so rectangles that only share an edge do not meet: a window over 0..1920
    // misses a monitor over 1920..3840.
    const bool Meets = Cur.Left < Rect.Right && Rect.Left < Cur.Right && Cur.Top < Rect.Bottom && Rect.Top < Cur.Bottom;
    if (!Meets) {
      // The window keeps its size and is centred on the target area first, so that it already lies
      // there when full screen is switched on.
      Services->SetFullScreen(false);
      const int32_t W = Cur.Right - Cur.Left;
      const int32_t H = Cur.Bottom - Cur.Top;
      const int32_t L = int32_t((int64_t(Rect.Left) + Rect.Right - W) / 2);
      const int32_t T = int32_t((int64_t(Rect.Top) + Rect.Bottom - H) / 2);
      Services->SetBounds(TRect{L, T, L + W, T + H});
    }
    Services->SetFullScreen(true);
  } else {
    ApplyWindowMode(Services, Bordered, SetBorder);
  }
  // Set last, after the border and full-screen changes, so that this placement is the one that
  // stays.
  Services->SetBounds(Rect);
}

// ---------------------------------------------------------------------------
// TGlmShowViewer

Ref<TGlmShowViewer> TGlmShowViewer::Create(TFormServices* FormServices) {
  KvAssert(FormServices != nullptr);
  Ref<TGlmShowViewer> V = TFormComponent::Create<TGlmShowViewer>(FormServices->RootControl, true, true, true);
  V->Paused = true;
  V->Animator = TPlayAnimator::Create(FormServices, TAnimatorClock()).Detach();
  V->Animator->OnFrame = TAnimatorFrameEvent::Of<&TGlmShowViewer::AnimatorFrame>(V.Get());
  return V;
}

void TGlmShowViewer::Dispose() {
  // The animator asserts on disposal that it is paused, so it is stopped first. It is told
  // directly, because the viewer's own SetPaused would also repaint and refresh the overlay.
  if (Animator) Animator->SetPaused(true);
  FreeEngine();
  FreeAndNil(Animator);
  TFrame3DPanel::Dispose();
}

// Leaves Engine nil, which the other methods check for, and the next Open then creates a new
// engine.
void TGlmShowViewer::FreeEngine() { FreeAndNil(Engine); }

void TGlmShowViewer::Open(TFileAccessor* Accessor, TIniFile* Project, int32_t StartPos) {
  // While set, UpdateEngineView does not pass a size to the overlay; the screen mode event clears
  // it once the window is placed.
  Opening = true;
  // Runs on the caller's project, before the hook: what OptionsHook changes reaches OpenShow but
  // not the screen mode chosen here.
  CreateEngine(Project);
  // A project opened from disk gets an accessor over real folders of its
  // own; any other keeps its source.
  Ref<TFileAccessor> Access;
  if (Accessor && Accessor == DefaultAccessor)
    Access = NewRealFileAccessor();
  else if (Accessor)
    Access = Accessor->Clone();
  // A copy, so the hook can change options without altering the caller's project; without a
  // project it starts empty.
  Ref<TIniFile> Options = TIniFile::Create();
  if (Project) Options->Assign(Project);
  OptionsHook(Options.Get());
  // The engine keeps the copy: it takes the reference over.
  Engine->OpenShow(Access.Get(), Options.Detach(), true, true, double(StartPos));
  // The accessor was made for this show alone: its source owns it and lets
  // it go with itself, after the slides that read through it.
  if (Engine->Source && Access && Engine->Source->Accessor == Access.Get() && !Engine->Source->OwnsAccessor) {
    // Goes together with the Detach below: the source now gives up the reference, and Access must
    // not release it a second time.
    Engine->Source->OwnsAccessor = true;
    Access.Detach();
  }
}

void TGlmShowViewer::CreateEngine(TIniFile* Project) {
  // A later Open reuses the engine, and the window placement below is then not repeated.
  if (Engine) return;
  Engine = TGlmEngine::Create(Application, GetDrawDevice(), true, false).Detach();
  Engine->HandOffPictures();
  Engine->OnInvalidate = TEngineNotify::Of<&TGlmShowViewer::EngineInvalidate>(this);
  Engine->OnFirstFrame = TEngineNotify::Of<&TGlmShowViewer::EngineFirstFrame>(this);
  Engine->OnPosition = TEnginePositionEvent::Of<&TGlmShowViewer::EnginePosition>(this);
  Engine->OnEngineEvent = TEngineDataEvent::Of<&TGlmShowViewer::EngineEvent>(this);
  // The viewer keeps its own copy of this setting, so it survives FreeEngine and also holds when
  // set before the first Open.
  Engine->SlideActions = SlideActions;
  UpdateEngineView();
  if (!Project) return;
  int32_t Ints[3];
  // Only the value 1, which is also the default, means full screen; otherwise the defaults are a
  // borderless 640x480 window.
  if (Project->ReadInteger(u"main", u"opt_scr_full", 1) == 1) {
    const os::POINT P = GetScreen()->GetScreenSize();
    Ints[0] = P.x;
    Ints[1] = P.y;
    Ints[2] = smFullScreen;
  } else {
    Ints[0] = Project->ReadInteger(u"main", u"opt_scr_width", 640);
    Ints[1] = Project->ReadInteger(u"main", u"opt_scr_height", 480);
    Ints[2] = Project->ReadBool(u"main", u"opt_withoutborder", true) ? smBorderless : smBordered;
  }
  // Wrapped as an engine event so that the initial mode takes the same path as a mode change sent
  // by the engine: width, height, mode.
  Ref<TGlmEventData> Mode = New<TGlmEventData>(kEngineScreenMode, Ints, nullptr, false);
  EngineEvent(Engine, Mode.Get());
}

void TGlmShowViewer::EngineEvent(TObject* Sender, TGlmEventData* Data) {
  (void)Sender;
  if (!Data) return;
  const std::vector<int32_t>& Ints = Data->Ints;
  switch (Data->Id) {
    case kEngineAction: {
      if (!OnAction) return;
      TGlmActionInfo Action;
      Action.Kind = Ints.size() > 0 ? Ints[0] : akNone;
      Action.Param = Ints.size() > 1 ? Ints[1] : 0;
      // An Obj that is nil or of another type leaves the text empty.
      if (auto* Text = dynamic_cast<TStrValue*>(Data->Obj)) Action.Text = Text->Value;
      OnAction(this, Action);
      return;
    }
    case kEnginePicture:
      // Lent for the call: the notification frees it afterwards.
      if (OnPicture) OnPicture(this, dynamic_cast<TImage*>(Data->Obj));
      return;
    case kEngineScreenMode: {
      if (Ints.size() < 3 || !Services) return;
      TScreen* Screen = GetScreen();
      os::RECT A{};
      if (IsDesktopAlign())
        Screen->GetDesktopRect(A);
      else
        GetBoundsRect(Screen->GetMonitor(GetDisplayIndex()), A);
      const TRect Area{int32_t(A.left), int32_t(A.top), int32_t(A.right), int32_t(A.bottom)};
      ApplyScreenMode(Services, Ints[2], TPoint{Ints[0], Ints[1]}, Area,
                      TBorderStyleSetter::Of<&TGlmShowViewer::SetFormBorderStyle>(this));
      // Cleared only after the placement: size changes during ApplyScreenMode thus do not reach
      // the overlay, and the call below passes on the final size. The order matters, since
      // UpdateEngineView skips the overlay while the flag is set.
      Opening = false;
      UpdateEngineView();
      return;
    }
    default: return;
  }
}

void TGlmShowViewer::SetFormBorderStyle(uint8_t Style) {
  auto* DS = dynamic_cast<TDrawFormServices*>(Services);
  if (DS && DS->Form) DS->Form->SetBorderStyle(Style);
}

void TGlmShowViewer::UpdateEngineView() {
  if (!Engine || !Engine->DrawController) return;
  // Subtracting the root's screen origin gives coordinates within the window. A panel at screen
  // (110, 80) in a root at (100, 50) starts at (10, 30), so 800x600 becomes (10, 30, 810, 630).
  TPoint Origin = LocalToScreen(0, 0);
  if (TFrameControl* Root = GetRoot()) {
    const TPoint RootOrigin = Root->LocalToScreen(0, 0);
    Origin.X -= RootOrigin.X;
    Origin.Y -= RootOrigin.Y;
  }
  const TRect View{Origin.X, Origin.Y, Origin.X + Width, Origin.Y + Height};
  Engine->DrawController->SetViewRect(View);
  if (!Opening)
    SetEngineOverlayViewSize(Engine, TPoint{Width, Height}, GlmCoverMode, Services && Services->GetFullScreen());
}

void TGlmShowViewer::SizeChanged() {
  UpdateEngineView();
  TFrame3DPanel::SizeChanged();
}

void TGlmShowViewer::EngineFirstFrame(TObject* Sender) {
  (void)Sender;
  if (Services && !Services->GetVisible()) Services->Show();
}

void TGlmShowViewer::EnginePosition(TObject* Sender, int32_t Pos, int32_t Length, bool AtEnd) {
  (void)Sender;
  // Stored before the handler runs, so that a handler reading Position or Duration sees the new
  // values.
  Position = Pos;
  Duration = Length;
  if (OnPosition) OnPosition(this, Pos, AtEnd);
}

void TGlmShowViewer::PaintNow() {
  // The paint has to happen within this call, because AnimatorFrame reads Drawn and resets
  // FromAnimator right after it.
  Invalidate();
  if (Services) Services->UpdateNow();
}

void TGlmShowViewer::EngineInvalidate(TObject* Sender) {
  (void)Sender;
  PaintNow();
}

void TGlmShowViewer::AnimatorFrame(double Time, bool APaused) {
  (void)Time;
  (void)APaused;
  // An unchanged frame of an open show is neither drawn nor presented.
  if (Engine && Engine->Source && PaintCount >= 2 && !Engine->PrepareFrame()) {
    // Reached only when the engine has a source and both setup paints are past; PrepareFrame is
    // last in the condition and is not called before that.
    Animator->FrameIdle = true;
    Animator->RestMs = Engine->RestMs;
    return;
  }
  // A frame that settles after a change is the last one presented again,
  // without a paint: the window's paint would draw it whole.
  if (Engine && Engine->PresentAgainNow()) return;
  FromAnimator = true;
  Drawn = false;
  try {
    PaintNow();
  } catch (...) {
    // Reset before the exception travels on; a flag left set would make later window paints pass
    // for the animator's, and DrawScene would not mark their frame invalid.
    FromAnimator = false;
    if (Engine) Engine->DrawDue = false;
    throw;
  }
  FromAnimator = false;
  if (Engine) Engine->DrawDue = false;
  // A paint that drew nothing (a window of no size, an early paint)
  // presented nothing that would hold the loop to the display's pace: the
  // animator rests as after an unchanged frame instead of spinning.
  if (!Drawn) Animator->FrameIdle = true;
}

void TGlmShowViewer::Paint(TDrawSurface* Surface) {
  // The first two paints come while the window is being set up.
  const bool Early = PaintCount < 2;
  // Stops at the maximum instead of overflowing, since a negative count would make paints early
  // again.
  if (PaintCount < INT32_MAX) ++PaintCount;
  if (Early) {
    // The screen is ready by now: the first slide's pictures whose levels
    // were made meanwhile start their textures while the window shows
    // these paints.
    if (Engine) Engine->StartFirstPictures();
    RequestUpdate();
    return;
  }
  TFrame3DPanel::Paint(Surface);
}

void TGlmShowViewer::DrawScene(T3DScreen* Screen, const TRect& Rect, const TRect& Clip) {
  // Early paints return before this point, so Drawn stays false and AnimatorFrame treats them as
  // idle.
  Drawn = true;
  TFrame3DPanel::SetupView(Screen, Rect, Clip);
  // A paint the animator did not start marks the frame invalid.
  if (Engine) Engine->Paint(!FromAnimator);
}

void TGlmShowViewer::DoUpdate() {
  TFrame3DPanel::DoUpdate();
  RefreshOverlay();
  // CheckSlides clears the flag and sets it again while slides are missing, so this polls once per
  // update and ends with a single repaint.
  if (WaitSlides) CheckSlides(true);
  // After the first early paint the count is 1 and this asks for the second; at 2 it stops.
  if (PaintCount < 2) Invalidate();
}

void TGlmShowViewer::RefreshOverlay() {
  // A paused show's navigation panel keeps animating while shown or fading.
  if (!Paused || !Engine || !Engine->OverlayIsShowing()) return;
  if (Engine->UpdateOverlay()) Invalidate();
  // Asks for the next update even when nothing changed, which keeps the fade going until the
  // overlay no longer shows.
  RequestUpdate();
}

void TGlmShowViewer::CheckSlides(bool Repaint) {
  WaitSlides = false;
  // A playing show needs no waiting, as the animator brings its frames; the flag stays cleared.
  if (!Paused || !Engine) return;
  if (!Engine->AllSlidesReady(false)) {
    WaitSlides = true;
    RequestUpdate();
  } else if (Repaint) {
    Invalidate();
  }
}

void TGlmShowViewer::SetPaused(bool Value) {
  if (!Engine || Value == Paused) return;
  // Set before the engine and the animator are told, so that whatever they call back already sees
  // the new state, as does RefreshOverlay below.
  Paused = Value;
  Engine->SetPauseEvent(Value);
  Animator->SetPaused(Value);
  Invalidate();
  RefreshOverlay();
}

void TGlmShowViewer::SetPosition(int32_t Pos) {
  if (Pos < 0) return;
  if (Engine) Engine->SetPosition(Pos);
  // Written after the engine's call, so the requested position stands whatever EnginePosition
  // stored meanwhile. It is kept even without an engine; negative positions change nothing.
  Position = Pos;
  CheckSlides(false);
}

void TGlmShowViewer::GoTo(int32_t Pos, bool APaused) {
  // The position comes first, so that playback starts from Pos and not from the old place.
  SetPosition(Pos);
  SetPaused(APaused);
}

void TGlmShowViewer::SetSlideActions(bool Value) {
  if (Value == SlideActions) return;
  SlideActions = Value;
  if (Engine) Engine->SlideActions = Value;
}

void TGlmShowViewer::DoKeyEvent(TKeyboardData* Key) {
  if (OnKey) {
    OnKey(Key->Shift, Key->Key, Key->Kind);
    // A key of 0 after the handler counts as consumed; the base class still gets the event, marked
    // as handled.
    if (Key->Key == 0) Key->Handled = 1;
  }
  TFrame3DPanel::DoKeyEvent(Key);
}

void TGlmShowViewer::MouseEvent(TFrameMouseData* Mouse) {
  const int32_t Steps = WheelDeltaOf(Mouse->Wheel);
  // A wheel event without a wheel handler, or with no steps, goes to OnMouse instead, so each
  // event reaches at most one of the two.
  if (Mouse->Kind == 4 && OnWheel && Steps != 0)
    OnWheel(Mouse->ShiftButtons, Mouse->Pos.X, Mouse->Pos.Y, Steps);
  else if (OnMouse)
    OnMouse(Mouse->ShiftButtons, Mouse->Pos.X, Mouse->Pos.Y, Mouse->Button, Mouse->Kind);
  TFrame3DPanel::MouseEvent(Mouse);
  // Set after the base class has run, so the viewer's cursor wins.
  Mouse->Cursor = Cursor;
}

bool TGlmShowViewer::InputEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Action,
                                const TGlmActionInfo& BoundAction) {
  if (!Engine) return false;
  ::PointerEvent E;
  E.Shift = Shift;
  E.X = X;
  E.Y = Y;
  E.Button = Button;
  E.EventType = Action;
  // The engine gets the event first, because the overlay refresh below must see what the input
  // changed. The result tells whether the pointer is now over something clickable.
  Engine->HandleInput(E, BoundAction);
  RefreshOverlay();
  return Engine->IsOverClickable();
}

bool TGlmShowViewer::PointerEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Action) {
  return InputEvent(Shift, X, Y, Button, Action, EmptyActionInfo);
}

void TGlmShowViewer::RequestPicture() {
  if (!Engine) return;
  Engine->EventList->PostEvent(kEngineGrabPicture, nullptr);
  // Served at once, without waiting for a frame; ShowHelp and CloseDialog only post their events.
  Engine->ServeRequests();
}

void TGlmShowViewer::ShowHelp() {
  if (Engine) Engine->EventList->PostEvent(kEngineShowHelp, nullptr);
}

void TGlmShowViewer::CloseDialog() {
  if (Engine) Engine->EventList->PostEvent(kEngineCloseDialog, nullptr);
}
