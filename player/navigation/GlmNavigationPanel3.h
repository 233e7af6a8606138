// The navigation panel between the overlay and a navigation bar: it loads
// the skin the show names, picks and creates the matching bar, sizes it for
// the view, places its picture in the view by percentages and hands it to
// the overlay, maps pointer events from view pixels into bar pixels and turns
// the bar's button clicks into action records. In the video style it also
// puts the separate exit button at the top right of the view; the upper half
// of the view then belongs to it.
//
// A skin that cannot be opened or read leaves the panel without a bar:
// nothing is drawn, pointer events are not taken and SetTime does nothing.
// A bar that fails while loading is freed and its message written to the
// process log; the failure does not reach the caller.
#pragma once

#include <cstdint>

#include "foundation/lists/kvStrings.h"
#include "foundation/runtime/SysObj.h"
#include "graphics/geometry/kvRectUtils.h"
#include "graphics/pictures/kvImage.h"
#include "playerbase/CustomNavBar.h"
#include "playerbase/kvBracedKeys.h"
#include "playerbase/kvGlmActionInfo.h"

class TFileAccessor;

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

  void SetPlacement(float AHeightPercent, const TPercentPair& Pos, const TPercentPair& Origin, const TRect& AViewRect);
  void Load(const String& IniFileName, double ADuration, double Volume, bool UseVideoScale, bool VideoExit);
  void SetTime(double Time);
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
  void LoadPicture(TObject* Sender, const String& FileName, TSysBitmap*& Bitmap);
  void BarChanged(TObject* Sender, const TRect& Rect);
  void ExitChanged(TObject* Sender, const TRect& Rect);
  double GetDuration(TObject* Sender);
  bool GetInExit();

 protected:
  void Dispose() override;

 private:
  // Maps the point into the bar's picture (or the exit picture) and hands it
  // over; nothing when that picture or its rectangle is empty.
  void SendToBar(int32_t Button, uint8_t Shift, int32_t X, int32_t Y, uint8_t Kind);
};

// The skin's folder with its trailing separator (the last "/" or "\"),
// empty when the name has none.
String ExtractSkinPath(const String& FileName);
