// The navigation panel between the overlay and a navigation bar: it loads
// the skin the show names, picks and creates the matching bar, sizes it for
// the view, places its picture in the view by percentages and hands it to
// the overlay, maps pointer events from view pixels into bar pixels and turns
// the bar's button clicks into action records. In the video style it also
// puts the separate exit button at the top right of the view; the upper half
// of the view then belongs to it.
//
// The skin's pictures are made off the UI thread (TSkinPictures): a bar
// loaded before they are made draws without them, and the panel loads its
// bar again, with the same arguments, once they are (SetTime); the new bar
// takes over the time, volume and press of the one before. A picture the
// budget refused is asked for again, the same way, once memory came back.
//
// A skin that cannot be opened or read leaves the panel without a bar:
// nothing is drawn, pointer events are not taken and SetTime does nothing.
// A bar that fails while loading is freed and its message written to the
// process log; the failure does not reach the caller.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "foundation/lists/kvStrings.h"
#include "foundation/runtime/SysObj.h"
#include "graphics/geometry/kvRectUtils.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "playerbase/CustomNavBar.h"
#include "playerbase/kvPictureJobs.h"
#include "playerbase/kvBracedKeys.h"
#include "playerbase/kvGlmActionInfo.h"

class TFileAccessor;

// The pictures of a skin as its bars get them. A skin cuts its pieces out
// of its pictures by pixel rectangles, so a picture is read at full size,
// but only the part from its corner to the farthest edge the bar reads of
// it is kept (charged to the picture budget); the full-size level the
// decoder makes for it is charged while it lives and goes once the part is
// copied. The decoding runs as a job of the panel's queue, off the UI
// thread. A picture the budget cannot hold, or that cannot be read, gives
// the load-error (or missing-picture) placeholder.
class TSkinPictures : public TRefObject {
  KV_CLASS(TSkinPictures)
  Ref<TFileAccessor> Accessor;  // the jobs' own

  // UI thread. The picture of Name as last taken over (nil before one is),
  // holding Used (pixels of the picture; an empty rectangle reads nothing);
  // queues its making on Jobs the first time, and again, for a larger part,
  // when the one taken over is too small: that one stays (drawn and
  // charged) until the larger one is taken over.
  TSysBitmap* Get(const String& Name, const TRect& Used, TPictureJobs* Jobs);
  // UI thread: takes over the pictures the jobs made since the last call;
  // True when there was one. Only then does Get answer them, so that a bar
  // loading meanwhile asks for every part it reads.
  bool Adopt();
  // A job: makes the picture of Name; whatever fails gives the load-error
  // placeholder.
  void Make(const String& Name);
  // UI thread: whether a picture shown as the load error because the
  // budget refused it is worth making again (memory came back); Get then
  // queues it again.
  bool RefusalOver();

 private:
  enum : uint8_t { psQueued, psMade, psShown };
  struct TPart {
    TPoint Made{0, 0};      // the part kept
    TPoint Size{0, 0};      // the picture's full size
    bool Whole = false;     // a placeholder: kept whole, never made again
    Ref<TSysBitmap> Picture;
    Ref<TImage> Keeper;     // the placeholder's picture
    TPictureCharge Charge;
    TPictureRefusal Refusal;  // noted when the placeholder stands for a refusal
  };
  struct TEntry {
    uint8_t State = psQueued;
    TPoint Need{0, 0};      // the farthest right and bottom asked for
    TPart Shown;            // what Get answers
    TPart Ready;            // made, until Adopt takes it over
  };
  bool Covers(const TEntry& E) const;
  // The part of Name reaching Need; raises what the decoding raises.
  static TPart MakePart(const String& Name, const TPoint& Need, TFileAccessor* Accessor);
  // Keeper kept whole.
  static TPart PlaceholderPart(const Ref<TImage>& Keeper);
  std::mutex Lock;
  std::map<String, TEntry> Entries;  // by upper-case name
};

// The overlay's side: show Image in Rect (drawn with the default image
// parameters) and keep its handle in ImageId (-1: none yet).
using TNavPanelImageEvent = TMethod<void(TImage* Image, const TRect& Rect, int32_t& ImageId)>;

class TNavPanel : public TRefObject {
  KV_CLASS(TNavPanel)
  static Ref<TNavPanel> Create();

  bool Pressed = false;
  Ref<TImage> BarImage;
  Ref<TImage> ExitImage;
  int32_t BarImageId = -1;
  int32_t ExitImageId = -1;
  Ref<TCustomNavBar> Bar;
  TRect BarRect;
  TRect ExitRect;
  float HeightPercent = 0;
  TPercentPair PlacePos;
  TPercentPair PlaceOrigin;
  TRect ViewRect;
  bool Placed = false;
  bool Hover = false;
  bool InExit = false;
  TGlmActionInfo Action;
  double Duration = 0;  // ms
  bool VideoStyle = false;
  Ref<TStringList> ButtonList;
  bool ShowBackground = true;
  int32_t Hue = 0;
  TNavBarQueryEvent OnIsPlaying;
  TNavBarFloatEvent OnSeek;
  TNavBarFloatEvent OnVolumeChange;
  TNavBarNotifyEvent OnPlayPause;
  TFileAccessor* FileAccessor = nullptr;  // not owned
  TNavPanelImageEvent OnBarImage;
  TNavPanelImageEvent OnExitImage;
  Ref<TPictureJobs> Jobs;
  Ref<TSkinPictures> Pictures;

  void SetPlacement(float AHeightPercent, const TPercentPair& Pos, const TPercentPair& Origin, const TRect& AViewRect);
  void Load(const String& IniFileName, double ADuration, double Volume, bool UseVideoScale, bool VideoExit);
  // Also loads the bar again when skin pictures were made since the last
  // call.
  void SetTime(double Time);
  // Waits for the skin pictures asked for and loads the bar with them.
  void WaitForPictures();
  // View pixels; Result is written only when the event concerned the panel.
  void MouseDown(TObject* Sender, int32_t Button, uint8_t Shift, int32_t X, int32_t Y, TGlmActionInfo& Result);
  void MouseMove(TObject* Sender, uint8_t Shift, int32_t X, int32_t Y, TGlmActionInfo& Result);
  void MouseUp(TObject* Sender, int32_t Button, uint8_t Shift, int32_t X, int32_t Y, TGlmActionInfo& Result);
  // Over the bar picture, or in the video style over the exit picture.
  bool HitTest(int32_t X, int32_t Y) const;
  // InExit := the bar has an exit area and Y lies in the view's upper half.
  void InExitArea(int32_t Y);

  // The bar's callbacks.
  void ButtonClick(TObject* Sender, int32_t Index);
  void LoadPicture(TObject* Sender, const String& FileName, const TRect& Used, TSysBitmap*& Bitmap);
  void BarChanged(TObject* Sender, const TRect& Rect);
  void ExitChanged(TObject* Sender, const TRect& Rect);
  double GetDuration(TObject* Sender);
  bool GetInExit();

 protected:
  void Dispose() override;

 private:
  // Load's arguments, for loading again.
  String LoadedSkin;
  double LoadedVolume = 0;
  bool LoadedVideoScale = false;
  bool LoadedVideoExit = false;
  bool Reload = false;
  // Takes the pictures made and loads the bar again with them; True when
  // it did.
  bool ApplyPictures();
  // Loads the bar again with Load's arguments; it goes on from where the
  // one before was.
  void ReloadBar();
  // Maps the point into the bar's picture (or the exit picture) and hands it
  // over; nothing when that picture or its rectangle is empty.
  void SendToBar(int32_t Button, uint8_t Shift, int32_t X, int32_t Y, uint8_t Kind);
};

// The skin's folder with its trailing separator (the last "/" or "\"),
// empty when the name has none.
String ExtractSkinPath(const String& FileName);
