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

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "foundation/app/kvApplication.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "playerbase/kvGlmThreads.h"
#include "playerbase/kvPictureJobs.h"
#include "render3d/screen/Dev3DApp2.h"

// The compositor's header stays out: its picture-drawing record shares a
// name with the window framework's, and the viewer includes both sides.
class T3DDrawer;
class TDrawItem;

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
// Picture jobs finished since the last frame: posted to wake the UI thread
// resting between frames, whose next frame takes what they made; the
// engine's own, handed to nobody. No Ints, Obj nil.
inline constexpr int32_t kEnginePicturesMade = 18;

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

// ---------------------------------------------------------------------------
// The engine

class TFileAccessor;
class TFrameInterpolator;
class TGlmObject;
class TImage;
class TIniFile;
class TTiming;
class TGlmSlideLoader;
class TGlmSource;
class TKillThread;
class TRootItem;
class TSafeCriticalSection;
class TSlidesCache;
class TThirdSlide;
class TDrawContainer;
class TSlideCache;
struct TGlmActionInfo;

// Slides fill the view instead of being fitted into it; set once at
// start-up from the command line.
extern bool GlmCoverMode;

// The engine's side of a show's soundtrack player.
class TEngineSoundtrack : public TRefObject {
  KV_CLASS(TEngineSoundtrack)
  // The show the player plays.
  virtual TGlmSource* GetSource() = 0;
  virtual void Start() = 0;
  virtual void SetPlaying(bool Value) = 0;
  // Waits until the player took the position over; a negative time keeps
  // that value.
  virtual void SetPosition(double ShowTime, double SyncTime) = 0;
  virtual void SetSyncTime(double Value) = 0;
  virtual double GetPlayTime() = 0;
  virtual double GetLastSyncTime() = 0;
  virtual bool IsReady() = 0;
  virtual float GetVolume() = 0;
  virtual void SetVolume(float Value) = 0;
};

// Makes the player of an open show (taking a reference on Source); the
// soundtrack player of the media library unless replaced.
using TEngineSoundtrackFactory = Ref<TEngineSoundtrack> (*)(TGlmSource* Source);
extern TEngineSoundtrackFactory CreateEngineSoundtrack;
Ref<TEngineSoundtrack> CreateMusicPlayerSoundtrack(TGlmSource* Source);

// A seek request.
class TOpenParams : public TRefObject {
  KV_CLASS(TOpenParams)
  bool Paused = false;
  int32_t Serial = 0;
  int32_t Position = 0;  // ms
};

// A pointer event from the viewer, in view pixels.
struct PointerEvent {
  uint8_t Shift = 0;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Button = 0;
  uint8_t EventType = 0;  // 0 move, 1 press, 2 release, 3 double click
};

// The next pause point.
struct TBarrier {
  bool Set = false;
  int32_t SlideIndex = 0;
  double Time = 0;
  double LoopLength = 0;  // 0 for a pause, else the length to jump back
};

// The next slide program.
struct TRunAppRecord {
  int32_t Index = 0;
  double Time = 0;
  String Text;
};

// Engine event ids (its own event list).
inline constexpr int32_t kEngineGrabPicture = 13;
inline constexpr int32_t kEngineCloseDialog = 15;
inline constexpr int32_t kEngineShowHelp = 16;

// The "none" time of pause points and slide programs: 3.4E38 as a 32-bit
// float.
inline constexpr double kNoBarrierTime = double(3.4E38f);

class TGlmEngine : public TCustomGlmEngine {
  KV_CLASS(TGlmEngine)
  static Ref<TGlmEngine> Create(TApplication* App, T3DScreen* Screen, bool APaused, bool ALogoOnly);

  TGlmSource* Source = nullptr;  // not owned: the loader holds it
  bool Paused = true;
  bool Active = false;
  double TimeBase = 0;
  TFrameInterpolator* Interpolator = nullptr;  // owned
  int32_t CurrentSerial = 0;
  TOpenParams* Pending = nullptr;                // owned
  TGlmDrawController* DrawController = nullptr;  // owned
  TRootItem* Root = nullptr;                     // owned
  TEngineSoundtrack* Player = nullptr;           // owned
  TThirdSlide* Overlay = nullptr;                // owned
  TGlmSlideLoader* Loader = nullptr;             // owned
  TKillThread* Releaser = nullptr;               // owned
  TSlidesCache* Slides = nullptr;                // owned
  // Slide pictures, their levels and shadows the calling thread asks for
  // are made on the engine's picture jobs from now on (the frame draws
  // what is ready and is drawn again when more is); until Dispose, which
  // drops the waiting jobs. Called on the UI thread.
  void HandOffPictures();
  // Before the first frame, once the screen is ready (the window's first
  // paints, and slides handed over after them): the slides on screen at the clock's time make their device
  // resources, as the slide loader makes them when it finds the screen
  // ready and as activation would: the textures of pictures whose levels
  // are made (handed off ahead by the loader) have their fills handed to
  // the picture jobs, the frames draw them once sent. Nothing is drawn,
  // the show is not activated. On the UI thread.
  void StartFirstPictures();
  // The slide on screen at the start whose levels the loader handed off
  // before the screen was ready, with the loader's cache that made it: the
  // window's first paints make its device resources even when the set
  // holding it has not reached the UI thread yet (the window's first
  // present would hold it back). Set on the loader's thread, taken on the
  // UI thread.
  std::mutex FirstSlideLock;
  Ref<TDrawContainer> FirstSlide;
  const TSlideCache* FirstSlideCache = nullptr;
  void DropFirstSlide();
  Ref<TPictureJobs> PictureJobs;
  std::unique_ptr<TPictureHandOff> PictureHandOff;
  // A frame's share for uploading new textures (TUploadAllowance): the
  // texels of four 512 x 512 tiles (4 MiB, 5.3 with their mipmaps), about
  // what 40 ms sent on a quiet machine; and whether the last frame left
  // some for the next one.
  static constexpr int64_t kUploadTexelsPerFrame = int64_t(4) * 512 * 512;
  // Whether a frame presented the slides it showed with all their
  // pictures up (the log says so then): the show's first pictures are up.
  bool FirstPicturesUp = false;
  // The picture jobs serve the slides on screen first, then the coming
  // ones, then work of no slide; work of slides gone is dropped. After each
  // composition.
  void ServePictureJobs();
  bool UploadsDeferred = false;
  // While pictures are still coming (uploads left for later, or picture
  // jobs at work) and no transition runs, a frame that took at least
  // kSlowPresentMs to draw and present is followed by frames made for
  // their uploads alone (no picture drawn, nothing presented) until
  // kLoadingPresentRatio times its cost has passed or the pictures are all
  // up: a slide of many large pictures costs each picture its upload, not
  // a redraw of all those before it, and at most about a ninth of its
  // loading goes to showing it on the way. Where the pictures coming are
  // those of the slides that frame showed (their picture jobs wait or run,
  // or the last frame left their textures to send), a slow frame is not
  // followed by another presented until they are all made and sent: each
  // frame shown on the way draws every picture made so far (on a software
  // rasteriser beside busy cores, seconds for a slide of 48 large
  // pictures), so the slide comes up in one frame of all its pictures. A
  // fast frame is held by the ratio too while those jobs run: each job's
  // end forces a frame, and one presented for each shows the same screen
  // again. Only the slides that frame
  // showed are held: another slide (the show moved on, or was moved) is
  // presented at once, whatever the slide before still makes. Nor is any
  // frame held while a picture job waits for room in the picture budget
  // (PictureRoomWanted): the slide is shown with what is made so far.
  static constexpr int64_t kSlowPresentMs = 100;
  static constexpr int64_t kLoadingPresentRatio = 8;
  // Once no picture job waits or runs, what is left of the pictures coming
  // is their texels to send: the frames that send them are made for their
  // uploads alone however fast they are, up to kHeldUploadFrames in a row
  // (the shares of a 4000 x 3000 picture's tiles for a 1920 x 1080 screen),
  // and the frame that sends the last is presented at once, the pictures
  // in it: no frame is presented without a picture all but up.
  static constexpr int32_t kHeldUploadFrames = 3;
  int32_t UploadFramesHeld = 0;  // frames made for their uploads since the last present
  bool LastPassDeferred = false;  // the last frame left textures for later
  bool PicturesComing = false;
  int64_t LastPresentAt = 0;
  int64_t LastPresentMs = 0;
  int64_t PresentsBefore = 0;  // the screen's presents when that frame began
  std::vector<const TDrawItem*> PresentedSlides;  // the slides that frame showed; only compared
  std::vector<const TDrawItem*> PicturesUpFor;    // the slides whose pictures the log said were up
  // The slides the root shows now (its children but the overlay's slot).
  std::vector<const TDrawItem*> SlidesShown() const;
  // The last presented frame's cost: its drawing, and its present when the
  // screen made one since (the window's paint presents after the drawing).
  int64_t LastFrameCostMs() const;
  // Whether this frame is made for its uploads alone (see above).
  bool HoldsPresent() const;
  // Draws the frame under an upload allowance, presented or for its
  // uploads alone; answers whether uploads were left for later.
  bool DrawPass(const TViewParams& ViewParams, bool Present);
  // Draws and presents the frame; notes its cost and whether pictures are
  // still coming.
  void DrawWithUploads(const TViewParams& ViewParams);
  // A frame made for its uploads alone, drawn outside any paint.
  void DrawUploadsOnly(const TViewParams& ViewParams);
  // Read by the slide loader's thread too.
  std::atomic<bool> FirstFrameSent{false};
  int32_t LastPosition = 0;
  PointerEvent LastPointer;
  TBarrier Barrier;
  TRunAppRecord NextRunApp;
  bool StoppedAtPause = false;
  bool EndReported = false;  // until the next open or request
  float Volume = 1.0f;
  // Held around a frame of the show and its preparation on the UI thread.
  // Lock order: first, before the 3D engine's EngineLock3D, DeviceLock and a
  // screen's ResourcesLock that drawing takes (kvLockOrder.h, checked in
  // debug builds). Owned.
  TSafeCriticalSection* ShowEngineLock = nullptr;
  double LastCoveredTime = 0;
  double LastSeekValue = -1.0;
  bool HoverFlag = false;
  TByteString HoverClass;
  bool SlideActions = true;
  bool LogoOnly = false;
  TEngineNotify OnInvalidate;
  // Set by PrepareFrame when the composed frame is to be drawn by the next
  // Paint(False).
  bool DrawDue = false;
  // Frames still drawn after the last change, for what settles over a
  // frame or two (textures finishing their upload).
  int32_t SettleFrames = 0;
  // The frame due is such a settling one: nothing changed since the last,
  // which is presented again instead of drawn where the screen still holds
  // it (T3DDrawer::PresentAgain).
  bool PresentAgainDue = false;
  // Set by PrepareFrame when nothing is to be drawn: how long the play loop
  // may rest before the frame can differ (wall ms; 0: the next frame
  // interval; kRestUntilMessage: only a message can change it).
  uint32_t RestMs = 0;
  static constexpr uint32_t kRestUntilMessage = 0xFFFFFFFF;

  // Opening. The engine holds a reference on Project (the caller's with
  // OwnsProject, else one of its own); with SourceFlag (the viewer's
  // choice) the show source owns it and lets it go at its end.
  void OpenShow(TFileAccessor* Accessor, TIniFile* Project, bool SourceFlag, bool OwnsProject, double Position);
  void OpenFromPos(TGlmSource* NewSource, double Position);
  int32_t GetScreenMode(TPoint& Size);
  void CloseShow(bool WithPlayer);

  // Seeking and pausing.
  void SetPosition(int32_t PositionMs);
  void PostAsyncOpen(TOpenParams* Request);
  void ProcessAsyncOpen();
  void SetPauseEvent(bool Value);
  void InvalidateIfPaused();

  // Activation.
  void SetActive(bool Value);
  bool IsMusicReady();

  // Slide sets.
  void PrepareSlide(TSlideCache* Sender, TDrawContainer* Slide);
  void PreloadSlide(TDrawContainer* Slide);
  void SlidesReady(TSlidesCache* Snapshot);
  // Releases the slides in use, the last first; those not in Next (the
  // slide left by a Next, say) are handed to the release worker, which
  // frees them (their pictures, textures and decoded levels, for a slide
  // of many large pictures a second and more of freeing on busy cores)
  // while the UI thread goes on to the next slide. A slide that a job or
  // the loader still holds goes with its last holder.
  void ReleaseSlidesLeaving(const TSlidesCache* Next);
  bool AllSlidesReady(bool Strict);
  bool AreSlidesReady();
  // A show that stops ends at its length; the slides its window holds from
  // there on (its first ones again) are never played: not prepared, not
  // asked whether they are ready, not drawn (the first of them starts right
  // at the end, where the clock stands). Of the given show source (the
  // loader's, on the loader's thread), or of the engine's.
  static bool BeyondTheEnd(const TGlmSource* Of, const TDrawContainer* Slide);
  bool BeyondTheEnd(const TDrawContainer* Slide) const { return BeyondTheEnd(Source, Slide); }
  // The slides in front of the end (the window is in time order).
  int32_t PlayableCount() const;
  // A slide new to the window that starts later and holds a clip not yet
  // drawn is drawn once at its start into a pooled layer, off screen: the
  // device's first-use work for the clip (its plane textures, the video
  // program) is done seconds ahead, not in the slide's first frame, which
  // would show late and lose the clip's next frames. The next pass's copy
  // of a slide has decoders of its own and is warmed up like any other.
  void WarmUpSlide(TDrawContainer* Slide);
  // While the frame rests at least kWarmUpRestMs before its next change:
  // the first transition coming in the slide set whose kind (effect type)
  // was not drawn yet on this device and output size is drawn once off
  // screen (DrawTransition's warm-up, the incoming slide at its start), so
  // that its first frame finds the effecter's targets made and the draws'
  // code built. Answers whether it drew one.
  bool WarmUpTransition();
  static constexpr uint32_t kWarmUpRestMs = 250;
  std::vector<int32_t> WarmedKinds;
  TRect WarmedOutput{0, 0, 0, 0};
  bool SlidesCoverTime();
  bool CanShowTime() { return SlidesCoverTime(); }

  // Pointer input and actions.
  void HandleInput(const PointerEvent& Event, const TGlmActionInfo& BoundAction);
  bool HandlePointer(const PointerEvent& Event);
  bool PerformAction(const TGlmActionInfo& Action);
  bool IsPlayingQuery(TObject* Sender);
  void SeekCallback(TObject* Sender, double Position);
  void SetVolumeCallback(TObject* Sender, double Value);
  void TogglePauseCallback(TObject* Sender);
  bool HasDialog();
  bool IsOverClickable() const { return !HoverClass.IsEmpty(); }
  bool OverlayIsShowing();
  bool UpdateOverlay();
  void HandleEngineEvent(TObject* Sender, int32_t EventId, TObject* Data, bool& Handled);
  // Serves the requests on EventList now, on the calling (UI) thread: a
  // user's request (a picture to print) is never left to wait for the next
  // frame, which a paused show never makes.
  void ServeRequests();
  Ref<TImage> GrabPicture();

  // The frame.
  void Paint(bool Invalidate);
  // One step of the frame loop without drawing: True when the frame it
  // composed differs from the last one drawn (then Paint(False) draws it
  // without stepping again).
  bool PrepareFrame();
  // The frame PrepareFrame made due settles after a change (it would be the
  // frame before it): presents that frame again, outside any paint, where
  // the screen still holds it. True when it did: nothing is drawn, and no
  // Paint is due; False leaves the frame to Paint.
  bool PresentAgainNow();
  void LockedMainLoop();
  void MainLoop(bool NoDraw);
  double GetCurrentTime();
  // True once a show that stops has reached its length (the clock is held
  // there); the end is reported once, and once more after each request.
  bool CheckShowEnd();
  void ComputeBarrier(double Time, TBarrier& Result);
  void FindNextRunApp(double Time, TRunAppRecord& Result);
  bool BuildFrame(bool Force);
  void DrawComposed(const TViewParams& ViewParams);
  // The earliest show time from Now on at which the frame may differ: a
  // pause point, a slide program, the show's end, a slide's span or effect
  // boundary, a key frame or an object's time on screen; Now when a shown
  // object changes on its own.
  double NextChangeTime(double Now);
  // RestMs for an unchanged frame.
  uint32_t ComputeRest();
  // Playing, but the last frames were unchanged.
  bool IsResting() const { return Resting; }

  // The thread slots (the engine's thread is never started).
  void BeginWork() override;
  void EndWork() override;
  void Step() override;
  void Stop() override;

 protected:
  void Dispose() override;

 private:
  // The view parameters of a frame: the view rectangle and the slide's
  // display rectangle in it.
  TViewParams FrameViewParams();
  // The clock of the open show's loader, or nil.
  TTiming* Clock() const;
  double ClockTime() const;
  void SetClock(double Time);
  // The position-moved part of a seek or an open.
  void MoveTo(double Position);
  void ShowDialogNamed(const String& Name);
  void ReplacePlayer();
  // The smoother holds (raw clock readings) over unchanged frames, whose
  // spacing says nothing of the frame rate, until a frame changes again.
  void FollowChange(bool Changed);
  bool Resting = false;
  // MainLoop composes but leaves the draw to the next Paint.
  bool DeferDraw = false;
  // The process-wide picture decode bound before the first show set it;
  // Stop puts it back.
  bool DecodeBoundSet = false;
  TPoint DecodeBoundBefore;
};
