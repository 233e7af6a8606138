// What every navigation bar shares: the abstract base TCustomNavBar (the
// composed picture, the buttons and the owner's callbacks), the factory
// variable CreateNavBarHook, the HSL colour shift that tints a composed bar
// (and nine-patch pictures and the HSL colour filter of show objects), and
// the readers of skin and style values.
//
// Colour values in the HSL routines are 0..255; hue runs over 255 units a
// full turn (six sextants of 42.5). Rounding is to the nearest integer,
// halves to even.
//
// The readers never fail: a value that does not read gives the default. A
// nil item counts as an item with an empty value. Numbers follow
// TCommaList.GetInt / GetFloat: blanks (bytes 32 and 8) and one sign before
// the digits, nothing after them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/kvIni.h"
#include "foundation/kvStrings.h"
#include "foundation/kvTypes.h"
#include "graphics/SysBitmap.h"
#include "graphics/kvColorTypes.h"
#include "graphics/kvRectUtils.h"

class TCustomNavBar;

// (Sender, Rect): that part of the picture was redrawn.
using TNavBarChangedEvent = TMethod<void(TObject*, const TRect&)>;
// (Sender, Index): a position in ButtonIndices, -1 play/pause, -2 exit.
using TNavBarButtonEvent = TMethod<void(TObject*, int32_t)>;
using TNavBarQueryEvent = TMethod<bool(TObject*)>;
// (Sender, FileName, out Bitmap): the bar owns the result.
using TNavBarLoadBitmapEvent = TMethod<void(TObject*, const String&, TSysBitmap*&)>;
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

 protected:
  void Dispose() override;
};

// A bar for a kind name ("video" or empty); nil until the bar modules
// install their functions at start-up.
using TCreateNavBarFunc = Ref<TCustomNavBar> (*)(const String& Kind);
extern TCreateNavBarFunc CreateNavBarHook;

// Shifts hue (degrees), saturation and lightness (percent) of the pixels of
// Rect (right and bottom exclusive) in place; alpha stays. Only "A8R8G8B8"
// bitmaps; after each row the default load call-back may stop the work.
void ShiftBitmapHsl(TSysBitmap* Bmp, const TRect& Rect, TObject* Sender, int32_t HueDegrees,
                    int32_t SaturationPercent, int32_t LightnessPercent);
// R, G, B become H, S, L.
void RgbToHsl(int32_t& R, int32_t& G, int32_t& B);
int32_t HueToRgbComponent(double M1, double M2, double Hue);
// H, S, L become R, G, B.
void HslToRgb(int32_t& H, int32_t& S, int32_t& L);

// True exactly for "1".
bool TextIsOne(const String& S);
// Six decimals, trailing zeros and a bare point removed.
void FloatToSettingText(String& Result, double Value);
// "x,y"; any other number of fields gives the whole default.
TPoint ReadItemPoint(const TIniItem* Item, TPoint Default);
// A colour text (ParseColorA) without its alpha.
void ReadItemRgb(TFColor& Result, const TIniItem* Item, const TFColor& Default);
TFColorA ReadItemColor(const TIniItem* Item, TFColorA Default);
using TFloat4 = std::array<float, 4>;
using TFloat3 = std::array<float, 3>;
// Exactly four (three) comma-separated floats, each falling back to the
// default's component; otherwise the whole default.
void ReadItemFloat4(TFloat4& Result, const TIniItem* Item, const TFloat4& Default);
void ReadItemFloat3(TFloat3& Result, const TIniItem* Item, const TFloat3& Default);
// "Bold", "Italic", "Underline", "StrikeOut", comma-separated, compared
// exactly; the fsBold ... bits.
uint8_t ReadItemFontStyle(const TIniItem* Item);
// A COLORREF-ordered integer (red in the low byte) as a TFColor.
void IntToRgbTriple(TFColor& Result, uint32_t Value);

struct TTextSizeKey {
  int32_t Width = 0;
  int32_t Height = 0;
};
// "TextWithSize:" width ":" height ":" text; an output whose field is
// missing keeps its value.
void ParseTextWithSizeKey(String& Text, const String& Key, TTextSizeKey& Size);
