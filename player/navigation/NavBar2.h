// The skinned navigation bar: its whole look comes from a skin description
// (a structured text the show names) and the pictures it refers to. The bar
// composes one picture from a grid of background cells and a row of buttons
// (home, backward, forward, pause, print, help, exit), keeps it up to date
// as the pointer hovers and presses, tints it by a hue shift and reports
// clicks by button position.
//
// The skin description (section and key names compared ignoring case):
//   [Common]           VideoStyle (the video bar's skin instead),
//                      RecommendedScale, ColsCount, RowsCount
//   [CellWithObjects]  LeftOffset, TopOffset, RightOffset, BottomOffset,
//                      Cell = column, row of the cell holding the buttons
//   [Cell(c:r)]        TextureType ("repeat"), Bounds = x, y, w, h,
//                      flnm_Texture; one per grid cell, 1-based
//   [Action-<name>]    one per offered button, in the order of the file:
//                      ActionType, Action, the Btn... and Bg... faces
//                      (Normal, Hover, Pressed, Disabled) with their
//                      bounds, the optional ...Play faces
//   [Objects]          Count: the number of button positions
//   [Object<i>]        ShiftPressed, GrayNormal, GrayDisabled, Left, Top,
//                      Space
// List values (Cell and the bounds) are split at commas outside double
// quotes; each part is trimmed of blanks and keeps its quotes.
//
// A skin is outside input: the grid and the composed picture are bounded by
// the limits below, and a skin beyond them is refused like a malformed one.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/lists/kvStrings.h"
#include "foundation/runtime/SysObj.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/geometry/kvRectUtils.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "playerbase/CustomNavBar.h"

// At most this many grid cells (ColsCount × RowsCount), neither count
// negative.
inline constexpr int64_t kMaxNavGridCells = 4096;
// The composed picture: at most this many pixels a side (and within
// PictureSizeAllowed); every position of the layout within ±kMaxNavCoord.
inline constexpr int64_t kMaxNavBarSide = 16384;
inline constexpr int64_t kMaxNavCoord = int64_t(1) << 24;

class TNavBar;
class TNavObjects;

// A loaded picture and the cut-outs made of it.
class TBmpCacheItem : public TRefObject {
  KV_CLASS(TBmpCacheItem)
  Ref<TSysBitmap> Source;  // "A8R8G8B8"; nil when it did not load
  // Keyed by the rectangle and the two flags; charged to the picture
  // budget.
  std::map<String, Ref<TSysBitmap>> Derived;
  TPictureCharge DerivedCharge;

  // Without either flag the source with Rect unchanged; otherwise the
  // cut-out of Rect (made once), grey when Gray, grey with a quarter of the
  // alpha when Disabled, and Rect := (0, 0, width, height). Nil when there
  // is no source or the cut-out is empty.
  TSysBitmap* GetBitmap(TRect& Rect, bool Gray, bool Disabled);
};

// The bar's pictures by lower-cased file name; it owns every picture.
class TBmpCache : public TRefObject {
  KV_CLASS(TBmpCache)
  TNavBar* Owner = nullptr;
  std::map<String, Ref<TBmpCacheItem>> Items;

  // The item of FileName, its picture asked for through the bar's
  // OnLoadBitmap with BasePath + FileName as written and Used, the part of
  // it the bar reads, until it is given.
  TBmpCacheItem* GetItem(const String& FileName, const TRect& Used);
};

class TNavCell : public TRefObject {
  KV_CLASS(TNavCell)
  TSysBitmap* Texture = nullptr;  // in the cache
  TRect Bounds;                    // the texture's part of that picture
  uint8_t TextureType = 0;         // 1: "repeat"
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
};

class TNavCells : public TRefObject {
  KV_CLASS(TNavCells)
  TNavBar* Owner = nullptr;
  std::vector<Ref<TNavCell>> Items;

  // Col in 1..ColsCount, Row in 1..RowsCount; nil outside.
  TNavCell* GetCell(int32_t Col, int32_t Row);
};

// A picture of the cache and the rectangle used of it.
struct TNavFace {
  TSysBitmap* Bitmap = nullptr;
  TRect Rect;
};

// Face states.
inline constexpr uint8_t nsNormal = 0;
inline constexpr uint8_t nsHover = 1;
inline constexpr uint8_t nsPressed = 2;
inline constexpr uint8_t nsDisabled = 3;

// One shown button.
class TNavObject : public TRefObject {
  KV_CLASS(TNavObject)
  TNavObjects* Owner = nullptr;
  uint8_t ActionType = 0;  // kept from the skin, not used
  String Action;           // kept from the skin, not used
  uint8_t State = nsNormal;
  TNavFace BtnFaces[4];
  TNavFace BgFaces[4];
  // Shown while the show is paused; the rectangles are the button faces'.
  TNavFace PlayFaces[4];
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  int32_t Space = 0;
  int32_t ShiftPressed = 0;
  bool GrayNormal = false;
  bool GrayDisabled = false;
  bool HasPlayFaces = false;

  TRect BoundsRect() const;
  bool Contains(int32_t X, int32_t Y) const;
  // A change marks the object dirty, extended by ShiftPressed when the old
  // or the new state is pressed.
  void SetState(uint8_t Value);
};

class TNavObjects : public TRefObject {
  KV_CLASS(TNavObjects)
  TNavBar* Owner = nullptr;
  std::vector<Ref<TNavObject>> Items;
  int32_t Count = 0;

  // Index in 0..Count − 1; nil outside.
  TNavObject* GetObject(int32_t Index);
};

class TNavBar : public TCustomNavBar {
  KV_CLASS(TNavBar)
  TNavBar();

  Ref<TIniFile> Ini;
  String BasePath;
  int32_t TotalWidth = 0, TotalHeight = 0;
  int32_t ColsCount = 0, RowsCount = 0;
  Ref<TNavCells> Cells;
  Ref<TNavObjects> Objects;
  int32_t LeftOffset = 0, TopOffset = 0, RightOffset = 0, BottomOffset = 0;
  int32_t ObjectsCellCol = 0, ObjectsCellRow = 0;
  Ref<TBmpCache> BmpCache;
  TPictureCharge BitmapCharge;  // the composed picture's
  TRect DirtyRect;
  bool LastPlaying = true;
  bool FirstUpdate = true;
  bool Pressed = false;
  int32_t PressedIndex = -1;
  bool HoverActive = false;
  bool Loaded = false;
  Ref<TStringList> KnownNames;

  void Load(TIniFile* AIni, const String& ABasePath) override;
  void SetButtons(std::span<const int32_t> Indices, int32_t Count) override;
  // Kind 0 move, 1 press, 2 release; anything else is an assertion failure.
  void MouseEvent(int32_t Button, uint8_t Shift, int32_t X, int32_t Y, uint8_t Kind) override;
  void SetTime(double Time) override;
  void SetVolume(double Volume) override;
  void SetWidth(int32_t Width) override;
  void SetHeight(int32_t Height) override;
  void SetScale(double Scale) override;
  void TakeStateOf(TCustomNavBar* Before) override;

  void MouseDown(int32_t Button, uint8_t Shift, int32_t X, int32_t Y);
  void MouseMove(uint8_t Shift, int32_t X, int32_t Y);
  void MouseUp(int32_t Button, uint8_t Shift, int32_t X, int32_t Y);

  // Grows DirtyRect to hold R; an empty R changes nothing.
  void InvalidateRect(const TRect& R);
  void Layout();
  void Redraw();
  // Inside the composed picture.
  bool Inside(int32_t X, int32_t Y) const;

 protected:
  void Dispose() override;

 private:
  void ReadObject(int32_t Index);
};

// x, y, width, height → (x, y, x + width, y + height); anything but four
// values is an assertion failure.
TRect ParseSkinBounds(const String& Text);
// The parts of a list value: split at commas outside double quotes, each
// trimmed of blanks; an empty text has no part.
void SplitSkinList(const String& Text, std::vector<String>& Parts);

// The function installed into CreateNavBarHook: a TNavBar for any kind.
Ref<TCustomNavBar> CreateSkinNavBar(const String& Kind);
// Module start-up: installs CreateSkinNavBar.
void InitSkinNavBar();
