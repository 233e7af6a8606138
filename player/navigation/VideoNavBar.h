// The navigation bar in the style of a video player: a strip across the
// bottom of the view with play/pause, the backward and forward buttons, a
// seek track with a draggable thumb, the time of the position and of the
// show's length, a sound button that mutes and a volume slider; plus a
// separate square exit button shown at the top right of the view. Its
// pictures are nine-patches so that the bar fits any width; it talks to the
// engine through the seek, volume and pause callbacks of TCustomNavBar.
//
// The skin is the navigation-bar skin description with "VideoStyle" set:
//   [Common]           DefaultScale, flnm_back, BgLeft, BgRight,
//                      TrackLineLeft, TrackLineRight
//   [Pixel positions]  BarSize, BtnSize, DigitSize (points "w,h"),
//                      TrackHeight, VolumeControlLength, LeftSpace,
//                      ButtonsTrackSpace, TrackDigitsSpace,
//                      DigitsSoundBtnSpace, SoundBtnTrackSpace, RightSpace
//   [Trackbar]         flnm_Line, flnm_Polzun
//   [Buttons]          flnm_Normal, flnm_Hover, flnm_Click: strips of 7
//                      faces (0 play while paused, 1 while playing, 2 sound
//                      on, 3 muted, 4 backward, 5 forward, 6 exit)
//
// Sizes are the natural values times Scale in single precision, rounded
// halves to even; the six gaps are never scaled. A bar whose track has no
// room for its thumb (or whose sizes are beyond any picture) is TooNarrow: it
// has no picture and ignores time, volume, buttons and the pointer.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/SysObj.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/text/kvTextProducer2.h"
#include "player/navigation/kvNinePatchUtils.h"
#include "playerbase/CustomNavBar.h"

// Redraw flags.
inline constexpr int32_t vnbPlay = 1;
inline constexpr int32_t vnbButtons = 2;
inline constexpr int32_t vnbTrack = 4;
inline constexpr int32_t vnbSound = 8;
inline constexpr int32_t vnbVolume = 16;
inline constexpr int32_t vnbExit = 32;

// Glyph indices of the time text: 0..9 the digits, 10 ":", 11 " / ".
inline constexpr int32_t vnbGlyphColon = 10;
inline constexpr int32_t vnbGlyphSlash = 11;
inline constexpr int32_t vnbGlyphCount = 12;

// Face indices in the strips.
inline constexpr int32_t vnbFacePaused = 0;
inline constexpr int32_t vnbFacePlaying = 1;
inline constexpr int32_t vnbFaceSoundOn = 2;
inline constexpr int32_t vnbFaceMuted = 3;
inline constexpr int32_t vnbFaceFirstButton = 4;
inline constexpr int32_t vnbFaceExit = 6;
inline constexpr int32_t vnbFaceCount = 7;

// Every position of the bar, in bar pixels. Valid is False when a scaled
// size or a position does not fit 32 bits.
struct TVideoNavBarGeometry {
  bool Valid = false;
  int32_t W = 0, H = 0;
  int32_t ButtonWidth = 0, ButtonHeight = 0;
  int32_t DigitWidth = 0, DigitHeight = 0;
  int32_t ThumbWidth = 0, ThumbHeight = 0;
  int32_t TrackHeight = 0, VolumeLength = 0;
  int32_t TrackLeft = 0, TrackRight = 0;
  int32_t DigitsRight = 0;
  int32_t VolumeLeft = 0, VolumeRight = 0;
};

class TVideoNavBar : public TCustomNavBar {
  KV_CLASS(TVideoNavBar)
  TVideoNavBar();

  Ref<TIniFile> Ini;
  String BasePath;
  // The width is replaced by SetWidth.
  TPoint BarSize;
  float Scale = 1.0f;
  TPoint BtnSize;
  TPoint DigitSize;
  int32_t TrackHeight = 0;
  int32_t VolumeControlLength = 0;
  TPoint ThumbSize;
  int32_t LeftSpace = 0, ButtonsTrackSpace = 0, TrackDigitsSpace = 0;
  int32_t DigitsSoundBtnSpace = 0, SoundBtnTrackSpace = 0, RightSpace = 0;
  int32_t TrackLineLeft = 0, TrackLineRight = 0, BgLeft = 0, BgRight = 0;
  double Position = -1;  // ms
  double Duration = 0;   // ms
  double Volume = -1;    // 0..1
  double SavedVolume = 0;
  bool DraggingTrack = false;
  bool DraggingVolume = false;
  int32_t TrackGrabOffset = 0;
  int32_t VolumeGrabOffset = 0;
  // 0 normal, 1 hover, 2 pressed: 0 play/pause, 1 sound, 2 exit, 3 and up
  // the shown buttons.
  std::vector<uint8_t> ButtonStates;
  bool Paused = false;
  bool SavedPaused = false;
  bool ShowHours = false;
  int32_t LastThumbX = 0;
  int32_t LastSeconds = 0;
  Ref<TTextProducer> TextProducer;
  TNinePatch LinePatch, BackgroundPatch, ThumbPatch;
  std::vector<TNinePatch> NormalFaces, HoverFaces, ClickFaces;
  Ref<TDirectBitmap> BackgroundCache;
  Ref<TSysDirectWrapper> TrackCache;
  std::vector<Ref<TImage>> Glyphs;
  bool TooNarrow = false;

  void Load(TIniFile* AIni, const String& ABasePath) override;
  void SetButtons(std::span<const int32_t> Indices, int32_t Count) override;
  void MouseEvent(int32_t Button, uint8_t Shift, int32_t X, int32_t Y, uint8_t Kind) override;
  void SetTime(double Time) override;
  void SetVolume(double Value) override;
  void SetWidth(int32_t Width) override;
  void SetHeight(int32_t Height) override;
  void SetScale(double Factor) override;
  void TakeStateOf(TCustomNavBar* Before) override;

  // Releases everything Load made.
  void Clear();
  void Redraw(int32_t Flags);
  void DragTrackTo(int32_t X);
  void DragVolumeTo(int32_t X);

  TVideoNavBarGeometry Geometry() const;
  // The position in the loop of the show's length.
  double LoopPosition() const;
  int32_t ThumbX() const;
  int32_t VolumeThumbX() const;
  // The glyph indices of the time text for the current position.
  void GetTimeGlyphs(std::vector<int32_t>& Indices) const;

 protected:
  void Dispose() override;

 private:
  void Fit();
  void Press(int32_t X, int32_t Y);
  void Move(int32_t X, int32_t Y);
  void Release(int32_t X, int32_t Y);
  bool InExitArea();
  bool OnExitButton(const TVideoNavBarGeometry& G, int32_t X, int32_t Y) const;
  int32_t ShownButtonAt(const TVideoNavBarGeometry& G, int32_t X) const;
  int32_t StateFlags(uint8_t State, bool Exact) const;
  void SetState(size_t Index, uint8_t State);
  const TNinePatch& Face(int32_t Index, uint8_t State) const;
  TDirectBitmap* Canvas() const;
  void RestoreBackground(const TVideoNavBarGeometry& G, int64_t X0, int64_t X1);
  void DrawFace(const TVideoNavBarGeometry& G, int32_t Index, uint8_t State, int64_t X);
  void DrawTimeText(const TVideoNavBarGeometry& G);
  TImage* Glyph(int32_t Index);
  int64_t Seconds() const;
};

// The function installed into CreateNavBarHook: a TVideoNavBar for the kind
// exactly "video", else the function it replaced (nil without one).
Ref<TCustomNavBar> CreateVideoNavBar(const String& Kind);
// Module start-up: keeps CreateNavBarHook and installs CreateVideoNavBar.
void InitVideoNavBar();
