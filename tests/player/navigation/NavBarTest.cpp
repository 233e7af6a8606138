/*
 * Checks the skinned navigation bar from skin text down to single pixels, with no window or disk
 * involved. A skin is put together as INI text, parsed, and loaded into a bar whose events are
 * bound to an in-memory host that serves PNG pictures and records requests, clicks and changed
 * rectangles. The tests then choose buttons, set the time, send pointer events, and compare
 * layout, object states, pixels and the host's records. The order matters: events and options are
 * set before loading, buttons are chosen after it, and the host must outlive the bars that call
 * back into it.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStream.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvImage.h"
#include "player/navigation/NavBar2.h"
#include "tools/showwriter/swMedia.h"

namespace {

using showwriter::Picture;
using showwriter::Rgba;

// Each picture has a colour of its own, so one pixel is enough to tell which picture was drawn
// there.
const Rgba kCellA{0, 200, 0};
const Rgba kStripeX{10, 20, 30};
const Rgba kStripeY{40, 50, 60};
const Rgba kCellC{0, 0, 200};
const Rgba kBg{100, 100, 0};
const Rgba kHome{255, 0, 0};
const Rgba kExit{0, 255, 0};
const Rgba kPlay{0, 0, 255};
const Rgba kGreyish{30, 60, 90};

// A 3 × 1 grid with the buttons in the middle cell: cell 1 is 20 wide, cell
// 3 12; the buttons' backgrounds are 40 × 30 with faces of 20 × 20, Space 4.
struct TSkin {
  // Each fragment has to end in a line break, because Text() puts the next section header or key
  // directly behind it.
  std::string Common = "ColsCount=3\r\nRowsCount=1\r\nRecommendedScale=2.5\r\n";
  std::string CellWithObjects = "Cell=2,1\r\nLeftOffset=10\r\nRightOffset=10\r\nTopOffset=5\r\nBottomOffset=5\r\n";
  // The bounds cover the whole 4 × 30 stripes picture. The cell is stretched to hold the buttons,
  // so the texture has to repeat to fill it.
  std::string Cell2Bounds = "0,0,4,30";
  // This goes behind the section's own keys. A key given again here replaces the earlier one,
  // which is how GreyFaces swaps home.png for grey.png.
  std::string HomeExtra;
  std::string ExitExtra;
  std::string Object1 = "Space=4\r\n";
  std::string Object2 = "Space=4\r\n";
  std::string Objects = "Count=2\r\n";
  std::string Extra;

  // The home section comes before the exit section, and that order gives the buttons their
  // indices: 0 is home and 1 is exit throughout the tests.
  std::string Text() const {
    return "[Common]\r\n" + Common + "[CellWithObjects]\r\n" + CellWithObjects +
           "[Cell(1:1)]\r\nBounds=0,0,20,30\r\nflnm_Texture=cellA.png\r\n"
           "[Cell(2:1)]\r\nTextureType=Repeat\r\nBounds=" + Cell2Bounds + "\r\nflnm_Texture=stripes.png\r\n"
           "[Cell(3:1)]\r\nBounds=0, 0, 12, 30\r\nflnm_Texture=cellC.png\r\n"
           "[Action-home]\r\nActionType=Home\r\nAction=go\r\nBtnTextureNormalBounds=0,0,20,20\r\n"
           "flnm_BtnTextureNormal=home.png\r\nBgTextureNormalBounds=0,0,40,30\r\nflnm_BgTextureNormal=bg.png\r\n" +
           HomeExtra +
           "[Action-exit]\r\nBtnTextureNormalBounds=0,0,20,20\r\nflnm_BtnTextureNormal=exit.png\r\n"
           "BgTextureNormalBounds=0,0,40,30\r\nflnm_BgTextureNormal=bg.png\r\n" +
           ExitExtra + "[Objects]\r\n" + Objects + "[Object1]\r\n" + Object1 + "[Object2]\r\n" + Object2 + Extra;
  }
};

// A failed load is recorded as a test failure but does not stop the test, and the INI object is
// returned either way.
Ref<TIniFile> Parse(const std::string& Text) {
  Ref<TIniFile> Ini = TIniFile::Create();
  Ref<TStringStream> S = TStringStream::Create(TByteString(std::string_view(Text)));
  EXPECT_TRUE(Ini->LoadFromStream(S.Get()));
  return Ini;
}

showwriter::Bytes Stripes() {
  // Columns 0 and 1 keep the first colour and columns 2 and 3 get the second, so the pattern has a
  // period of 4 pixels and a wrong start of the tiling shows up.
  Picture P = Picture::Solid(4, 30, kStripeX);
  for (int Y = 0; Y < 30; ++Y)
    for (int X = 2; X < 4; ++X) P.SetPixel(X, Y, kStripeY);
  return showwriter::MakePng(P);
}

// Plays the part of the player around the bar. The bar's events hold a pointer to this object, so
// a test declares its host before its bars and the bars are destroyed first.
struct THost {
  // The keys are full names: the "/skin/" folder handed to Load, followed by the file name from
  // the skin.
  std::map<String, showwriter::Bytes> Files;
  std::vector<String> Asked;
  bool Playing = true;
  std::vector<int32_t> Clicks;
  // Laying out and drawing may report changes too, so tests clear this list just before the step
  // they want to measure.
  std::vector<TRect> Changes;

  THost() {
    Files[u"/skin/cellA.png"] = showwriter::MakePng(Picture::Solid(20, 30, kCellA));
    Files[u"/skin/stripes.png"] = Stripes();
    Files[u"/skin/cellC.png"] = showwriter::MakePng(Picture::Solid(12, 30, kCellC));
    Files[u"/skin/bg.png"] = showwriter::MakePng(Picture::Solid(40, 30, kBg));
    Files[u"/skin/home.png"] = showwriter::MakePng(Picture::Solid(20, 20, kHome));
    Files[u"/skin/exit.png"] = showwriter::MakePng(Picture::Solid(20, 20, kExit));
    Files[u"/skin/play.png"] = showwriter::MakePng(Picture::Solid(20, 20, kPlay));
    Files[u"/skin/grey.png"] = showwriter::MakePng(Picture::Solid(20, 20, kGreyish));
  }

  void LoadBitmap(TObject*, const String& Name, const TRect&, TSysBitmap*& Bitmap) {
    // Noted before the lookup, so requests for missing files are recorded as well.
    Asked.push_back(Name);
    // The result is null unless every later step succeeds. An unknown name or an undecodable
    // picture therefore ends in null and not in an exception from here.
    Bitmap = nullptr;
    auto It = Files.find(Name);
    if (It == Files.end()) return;
    Ref<TImage> Image = LoadImageFromBytes(TByteString(std::span<const uint8_t>(It->second)), Name);
    if (!Image) return;
    Ref<TBitmap> B = ConvertBitmap(Image->GetBitmap(), pfA8R8G8B8, TSysBitmap::Class(), TLoadCallBack());
    Bitmap = dynamic_cast<TSysBitmap*>(B.Get());
    // Detach gives up the local reference without releasing it, so the bitmap survives this
    // function and the receiver owns it. If the cast failed, B keeps its reference and releases
    // the object itself.
    if (Bitmap) B.Detach();
  }
  bool IsPlaying(TObject*) { return Playing; }
  void Click(TObject*, int32_t I) { Clicks.push_back(I); }
  void Changed(TObject*, const TRect& R) { Changes.push_back(R); }

  Ref<TNavBar> Loaded(const std::string& Text, bool ShowBackground = true, int32_t Hue = 0) {
    Ref<TNavBar> B = New<TNavBar>();
    // The events, the background flag and the hue are set before Load, so they are in place
    // whichever later step asks for a picture or draws.
    B->OnLoadBitmap = TNavBarLoadBitmapEvent::Of<&THost::LoadBitmap>(this);
    B->OnIsPlaying = TNavBarQueryEvent::Of<&THost::IsPlaying>(this);
    B->OnButtonClick = TNavBarButtonEvent::Of<&THost::Click>(this);
    B->OnChanged = TNavBarChangedEvent::Of<&THost::Changed>(this);
    B->ShowBackground = ShowBackground;
    B->Hue = Hue;
    Ref<TIniFile> Ini = Parse(Text);
    B->Load(Ini.Get(), u"/skin/");
    return B;
  }

  // Loaded, then the panel's order: both offered buttons, time 0.
  Ref<TNavBar> Shown(const TSkin& Skin = TSkin(), bool ShowBackground = true, int32_t Hue = 0) {
    Ref<TNavBar> B = Loaded(Skin.Text(), ShowBackground, Hue);
    const int32_t Buttons[] = {0, 1};
    B->SetButtons(Buttons, 2);
    B->SetTime(0);
    return B;
  }
};

// The row comes first and the column second. There is no range check, so the caller must pass a
// point inside the bitmap.
TFColorA Px(TSysBitmap* B, int32_t X, int32_t Y) { return B->Rows32[size_t(Y)][X]; }

// Alpha is compared too, so a pixel with the right colour but the wrong opacity fails. Where tells
// apart the many calls made within one test.
void ExpectColour(TFColorA P, Rgba C, const char* Where) {
  EXPECT_EQ(P.R, C.r) << Where;
  EXPECT_EQ(P.G, C.g) << Where;
  EXPECT_EQ(P.B, C.b) << Where;
  EXPECT_EQ(P.A, C.a) << Where;
}

std::string Names(TStringList* L) {
  std::string S;
  for (int32_t I = 0; I < L->GetCount(); ++I) {
    const String N = L->GetString(I);
    // Each character is narrowed to a char, which is enough for the plain ASCII button names
    // compared here.
    S += (I ? "," : "") + std::string(N.begin(), N.end());
  }
  return S;
}

// Runs the load and, if Buttons is set, SetButtons as well, for errors that may not appear until
// faces and layout are worked out. Only EAssertionFailed becomes a message; another exception
// leaves this function and fails the test.
String LoadError(THost& Host, const std::string& Text, bool Buttons) {
  try {
    Ref<TNavBar> B = Host.Loaded(Text);
    if (Buttons) {
      const int32_t Indices[] = {0, 1};
      B->SetButtons(Indices, 2);
    }
  } catch (const EAssertionFailed& E) {
    return E.Message();
  }
  return u"<no error>";
}

}  // namespace

TEST(NavBar, OfferedButtonsFollowTheSections) {
  THost Host;
  Ref<TNavBar> B = Host.Loaded(
      "[Common]\r\n[CellWithObjects]\r\nCell=1,1\r\n[Action-home]\r\n[ACTION-exit]\r\n[Action-Home]\r\n"
      "[  action-print  ]\r\n[Action-menu]\r\n[Actions-help]\r\n");
  // The names follow the order of the sections, not that of KnownNames, where print comes before
  // exit. The second home is dropped despite its different case, the spaces around "action-print"
  // are ignored, menu is not a known name, and "Actions-" is not the prefix.
  EXPECT_EQ(Names(B->ButtonNames), "home,exit,print");
  EXPECT_TRUE(B->Loaded);
  // This skin gives no RecommendedScale, so the value here is the default.
  EXPECT_FLOAT_EQ(B->DefaultScale, 8.0f);
  EXPECT_EQ(Names(B->KnownNames.Get()), "home,backward,forward,pause,print,help,exit");
}

TEST(NavBar, ListValues) {
  const struct {
    const char16_t* Text;
    std::vector<String> Parts;
  } Cases[] = {
      {u"", {}},
      {u"1", {u"1"}},
      {u" 1 , 2 ", {u"1", u"2"}},
      {u"\"a,b\" , c", {u"\"a,b\"", u"c"}},
      {u"1,,2", {u"1", u"", u"2"}},
  };
  for (const auto& C : Cases) {
    std::vector<String> Parts;
    // A comma inside quotes does not split, and the quotes stay in the part. Empty text gives no
    // parts at all, whereas the gap in "1,,2" gives an empty one.
    SplitSkinList(C.Text, Parts);
    EXPECT_EQ(Parts, C.Parts);
  }
  // The skin gives left, top, width and height, while TRect holds edges: 5 + 10 = 15 and 6 + 20 =
  // 26.
  EXPECT_EQ(ParseSkinBounds(u"5, 6, 10, 20"), (TRect{5, 6, 15, 26}));
  // Parts that are not plain numbers count as 0, and that includes a quoted "6".
  EXPECT_EQ(ParseSkinBounds(u"x,\"6\",10,20"), (TRect{0, 0, 10, 20}));
}

TEST(NavBar, LoadErrorsCarryTheirMessages) {
  THost Host;
  TSkin Skin;
  // Three values where a column and a row are expected.
  Skin.CellWithObjects = "Cell=2,1,1\r\n";
  EXPECT_EQ(LoadError(Host, Skin.Text(), false), u"Incorrect number of parameters in field \"Cell\"");
  Skin = TSkin();
  Skin.Cell2Bounds = "0,0,4";
  EXPECT_EQ(LoadError(Host, Skin.Text(), false),
            u"Incorrect number of parameters in field \"Bounds\" in [Cell(2:1)]");
  Skin = TSkin();
  // The faulty key is the hover one, yet the expected message still quotes BtnTextureNormalBounds,
  // since that part is a fixed example.
  Skin.HomeExtra = "BtnTextureHoverBounds=0,0,20\r\n";
  EXPECT_EQ(LoadError(Host, Skin.Text(), true),
            u"Bounds should contains 4 values. For example: BtnTextureNormalBounds=0,0,20,20. But GLM found only 3 "
            u"values.");
  // Grids and pictures beyond the limits are refused the same way.
  for (const char* Common : {"ColsCount=-1\r\nRowsCount=1\r\n", "ColsCount=100000\r\nRowsCount=100000\r\n",
                             "ColsCount=5000\r\nRowsCount=1\r\n"}) {
    Skin = TSkin();
    // The cases are a negative count, a grid whose 10,000,000,000 cells would not fit in 32 bits,
    // and a single row that is too wide by itself.
    Skin.Common = Common;
    EXPECT_NE(LoadError(Host, Skin.Text(), false), u"<no error>") << Common;
  }
  Skin = TSkin();
  // Still a valid 32-bit number, so the refusal must come from a limit on the layout and not from
  // reading the value.
  Skin.CellWithObjects = "Cell=2,1\r\nLeftOffset=2000000000\r\n";
  EXPECT_NE(LoadError(Host, Skin.Text(), true), u"<no error>");
  Skin = TSkin();
  Skin.Object1 = "Space=20000\r\n";
  EXPECT_NE(LoadError(Host, Skin.Text(), true), u"<no error>");
}

TEST(NavBar, Layout) {
  THost Host;
  Ref<TNavBar> B = Host.Shown();
  // 10 + (40 + 4) × 2 + 10.
  EXPECT_EQ(B->Cells->GetCell(2, 1)->Width, 108);
  // Cell 1 is 20 wide, so cell 2 starts at 20, and cell 3 at 20 + 108 = 128. With its own 12 the
  // bar comes to 140.
  EXPECT_EQ(B->Cells->GetCell(2, 1)->X, 20);
  EXPECT_EQ(B->Cells->GetCell(3, 1)->X, 128);
  // 5 + 30 + 5, for every cell of the row.
  EXPECT_EQ(B->Cells->GetCell(1, 1)->Height, 40);
  EXPECT_EQ(B->Cells->GetCell(3, 1)->Height, 40);
  ASSERT_EQ(B->Objects->Count, 2);
  // Home starts at cell 2 plus its left offset, 20 + 10 = 30, and is as wide as its background,
  // 40. Exit follows after the space of 4, at 70 + 4 = 74.
  EXPECT_EQ(B->Objects->GetObject(0)->BoundsRect(), (TRect{30, 5, 70, 35}));
  EXPECT_EQ(B->Objects->GetObject(1)->BoundsRect(), (TRect{74, 5, 114, 35}));
  EXPECT_EQ(B->Objects->GetObject(0)->ActionType, 1);
  EXPECT_EQ(B->Objects->GetObject(0)->Action, u"go");
  EXPECT_EQ(B->TotalWidth, 140);
  EXPECT_EQ(B->TotalHeight, 40);
  ASSERT_TRUE(B->Bitmap);
  EXPECT_EQ(B->Bitmap->Width, 140);
  EXPECT_EQ(B->Bitmap->Height, 40);

  // More positions than buttons: cut to the buttons; fewer: buttons left out.
  TSkin Skin;
  Skin.Objects = "Count=5\r\n";
  EXPECT_EQ(Host.Shown(Skin)->Objects->Count, 2);
  Skin.Objects = "Count=1\r\n";
  Ref<TNavBar> One = Host.Shown(Skin);
  EXPECT_EQ(One->Objects->Count, 1);
  // With one button, cell 2 is 10 + 44 + 10 = 64 wide and the whole bar 96.
  EXPECT_EQ(One->TotalWidth, 20 + 10 + 44 + 10 + 12);

  // A buttons' cell outside the grid: the cells keep their own sizes and
  // the buttons start from the corner.
  Skin = TSkin();
  Skin.CellWithObjects = "Cell=5,1\r\nLeftOffset=10\r\nTopOffset=5\r\n";
  Ref<TNavBar> Outside = Host.Shown(Skin);
  EXPECT_EQ(Outside->TotalWidth, 20 + 4 + 12);
  EXPECT_EQ(Outside->TotalHeight, 30);
  // With no cell to start from, home begins at the left offset of 10 and exit at 10 + 40 + 4 = 54.
  // The bar stays 36 wide, so the buttons do not enlarge it.
  EXPECT_EQ(Outside->Objects->GetObject(1)->BoundsRect(), (TRect{54, 5, 94, 35}));
}

// A grid with columns but no row, or rows but no column, has no cell: the
// bar lays out empty, makes no picture and takes no click, however its
// buttons and their cell are given.
TEST(NavBar, GridWithoutRowsOrColumnsIsEmpty) {
  THost Host;
  const struct {
    const char* What;
    std::string Common;
  } Cases[] = {
      {"one column, no row", "ColsCount=1\r\n"},
      {"one row, no column", "RowsCount=1\r\n"},
      {"three columns, 0 rows", "ColsCount=3\r\nRowsCount=0\r\n"},
      {"no grid", ""},
  };
  for (const auto& C : Cases) {
    // The skin that crashed the player: nothing but the grid and the cell.
    const std::string Bare = "[Common]\r\n" + C.Common + "[CellWithObjects]\r\nCell=1,1\r\n";
    TSkin Skin;
    Skin.Common = C.Common;
    // Bare has no action sections, so indices 0 and 1 match no offered button. The full skin has
    // both buttons but still no cell to put them in.
    for (const std::string& Text : {Bare, Skin.Text()}) {
      Ref<TNavBar> B = Host.Loaded(Text);
      const int32_t Buttons[] = {0, 1};
      ASSERT_NO_THROW(B->SetButtons(Buttons, 2)) << C.What;
      B->SetTime(0);
      EXPECT_EQ(B->TotalWidth, 0) << C.What;
      EXPECT_EQ(B->TotalHeight, 0) << C.What;
      EXPECT_FALSE(B->Bitmap) << C.What;
      // The kinds run as press, move, release, which over a button would make a complete click.
      // The next loop repeats them at (35, 10), which is inside home in the normal layout.
      for (uint8_t Kind : {1, 0, 2}) B->MouseEvent(1, 0, 0, 0, Kind);
      for (uint8_t Kind : {1, 0, 2}) B->MouseEvent(1, 0, 35, 10, Kind);
    }
  }
  EXPECT_TRUE(Host.Clicks.empty());
}

TEST(NavBar, Redraw) {
  THost Host;
  {
    Ref<TNavBar> B = Host.Shown();
    TSysBitmap* P = B->Bitmap;
    ExpectColour(Px(P, 0, 0), kCellA, "cell 1");
    // The 4-pixel striped texture repeats across the 108-pixel cell.
    for (int32_t X : {20, 24, 60, 124}) ExpectColour(Px(P, X, 2), kStripeX, "stripe X");
    // Cell 2 starts at x = 20, so the colour depends on (x - 20) mod 4: 126 gives 2, the second
    // stripe. Row 2 lies above the buttons, which begin at row 5.
    for (int32_t X : {22, 26, 62, 126}) ExpectColour(Px(P, X, 2), kStripeY, "stripe Y");
    ExpectColour(Px(P, 139, 39), kCellC, "cell 3");
    ExpectColour(Px(P, 30, 5), kBg, "background face");
    // Faces centred on their backgrounds.
    ExpectColour(Px(P, 40, 10), kHome, "home face");
    // The margins are (40 - 20) / 2 = 10 and (30 - 20) / 2 = 5, so home's face covers x 40 to 59
    // and y 10 to 29, and this is its last pixel.
    ExpectColour(Px(P, 59, 29), kHome, "home face corner");
    ExpectColour(Px(P, 39, 10), kBg, "left of the face");
    ExpectColour(Px(P, 84, 10), kExit, "exit face");
  }
  {
    // No background: alpha 0 outside the buttons.
    Ref<TNavBar> B = Host.Shown(TSkin(), false);
    TSysBitmap* P = B->Bitmap;
    EXPECT_EQ(Px(P, 0, 0).A, 0);
    // x = 29 is the last column before home, and x = 72 lies in the gap of 4 between the buttons.
    EXPECT_EQ(Px(P, 29, 10).A, 0);
    EXPECT_EQ(Px(P, 72, 10).A, 0);
    ExpectColour(Px(P, 30, 5), kBg, "background face");
    ExpectColour(Px(P, 40, 10), kHome, "home face");
  }
  {
    // Pressed: both faces moved by ShiftPressed.
    TSkin Skin;
    Skin.Object1 = "Space=4\r\nShiftPressed=2\r\n";
    Ref<TNavBar> B = Host.Shown(Skin);
    // With a shift of 2 the background moves to x 32 to 71 and y 7 to 36, and the face to x 42 to
    // 61 and y 12 to 31. The pixels below sit on those edges.
    B->MouseEvent(1, 0, 45, 15, 1);
    ASSERT_EQ(B->Objects->GetObject(0)->State, nsPressed);
    TSysBitmap* P = B->Bitmap;
    ExpectColour(Px(P, 41, 11), kBg, "above-left of the moved face");
    ExpectColour(Px(P, 42, 12), kHome, "moved face");
    ExpectColour(Px(P, 61, 31), kHome, "moved face corner");
    ExpectColour(Px(P, 71, 36), kBg, "moved background corner");
  }
  {
    // Hue 180 shifts the red face by half a turn; hue 0 leaves it.
    Ref<TNavBar> B = Host.Shown(TSkin(), true, 180);
    // Close to pure cyan (0, 255, 255) but not equal to it. The exact values pin down the rounding
    // of the hue shift.
    ExpectColour(Px(B->Bitmap, 40, 10), Rgba{1, 252, 255}, "shifted face");
    Ref<TNavBar> C = Host.Shown(TSkin(), true, 0);
    ExpectColour(Px(C->Bitmap, 40, 10), kHome, "unshifted face");
  }
}

TEST(NavBar, GreyFaces) {
  THost Host;
  TSkin Skin;
  Skin.HomeExtra = "flnm_BtnTextureNormal=grey.png\r\n";
  Skin.Object1 = "Space=4\r\nGrayNormal=1\r\nGrayDisabled=1\r\n";
  Ref<TNavBar> B = Host.Shown(Skin);
  // The grey is the plain mean, (30 + 60 + 90) / 3 = 60. The usual luminance weights would give
  // about 54.
  ExpectColour(Px(B->Bitmap, 40, 10), Rgba{60, 60, 60}, "grey normal face");
  TNavObject* O = B->Objects->GetObject(0);
  // The skin names no disabled picture, so this face has to be derived from the normal one. It is
  // made grey and its alpha is cut to a quarter, 255 >> 2 = 63.
  ASSERT_TRUE(O->BtnFaces[3].Bitmap);
  EXPECT_EQ(O->BtnFaces[3].Rect, (TRect{0, 0, 20, 20}));
  const TFColorA D = Px(O->BtnFaces[3].Bitmap, 5, 5);
  EXPECT_EQ(D.R, 60);
  EXPECT_EQ(D.G, 60);
  EXPECT_EQ(D.B, 60);
  EXPECT_EQ(D.A, 255 >> 2);
  // The hover face is the plain picture.
  EXPECT_EQ(O->BtnFaces[1].Rect, (TRect{0, 0, 20, 20}));
  ExpectColour(Px(O->BtnFaces[1].Bitmap, 5, 5), kGreyish, "plain hover face");
  // State 3 draws the disabled faces.
  Host.Changes.clear();
  O->SetState(nsDisabled);
  B->Redraw();
  ASSERT_EQ(Host.Changes.size(), 1u);
  // The disabled face is mostly transparent, so the background shows through and the pixel is no
  // longer the opaque grey of 60.
  EXPECT_NE(Px(B->Bitmap, 40, 10).R, 60);
}

TEST(NavBar, HoverReportsOnlyThatObject) {
  THost Host;
  Ref<TNavBar> B = Host.Shown();
  Host.Changes.clear();
  B->MouseEvent(1, 0, 80, 10, 0);
  ASSERT_EQ(Host.Changes.size(), 1u);
  // Only exit's rectangle is reported, not the 140 × 40 of the whole bar, so the owner can repaint
  // just that part.
  EXPECT_EQ(Host.Changes[0], (TRect{74, 5, 114, 35}));
  EXPECT_EQ(B->Objects->GetObject(1)->State, nsHover);
  EXPECT_TRUE(B->HoverActive);
  // Moving within the same object changes nothing.
  Host.Changes.clear();
  B->MouseEvent(1, 0, 81, 11, 0);
  EXPECT_TRUE(Host.Changes.empty());
  // Leaving the picture makes it normal again.
  B->MouseEvent(1, 0, 500, 10, 0);
  // x = 500 is far beyond the bar's width of 140, so the bar has to handle points outside itself
  // to end a hover.
  EXPECT_EQ(B->Objects->GetObject(1)->State, nsNormal);
}

TEST(NavBar, Pointer) {
  THost Host;
  // AX lies in home (30 to 70), BX in exit (74 to 114), and Y is within both (5 to 35).
  const int32_t AX = 45, BX = 90, Y = 15;
  {
    // Press on A, release on B: no click; A shows pressed only while over it.
    Ref<TNavBar> B = Host.Shown();
    // The arguments are the button, the held state, the point and the kind: 0 is a move, 1 a press
    // and 2 a release. Moves made during a press carry 16 as the held state.
    B->MouseEvent(1, 16, AX, Y, 1);
    EXPECT_EQ(B->Objects->GetObject(0)->State, nsPressed);
    B->MouseEvent(1, 16, BX, Y, 0);
    EXPECT_EQ(B->Objects->GetObject(0)->State, nsNormal);
    // While home holds the press, exit does not even show a hover.
    EXPECT_EQ(B->Objects->GetObject(1)->State, nsNormal);
    B->MouseEvent(1, 0, BX, Y, 2);
    EXPECT_TRUE(Host.Clicks.empty());
    EXPECT_FALSE(B->Pressed);
  }
  {
    // Off and back on keeps the click.
    Ref<TNavBar> B = Host.Shown();
    B->MouseEvent(1, 16, AX, Y, 1);
    B->MouseEvent(1, 16, BX, Y, 0);
    B->MouseEvent(1, 16, 500, Y, 0);
    B->MouseEvent(1, 16, AX, Y, 0);
    EXPECT_EQ(B->Objects->GetObject(0)->State, nsPressed);
    B->MouseEvent(1, 0, AX, Y, 2);
    EXPECT_EQ(Host.Clicks, (std::vector<int32_t>{0}));
    // The pointer is still over home after the click, so home goes to hover and not to normal.
    EXPECT_EQ(B->Objects->GetObject(0)->State, nsHover);
  }
  Host.Clicks.clear();
  {
    // A press that began off the bar shows no hover.
    Ref<TNavBar> B = Host.Shown();
    // A move with the button held but no press seen by this bar, as when dragging in from
    // elsewhere.
    B->MouseEvent(1, 16, AX, Y, 0);
    EXPECT_EQ(B->Objects->GetObject(0)->State, nsNormal);
    EXPECT_FALSE(B->HoverActive);
    // A release outside with no hover does nothing.
    B->MouseEvent(1, 16, BX, Y, 1);
    Host.Changes.clear();
    B->MouseEvent(1, 0, -1, Y, 2);
    EXPECT_TRUE(Host.Changes.empty());
    // The bar still holds its press after that release, and exit stays in the pressed state.
    EXPECT_TRUE(B->Pressed);
    EXPECT_EQ(B->Objects->GetObject(1)->State, nsPressed);
    // Other buttons press nothing.
    Ref<TNavBar> C = Host.Shown();
    C->MouseEvent(4, 0, AX, Y, 1);
    EXPECT_FALSE(C->Pressed);
    // Kinds other than move, press and release are refused with an assertion.
    EXPECT_THROW(C->MouseEvent(1, 0, AX, Y, 3), EAssertionFailed);
  }
  EXPECT_TRUE(Host.Clicks.empty());
}

TEST(NavBar, PlayFaces) {
  THost Host;
  // Set before loading, because the bar is first drawn in SetButtons and already needs the answer
  // there.
  Host.Playing = false;
  TSkin Skin;
  Skin.ExitExtra = "flnm_BtnTextureNormalPlay=play.png\r\n";
  // Loaded is used in place of Shown, which would make the first SetTime call before it could be
  // watched.
  Ref<TNavBar> B = Host.Loaded(Skin.Text());
  const int32_t Buttons[] = {0, 1};
  B->SetButtons(Buttons, 2);
  EXPECT_TRUE(B->Objects->GetObject(1)->HasPlayFaces);
  ExpectColour(Px(B->Bitmap, 84, 10), kPlay, "play face while paused");
  const TRect ExitRect = B->Objects->GetObject(1)->BoundsRect();
  // The first SetTime redraws that button.
  Host.Changes.clear();
  B->SetTime(0);
  ASSERT_EQ(Host.Changes.size(), 1u);
  EXPECT_EQ(Host.Changes[0], ExitRect);
  // An unchanged answer does not; a change does.
  B->SetTime(40);
  // The list is not cleared again, so the counts add up: one from the first SetTime, still one
  // here, and two once playing starts.
  EXPECT_EQ(Host.Changes.size(), 1u);
  Host.Playing = true;
  B->SetTime(80);
  ASSERT_EQ(Host.Changes.size(), 2u);
  ExpectColour(Px(B->Bitmap, 84, 10), kExit, "plain face while playing");
  B->SetTime(120);
  EXPECT_EQ(Host.Changes.size(), 2u);
}

TEST(NavBar, PictureCache) {
  THost Host;
  Host.Files[u"/skin/Face.png"] = showwriter::MakePng(Picture::Solid(20, 20, kGreyish));
  TSkin Skin;
  Skin.HomeExtra = "flnm_BtnTextureNormal=Face.png\r\n";
  // The same file in another case. The host knows only "Face.png", so asking for this spelling
  // would fail; the picture has to come from the cache.
  Skin.ExitExtra = "flnm_BtnTextureNormal=face.PNG\r\n";
  Skin.Object1 = "Space=4\r\nGrayNormal=1\r\n";
  Skin.Object2 = "Space=4\r\nGrayNormal=1\r\n";
  Ref<TNavBar> B = Host.Shown(Skin);
  int Faces = 0;
  for (const String& N : Host.Asked) Faces += N == u"/skin/Face.png";
  EXPECT_EQ(Faces, 1);
  for (const String& N : Host.Asked) EXPECT_NE(N, u"/skin/face.PNG");
  // One picture, and one grey cut-out of it for both objects.
  TNavObject* A = B->Objects->GetObject(0);
  TNavObject* C = B->Objects->GetObject(1);
  // Pointers are compared, not pixels: both objects must share the very same bitmaps, grey for
  // normal and plain for hover.
  EXPECT_EQ(A->BtnFaces[0].Bitmap, C->BtnFaces[0].Bitmap);
  EXPECT_EQ(A->BtnFaces[1].Bitmap, C->BtnFaces[1].Bitmap);
  EXPECT_NE(A->BtnFaces[0].Bitmap, A->BtnFaces[1].Bitmap);
  TBmpCacheItem* Item = B->BmpCache->GetItem(u"FACE.png", TRect{0, 0, 20, 20});
  // Only the grey cut-out counts as derived; the plain picture used for hover adds nothing.
  EXPECT_EQ(Item->Derived.size(), 1u);
  TRect R{0, 0, 20, 20};
  EXPECT_EQ(Item->GetBitmap(R, true, false), A->BtnFaces[0].Bitmap);
  // R is set afresh so the second request does not depend on what the first left in it.
  R = TRect{0, 0, 20, 20};
  TSysBitmap* Disabled = Item->GetBitmap(R, true, true);
  EXPECT_NE(Disabled, A->BtnFaces[0].Bitmap);
  // The disabled version is kept as a second entry beside the grey one, which stays as it was.
  EXPECT_EQ(Item->Derived.size(), 2u);

  // A picture that does not load leaves its face undrawn.
  Skin = TSkin();
  Skin.HomeExtra = "flnm_BtnTextureNormal=missing.png\r\n";
  Ref<TNavBar> M = Host.Shown(Skin);
  EXPECT_EQ(M->Objects->GetObject(0)->BtnFaces[0].Bitmap, nullptr);
  // Only the face is missing; the button's background is still drawn beneath it.
  ExpectColour(Px(M->Bitmap, 40, 10), kBg, "no face");
}

TEST(NavBar, FactoryAndEmptySlots) {
  // No host is attached and no skin is loaded, so the calls below must cope without bound events,
  // cells or buttons.
  Ref<TCustomNavBar> B = CreateSkinNavBar(u"anything");
  auto* N = dynamic_cast<TNavBar*>(B.Get());
  ASSERT_NE(N, nullptr);
  EXPECT_EQ(N->PressedIndex, -1);
  EXPECT_TRUE(N->FirstUpdate);
  N->SetVolume(0.5);
  N->SetWidth(100);
  N->SetHeight(10);
  N->SetScale(2);
  // Nothing loaded: no picture, nothing taken.
  const int32_t Buttons[] = {0};
  N->SetButtons(Buttons, 1);
  N->SetTime(0);
  N->MouseEvent(1, 0, 0, 0, 1);
  EXPECT_EQ(N->Bitmap, nullptr);
  EXPECT_FALSE(N->Pressed);
}
