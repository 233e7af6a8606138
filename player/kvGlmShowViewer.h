// The show viewer: the 3D panel that fills the player's window and shows a
// show.
//
// TGlmShowViewer owns the engine and the play animator. The first Open makes
// the engine on the panel's 3D screen and applies the show's screen options
// to the window (full screen on a chosen monitor, or a window of a given
// size with or without border). Pause, seek, key, mouse and print requests
// go down to the engine; the engine's notifications (first frame, position,
// action, picture, screen mode) come up from the message loop and reach the
// main window's callbacks. UI thread only.
#pragma once

#include <cstdint>

#include "foundation/runtime/kvTypes.h"
#include "graphics/geometry/kvRectUtils.h"
#include "player/kvFrame3DPanel.h"
#include "playerbase/kvGlmActionInfo.h"

class TFileAccessor;
class TGlmEngine;
class TGlmEventData;
class TImage;
class TIniFile;

// Window modes of the screen-mode notification.
inline constexpr int32_t smFullScreen = 0;
inline constexpr int32_t smBordered = 1;
inline constexpr int32_t smBorderless = 2;

// The window rectangle for Mode: Size (the area's own for full screen) plus
// the border Frame, scaled down keeping its aspect when it does not fit Area,
// centred in Area.
TRect ScreenModePlacement(int32_t Mode, TPoint Size, const TRect& Area, TPoint Frame);

class TFormServices;
using TBorderStyleSetter = TMethod<void(uint8_t)>;

// Places the services' window for Mode in Area: a bordered window measures
// its frame after the border is set; full screen first leaves a window that
// lies on another monitor for the centre of the target. SetBorder gets 1
// (sizeable) for a bordered window, 0 (none) otherwise.
void ApplyScreenMode(TFormServices* Services, int32_t Mode, TPoint Size, const TRect& Area,
                     TBorderStyleSetter SetBorder);

// (Shift, X, Y, Button, Action).
using TViewerMouseEvent = TMethod<void(uint8_t, int32_t, int32_t, int32_t, uint8_t)>;
// (Shift, X, Y, wheel steps, positive away from the user).
using TViewerWheelEvent = TMethod<void(uint8_t, int32_t, int32_t, int32_t)>;
// (Shift, var Key, Kind); zeroing Key consumes it.
using TViewerKeyEvent = TMethod<void(uint8_t, uint16_t&, uint8_t)>;
// (Sender, Position ms, AtEnd).
using TViewerPositionEvent = TMethod<void(TObject*, int32_t, bool)>;
// (Sender, Action).
using TViewerActionEvent = TMethod<void(TObject*, const TGlmActionInfo&)>;
// (Sender, Picture): the picture is lent for the call only.
using TViewerPictureEvent = TMethod<void(TObject*, TImage*)>;

class TGlmShowViewer : public TFrame3DPanel {
  KV_CLASS(TGlmShowViewer)
  // A viewer filling the root control of FormServices (which must be
  // given), paused, with its animator.
  static Ref<TGlmShowViewer> Create(TFormServices* FormServices);

  TGlmEngine* Engine = nullptr;  // owned; made by the first Open
  // The repaint in progress was started by the animator.
  bool FromAnimator = false;
  // The animator's last paint reached the scene (cleared before it).
  bool Drawn = false;
  TPlayAnimator* Animator = nullptr;  // owned
  bool Paused = true;
  // Last reported or requested position, ms.
  int32_t Position = 0;
  // Last reported show length, ms.
  int32_t Duration = 0;
  // Copied into each engine: pause points and programs after a slide are
  // honoured.
  bool SlideActions = false;
  // A paused seek waits for the slides of the new time.
  bool WaitSlides = false;
  int32_t PaintCount = 0;
  // Set by Open, cleared when the window mode has been applied.
  bool Opening = false;
  // The cursor every mouse record leaves with: 0 default, 4 hand, -1 none.
  int32_t Cursor = 0;
  TViewerMouseEvent OnMouse;
  TViewerWheelEvent OnWheel;
  TViewerKeyEvent OnKey;
  TViewerPositionEvent OnPosition;
  TViewerActionEvent OnAction;
  TViewerPictureEvent OnPicture;

  // Frame handler and control slots.
  void Paint(TDrawSurface* Surface) override;
  void MouseEvent(TFrameMouseData* Mouse) override;
  void SizeChanged() override;
  void DoUpdate() override;
  void DoKeyEvent(TKeyboardData* Key) override;
  // One engine frame in the view the panel set up.
  void SetupView(T3DScreen* Screen, const TRect& Rect, const TRect& Clip) override { DrawScene(Screen, Rect, Clip); }
  void DrawScene(T3DScreen* Screen, const TRect& Rect, const TRect& Clip);
  // A last look at a show's options before the engine gets them.
  virtual void OptionsHook(TIniFile* Options) { (void)Options; }

  // Opens a show (making the engine first) at StartPos ms.
  void Open(TFileAccessor* Accessor, TIniFile* Project, int32_t StartPos);
  void CreateEngine(TIniFile* Project);
  // Frees the engine: its show closed, its slide loader stopped and joined.
  // The window calls it before its screen goes, whoever still holds the
  // viewer.
  void FreeEngine();
  void SetPaused(bool Value);
  // Negative positions are ignored.
  void SetPosition(int32_t Pos);
  void Seek(int32_t Pos) { SetPosition(Pos); }
  void GoTo(int32_t Pos, bool APaused);
  void SetSlideActions(bool Value);
  // Pointer input for the engine; True when the pointer is over something
  // that takes clicks. False without an engine.
  bool InputEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Action,
                  const TGlmActionInfo& BoundAction);
  bool PointerEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Action);
  // Requests posted to the engine's event list; nothing without an engine.
  // The picture to print is served at once, paused or playing: a paused
  // show makes no frame that would serve it.
  void RequestPicture();
  void ShowHelp();
  void CloseDialog();

  // Engine callbacks.
  void EngineEvent(TObject* Sender, TGlmEventData* Data);
  void EngineFirstFrame(TObject* Sender);
  void EnginePosition(TObject* Sender, int32_t Pos, int32_t Length, bool AtEnd);
  void EngineInvalidate(TObject* Sender);
  // The animator's frame callback.
  void AnimatorFrame(double Time, bool APaused);

  void UpdateEngineView();
  void RefreshOverlay();
  void CheckSlides(bool Repaint);

 protected:
  void Dispose() override;

 private:
  // Invalidate, then paint at once through the form services.
  void PaintNow();
  void SetFormBorderStyle(uint8_t Style);
};
