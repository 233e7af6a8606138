// What every navigation bar shares: the abstract base TCustomNavBar (the
// composed picture, the buttons and the owner's callbacks) and the factory
// variable CreateNavBarHook. The HSL colour shift that tints a composed bar
// is in HslColors, the readers of skin and style values in NavBarSettings.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/lists/kvStrings.h"
#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kvTypes.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/geometry/kvRectUtils.h"

class TCustomNavBar;

// (Sender, Rect): that part of the picture was redrawn.
using TNavBarChangedEvent = TMethod<void(TObject*, const TRect&)>;
// (Sender, Index): a position in ButtonIndices, -1 play/pause, -2 exit.
using TNavBarButtonEvent = TMethod<void(TObject*, int32_t)>;
using TNavBarQueryEvent = TMethod<bool(TObject*)>;
// (Sender, FileName, Used, out Bitmap): the bar owns the result. Used is
// the part of the picture the bar reads (pixels of the picture; empty:
// none). A bar asks again for a picture it was not given, with each part.
using TNavBarLoadBitmapEvent = TMethod<void(TObject*, const String&, const TRect&, TSysBitmap*&)>;
using TNavBarGetFloatEvent = TMethod<double(TObject*)>;
using TNavBarFloatEvent = TMethod<void(TObject*, double)>;
using TNavBarNotifyEvent = TMethod<void(TObject*)>;
using TNavBarInExitAreaEvent = TMethod<bool()>;

class TCustomNavBar : public TRefObject {
  KV_CLASS(TCustomNavBar)
  // The buttons the skin offers, in its order; made by each subclass.
  TStringList* ButtonNames = nullptr;
  // Indices into ButtonNames of the buttons shown, in display order.
  std::vector<int32_t> ButtonIndices;
  // The composed picture ("A8R8G8B8"); nil until first drawn.
  TSysBitmap* Bitmap = nullptr;
  // The video bar's separate exit button; nil for the skin bar.
  TSysBitmap* ExitBitmap = nullptr;
  float DefaultScale = 0.0f;

  TNavBarChangedEvent OnChanged;
  TNavBarChangedEvent OnExitChanged;
  TNavBarButtonEvent OnButtonClick;
  TNavBarQueryEvent OnIsPlaying;
  TNavBarLoadBitmapEvent OnLoadBitmap;
  TNavBarGetFloatEvent OnGetDuration;  // ms
  TNavBarFloatEvent OnSeek;  // ms
  TNavBarFloatEvent OnVolumeChange;  // 0 = mute
  TNavBarNotifyEvent OnPlayPause;
  TNavBarInExitAreaEvent OnInExitArea;

  bool ShowBackground = true;
  int32_t Hue = 0;  // degrees

  // Reads the skin; BasePath is its folder, ending with a delimiter.
  virtual void Load(TIniFile* Ini, const String& BasePath);
  // ButtonIndices := the first Count entries of Indices.
  virtual void SetButtons(std::span<const int32_t> Indices, int32_t Count);
  // X, Y in Bitmap (or ExitBitmap) pixels; Kind 0 move, 1 press, 2 release.
  virtual void MouseEvent(int32_t Button, uint8_t Shift, int32_t X, int32_t Y, uint8_t Kind);
  virtual void SetTime(double Time);
  virtual void SetVolume(double Volume);
  virtual void SetWidth(int32_t Width);
  virtual void SetHeight(int32_t Height);
  virtual void SetScale(double Scale);
  // Takes over what Before, a bar of the same skin loaded earlier, shows
  // and holds (its time, volume, button states and the press under way)
  // and draws it: a bar loaded again when its pictures come goes on as it
  // was. A bar of another kind takes nothing.
  virtual void TakeStateOf(TCustomNavBar* /*Before*/) {}

 protected:
  void Dispose() override;
};

// A bar for a kind name ("video" or empty); nil until the bar modules
// install their functions at start-up.
using TCreateNavBarFunc = Ref<TCustomNavBar> (*)(const String& Kind);
extern TCreateNavBarFunc CreateNavBarHook;
