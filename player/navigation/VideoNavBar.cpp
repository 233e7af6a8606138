/*
 * Draws and runs the video bar: play, sound, exit and shown buttons, a seek track, the time text
 * and a volume track. Load reads skin and pictures, SetWidth and then SetHeight or SetScale fix
 * the size, SetButtons draws the first picture. Geometry recomputes the layout from the natural
 * sizes and Scale on every call, so hit tests, dragging and drawing agree. Pointer and host calls
 * change Position, Volume, Paused or ButtonStates, gather flags for the parts affected and pass
 * them to Redraw, which repaints these and notifies the host. Once Fit sets TooNarrow, these calls
 * do nothing until a later Fit succeeds.
 */
#include "player/navigation/VideoNavBar.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "foundation/lists/kvStrings.h"
#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/SysBitmapUtils.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "playerbase/NavBarSettings.h"

namespace {

// The factory that was installed before this one; it is asked for the kinds other than "video".
TCreateNavBarFunc KeptCreateNavBar = nullptr;

// A power of two, so float holds it exactly and the range test in ScaledSize is not blurred by
// rounding. Two such sizes add up to 1 << 30, still inside int32_t.
constexpr int32_t kMaxSize = 1 << 29;

bool FitsInt32(int64_t V) { return V >= INT32_MIN && V <= INT32_MAX; }

// Saturates instead of wrapping, so a huge skin value ends at the edge of the 32-bit range and
// keeps its sign.
int32_t Clamp32(int64_t V) { return int32_t(std::clamp<int64_t>(V, INT32_MIN, INT32_MAX)); }

// Natural × Scale in single precision, halves to even; False when the
// product is not finite or leaves the 32-bit range.
bool ScaledSize(int32_t Natural, float Scale, int32_t& Result) {
  // For example 25 × 0.5 = 12.5 becomes 12, while 27 × 0.5 = 13.5 becomes 14.
  const float F = float(Natural) * Scale;
  if (!std::isfinite(F)) return false;
  const float R = std::nearbyint(F);
  // Sizes stay far enough inside 32 bits that a position plus a size or the
  // difference of two sizes never overflows; no picture is that large.
  if (R < -float(kMaxSize) || R > float(kMaxSize)) return false;
  Result = int32_t(R);
  return true;
}

// A double as a single: values beyond the single range become infinite.
float ToSingle(double V) {
  // NaN must go first, because it fails both comparisons below. The range tests come before the
  // cast since converting an out-of-range double to float is undefined in C++.
  if (std::isnan(V)) return NAN;
  if (V > double(FLT_MAX)) return INFINITY;
  if (V < -double(FLT_MAX)) return -INFINITY;
  return float(V);
}

int64_t TruncTo64(double V) {
  // The limits of ±9.0e18 lie just inside the 64-bit range, which keeps the final cast defined for
  // infinite and huge values; NaN counts as 0.
  if (std::isnan(V)) return 0;
  if (V >= 9.0e18) return int64_t(9000000000000000000);
  if (V <= -9.0e18) return -int64_t(9000000000000000000);
  return int64_t(std::trunc(V));
}

bool EndsWithDelimiter(const String& S) { return !S.empty() && (S.back() == u'/' || S.back() == u'\\'); }

const TIniItem* Key(TIniFile* Ini, const char16_t* Section, const char16_t* Name) {
  return FindItem(Ini->FindSection(Section), Name);
}

int32_t ReadInt(TIniFile* Ini, const char16_t* Section, const char16_t* Name) {
  return GetInteger(Key(Ini, Section, Name), 0);
}

String ReadName(TIniFile* Ini, const char16_t* Section, const char16_t* Name) {
  return GetString(Key(Ini, Section, Name));
}

// Redraw flag of a ButtonStates entry.
int32_t FlagOfState(size_t Index) {
  // Entries 0, 1 and 2 of ButtonStates are play, sound and exit; entry 3 + K is the shown button
  // at position K. The shown buttons share one flag and are therefore repainted together.
  switch (Index) {
    case 0: return vnbPlay;
    case 1: return vnbSound;
    case 2: return vnbExit;
    default: return vnbButtons;
  }
}

// The digits must stand at their own index, because GetTimeGlyphs uses a digit's value directly as
// its glyph number.
const String kGlyphTexts[vnbGlyphCount] = {u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u":", u" / "};

}  // namespace

TVideoNavBar::TVideoNavBar() {
  ButtonNames = New<TStringList>().Detach();
  TextProducer = New<TTextProducer>();
  NormalFaces.resize(vnbFaceCount);
  HoverFaces.resize(vnbFaceCount);
  ClickFaces.resize(vnbFaceCount);
  // Only the three fixed slots exist until SetButtons adds one for each shown button.
  ButtonStates.assign(3, 0);
}

void TVideoNavBar::Dispose() {
  Clear();
  Ini = nullptr;
  TextProducer = nullptr;
  TCustomNavBar::Dispose();
}

// LastThumbX and LastSeconds keep their values here. The emptied TrackCache and Glyphs are what
// make the next Redraw paint track and time text even when neither value has changed.
void TVideoNavBar::Clear() {
  NinePatchClear(LinePatch);
  NinePatchClear(BackgroundPatch);
  NinePatchClear(ThumbPatch);
  for (auto* Faces : {&NormalFaces, &HoverFaces, &ClickFaces})
    for (TNinePatch& NP : *Faces) NinePatchClear(NP);
  BackgroundCache = nullptr;
  TrackCache = nullptr;
  Glyphs.clear();
  FreeAndNil(Bitmap);
  FreeAndNil(ExitBitmap);
  if (ButtonNames) ButtonNames->Clear();
}

// ---------------------------------------------------------------------------
// Loading

void TVideoNavBar::Load(TIniFile* AIni, const String& ABasePath) {
  // Picture names are appended to BasePath without a separator. The check stands before Clear, so
  // a refused path leaves the loaded skin as it was.
  KvAssertMsg(EndsWithDelimiter(ABasePath), "Path delimiter nof found!");
  Clear();
  Ini = Ref<TIniFile>(AIni);
  BasePath = ABasePath;
  TIniFile* I = Ini.Get();
  DefaultScale = float(GetFloat(Key(I, u"Common", u"DefaultScale"), 10.0));
  const String BackName = ReadName(I, u"Common", u"flnm_back");
  BgLeft = ReadInt(I, u"Common", u"BgLeft");
  BgRight = ReadInt(I, u"Common", u"BgRight");
  TrackLineLeft = ReadInt(I, u"Common", u"TrackLineLeft");
  TrackLineRight = ReadInt(I, u"Common", u"TrackLineRight");
  const char16_t* Pos = u"Pixel positions";
  BarSize = ReadItemPoint(Key(I, Pos, u"BarSize"), TPoint{});
  BtnSize = ReadItemPoint(Key(I, Pos, u"BtnSize"), TPoint{});
  DigitSize = ReadItemPoint(Key(I, Pos, u"DigitSize"), TPoint{});
  TrackHeight = ReadInt(I, Pos, u"TrackHeight");
  VolumeControlLength = ReadInt(I, Pos, u"VolumeControlLength");
  LeftSpace = ReadInt(I, Pos, u"LeftSpace");
  ButtonsTrackSpace = ReadInt(I, Pos, u"ButtonsTrackSpace");
  TrackDigitsSpace = ReadInt(I, Pos, u"TrackDigitsSpace");
  DigitsSoundBtnSpace = ReadInt(I, Pos, u"DigitsSoundBtnSpace");
  SoundBtnTrackSpace = ReadInt(I, Pos, u"SoundBtnTrackSpace");
  RightSpace = ReadInt(I, Pos, u"RightSpace");
  const String LineName = ReadName(I, u"Trackbar", u"flnm_Line");
  const String ThumbName = ReadName(I, u"Trackbar", u"flnm_Polzun");
  // The order normal, hover, click must match Strips below and the states 0, 1 and 2 that Face
  // chooses by.
  const String FaceNames[3] = {ReadName(I, u"Buttons", u"flnm_Normal"), ReadName(I, u"Buttons", u"flnm_Hover"),
                               ReadName(I, u"Buttons", u"flnm_Click")};
  // Natural size until SetHeight or SetScale sets the real factor.
  Scale = 1.0f;

  KvAssert(OnLoadBitmap.Assigned());
  auto LoadPicture = [&](const String& Name) {
    TSysBitmap* Picture = nullptr;
    // Nine-patches take the whole picture.
    OnLoadBitmap(this, BasePath + Name, TRect{0, 0, INT32_MAX, INT32_MAX}, Picture);
    return Ref<TSysBitmap>::Adopt(Picture);
  };
  {
    Ref<TSysBitmap> P = LoadPicture(BackName);
    NinePatchInit(BackgroundPatch, P.Get(), BgLeft, 0, BgRight, 0);
  }
  {
    Ref<TSysBitmap> P = LoadPicture(LineName);
    NinePatchInit(LinePatch, P.Get(), TrackLineLeft, 0, TrackLineRight, 0);
  }
  {
    Ref<TSysBitmap> P = LoadPicture(ThumbName);
    NinePatchInit(ThumbPatch, P.Get(), 0, 0, 0, 0);
    // The thumb has no size entry in the skin: its natural size is that of its picture, and (0, 0)
    // without one.
    ThumbSize = P ? TPoint{P->Width, P->Height} : TPoint{};
  }
  std::vector<TNinePatch>* Strips[3] = {&NormalFaces, &HoverFaces, &ClickFaces};
  for (int32_t S = 0; S < 3; ++S) {
    Ref<TSysBitmap> P = LoadPicture(FaceNames[S]);
    for (int32_t K = 0; K < vnbFaceCount; ++K) {
      // Each strip holds its faces side by side, all of BtnSize. With a BtnSize of 40 × 30, face 2
      // is the rectangle (80, 0, 120, 30). The product is formed in 64 bits and then clamped, as
      // BtnSize comes from the skin.
      const TRect R{Clamp32(int64_t(K) * BtnSize.X), 0, Clamp32(int64_t(K + 1) * BtnSize.X), BtnSize.Y};
      NinePatchInitRect((*Strips[S])[size_t(K)], P.Get(), R, 0, 0, 0, 0);
    }
  }
  ButtonNames->Clear();
  ButtonNames->Add(u"backward");
  ButtonNames->Add(u"forward");
}

// ---------------------------------------------------------------------------
// Geometry

TVideoNavBarGeometry TVideoNavBar::Geometry() const {
  TVideoNavBarGeometry G;
  // Heights, buttons, digits, thumb and volume length follow Scale. The bar width and the gaps
  // stay in plain pixels, which is why a smaller scale leaves more room for the track. An early
  // return leaves Valid unset, and callers must test it before relying on the positions.
  if (!ScaledSize(BarSize.Y, Scale, G.H) || !ScaledSize(BtnSize.X, Scale, G.ButtonWidth) ||
      !ScaledSize(BtnSize.Y, Scale, G.ButtonHeight) || !ScaledSize(DigitSize.X, Scale, G.DigitWidth) ||
      !ScaledSize(DigitSize.Y, Scale, G.DigitHeight) || !ScaledSize(ThumbSize.X, Scale, G.ThumbWidth) ||
      !ScaledSize(ThumbSize.Y, Scale, G.ThumbHeight) || !ScaledSize(TrackHeight, Scale, G.TrackHeight) ||
      !ScaledSize(VolumeControlLength, Scale, G.VolumeLength))
    return G;
  G.W = BarSize.X;
  const int64_t N = int64_t(ButtonIndices.size());
  // The track starts after the play button and N shown buttons. With LeftSpace 10,
  // ButtonsTrackSpace 10, N = 2 and buttons 40 wide this is 10 + 10 + 3 × 40 = 140.
  const int64_t TrackLeft = int64_t(LeftSpace) + ButtonsTrackSpace + (N + 1) * G.ButtonWidth;
  const int64_t VolumeRight = int64_t(G.W) - RightSpace;
  const int64_t VolumeLeft = VolumeRight - G.VolumeLength;
  // The right side is laid out from the right edge inwards: volume track, sound button, time text,
  // and the seek track takes what remains. With W 1000, a volume length of 100, a button width of
  // 40 and all gaps 10, VolumeRight is 990, VolumeLeft 890 and DigitsRight 890 − 10 − 40 − 10 =
  // 830.
  const int64_t DigitsRight = VolumeLeft - SoundBtnTrackSpace - G.ButtonWidth - DigitsSoundBtnSpace;
  // The text has 11 glyphs, or 17 with hours; 12 or 18 digit widths are reserved for it. With
  // DigitWidth 10 and no hours TrackRight is 830 − 120 = 710.
  const int64_t TrackRight = DigitsRight - int64_t(G.DigitWidth) * (ShowHours ? 18 : 12);
  // Positions derived from them (sound button, time text area) stay in range
  // with some headroom.
  for (int64_t V : {TrackLeft, VolumeRight, VolumeLeft, DigitsRight, TrackRight})
    if (!FitsInt32(V) || V < INT32_MIN / 2 || V > INT32_MAX / 2) return G;
  G.TrackLeft = int32_t(TrackLeft);
  G.TrackRight = int32_t(TrackRight);
  G.DigitsRight = int32_t(DigitsRight);
  G.VolumeLeft = int32_t(VolumeLeft);
  G.VolumeRight = int32_t(VolumeRight);
  G.Valid = true;
  return G;
}

double TVideoNavBar::LoopPosition() const {
  // Position − k × Duration for the largest whole k ≥ 1 with k × Duration ≤
  // Position, by division; no such k without a positive length.
  if (std::fabs(Duration) < 0.000001 || !(Duration > 0) || !(Position >= Duration)) return Position;
  // A Position of 250000 with a Duration of 100000 gives K = 2 and the result 50000.
  const double K = std::floor(Position / Duration);
  // An infinite Position has no whole number of loops and is returned as it is.
  if (!std::isfinite(K)) return Position;
  // Rounding in the product can leave a tiny negative rest; it counts as the start.
  return std::max(0.0, Position - K * Duration);
}

int32_t TVideoNavBar::ThumbX() const {
  const TVideoNavBarGeometry G = Geometry();
  // The result is the thumb's centre, not its left edge, so it starts half a thumb inside the
  // track. An unknown length or a position before the start puts it there.
  const int64_t Left = int64_t(G.TrackLeft) + G.ThumbWidth / 2;
  if (std::fabs(Duration) < 0.000001 || Position < 0 || std::isnan(Position)) return Clamp32(Left);
  // The centre travels the track less one thumb width. With a track from 140 to 710 and a thumb of
  // 20, Left is 150 and Span 550, so half of the duration gives 150 + 275 = 425.
  const double Span = double(int64_t(G.TrackRight) - G.ThumbWidth - G.TrackLeft);
  return Clamp32(Left + TruncToInt(LoopPosition() * Span / Duration));
}

int32_t TVideoNavBar::VolumeThumbX() const {
  const TVideoNavBarGeometry G = Geometry();
  const int64_t Left = int64_t(G.VolumeLeft) + G.ThumbWidth / 2;
  // Written as a negated range test so that NaN, too, falls to the left end.
  if (!(Volume >= 0 && Volume <= 1)) return Clamp32(Left);
  const double Span = double(int64_t(G.VolumeRight) - G.ThumbWidth - G.VolumeLeft);
  return Clamp32(Left + RoundToInt(Volume * Span));
}

void TVideoNavBar::Fit() {
  TVideoNavBarGeometry G = Geometry();
  auto FreeTrack = [](const TVideoNavBarGeometry& G) {
    return int64_t(G.TrackRight) - G.TrackLeft - G.ThumbWidth;
  };
  // Without this test first, the loop below would halve the scale of a bar that has no track at
  // all.
  TooNarrow = !G.Valid || FreeTrack(G) <= 0;
  // Halve the scale until the track has more than 100 pixels beyond the
  // thumb; when halving frees no more room (the gaps alone leave 100 pixels
  // or less) the bar is too narrow.
  while (!TooNarrow && FreeTrack(G) <= 100) {
    // Only the scaled parts shrink. With a width of 1000, gaps of 20 and scaled parts of 940 the
    // free track is 40; one halving makes it 1000 − 20 − 470 = 510. Each round must gain room or
    // set TooNarrow, so the loop ends.
    const int64_t Before = FreeTrack(G);
    Scale *= 0.5f;
    G = Geometry();
    if (!G.Valid || FreeTrack(G) <= Before) TooNarrow = true;
  }
  if (TooNarrow) {
    FreeAndNil(Bitmap);
    FreeAndNil(ExitBitmap);
  }
}

// ---------------------------------------------------------------------------
// Slots

void TVideoNavBar::SetButtons(std::span<const int32_t> Indices, int32_t Count) {
  // A bar that is too narrow does not even take over the indices, so SetButtons has to be called
  // again after a Fit that succeeds.
  if (TooNarrow) return;
  TCustomNavBar::SetButtons(Indices, Count);
  ButtonStates.assign(3 + Indices.size(), 0);
  // Times are in milliseconds, so 3600000 is one hour. ShowHours has to be settled before Redraw,
  // because Geometry reserves the room for the time text by it.
  if (OnGetDuration.Assigned()) Duration = OnGetDuration(this);
  ShowHours = Duration >= 3600000;
  Redraw(OnInExitArea.Assigned() ? 63 : 31);
}

void TVideoNavBar::SetTime(double Time) {
  if (TooNarrow) return;
  const bool WasPaused = Paused;
  if (OnIsPlaying.Assigned()) Paused = !OnIsPlaying(this);
  // During a drag the pointer decides the position, and times from the host are dropped until
  // Release has ended the drag.
  if ((Time != Position || Paused != WasPaused) && !DraggingTrack) {
    // Both old values must be taken before Position changes. From 1200 to 1800 the second stays 1,
    // so the track is repainted only if the thumb moves by a pixel; from 1800 to 2500 the second
    // changes and the text must follow.
    const int32_t OldThumb = ThumbX();
    const int64_t OldSecond = TruncTo64(Position * 0.001);
    Position = Time;
    int32_t Flags = 0;
    if (ThumbX() != OldThumb || TruncTo64(Position * 0.001) != OldSecond) Flags |= vnbTrack;
    if (Paused != WasPaused) Flags |= vnbPlay;
    Redraw(Flags);
  }
}

void TVideoNavBar::SetVolume(double Value) {
  if (TooNarrow) return;
  if (Value == Volume || DraggingVolume) return;
  const int32_t OldX = VolumeThumbX();
  const bool WasMuted = Volume == 0;
  Volume = Value;
  int32_t Flags = 0;
  // The sound button has one face for zero and one for any other volume, so it is repainted only
  // when the volume reaches or leaves 0.
  if (WasMuted != (Volume == 0)) Flags |= vnbSound;
  if (VolumeThumbX() != OldX) Flags |= vnbVolume;
  Redraw(Flags);
}

void TVideoNavBar::TakeStateOf(TCustomNavBar* Before) {
  auto* B = dynamic_cast<TVideoNavBar*>(Before);
  // A nil bar or one of another class fails the cast and leaves this bar unchanged.
  if (!B || B == this || TooNarrow) return;
  Position = B->Position;
  Volume = B->Volume;
  SavedVolume = B->SavedVolume;
  Paused = B->Paused;
  // The saved values, drag flags and grab offsets come along so that a drag begun on the old bar
  // goes on and ends properly on this one.
  SavedPaused = B->SavedPaused;
  DraggingTrack = B->DraggingTrack;
  DraggingVolume = B->DraggingVolume;
  TrackGrabOffset = B->TrackGrabOffset;
  VolumeGrabOffset = B->VolumeGrabOffset;
  // Entries from 3 on belong to button positions, so they are taken only when both bars show the
  // same number of buttons. Duration and ShowHours are not taken; SetButtons on this bar provides
  // them.
  if (B->ButtonStates.size() == ButtonStates.size()) ButtonStates = B->ButtonStates;
  const int32_t All = vnbPlay | vnbButtons | vnbTrack | vnbSound | vnbVolume;
  Redraw(OnInExitArea.Assigned() ? All | vnbExit : All);
}

// Neither fits nor draws; SetHeight or SetScale must follow to fit the scale to the new width.
void TVideoNavBar::SetWidth(int32_t Width) { BarSize.X = Width; }

void TVideoNavBar::SetHeight(int32_t Height) {
  // A zero natural height gives an infinite (or undefined) scale: the fit
  // then finds the bar too narrow.
  Scale = BarSize.Y != 0 ? ToSingle(double(Height) / double(BarSize.Y)) : NAN;
  // A height of 60 over a natural 120 gives 0.5. Fit may halve this further, so the bar can turn
  // out lower than asked.
  Fit();
}

void TVideoNavBar::SetScale(double Factor) {
  Scale = ToSingle(Factor);
  Fit();
}

// ---------------------------------------------------------------------------
// Pointer

void TVideoNavBar::MouseEvent(int32_t Button, uint8_t, int32_t X, int32_t Y, uint8_t Kind) {
  // Presses and releases count only for button 1, moves for whatever button is given; other kinds
  // are ignored.
  if (TooNarrow) return;
  if (Button == 1 && Kind == 1)
    Press(X, Y);
  else if (Kind == 0)
    Move(X, Y);
  else if (Button == 1 && Kind == 2)
    Release(X, Y);
}

bool TVideoNavBar::InExitArea() { return OnInExitArea.Assigned() && OnInExitArea(); }

bool TVideoNavBar::OnExitButton(const TVideoNavBarGeometry& G, int32_t X, int32_t Y) const {
  // X and Y are relative to the exit picture, a square as high as the bar with the button in its
  // middle. Until it is made, the same side is assumed from G.H. With a height of 60 and a button
  // width of 40 the margin is 10, and X from 10 to 50 hits.
  const int64_t EW = ExitBitmap ? ExitBitmap->Width : G.H;
  const int64_t EH = ExitBitmap ? ExitBitmap->Height : G.H;
  const int64_t XX = X - (EW - G.ButtonWidth) / 2;
  const int64_t YY = Y - (EH - G.ButtonHeight) / 2;
  return XX >= 0 && XX <= G.ButtonWidth && YY >= 0 && YY <= G.ButtonHeight;
}

int32_t TVideoNavBar::ShownButtonAt(const TVideoNavBarGeometry& G, int32_t X) const {
  if (G.ButtonWidth <= 0) return -1;
  if (int64_t(X) < int64_t(LeftSpace) + G.ButtonWidth || int64_t(X) >= int64_t(G.TrackLeft) - ButtonsTrackSpace)
    return -1;
  // Slot 0 is the play button, hence the − 1. With LeftSpace 10 and buttons 40 wide, X = 95 gives
  // 85 / 40 = 2 and so shown button 1.
  const int64_t K = (int64_t(X) - LeftSpace) / G.ButtonWidth - 1;
  return K >= 0 && K < int64_t(ButtonIndices.size()) ? int32_t(K) : -1;
}

int32_t TVideoNavBar::StateFlags(uint8_t State, bool Exact) const {
  // With Exact the flags of the slots in State are gathered, otherwise those of the slots in a
  // different one. Callers ask before they reset ButtonStates, or the old highlight would never be
  // painted over.
  int32_t Flags = 0;
  for (size_t I = 0; I < ButtonStates.size(); ++I)
    if (Exact ? ButtonStates[I] == State : ButtonStates[I] != State) Flags |= FlagOfState(I);
  return Flags;
}

void TVideoNavBar::SetState(size_t Index, uint8_t State) {
  KvAssert(Index < ButtonStates.size());
  ButtonStates[Index] = State;
}

void TVideoNavBar::Press(int32_t X, int32_t Y) {
  const TVideoNavBarGeometry G = Geometry();
  if (!G.Valid) return;
  int32_t Flags = StateFlags(0, false);
  std::fill(ButtonStates.begin(), ButtonStates.end(), uint8_t(0));
  const int64_t H = G.H;
  // The band is centred in the bar's height and includes both edges: with H 60 and TrackHeight 20
  // it is Y from 20 to 40.
  const bool InTrackBand = (H - G.TrackHeight) / 2 <= Y && Y <= (G.TrackHeight + H) / 2;
  const bool InButtonBand = (H - G.ButtonHeight) / 2 <= Y && Y <= (G.ButtonHeight + H) / 2;
  if (InExitArea()) {
    if (OnExitButton(G, X, Y)) {
      SetState(2, 2);
      // Clicks are reported as −2 for exit, −1 for play and pause, and 0 or more for the position
      // of a shown button.
      if (OnButtonClick.Assigned()) OnButtonClick(this, -2);
      Flags |= vnbExit;
    }
  } else {
    if (InTrackBand) {
      if (G.TrackLeft <= X && X <= G.TrackRight) {
        DraggingTrack = true;
        // Playback is held for the length of the drag. SavedPaused remembers the state before it,
        // so that Release calls OnPlayPause again only if this press did.
        SavedPaused = Paused;
        Paused = true;
        // The offset keeps a thumb grabbed off its centre from jumping. Position does not change
        // yet; Move and Release set it.
        TrackGrabOffset = Clamp32(int64_t(X) - ThumbX());
        if (!SavedPaused && OnPlayPause.Assigned()) OnPlayPause(this);
      } else if (G.VolumeLeft <= X && X <= G.VolumeRight) {
        VolumeGrabOffset = Clamp32(int64_t(X) - VolumeThumbX());
        DraggingVolume = true;
        return;
      }
    }
    if (InButtonBand) {
      const int64_t SoundLeft = int64_t(G.DigitsRight) + DigitsSoundBtnSpace;
      const int32_t K = ShownButtonAt(G, X);
      if (LeftSpace <= X && int64_t(X) < int64_t(LeftSpace) + G.ButtonWidth) {
        SetState(0, 2);
        // Flipped at once so that the new face shows without waiting; the next SetTime corrects it
        // from OnIsPlaying.
        Paused = !Paused;
        if (OnButtonClick.Assigned()) OnButtonClick(this, -1);
        Flags |= vnbPlay;
      } else if (SoundLeft <= X && X < SoundLeft + G.ButtonWidth) {
        SetState(1, 2);
        // The sound button toggles: 0.7 is kept in SavedVolume and becomes 0, and the next press
        // brings 0.7 back.
        if (Volume == 0) {
          Volume = SavedVolume;
        } else {
          SavedVolume = Volume;
          Volume = 0;
        }
        if (OnVolumeChange.Assigned()) OnVolumeChange(this, Volume);
        Flags |= vnbSound | vnbVolume;
      } else if (K >= 0) {
        SetState(3 + size_t(K), 2);
        if (OnButtonClick.Assigned()) OnButtonClick(this, K);
        Flags |= vnbButtons;
      }
    }
  }
  Redraw(Flags);
}

void TVideoNavBar::Move(int32_t X, int32_t Y) {
  // While a button is held down, moves are ignored, so its pressed face stays until Release even
  // if the pointer leaves it.
  if (std::find(ButtonStates.begin(), ButtonStates.end(), uint8_t(2)) != ButtonStates.end()) return;
  const TVideoNavBarGeometry G = Geometry();
  if (!G.Valid) return;
  int32_t Flags = StateFlags(0, false);
  std::fill(ButtonStates.begin(), ButtonStates.end(), uint8_t(0));
  // Beyond the ends of the track the drag pauses at the last position reached; the pointer's
  // height does not matter.
  if (DraggingTrack && G.TrackLeft <= X && X <= G.TrackRight) {
    DragTrackTo(X);
    if (OnSeek.Assigned()) OnSeek(this, Position);
    Flags |= vnbTrack;
  }
  if (DraggingVolume && G.VolumeLeft <= X && X <= G.VolumeRight) {
    const bool WasMuted = Volume == 0;
    DragVolumeTo(X);
    if (OnVolumeChange.Assigned()) OnVolumeChange(this, Volume);
    Flags |= vnbVolume;
    if (WasMuted != (Volume == 0)) Flags |= vnbSound;
  }
  const int64_t H = G.H;
  if (InExitArea()) {
    if (OnExitButton(G, X, Y)) {
      SetState(2, 1);
      Flags |= vnbExit;
    }
  } else if ((H - G.ButtonHeight) / 2 <= Y && Y <= (G.ButtonHeight + H) / 2 && !DraggingTrack && !DraggingVolume) {
    const int64_t SoundLeft = int64_t(G.DigitsRight) + DigitsSoundBtnSpace;
    const int32_t K = ShownButtonAt(G, X);
    if (LeftSpace <= X && int64_t(X) < int64_t(LeftSpace) + G.ButtonWidth) {
      SetState(0, 1);
      Flags |= vnbPlay;
    } else if (SoundLeft <= X && X < SoundLeft + G.ButtonWidth) {
      SetState(1, 1);
      Flags |= vnbSound;
    } else if (K >= 0) {
      SetState(3 + size_t(K), 1);
      Flags |= vnbButtons;
    }
  }
  Redraw(Flags);
}

void TVideoNavBar::Release(int32_t X, int32_t Y) {
  const TVideoNavBarGeometry G = Geometry();
  int32_t Flags = StateFlags(2, true);
  std::fill(ButtonStates.begin(), ButtonStates.end(), uint8_t(0));
  const bool WasDraggingTrack = DraggingTrack;
  const bool WasDraggingVolume = DraggingVolume;
  if (WasDraggingTrack) {
    // The playing state is restored before the final seek below, so OnPlayPause is called ahead of
    // OnSeek.
    Paused = SavedPaused;
    if (!SavedPaused && OnPlayPause.Assigned()) OnPlayPause(this);
  }
  if (G.Valid) {
    const int64_t H = G.H;
    const bool InBand = (H - G.TrackHeight) / 2 <= Y && Y <= (G.TrackHeight + H) / 2 && !InExitArea();
    // A drag may end at any height, while a release without a drag must lie in the band. If X is
    // outside the track, the position from the last Move stands.
    if ((InBand || WasDraggingTrack) && G.TrackLeft <= X && X <= G.TrackRight) {
      DragTrackTo(X);
      if (OnSeek.Assigned()) OnSeek(this, Position);
      Flags |= vnbTrack;
    }
    if ((InBand || WasDraggingVolume) && G.VolumeLeft <= X && X <= G.VolumeRight) {
      const bool WasMuted = Volume == 0;
      DragVolumeTo(X);
      if (OnVolumeChange.Assigned()) OnVolumeChange(this, Volume);
      Flags |= vnbVolume;
      if (WasMuted != (Volume == 0)) Flags |= vnbSound;
    }
  }
  // Cleared only after the handlers have run: a SetTime or SetVolume called from within them
  // during a drag is still ignored and cannot undo the value just set.
  DraggingTrack = false;
  DraggingVolume = false;
  Redraw(Flags);
}

void TVideoNavBar::DragTrackTo(int32_t X) {
  const TVideoNavBarGeometry G = Geometry();
  const int64_t Half = G.ThumbWidth / 2;
  // An offset within half a thumb means the thumb itself was grabbed and keeps its distance to the
  // pointer; otherwise the centre goes straight to X.
  int64_t Centre = -Half <= TrackGrabOffset && TrackGrabOffset <= Half ? int64_t(X) - TrackGrabOffset : X;
  Centre = std::max<int64_t>(G.TrackLeft + Half, std::min<int64_t>(Centre, G.TrackRight - Half));
  const int64_t Span = int64_t(G.TrackRight) - G.TrackLeft - G.ThumbWidth;
  // The reverse of ThumbX. With a track from 140 to 710, a thumb of 20, X = 430 and an offset of
  // 5, Centre is 425 and (425 − 150) / 550 = 0.5 of Duration. A track without room gives 0.
  Position = Span > 0 ? double(Centre - G.TrackLeft - Half) / double(Span) * Duration : 0.0;
}

void TVideoNavBar::DragVolumeTo(int32_t X) {
  const TVideoNavBarGeometry G = Geometry();
  const int64_t Half = G.ThumbWidth / 2;
  int64_t Centre = -Half <= VolumeGrabOffset && VolumeGrabOffset <= Half ? int64_t(X) - VolumeGrabOffset : X;
  Centre = std::max<int64_t>(G.VolumeLeft + Half, std::min<int64_t>(Centre, G.VolumeRight - Half));
  const int64_t Span = int64_t(G.VolumeRight) - G.VolumeLeft - G.ThumbWidth;
  // The same computation as for the track, in single precision. With a volume track from 890 to
  // 990 and a thumb of 20, a centre at 940 gives 40 / 80 = 0.5.
  const float Num = float(Centre - G.VolumeLeft - Half);
  // A zero span gives what the single-precision division would: +inf, −inf
  // or NaN, clamped.
  float V = Span != 0 ? Num / float(Span) : (Num > 0 ? 1.0f : 0.0f);
  if (std::isnan(V)) V = 0;
  Volume = std::clamp(V, 0.0f, 1.0f);
}

// ---------------------------------------------------------------------------
// Drawing

TDirectBitmap* TVideoNavBar::Canvas() const {
  // Nil as long as Redraw has not made the picture; RestoreBackground and DrawFace then do
  // nothing.
  auto* W = dynamic_cast<TSysDirectWrapper*>(Bitmap);
  return W ? W->Direct : nullptr;
}

const TNinePatch& TVideoNavBar::Face(int32_t Index, uint8_t State) const {
  KvAssert(State <= 2);
  KvAssert(Index >= 0 && Index < vnbFaceCount);
  const std::vector<TNinePatch>& Faces = State == 0 ? NormalFaces : State == 1 ? HoverFaces : ClickFaces;
  return Faces[size_t(Index)];
}

void TVideoNavBar::RestoreBackground(const TVideoNavBarGeometry& G, int64_t X0, int64_t X1) {
  TDirectBitmap* C = Canvas();
  if (!C) return;
  // The background is stretched to the full picture once; later calls only copy columns from it.
  // Copying replaces the old pixels, which must happen before a translucent face is drawn, or
  // repeated drawing would pile up.
  if (!BackgroundCache) {
    BackgroundCache = TDirectBitmap::Create(C->Width, C->Height, pfA8R8G8B8);
    DrawNinePatch(BackgroundCache.Get(), TRect{0, 0, C->Width, C->Height}, BackgroundPatch);
  }
  X0 = std::max<int64_t>(X0, 0);
  X1 = std::min<int64_t>(X1, C->Width);
  if (X0 >= X1) return;
  C->CopyRect(TRect{int32_t(X0), 0, int32_t(X1), G.H}, BackgroundCache.Get(), TPoint{int32_t(X0), 0});
}

void TVideoNavBar::DrawFace(const TVideoNavBarGeometry& G, int32_t Index, uint8_t State, int64_t X) {
  TDirectBitmap* C = Canvas();
  if (!C) return;
  const int32_t Y = (G.H - G.ButtonHeight) / 2;
  const int32_t L = Clamp32(X);
  DrawNinePatch(C, TRect{L, Y, Clamp32(int64_t(L) + G.ButtonWidth), Y + G.ButtonHeight}, Face(Index, State));
}

TImage* TVideoNavBar::Glyph(int32_t Index) {
  KvAssert(Index >= 0 && Index < vnbGlyphCount);
  // All glyphs are rendered together on first use, at the digit height of that moment, and kept
  // until Clear.
  if (Glyphs.empty()) {
    const TVideoNavBarGeometry G = Geometry();
    for (int32_t I = 0; I < vnbGlyphCount; ++I) {
      Ref<TStringList> Lines = New<TStringList>();
      Lines->Add(kGlyphTexts[I]);
      Ref<TVectorText> Text = CreateSimpleVectorText(DefaultFontParams, Lines.Get());
      KvAssert(Text.Get() != nullptr);
      // Measured at scale 1 to get the factor for rendering: a text 40 high and a DigitHeight of
      // 20 give 0.5. The assertion below also guards that division.
      const float Height = GetVectorTextSize(Text.Get(), 1.0, 0).Y;
      KvAssert(Height > 0);
      TextProducer->SetText(Text.Get(), true);
      Glyphs.push_back(RenderVectorText(TextProducer.Get(), MakeFColorA(255, 255, 255, 255),
                                        MakeFColorA(255, 255, 255, 0), double(G.DigitHeight) / double(Height)));
    }
  }
  return Glyphs[size_t(Index)].Get();
}

int64_t TVideoNavBar::Seconds() const {
  // A position before the start reads as 0.
  return std::max<int64_t>(0, TruncTo64(LoopPosition() / 1000));
}

void TVideoNavBar::GetTimeGlyphs(std::vector<int32_t>& Indices) const {
  Indices.clear();
  auto Append = [&](int64_t T) {
    // 3725 seconds is 1 hour, 2 minutes and 5 seconds, shown as 01:02:05 with hours and as 02:05
    // without. Hours wrap at 100 to keep two digits.
    const int64_t Hours = T / 3600 % 100, Minutes = T / 60 % 60, Secs = T % 60;
    if (ShowHours) Indices.insert(Indices.end(), {int32_t(Hours / 10), int32_t(Hours % 10), vnbGlyphColon});
    Indices.insert(Indices.end(), {int32_t(Minutes / 10), int32_t(Minutes % 10), vnbGlyphColon,
                                   int32_t(Secs / 10), int32_t(Secs % 10)});
  };
  Append(Seconds());
  Indices.push_back(vnbGlyphSlash);
  Append(std::max<int64_t>(0, TruncTo64(Duration * 0.001)));
}

void TVideoNavBar::DrawTimeText(const TVideoNavBarGeometry& G) {
  const int64_t S = Seconds();
  // Redraw gets here for every track repaint, often several times within a second; the text is
  // rebuilt only when the shown second changes.
  if (S == LastSeconds && !Glyphs.empty()) return;
  const int64_t TextLeft = int64_t(G.TrackRight) + TrackDigitsSpace;
  // Clears everything up to the sound button, since the previous text may have been wider than the
  // new one.
  RestoreBackground(G, G.TrackRight, int64_t(G.DigitsRight) + DigitsSoundBtnSpace);
  std::vector<int32_t> Indices;
  GetTimeGlyphs(Indices);
  int64_t Width = 0;
  for (int32_t I : Indices) Width += Glyph(I)->GetBitmap()->Width;
  // Centres the text in its area: from 720 to 830 with a width of 90 it starts at 720 + 20 / 2 =
  // 730.
  int64_t X = TextLeft + (G.DigitsRight - Width - TextLeft) / 2;
  const int32_t Y = (G.H - G.DigitHeight) / 2;
  for (int32_t I : Indices) {
    TBitmap* B = Glyph(I)->GetBitmap();
    Ref<TBitmap> Converted;
    auto* Sys = dynamic_cast<TSysBitmap*>(B);
    if (!Sys || Sys->PixelFormat != pfA8R8G8B8) {
      Converted = ConvertBitmap(B, pfA8R8G8B8, TSysBitmap::Class(), TLoadCallBack());
      Sys = dynamic_cast<TSysBitmap*>(Converted.Get());
    }
    if (Sys && FitsInt32(X)) AlphaBlendBitmap(Bitmap, int32_t(X), Y, Sys->Width, Sys->Height, Sys, 0, 0);
    X += B->Width;
  }
  LastSeconds = Clamp32(S);
}

void TVideoNavBar::Redraw(int32_t Flags) {
  if (Flags == 0 || TooNarrow) return;
  const TVideoNavBarGeometry G = Geometry();
  if (!G.Valid) return;
  const int32_t H = G.H;
  // The picture is made on first need and filled with background, because the parts below restore
  // only their own columns and would leave the gaps between them unpainted.
  if (!Bitmap && PictureSizeAllowed(G.W, H)) {
    Bitmap = CreateSysDirectWrapper(G.W, H, pfA8R8G8B8).Detach();
    RestoreBackground(G, 0, G.W);
  }
  if (Bitmap) {
    const int64_t Bw = G.ButtonWidth;
    if (Flags & vnbPlay) {
      RestoreBackground(G, LeftSpace, LeftSpace + Bw);
      // During a drag Paused is true only because of the drag, so the button goes on showing the
      // state from before it.
      const bool ShowPaused = DraggingTrack ? SavedPaused : Paused;
      DrawFace(G, ShowPaused ? vnbFacePaused : vnbFacePlaying, ButtonStates[0], LeftSpace);
    }
    if (Flags & vnbButtons) {
      const int64_t N = int64_t(ButtonIndices.size());
      RestoreBackground(G, LeftSpace + Bw, LeftSpace + (N + 1) * Bw);
      for (size_t I = 0; I < ButtonIndices.size(); ++I) {
        KvAssert(3 + I < ButtonStates.size());
        // The face follows the button's index, while its state and place follow the position in
        // the row.
        DrawFace(G, ButtonIndices[I] + vnbFaceFirstButton, ButtonStates[3 + I], LeftSpace + int64_t(I + 1) * Bw);
      }
    }
    if (Flags & vnbTrack) {
      const int32_t X = ThumbX();
      // The thumb may rest on the same pixel while the second changes; then only the time text is
      // considered.
      if (X != LastThumbX || !TrackCache) {
        RestoreBackground(G, G.TrackLeft, G.TrackRight);
        const int32_t TrackWidth = G.TrackRight - G.TrackLeft;
        // The stretched line is kept as a picture so that each thumb move only blends it again.
        // The order matters: background, line, then the thumb on top.
        if (!TrackCache && PictureSizeAllowed(TrackWidth, G.TrackHeight)) {
          TrackCache = CreateSysDirectWrapper(TrackWidth, G.TrackHeight, pfA8R8G8B8);
          DrawNinePatch(TrackCache->Direct, TRect{0, 0, TrackWidth, G.TrackHeight}, LinePatch);
        }
        if (TrackCache)
          AlphaBlendBitmap(Bitmap, G.TrackLeft, (H - G.TrackHeight) / 2, TrackCache->Width, TrackCache->Height,
                           TrackCache.Get(), 0, 0);
        const int32_t L = Clamp32(int64_t(X) - G.ThumbWidth / 2);
        const int32_t T = (H - G.ThumbHeight) / 2;
        DrawNinePatch(Canvas(), TRect{L, T, Clamp32(int64_t(L) + G.ThumbWidth), T + G.ThumbHeight}, ThumbPatch);
        LastThumbX = X;
      }
      DrawTimeText(G);
    }
    if (Flags & vnbSound) {
      const int64_t Left = int64_t(G.DigitsRight) + DigitsSoundBtnSpace;
      RestoreBackground(G, Left, Left + Bw);
      DrawFace(G, Volume != 0 ? vnbFaceSoundOn : vnbFaceMuted, ButtonStates[1], Left);
    }
    if (Flags & vnbVolume) {
      RestoreBackground(G, G.VolumeLeft, G.VolumeRight);
      const int32_t T = (H - G.TrackHeight) / 2;
      DrawNinePatch(Canvas(), TRect{G.VolumeLeft, T, G.VolumeRight, T + G.TrackHeight}, LinePatch);
      const int32_t L = Clamp32(int64_t(VolumeThumbX()) - G.ThumbWidth / 2);
      const int32_t TT = (H - G.ThumbHeight) / 2;
      DrawNinePatch(Canvas(), TRect{L, TT, Clamp32(int64_t(L) + G.ThumbWidth), TT + G.ThumbHeight}, ThumbPatch);
    }
  }
  if (Flags & vnbExit) {
    if (!ExitBitmap && PictureSizeAllowed(H, H)) ExitBitmap = CreateSysDirectWrapper(H, H, pfA8R8G8B8).Detach();
    if (auto* E = dynamic_cast<TSysDirectWrapper*>(ExitBitmap)) {
      // Wiped to transparent first, so the previous face does not show through the new one.
      E->Direct->FillRect(TRect{0, 0, H, H}, TFColorA{0, 0, 0, 0});
      const int32_t L = (H - G.ButtonWidth) / 2;
      const int32_t T = (H - G.ButtonHeight) / 2;
      DrawNinePatch(E->Direct, TRect{L, T, L + G.ButtonWidth, T + G.ButtonHeight},
                    Face(vnbFaceExit, ButtonStates[2]));
    }
  }
  // The whole picture is reported, whichever parts were repainted.
  if (Bitmap && OnChanged.Assigned()) OnChanged(this, TRect{0, 0, Bitmap->Width, Bitmap->Height});
  if ((Flags & vnbExit) && ExitBitmap && OnExitChanged.Assigned())
    OnExitChanged(this, TRect{0, 0, ExitBitmap->Width, ExitBitmap->Height});
}

// ---------------------------------------------------------------------------
// Factory

Ref<TCustomNavBar> CreateVideoNavBar(const String& Kind) {
  // Kinds other than "video" go to the factory found at start-up; without one the result is nil.
  if (Kind == u"video") return New<TVideoNavBar>();
  return KeptCreateNavBar ? KeptCreateNavBar(Kind) : nullptr;
}

void InitVideoNavBar() {
  // The old hook must be kept before it is replaced. Call this once: a second call would keep
  // CreateVideoNavBar itself, and any other kind would then recurse without end. InitSkinNavBar
  // has to run earlier, as its function answers for every kind.
  KeptCreateNavBar = CreateNavBarHook;
  CreateNavBarHook = CreateVideoNavBar;
}
