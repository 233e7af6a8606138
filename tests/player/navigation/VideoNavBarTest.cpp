/*
 * Drives a video navigation bar built from a skin made in memory and checks its layout, pixels,
 * time text, drags and callbacks. THost plays the owner: it serves pictures by name while the skin
 * loads, answers the bar's queries from its own fields and records what the bar reports. The tests
 * send calls and pointer events to a loaded bar, then read back its fields or bitmap. Each face in
 * the strips has its own flat colour, so one pixel tells which face was drawn. The last test
 * replaces the global factory hook and restores it at its end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStream.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvImage.h"
#include "player/kvPlayer.h"
#include "player/navigation/NavBar2.h"
#include "player/navigation/VideoNavBar.h"
#include "tools/showwriter/swMedia.h"

namespace {

using showwriter::Picture;
using showwriter::Rgba;

// Face k of the strips: normal faces vary red, hover green, click blue.
Rgba FaceColour(int Strip, int K) {
  // Steps of 30 keep the seven faces of a strip distinct and within a byte: face 0 gives 20, face
  // 4 gives 140 and face 6 gives 200.
  const uint8_t V = uint8_t(20 + K * 30);
  if (Strip == 0) return Rgba{V, 0, 0};
  if (Strip == 1) return Rgba{0, V, 0};
  return Rgba{0, 0, V};
}

const Rgba kBack{50, 50, 50};
const Rgba kLine{200, 200, 200};
const Rgba kThumb{0, 255, 255};

// Lays the faces side by side, so face K fills columns K * 32 to K * 32 + 31; face 4 starts at
// column 128. The 32 must agree with BtnSize in kPositions, or a face cut from the strip would not
// be one colour.
showwriter::Bytes Strip(int S) {
  Picture P = Picture::Solid(7 * 32, 32, Rgba{});
  for (int K = 0; K < 7; ++K)
    for (int Y = 0; Y < 32; ++Y)
      for (int X = 0; X < 32; ++X) P.SetPixel(K * 32 + X, Y, FaceColour(S, K));
  return showwriter::MakePng(P);
}

// The gaps all have different sizes, so a gap read into the wrong field shifts the expected
// coordinates instead of passing unnoticed.
const char* kPositions =
    "BarSize=600,40\r\nBtnSize=32,32\r\nDigitSize=8,16\r\nTrackHeight=6\r\nVolumeControlLength=80\r\n"
    "LeftSpace=4\r\nButtonsTrackSpace=6\r\nTrackDigitsSpace=3\r\nDigitsSoundBtnSpace=5\r\n"
    "SoundBtnTrackSpace=7\r\nRightSpace=9\r\n";

// Positions goes in between two section headers as raw text, so its last entry must end with a
// line break; otherwise the Trackbar header would become part of that entry's value.
std::string SkinText(const std::string& Positions = kPositions) {
  return "[Common]\r\nVideoStyle=1\r\nDefaultScale=2.5\r\nflnm_back=back.png\r\nBgLeft=4\r\nBgRight=4\r\n"
         "TrackLineLeft=2\r\nTrackLineRight=2\r\n[Pixel positions]\r\n" +
         Positions +
         "[Trackbar]\r\nflnm_Line=line.png\r\nflnm_Polzun=thumb.png\r\n"
         "[Buttons]\r\nflnm_Normal=normal.png\r\nflnm_Hover=hover.png\r\nflnm_Click=click.png\r\n";
}

Ref<TIniFile> Skin(const std::string& Text) {
  Ref<TIniFile> Ini = TIniFile::Create();
  Ref<TStringStream> S = TStringStream::Create(TByteString(std::string_view(Text)));
  EXPECT_TRUE(Ini->LoadFromStream(S.Get()));
  return Ini;
}

// The owner's side: pictures by name, the show's state and a record of the
// callbacks.
struct THost {
  // Keyed by the full name the bar asks for, which is the base path given to Load followed by the
  // file name from the skin. Tests that alter a picture do so before calling Bar, because loading
  // happens there.
  std::map<String, showwriter::Bytes> Files;
  std::vector<String> Asked;
  bool Playing = true;
  double DurationMs = 60000;
  bool InExit = false;
  int PlayPauses = 0;
  std::vector<double> Seeks;
  std::vector<double> Volumes;
  std::vector<int32_t> Clicks;
  int Changes = 0;
  int ExitChanges = 0;

  THost() {
    Files[u"/skin/back.png"] = showwriter::MakePng(Picture::Solid(16, 40, kBack));
    Files[u"/skin/line.png"] = showwriter::MakePng(Picture::Solid(8, 6, kLine));
    Files[u"/skin/thumb.png"] = showwriter::MakePng(Picture::Solid(10, 12, kThumb));
    Files[u"/skin/normal.png"] = Strip(0);
    Files[u"/skin/hover.png"] = Strip(1);
    Files[u"/skin/click.png"] = Strip(2);
  }

  // Decodes the stored bytes and converts them to 32-bit pixels. The result is set to null first,
  // so an unknown name or undecodable bytes reach the bar as "no picture" rather than as an
  // exception or a stale pointer.
  void LoadBitmap(TObject*, const String& Name, const TRect&, TSysBitmap*& Bitmap) {
    Asked.push_back(Name);
    Bitmap = nullptr;
    auto It = Files.find(Name);
    if (It == Files.end()) return;
    Ref<TImage> Image = LoadImageFromBytes(TByteString(std::span<const uint8_t>(It->second)), Name);
    if (!Image) return;
    Ref<TBitmap> B = ConvertBitmap(Image->GetBitmap(), pfA8R8G8B8, TSysBitmap::Class(), TLoadCallBack());
    Bitmap = dynamic_cast<TSysBitmap*>(B.Get());
    // The result leaves through a raw pointer, so the Ref must give up its hold; otherwise it
    // would release the bitmap on return. When the cast fails the Ref keeps it and frees it here.
    if (Bitmap) B.Detach();
  }
  bool IsPlaying(TObject*) { return Playing; }
  double GetDuration(TObject*) { return DurationMs; }
  void Seek(TObject*, double T) { Seeks.push_back(T); }
  void VolumeChange(TObject*, double V) { Volumes.push_back(V); }
  void PlayPause(TObject*) { ++PlayPauses; }
  void Click(TObject*, int32_t I) { Clicks.push_back(I); }
  void Changed(TObject*, const TRect&) { ++Changes; }
  void ExitChanged(TObject*, const TRect&) { ++ExitChanges; }
  bool InExitArea() { return InExit; }

  // A loaded bar with its callbacks; WithExit sets OnInExitArea.
  Ref<TVideoNavBar> Bar(bool WithExit = false, const std::string& Text = SkinText()) {
    Ref<TVideoNavBar> B = New<TVideoNavBar>();
    // The loader has to be in place before Load, which fetches the pictures through it. The
    // callbacks refer to this host, so a host must outlive its bars; the tests get this by
    // declaring the host first.
    B->OnLoadBitmap = TNavBarLoadBitmapEvent::Of<&THost::LoadBitmap>(this);
    B->OnIsPlaying = TNavBarQueryEvent::Of<&THost::IsPlaying>(this);
    B->OnGetDuration = TNavBarGetFloatEvent::Of<&THost::GetDuration>(this);
    B->OnSeek = TNavBarFloatEvent::Of<&THost::Seek>(this);
    B->OnVolumeChange = TNavBarFloatEvent::Of<&THost::VolumeChange>(this);
    B->OnPlayPause = TNavBarNotifyEvent::Of<&THost::PlayPause>(this);
    B->OnButtonClick = TNavBarButtonEvent::Of<&THost::Click>(this);
    B->OnChanged = TNavBarChangedEvent::Of<&THost::Changed>(this);
    B->OnExitChanged = TNavBarChangedEvent::Of<&THost::ExitChanged>(this);
    if (WithExit) B->OnInExitArea = TNavBarInExitAreaEvent::Of<&THost::InExitArea>(this);
    Ref<TIniFile> Ini = Skin(Text);
    B->Load(Ini.Get(), u"/skin/");
    return B;
  }

  // The panel's order: load, width, scale, buttons, time 0, volume.
  Ref<TVideoNavBar> Shown(bool WithExit = false) {
    Ref<TVideoNavBar> B = Bar(WithExit);
    B->SetWidth(600);
    // The scale is fitted here while no skin buttons are set, with 319 free track pixels. The two
    // buttons then take 64 of them, leaving the 255 that the drag and time tests divide by.
    B->SetScale(1.0);
    const int32_t Buttons[] = {0, 1};
    B->SetButtons(Buttons, 2);
    B->SetTime(0);
    B->SetVolume(0.5);
    return B;
  }
};

TFColorA Px(TSysBitmap* B, int32_t X, int32_t Y) { return B->Rows32[size_t(Y)][X]; }

// Alpha is compared too, which lets the exit picture's transparent border be told from opaque
// black.
bool Is(TFColorA P, Rgba C) { return P.R == C.r && P.G == C.g && P.B == C.b && P.A == C.a; }

std::string Str(TFColorA P) {
  return "(r" + std::to_string(P.R) + " g" + std::to_string(P.G) + " b" + std::to_string(P.B) + " a" +
         std::to_string(P.A) + ")";
}

// A macro rather than a function, so that a failure is reported at the test's own line along with
// the pixel found. A colour written with braces needs extra parentheses, since its commas would
// split the macro arguments.
#define EXPECT_COLOUR(Pixel, Colour) EXPECT_TRUE(Is(Pixel, Colour)) << Str(Pixel)

std::vector<int32_t> Glyphs(TVideoNavBar* B) {
  std::vector<int32_t> G;
  B->GetTimeGlyphs(G);
  return G;
}

// In the glyph lists a digit stands for itself, and these two values stand for the separators.
constexpr int32_t Co = vnbGlyphColon, Sl = vnbGlyphSlash;

}  // namespace

TEST(VideoNavBar, LoadReadsTheSkin) {
  THost H;
  Ref<TVideoNavBar> B = H.Bar();
  EXPECT_EQ(B->BarSize, (TPoint{600, 40}));
  EXPECT_EQ(B->BtnSize, (TPoint{32, 32}));
  EXPECT_EQ(B->DigitSize, (TPoint{8, 16}));
  EXPECT_EQ(B->ThumbSize, (TPoint{10, 12}));
  EXPECT_EQ(B->TrackHeight, 6);
  EXPECT_EQ(B->VolumeControlLength, 80);
  EXPECT_FLOAT_EQ(B->DefaultScale, 2.5f);
  EXPECT_FLOAT_EQ(B->Scale, 1.0f);
  EXPECT_EQ(B->BgLeft, 4);
  EXPECT_EQ(B->TrackLineRight, 2);
  // The skin text names no buttons, so both names come from the bar itself, and their order gives
  // the indices 0 and 1 used with SetButtons.
  ASSERT_EQ(B->ButtonNames->GetCount(), 2);
  EXPECT_EQ(B->ButtonNames->GetString(0), u"backward");
  EXPECT_EQ(B->ButtonNames->GetString(1), u"forward");
  // One request per picture: background, line, thumb and three strips. The seven faces of a strip
  // are cut from a single loaded picture.
  EXPECT_EQ(H.Asked.size(), 6u);
  ASSERT_TRUE(B->ClickFaces[6].Bitmap);
  EXPECT_EQ(B->ClickFaces[6].Bounds, (TRect{0, 0, 32, 32}));
  EXPECT_EQ(B->ClickFaces[6].Bitmap->Pixels32[0][0].B, 200);
  EXPECT_EQ(B->Position, -1);
  EXPECT_EQ(B->Volume, -1);

  // A second load starts afresh; the names are not doubled.
  Ref<TIniFile> Ini = Skin(SkinText());
  B->Load(Ini.Get(), u"/skin/");
  EXPECT_EQ(B->ButtonNames->GetCount(), 2);

  // The base path must end with a delimiter; a loader must be set.
  try {
    B->Load(Ini.Get(), u"/skin");
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& E) {
    EXPECT_NE(std::string(E.what()).find("Path delimiter nof found!"), std::string::npos);
  }
  // A backslash also counts as a delimiter. The host has no pictures under this path, so the call
  // shows as well that missing pictures do not make Load throw.
  B->Load(Ini.Get(), u"C:\\skin\\");
  Ref<TVideoNavBar> NoLoader = New<TVideoNavBar>();
  EXPECT_THROW(NoLoader->Load(Ini.Get(), u"/skin/"), EAssertionFailed);
}

TEST(VideoNavBar, GeometryAndFaces) {
  THost H;
  H.Playing = false;
  Ref<TVideoNavBar> B = H.Shown();
  const TVideoNavBarGeometry G = B->Geometry();
  ASSERT_TRUE(G.Valid);
  EXPECT_EQ(G.H, 40);
  EXPECT_EQ(G.TrackLeft, 4 + 6 + 3 * 32);          // 106
  EXPECT_EQ(G.VolumeRight, 600 - 9);               // 591
  EXPECT_EQ(G.VolumeLeft, 591 - 80);               // 511
  EXPECT_EQ(G.DigitsRight, 511 - 7 - 32 - 5);      // 467
  EXPECT_EQ(G.TrackRight, 467 - 12 * 8);           // 371
  ASSERT_TRUE(B->Bitmap);
  EXPECT_EQ(B->Bitmap->Width, 600);
  EXPECT_EQ(B->Bitmap->Height, 40);
  TSysBitmap* P = B->Bitmap;
  EXPECT_COLOUR(Px(P, 2, 20), kBack);                  // the left gap
  // The buttons start at x 4, 36 and 68, each 32 wide and centred in the 40-pixel height, so they
  // cover rows 4 to 35. Play/pause comes first, then the skin buttons in the order set.
  EXPECT_COLOUR(Px(P, 20, 20), FaceColour(0, 0));      // play while paused
  EXPECT_COLOUR(Px(P, 50, 20), FaceColour(0, 4));      // backward
  EXPECT_COLOUR(Px(P, 84, 20), FaceColour(0, 5));      // forward
  EXPECT_COLOUR(Px(P, 102, 20), kBack);                // the gap before the track
  EXPECT_COLOUR(Px(P, 111, 20), kThumb);               // the thumb at the left end
  EXPECT_COLOUR(Px(P, 111, 5), kBack);
  EXPECT_COLOUR(Px(P, 250, 20), kLine);                // the track line, rows 17..22
  EXPECT_COLOUR(Px(P, 250, 17), kLine);
  EXPECT_COLOUR(Px(P, 250, 16), kBack);
  EXPECT_COLOUR(Px(P, 488, 20), FaceColour(0, 2));     // sound on
  EXPECT_COLOUR(Px(P, 551, 20), kThumb);               // volume 0.5: 516 + 35
  EXPECT_COLOUR(Px(P, 530, 20), kLine);
  EXPECT_COLOUR(Px(P, 595, 20), kBack);
  // The time text is drawn in white between the track and the sound button.
  bool Text = false;
  // Rows 12 to 27 are the 16-pixel digit height centred in the bar. The background's red is 50, so
  // a red above 150 can only come from the white text, even where its edges are blended.
  for (int32_t X = G.TrackRight; X < G.DigitsRight; ++X)
    for (int32_t Y = 12; Y < 28; ++Y) Text = Text || Px(P, X, Y).R > 150;
  EXPECT_TRUE(Text);
  // Ten digits, the colon and the slash.
  EXPECT_EQ(B->Glyphs.size(), 12u);

  // Playing, muted.
  H.Playing = true;
  // Changing the host's flag sends nothing to the bar, so a call is needed before the pause face
  // can replace the play face.
  B->SetTime(0);
  B->SetVolume(0);
  EXPECT_COLOUR(Px(P, 20, 20), FaceColour(0, 1));
  EXPECT_COLOUR(Px(P, 488, 20), FaceColour(0, 3));
  EXPECT_COLOUR(Px(P, 516, 20), kThumb);
  // Hover and pressed faces.
  B->MouseEvent(0, 0, 50, 20, 0);
  EXPECT_COLOUR(Px(P, 50, 20), FaceColour(1, 4));
  B->MouseEvent(1, 0, 84, 20, 1);
  EXPECT_COLOUR(Px(P, 50, 20), FaceColour(0, 4));
  EXPECT_COLOUR(Px(P, 84, 20), FaceColour(2, 5));
}

TEST(VideoNavBar, TimeAndThumb) {
  THost H;
  H.DurationMs = 0;
  Ref<TVideoNavBar> B = H.Shown();
  // ThumbX is the centre of the thumb: the track's left edge plus half of the 10-pixel thumb.
  EXPECT_EQ(B->ThumbX(), 106 + 5);
  EXPECT_EQ(Glyphs(B.Get()), (std::vector<int32_t>{0, 0, Co, 0, 0, Sl, 0, 0, Co, 0, 0}));
  // With no length the position is the text's position (no loop).
  B->SetTime(75000);
  EXPECT_EQ(B->ThumbX(), 111);
  EXPECT_EQ(Glyphs(B.Get()), (std::vector<int32_t>{0, 1, Co, 1, 5, Sl, 0, 0, Co, 0, 0}));

  H.DurationMs = 60000;
  B = H.Shown();
  B->SetTime(30000);
  const int32_t At30 = B->ThumbX();
  EXPECT_EQ(At30, 111 + 127);  // trunc(30000 × 255 / 60000)
  const std::vector<int32_t> Text30{0, 0, Co, 3, 0, Sl, 0, 1, Co, 0, 0};
  EXPECT_EQ(Glyphs(B.Get()), Text30);
  // Positions past the end wrap around: 90000 modulo 60000 is 30000, so both the thumb and the
  // text repeat. Exactly 60000 wraps to 0, which puts the thumb back at the left end.
  B->SetTime(90000);
  EXPECT_EQ(B->ThumbX(), At30);
  EXPECT_EQ(Glyphs(B.Get()), Text30);
  EXPECT_EQ(B->LastSeconds, 30);
  B->SetTime(60000);
  EXPECT_EQ(B->ThumbX(), 111);
  EXPECT_EQ(Glyphs(B.Get()), (std::vector<int32_t>{0, 0, Co, 0, 0, Sl, 0, 1, Co, 0, 0}));
  // A far position loops by division.
  B->SetTime(1e15 + 30000);
  EXPECT_GE(B->ThumbX(), 111);
  EXPECT_LE(B->ThumbX(), 111 + 255);

  // The same second and thumb: no change; a new second redraws the text.
  B->SetTime(1000);
  const int Before = H.Changes;
  // Both times truncate to thumb offset 4 (4.25 and 4.675) and to second 1, so nothing visible
  // differs and OnChanged stays silent. At 2000 the offset becomes 8 and the second 2, yet only
  // one change is reported.
  B->SetTime(1100);
  EXPECT_EQ(H.Changes, Before);
  B->SetTime(2000);
  EXPECT_EQ(H.Changes, Before + 1);
  EXPECT_EQ(B->LastSeconds, 2);

  // Hours for a show of an hour or more, and a shorter track.
  H.DurationMs = 3600000;
  B = H.Shown();
  EXPECT_TRUE(B->ShowHours);
  // With hours the text area grows from 12 to 18 digit widths, moving the track's right end from
  // 371 to 323.
  EXPECT_EQ(B->Geometry().TrackRight, 467 - 18 * 8);
  B->SetTime(3599000);
  EXPECT_EQ(Glyphs(B.Get()), (std::vector<int32_t>{0, 0, Co, 5, 9, Co, 5, 9, Sl, 0, 1, Co, 0, 0, Co, 0, 0}));
  H.DurationMs = 3599999;
  B = H.Shown();
  EXPECT_FALSE(B->ShowHours);
  // Hours are taken modulo 100.
  H.DurationMs = 101.0 * 3600000;
  B = H.Shown();
  EXPECT_EQ(Glyphs(B.Get()), (std::vector<int32_t>{0, 0, Co, 0, 0, Co, 0, 0, Sl, 0, 1, Co, 0, 0, Co, 0, 0}));
}

TEST(VideoNavBar, TrackDrag) {
  struct Case {
    // A playing show is toggled twice, to pause on the press and to resume on the release. A
    // paused one is never toggled and stays paused after the drag.
    bool Playing;
    int PlayPauses;
  } Cases[] = {{true, 2}, {false, 0}};
  for (const Case& T : Cases) {
    THost H;
    H.Playing = T.Playing;
    Ref<TVideoNavBar> B = H.Shown();
    // The thumb is centred at 111, so this press lands beside it and has no grab offset: the
    // pointer itself becomes the thumb's centre. The press alone does not seek; the moves and the
    // release do.
    B->MouseEvent(1, 0, 200, 20, 1);
    EXPECT_TRUE(B->DraggingTrack);
    EXPECT_TRUE(B->Paused);
    EXPECT_EQ(H.PlayPauses, T.Playing ? 1 : 0);
    // The owner's pause reaches SetTime; the bar keeps its drag.
    H.Playing = false;
    B->SetTime(5000);
    B->MouseEvent(0, 0, 250, 20, 0);
    B->MouseEvent(0, 0, 300, 25, 0);
    ASSERT_EQ(H.Seeks.size(), 2u);
    EXPECT_NEAR(H.Seeks[0], (250.0 - 106 - 5) / 255 * 60000, 1e-6);
    B->MouseEvent(1, 0, 320, 20, 2);
    EXPECT_EQ(H.Seeks.size(), 3u);
    EXPECT_NEAR(H.Seeks[2], (320.0 - 106 - 5) / 255 * 60000, 1e-6);
    EXPECT_EQ(H.PlayPauses, T.PlayPauses);
    EXPECT_FALSE(B->DraggingTrack);
    EXPECT_EQ(B->Paused, !T.Playing);
    EXPECT_TRUE(H.Clicks.empty());
  }
  // A press on the thumb keeps the grab offset: a move to the same place
  // seeks to the same position; beyond the ends the centre is clamped.
  THost H;
  Ref<TVideoNavBar> B = H.Shown();
  B->SetTime(30000);
  const int32_t X = B->ThumbX();
  // The press is 2 pixels right of the centre 238, and that offset is subtracted from later moves.
  // The seek is therefore 127 / 255 * 60000, about 29882, and not 30000, because the thumb sits on
  // a whole pixel.
  B->MouseEvent(1, 0, X + 2, 20, 1);
  B->MouseEvent(0, 0, X + 2, 20, 0);
  EXPECT_NEAR(H.Seeks.back(), double(X - 111) / 255 * 60000, 1e-6);
  // Less the offset of 2 the centre would be 369, past the last position 366, so it is clamped to
  // the full length.
  B->MouseEvent(0, 0, 371, 20, 0);
  EXPECT_NEAR(H.Seeks.back(), 60000, 1e-6);
  B->MouseEvent(1, 0, 106, 20, 2);
  EXPECT_NEAR(H.Seeks.back(), 0, 1e-6);
}

TEST(VideoNavBar, ButtonsReportOnPress) {
  THost H;
  Ref<TVideoNavBar> B = H.Shown(true);
  // Play/pause, then a move over the sound button while it is held.
  B->MouseEvent(1, 0, 20, 20, 1);
  // -1 reports play/pause and -2 the exit face, while skin buttons report their own index from 0.
  // The sound button adds nothing to Clicks; it reports through OnVolumeChange.
  EXPECT_EQ(H.Clicks, (std::vector<int32_t>{-1}));
  EXPECT_TRUE(B->Paused);
  const int Changes = H.Changes;
  // A held button captures the pointer, so passing over other controls neither redraws nor changes
  // their states.
  B->MouseEvent(0, 0, 488, 20, 0);
  B->MouseEvent(0, 0, 250, 20, 0);
  EXPECT_EQ(H.Changes, Changes);
  EXPECT_EQ(B->ButtonStates[0], 2);
  EXPECT_EQ(B->ButtonStates[1], 0);
  B->MouseEvent(1, 0, 20, 20, 2);
  EXPECT_EQ(H.Clicks.size(), 1u);
  EXPECT_EQ(B->ButtonStates[0], 0);
  // Shown buttons by position.
  B->MouseEvent(1, 0, 40, 20, 1);
  B->MouseEvent(1, 0, 40, 20, 2);
  // x 99 is the last column of the second skin button, which covers 68 to 99.
  B->MouseEvent(1, 0, 99, 20, 1);
  B->MouseEvent(1, 0, 99, 20, 2);
  EXPECT_EQ(H.Clicks, (std::vector<int32_t>{-1, 0, 1}));
  // Outside the button band nothing.
  B->MouseEvent(1, 0, 40, 39, 1);
  EXPECT_EQ(H.Clicks.size(), 3u);
  // The sound button twice: mute, then the previous volume.
  B->MouseEvent(1, 0, 488, 20, 1);
  B->MouseEvent(1, 0, 488, 20, 2);
  B->MouseEvent(1, 0, 488, 20, 1);
  EXPECT_EQ(H.Volumes, (std::vector<double>{0.0, 0.5}));
  EXPECT_EQ(B->Volume, 0.5);
  // The exit face in the exit area: its state, its click and its picture.
  const int ExitChanges = H.ExitChanges;
  // The same point hit play/pause earlier. While OnInExitArea answers true, the coordinates are
  // taken within the exit picture instead.
  H.InExit = true;
  B->MouseEvent(1, 0, 20, 20, 1);
  EXPECT_EQ(H.Clicks.back(), -2);
  EXPECT_EQ(B->ButtonStates[2], 2);
  EXPECT_EQ(H.ExitChanges, ExitChanges + 1);
  EXPECT_COLOUR(Px(B->ExitBitmap, 20, 20), FaceColour(2, 6));
  B->MouseEvent(1, 0, 20, 20, 2);
  B->MouseEvent(1, 0, 1, 1, 1);  // beside the face
  EXPECT_EQ(H.Clicks.size(), 4u);
}

TEST(VideoNavBar, ExitPicture) {
  THost H;
  Ref<TVideoNavBar> Plain = H.Shown(false);
  EXPECT_EQ(Plain->ExitBitmap, nullptr);
  EXPECT_EQ(H.ExitChanges, 0);

  Ref<TVideoNavBar> B = H.Shown(true);
  ASSERT_TRUE(B->ExitBitmap);
  EXPECT_EQ(B->ExitBitmap->Width, 40);
  EXPECT_EQ(B->ExitBitmap->Height, 40);
  EXPECT_EQ(H.ExitChanges, 1);
  // This pointer is read again after the hover below, so the test relies on the exit picture being
  // redrawn into the same bitmap.
  TSysBitmap* E = B->ExitBitmap;
  EXPECT_COLOUR(Px(E, 0, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_COLOUR(Px(E, 3, 20), (Rgba{0, 0, 0, 0}));
  EXPECT_COLOUR(Px(E, 4, 4), FaceColour(0, 6));
  EXPECT_COLOUR(Px(E, 35, 35), FaceColour(0, 6));
  EXPECT_COLOUR(Px(E, 36, 20), (Rgba{0, 0, 0, 0}));
  // Time, volume and bar pointer events leave the exit picture alone.
  B->SetTime(31000);
  B->SetVolume(0.2);
  B->MouseEvent(0, 0, 50, 20, 0);
  EXPECT_EQ(H.ExitChanges, 1);
  // Hovering the exit face redraws it.
  H.InExit = true;
  B->MouseEvent(0, 0, 20, 20, 0);
  EXPECT_EQ(H.ExitChanges, 2);
  EXPECT_COLOUR(Px(E, 20, 20), FaceColour(1, 6));
}

TEST(VideoNavBar, VolumeDrag) {
  THost H;
  Ref<TVideoNavBar> B = H.Shown();
  const int Changes = H.Changes;
  B->MouseEvent(1, 0, 560, 20, 1);
  EXPECT_TRUE(B->DraggingVolume);
  EXPECT_EQ(H.Changes, Changes);  // no redraw on the press
  EXPECT_TRUE(H.Volumes.empty());
  // The owner's volume is ignored during the drag.
  B->SetVolume(0.9);
  EXPECT_EQ(B->Volume, 0.5);
  // The 10-pixel thumb leaves 70 of the 80 pixels for travel, with centres from 516 to 586. So 591
  // clamps to 1, 511 clamps to 0, and 551 gives 35 / 70 = 0.5.
  B->MouseEvent(0, 0, 591, 20, 0);
  B->MouseEvent(0, 0, 511, 20, 0);
  B->MouseEvent(0, 0, 551, 20, 0);
  B->MouseEvent(1, 0, 511, 20, 2);
  ASSERT_EQ(H.Volumes.size(), 4u);
  EXPECT_EQ(H.Volumes[0], 1.0);
  EXPECT_EQ(H.Volumes[1], 0.0);
  EXPECT_EQ(H.Volumes[2], 0.5);
  EXPECT_EQ(H.Volumes[3], 0.0);
  for (double V : H.Volumes) EXPECT_TRUE(V >= 0 && V <= 1);
  EXPECT_FALSE(B->DraggingVolume);
  EXPECT_COLOUR(Px(B->Bitmap, 488, 20), FaceColour(0, 3));  // muted by the drag
}

TEST(VideoNavBar, Fit) {
  struct Case {
    int32_t Width;
    double Factor;
    float Scale;
    bool TooNarrow;
  } Cases[] = {
      // Fitted before the buttons are set: the track's free pixels are
      // W − 31 − 250 × Scale for these sizes.
      {600, 1.0, 1.0f, false},
      {600, 2.0, 1.0f, false},   // 69 free pixels at 2, 319 at 1
      {1100, 4.0, 2.0f, false},  // 69 free pixels at 4
      {381, 1.0, 0.5f, false},   // 100 free pixels at 1 are not enough
      {280, 1.0, 1.0f, true},    // the thumb does not fit
  };
  for (const Case& T : Cases) {
    THost H;
    Ref<TVideoNavBar> B = H.Bar();
    B->SetWidth(T.Width);
    EXPECT_FLOAT_EQ(B->Scale, 1.0f);  // the width alone does not fit
    B->SetScale(T.Factor);
    EXPECT_EQ(B->TooNarrow, T.TooNarrow) << T.Width;
    if (T.TooNarrow) continue;
    EXPECT_FLOAT_EQ(B->Scale, T.Scale) << T.Width;
    const TVideoNavBarGeometry G = B->Geometry();
    // The limit is strict, which is why 381 pixels at scale 1, with exactly 100 free, is halved to
    // 0.5.
    EXPECT_GT(G.TrackRight - G.TrackLeft - G.ThumbWidth, 100);
  }
  // SetHeight scales by the natural bar height.
  THost H;
  Ref<TVideoNavBar> B = H.Bar();
  B->SetWidth(1000);
  B->SetHeight(60);
  EXPECT_FLOAT_EQ(B->Scale, 1.5f);
  EXPECT_EQ(B->Geometry().H, 60);
}

TEST(VideoNavBar, TooNarrowIsInert) {
  THost H;
  Ref<TVideoNavBar> B = H.Bar(true);
  B->SetWidth(280);
  B->SetScale(1.0);
  ASSERT_TRUE(B->TooNarrow);
  const int32_t Buttons[] = {0, 1};
  B->SetButtons(Buttons, 2);
  B->SetTime(5000);
  B->SetVolume(0.3);
  B->MouseEvent(1, 0, 20, 20, 1);
  B->MouseEvent(1, 0, 20, 20, 2);
  EXPECT_EQ(B->Bitmap, nullptr);
  EXPECT_EQ(B->ExitBitmap, nullptr);
  EXPECT_TRUE(B->ButtonIndices.empty());
  // Still the value from loading: in this state the setters return without storing what they are
  // given.
  EXPECT_EQ(B->Position, -1);
  EXPECT_EQ(B->Volume, -1);
  // None of the counts can be negative, so a sum of zero means each of them is zero.
  EXPECT_EQ(H.Changes + H.ExitChanges + int(H.Clicks.size()), 0);
}

TEST(VideoNavBar, SkinsThatCannotFitEndTooNarrow) {
  struct Case {
    const char* Name;
    std::string Positions;
    double Factor;  // SetScale, or SetHeight(40) when 0
  } Cases[] = {
      // The gaps alone leave 78 pixels: halving never frees enough.
      {"wide gaps", "BarSize=600,40\r\nBtnSize=32,32\r\nDigitSize=8,16\r\nTrackHeight=6\r\n"
                    "VolumeControlLength=80\r\nLeftSpace=4\r\nButtonsTrackSpace=6\r\nDigitsSoundBtnSpace=5\r\n"
                    "SoundBtnTrackSpace=7\r\nRightSpace=500\r\n", 0.1},
      {"no bar height", "BarSize=600,0\r\nBtnSize=32,32\r\nDigitSize=8,16\r\nTrackHeight=6\r\n", 0},
      {"huge buttons", "BarSize=600,40\r\nBtnSize=2000000000,2000000000\r\n", 1.0},
      {"huge scale", kPositions, 1e300},
      {"infinite scale", kPositions, INFINITY},
      {"undefined scale", kPositions, NAN},
  };
  for (const Case& T : Cases) {
    THost H;
    Ref<TVideoNavBar> B = H.Bar(true, SkinText(T.Positions));
    B->SetWidth(600);
    // NAN compares unequal to 0, so the undefined scale goes to SetScale as intended.
    if (T.Factor == 0)
      B->SetHeight(40);
    else
      B->SetScale(T.Factor);
    EXPECT_TRUE(B->TooNarrow) << T.Name;
    const int32_t Buttons[] = {0, 1};
    B->SetButtons(Buttons, 2);
    EXPECT_EQ(B->Bitmap, nullptr) << T.Name;
  }
}

TEST(VideoNavBar, MalformedSkinsDoNotFail) {
  const char* Positions[] = {
      "",
      "BarSize=abc\r\nBtnSize=1\r\nDigitSize=,\r\nTrackHeight=x\r\n",
      "BarSize=600,40\r\nBtnSize=-32,-32\r\nDigitSize=-8,16\r\nTrackHeight=-6\r\nVolumeControlLength=-80\r\n",
      ("BarSize=600,40\r\nBtnSize=32,32\r\nLeftSpace=-2147483648\r\nRightSpace=2147483647\r\n"
      "ButtonsTrackSpace=-2147483648\r\n"),
      "BarSize=2147483647,2147483647\r\nBtnSize=32,32\r\nDigitSize=8,16\r\nTrackHeight=6\r\n",
      "BarSize=600,40\r\nBtnSize=32,-2147483648\r\nTrackHeight=-2147483648\r\nDigitSize=8,-2147483648\r\n",
  };
  // Nothing is asserted about the layout; the calls only have to return for each skin, whether or
  // not it ends up too narrow. The pointer events run both on the bar and in the exit area.
  for (const char* P : Positions) {
    THost H;
    H.Files.erase(u"/skin/thumb.png");
    H.Files[u"/skin/line.png"] = {1, 2, 3};  // not a picture
    Ref<TVideoNavBar> B = H.Bar(true, SkinText(P));
    EXPECT_EQ(B->ThumbSize, TPoint{});
    EXPECT_FALSE(B->LinePatch.Bitmap);
    B->SetWidth(600);
    B->SetScale(1.0);
    const int32_t Buttons[] = {0, 1};
    B->SetButtons(Buttons, 2);
    B->SetTime(1000);
    B->SetVolume(0.4);
    for (int32_t Kind : {1, 0, 2}) B->MouseEvent(1, 0, 20, 20, uint8_t(Kind));
    H.InExit = true;
    for (int32_t Kind : {1, 0, 2}) B->MouseEvent(1, 0, 20, 20, uint8_t(Kind));
  }
}

namespace {

// Records the kinds passed down the chain, which shows that "video" is answered before it reaches
// this link.
std::vector<String> FakeKinds;

Ref<TCustomNavBar> FakeBar(const String& Kind) {
  FakeKinds.push_back(Kind);
  return New<TVideoNavBar>();
}

}  // namespace

TEST(VideoNavBar, FactoryChain) {
  // Kinds are matched with regard to case: "video" makes a video bar, while "Video" and the empty
  // kind are passed on.
  ASSERT_EQ(CreateNavBarHook, &CreateVideoNavBar);
  Ref<TCustomNavBar> Bar = CreateNavBarHook(u"video");
  EXPECT_NE(dynamic_cast<TVideoNavBar*>(Bar.Get()), nullptr);
  // Every other kind goes to the link installed before it: the skin bar.
  EXPECT_NE(dynamic_cast<TNavBar*>(CreateNavBarHook(u"Video").Get()), nullptr);
  EXPECT_NE(dynamic_cast<TNavBar*>(CreateNavBarHook(u"").Get()), nullptr);

  // A link installed before this one answers the other kinds.
  CreateNavBarHook = FakeBar;
  // Installs the video link on top of whatever the hook holds at that moment, so FakeBar has to be
  // assigned first.
  InitVideoNavBar();
  EXPECT_TRUE(CreateNavBarHook(u"video"));
  EXPECT_TRUE(CreateNavBarHook(u"Video"));
  EXPECT_TRUE(CreateNavBarHook(u""));
  EXPECT_EQ(FakeKinds, (std::vector<String>{u"Video", u""}));
  // Back to the start-up state.
  CreateNavBarHook = nullptr;
  // The hook is global, so it is emptied and the start-up chain rebuilt; otherwise later tests in
  // the process would get bars from FakeBar.
  InitPlayer();
}
