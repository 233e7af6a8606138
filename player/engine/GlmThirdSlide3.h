// The overlay layer of an open show: what is drawn above the slides without
// belonging to any of them.
//
// It carries the show's logo, the navigation panel with its fade-in and
// auto-hide, and the dialogs that actions open (help and named dialogs).
// The logo and the panel's two pictures are sprites: pictures with their
// drawing parameters and target rectangles in the overlay's own
// coordinates. The scene root draws the overlay last; the engine gives it
// the show time every frame, passes it pointer events and asks whether a
// dialog holds playback. Everything runs on the UI thread.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "graphics/geometry/kvRectUtils.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "playerbase/CustomNavBar.h"
#include "playerbase/kvBracedKeys.h"
#include "playerbase/kvGlmActionInfo.h"
#include "playerbase/kvPictureJobs.h"
#include "render3d/compositor/DrawManager3D3.h"

class TBitmap;
class TColorGradeWrapper;
class TColorProfile;
class TFileAccessor;
class TGlmDialog;
class TGlmObject;
class TIniFile;
class TImage;
class TMouseMoveDetector;
class TNavPanel;
class TRootItem;
class TStringList;

// "No sprite" for the panel's two slots.
inline constexpr int32_t kNoSprite = 999;

// One picture the overlay draws in its own coordinates.
struct TSpriteRec {
  Ref<TImage> Image;  // nil: the slot is empty and skipped
  TImageDrawParams Params;
  float X = 0;  // top-left corner of the target rectangle
  float Y = 0;
  TFloatPoint Zero;
  // Target size over picture size: (W, 0, 0, H).
  float Matrix[2][2] = {{1, 0}, {0, 1}};
};

// The playback callbacks the engine hands to the overlay (and through it to
// the navigation panel).
struct TOverlayCallbacks {
  TNavBarQueryEvent IsPlaying;
  TNavBarFloatEvent Seek;
  TNavBarFloatEvent SetVolume;
  TNavBarNotifyEvent TogglePause;
};

// The logo as its job makes it off the UI thread, and where it goes.
class TLogoPicture : public TRefObject {
  KV_CLASS(TLogoPicture)
  // Set on the UI thread before the job runs: where the logo goes and
  // what the job reads.
  struct TRequest {
    int32_t Sprite = -1;
    TImageDrawParams Params;
    TPercentPair Point;
    TPercentPair Origin;
    float Size = 0;
    String FileName;
    Ref<TFileAccessor> Accessor;  // the job's own
    Ref<TColorProfile> OutputProfile;
    double DesignHeight = 0;
  };
  TRequest Request;
  // What the job made.
  struct TMade {
    Ref<TImage> Image;  // nil: the slot stays empty
    Ref<TBitmap> Lut;
    TPictureRefusal Refusal;  // noted when Image is the load error of a refusal
  };
  THandedOffResult<TMade> Made;

  // A new request for the same logo, to be made again.
  Ref<TLogoPicture> Again() const;
};

class TThirdSlide : public TDrawItem {
  KV_CLASS(TThirdSlide)
  TRect DesignRect{0, 0, 1920, 1080};
  TPoint ViewSize{0, 0};
  TPoint LogicalSize{0, 0};  // (0, 0) until the first resize in a window
  bool CoverMode = false;
  TRootItem* Root = nullptr;        // not owned
  TIniFile* Project = nullptr;      // not owned
  TFileAccessor* Accessor = nullptr;  // not owned
  double Length = 0;  // ms
  double Volume = 0;
  std::vector<TSpriteRec> Sprites;
  int32_t LogoSprite = -1;
  int32_t BarSprite = kNoSprite;
  int32_t ExitSprite = kNoSprite;
  Ref<TImage> LogoImage;
  Ref<TBitmap> LogoLut;  // 32 × 1024 colour cube, or nil
  Ref<TColorGradeWrapper> LogoGrade;
  Ref<TLogoPicture> LogoPending;  // until the logo is placed
  Ref<TLogoPicture> LogoPlaced;   // the request placed last
  TPictureRefusal LogoRefusal;    // noted while it shows a refusal's load error
  Ref<TPictureJobs> Jobs;
  bool Hidden = false;  // the panel's pictures are left out

  // Dialogs, bottom to top; owned.
  std::vector<Ref<TGlmDialog>> Dialogs;
  int32_t FadeIndex = 0;
  bool StartFade = false;
  bool Closing = false;
  uint32_t FadeStart = 0;
  uint32_t FadeEnd = 0;
  float FadeValue = 0;

  Ref<TNavPanel> NavPanel;
  Ref<TMouseMoveDetector> MouseDetector;
  bool HideNavBar = false;
  bool NavHidden = false;
  float NavAlpha = 100;
  int32_t NavFadeIn = 500;
  int32_t NavFadeOut = 1000;
  uint32_t NavFadeStart = 0;
  uint32_t NavFadeEnd = 0;
  bool WindowBottom = true;
  TRect NavBarRect{0, 0, 0, 0};
  TOverlayCallbacks Callbacks;

  // Sprites. The logo's slot is made at once and filled by ApplyLogo once
  // its job has made it (the picture at the level its size needs, reduced
  // to that size, charged to the picture budget; the load-error
  // placeholder when the budget cannot hold it).
  int32_t AddLogo(const String& FileName, const TImageDrawParams& Params, const TPercentPair& Point,
                  const TPercentPair& Origin, float Size, TColorProfile* OutputProfile);
  int32_t AddSprite(TImage* Image, const TImageDrawParams& Params, const TRect& Rect);
  void SetSprite(int32_t Index, TImage* Image, const TImageDrawParams& Params, const TRect& Rect);
  void ClearSprite(int32_t Index);
  void SetViewSize(const TPoint& Size, bool Cover, bool FullScreen);
  // Places the logo once it is made; True when it did. A logo the budget
  // refused is made again once memory came back.
  bool ApplyLogo();
  // Queues the making of Logo on Jobs.
  void QueueLogo(const Ref<TLogoPicture>& Logo);
  // Waits for the logo and the panel's pictures and places them.
  void WaitForPictures();
  void Draw(T3DDrawer* Drawer) override;

  // Dialogs. ShowDialog takes the caller's reference over.
  void ShowDialog(Ref<TGlmDialog> Dialog);
  void CloseDialog(int32_t Index);
  void RemoveDialog(int32_t Index);
  TGlmDialog* TopDialog() const;
  TGlmDialog* FindDialog(const String& Name, int32_t& Index) const;
  bool IsBlocking() const;
  void ClosePauseDialogs();
  // Every frame: the logo once made, the dialog fade, the panel fade and
  // the panel's time.
  void SetTime(double Time);

  // The navigation panel.
  void BuildNavPanel(const String& SkinFile, TStringList* Buttons, float ViewScale, bool UseVideoScale,
                     const TPercentPair& Point, const TPercentPair& Origin, int32_t Hue, bool ShowBackground,
                     bool VideoExit);
  void OnBarImage(TImage* Image, const TRect& Rect, int32_t& Id);
  void OnExitImage(TImage* Image, const TRect& Rect, int32_t& Id);
  // 0 no panel or the pointer idle, 1 the pointer moved recently, 2 the
  // pointer is over the panel.
  int32_t NavPanelState();

  // EventType 0 move, 1 down, 2 up, 3 double click; anything else is an
  // assertion failure.
  void HandleMouse(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, int32_t EventType, TGlmActionInfo& Action,
                   TGlmObject*& Obj, bool& Handled);

 protected:
  void Dispose() override;

 private:
  void DialogFade();
  void PanelFade();
  // A panel picture into its slot (Id), a new slot when Id is none.
  void PanelImage(TImage* Image, const TRect& Rect, int32_t& Id);
  bool IsPanelSprite(int32_t Index) const { return Index == BarSprite || Index == ExitSprite; }
};

// The builder: reads the show's logo and navigation-panel options from
// section "Main" of Project.
Ref<TThirdSlide> CreateThirdSlide(TFileAccessor* Accessor, TIniFile* Project, double Length, double Volume,
                                  const TPoint& ViewSize, const TOverlayCallbacks& Callbacks, bool LogoOnly,
                                  TRootItem* Root, TColorProfile* OutputProfile);

// "opt_logo_pos" to its anchor.
int32_t LogoAnchor(int32_t Position);
// "opt_cp" to its anchor; an unknown text is the centre.
int32_t PanelAnchor(const String& Text);
// A pointer in a view of ViewSize into a dialog of DialogSize fitted into the
// view keeping its aspect and centred.
TPoint DialogPoint(const TPoint& ViewSize, const TFloatPoint& DialogSize, int32_t X, int32_t Y);
