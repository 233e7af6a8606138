// The playback engine's base, its notifications and its draw controller.
//
// The engine never calls the viewer or the main window: everything it has to
// tell them travels as a TGlmEventData posted to the application queue under
// the engine's own event id, and reaches the callbacks later from the
// message loop (UI thread).
//
// TGlmDrawController owns the 3D drawer of the viewer's screen, keeps the
// view rectangle under a lock (the only field shared with the slide
// loader's worker) and tells the engine each frame, through GetState,
// whether the device is ready, was lost, came back, or the view must be
// drawn again.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/kvApplication.h"
#include "player/base/kvGlmThreads.h"
#include "render3d/compositor/DrawManager3D3.h"
#include "render3d/screen/Dev3DApp2.h"

// Notification ids (TGlmEventData.Id).
// The first frame since the engine was made, or since the device came back
// after a loss, was handed to the drawer. No Ints, Obj nil.
inline constexpr int32_t kEngineFirstFrame = 1;
// Position report: Ints = [serial of the request in force, position ms,
// length ms, 1 when the show reached its end else 0]; Obj nil.
inline constexpr int32_t kEnginePosition = 2;
// Action for the main window: Ints = [action kind, action parameter]; Obj a
// TStrValue with the action's text (owned) when the text is not empty.
inline constexpr int32_t kEngineAction = 12;
// Picture of the current slides for printing: no Ints; Obj the grabbed
// bitmap, owned.
inline constexpr int32_t kEnginePicture = 14;
// Screen mode for the show: Ints = [width, height, mode]; Obj nil.
inline constexpr int32_t kEngineScreenMode = 17;

// Modes of notification 17.
inline constexpr int32_t kScreenModeFull = 0;  // width and height are the primary screen's
inline constexpr int32_t kScreenModeWindow = 1;
inline constexpr int32_t kScreenModeBorderless = 2;

class TGlmEventData : public TRefObject {
  KV_CLASS(TGlmEventData)
  // Copies AInts (the array gets exactly their count).
  TGlmEventData(int32_t AId, std::span<const int32_t> AInts, TObject* AObj, bool AOwnsObj)
      : Id(AId), Ints(AInts.begin(), AInts.end()), Obj(AObj), OwnsObj(AOwnsObj) {}

  int32_t Id = 0;
  std::vector<int32_t> Ints;
  TObject* Obj = nullptr;
  // Dispose frees Obj; a receiver that takes Obj over clears it.
  bool OwnsObj = false;

 protected:
  void Dispose() override;
};

// The text of an action inside notification 12 (a plain object).
class TStrValue : public TObject {
  KV_CLASS(TStrValue)
  explicit TStrValue(const String& AValue) : Value(AValue) {}
  String Value;
};

using TEngineNotify = TMethod<void(TObject*)>;
using TEnginePositionEvent = TMethod<void(TObject*, int32_t, int32_t, bool)>;
using TEngineDataEvent = TMethod<void(TObject*, TGlmEventData*)>;

class TCustomGlmEngine : public TGlmThread {
  KV_CLASS(TCustomGlmEngine)
  // App must be given (assertion); subscribes AppEvent to a new event id of
  // App.
  static Ref<TCustomGlmEngine> Create(TApplication* App);

  TApplication* App = nullptr;  // not owned
  int32_t AppEventId = -1;
  // Serial of the seek request in force; position reports carry it.
  int32_t RequestSerial = 0;
  TEngineNotify OnFirstFrame;
  TEnginePositionEvent OnPosition;
  TEngineDataEvent OnEngineEvent;

  // Posts a notification with a copy of Ints under AppEventId; the queue
  // owns it from then on. Any thread.
  void PostToApp(int32_t Id, std::span<const int32_t> Ints, TObject* Obj, bool OwnsObj);
  // RequestSerial += 1; answers it.
  int32_t NextSerial();
  // The delivered post (UI thread): ignored unless EventId is AppEventId and
  // Data a notification. Id 1 reaches OnFirstFrame, id 2 OnPosition when its
  // serial is RequestSerial (older reports are dropped); every id but 2
  // reaches OnEngineEvent.
  void AppEvent(TObject* Sender, int32_t EventId, TObject* Data);

 protected:
  // The creation work of Create, for descendants: stores App, takes an event
  // id and subscribes.
  void Attach(TApplication* AApp);
  // Unsubscribes AppEvent, then the thread clean-up.
  void Dispose() override;
};

class TGlmDrawController;

// Owned by the draw controller; when disposed it clears the controller's
// Screen and KilledMessenger fields.
class TDeviceKilledMessenger2 : public TRefObject {
  KV_CLASS(TDeviceKilledMessenger2)
  explicit TDeviceKilledMessenger2(TGlmDrawController* AController) : Controller(AController) {}
  TGlmDrawController* Controller = nullptr;

 protected:
  void Dispose() override;
};

// Bits of the state word of TGlmDrawController.GetState.
inline constexpr uint8_t kDrawInited = 1;       // drawer made and its screen ready
inline constexpr uint8_t kDrawLost = 2;         // renderer released since bit 0 was last reported
inline constexpr uint8_t kDrawInvalidated = 4;  // Invalidate called, or screen and drawer both present
inline constexpr uint8_t kDrawReady = 8;        // the screen exists and is ready

class TGlmDrawController : public TRefObject {
  KV_CLASS(TGlmDrawController)
  // Keeps a reference on AScreen; makes the messenger and the lock.
  explicit TGlmDrawController(T3DScreen* AScreen);

  T3DScreen* Screen = nullptr;  // referenced
  T3DDrawer* Drawer = nullptr;  // owned, made by InitDrawer
  TDeviceKilledMessenger2* KilledMessenger = nullptr;  // owned
  bool Invalidated = false;
  bool Lost = false;
  TRect ViewRect{0, 0, 0, 0};
  TCriticalSection* ViewLock = nullptr;  // owned; guards ViewRect
  TScreenEvent* ScreenListener = nullptr;  // owned

  // Makes the drawer and the screen listener when there is no drawer; in
  // every case asks the drawer for its pixel shaders.
  void InitDrawer();
  // Screen event 1 (the renderer was released): Lost := True, logged.
  void RndLost(T3DScreen* Sender, int32_t EventCode, void* Param);
  void Invalidate() { Invalidated = true; }
  // Any thread.
  TRect GetViewRect();
  void SetViewRect(const TRect& R);
  // The state word (kDraw* bits); clears Invalidated, and Lost when bit 0
  // is reported.
  uint8_t GetState();
  // False without a drawer; else the drawer draws Root under ViewParams.
  bool Draw(TDrawItem* Root, const TViewParams& ViewParams);

 protected:
  void Dispose() override;
};
