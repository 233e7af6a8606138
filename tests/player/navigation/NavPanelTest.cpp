/*
 * Drives a navigation panel from end to end: skins and PNG pictures are built in memory, loaded
 * through a file accessor, and the resulting bar is pressed, moved over and released at computed
 * view points. THost owns that chain and records the images the panel hands out, so most tests put
 * files into its source, load a skin and then look at the panel or its bar. Loading comes in two
 * stages, because the pictures are made by jobs and the bar is loaded again once they are ready; a
 * test that calls Load without waiting sees the first stage. Log lines, bar scales and bar heights
 * collect in globals that have to be cleared before they are counted. Hooks, ceilings, budget
 * limits and environment variables changed by a test are process-wide and are put back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "foundation/app/kxScreen.h"
#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStream.h"
#include "foundation/strings/kxStringUtils.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "platform/kernel/text/osText.h"
#include "player/navigation/GlmNavigationPanel3.h"
#include "player/navigation/NavBar2.h"
#include "player/navigation/VideoNavBar.h"
#include "showdata/container/kvGlmUnpack.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "tests/common/ThrowingProvider.h"
#include "tools/showwriter/swMedia.h"

namespace {

using showwriter::Bytes;
using showwriter::Picture;
using showwriter::Rgba;

// Files by name, compared ignoring case.
class TMemorySource : public TFileSource {
 public:
  // Keys are in upper case. Both Put overloads and DoOpenStream go through Upper, and an entry
  // stored without it would never be found.
  std::map<String, Bytes> Files;

  // Putting a name again replaces its contents, which lets a test swap one of the host's default
  // pictures before it loads a skin.
  void Put(const String& Name, const std::string& Text) { Files[Upper(Name)] = Bytes(Text.begin(), Text.end()); }
  void Put(const String& Name, Bytes Data) { Files[Upper(Name)] = std::move(Data); }

  Ref<TStream> DoOpenStream(const String& Name) override {
    auto It = Files.find(Upper(Name));
    if (It == Files.end()) return nullptr;
    Ref<TMemoryStream> M = New<TMemoryStream>();
    M->WriteData(TReadBuffer(It->second), int32_t(It->second.size()));
    // Writing leaves the position behind the last byte, so without the rewind a reader would start
    // at the end.
    M->SetPosition(0);
    return M;
  }

 private:
  static String Upper(const String& S) {
    String R;
    WideUpperCase(R, S);
    return R;
  }
};

// A 3 × 1 grid, the buttons in the middle cell: a 140 × 40 picture with the
// first shown button at x 30..69 and the second at 74..113, y 5..34.
std::string SkinText(const std::string& Common = "ColsCount=3\r\nRowsCount=1\r\n",
                     const std::string& HomeBounds = "0,0,20,20") {
  // The width adds up as 20 for the left cell, 10 + 40 + 4 + 40 + 4 + 10 for the offsets, two
  // buttons and their spaces, and 12 for the right cell: 140. The height is 5 + 30 + 5 = 40. Tests
  // replace Common to change the grid and HomeBounds to make one value malformed.
  return "[Common]\r\n" + Common +
         "[CellWithObjects]\r\nCell=2,1\r\nLeftOffset=10\r\nRightOffset=10\r\nTopOffset=5\r\nBottomOffset=5\r\n"
         "[Cell(1:1)]\r\nBounds=0,0,20,30\r\nflnm_Texture=cell.png\r\n"
         "[Cell(2:1)]\r\nBounds=0,0,4,30\r\nflnm_Texture=cell.png\r\n"
         "[Cell(3:1)]\r\nBounds=0,0,12,30\r\nflnm_Texture=cell.png\r\n"
         "[Action-home]\r\nBtnTextureNormalBounds=" + HomeBounds +
         "\r\nflnm_BtnTextureNormal=face.png\r\n"
         "BgTextureNormalBounds=0,0,40,30\r\nflnm_BgTextureNormal=bg.png\r\n"
         "[Action-exit]\r\nBtnTextureNormalBounds=0,0,20,20\r\nflnm_BtnTextureNormal=face.png\r\n"
         "BgTextureNormalBounds=0,0,40,30\r\nflnm_BgTextureNormal=bg.png\r\n"
         "[Objects]\r\nCount=3\r\n[Object1]\r\nSpace=4\r\n[Object2]\r\nSpace=4\r\n";
}

// 1 × 2 grid, no buttons: a 400 × 50 picture.
const char* kPlainSkin =
    "[Common]\r\nColsCount=1\r\nRowsCount=2\r\n[CellWithObjects]\r\nCell=1,2\r\nTopOffset=10\r\n"
    "[Cell(1:1)]\r\nBounds=0,0,400,40\r\nflnm_Texture=cell.png\r\n"
    "[Cell(1:2)]\r\nBounds=0,0,400,40\r\nflnm_Texture=cell.png\r\n";

// Seven 32 × 32 squares side by side, matching BtnSize=32,32 in the video skin. S changes the red
// channel alone (0, 40, 80), so the three strips differ in colour but not in layout.
Bytes Strip(int S) {
  Picture P = Picture::Solid(7 * 32, 32, Rgba{uint8_t(40 * S), 80, 80});
  return showwriter::MakePng(P);
}

// The host stores this text as video/skin.ini. VideoStyle=1 is what sets it apart from the grid
// skins above, and the expected rectangles and press points of the video tests follow from
// BarSize, BtnSize and LeftSpace here.
const char* kVideoSkin =
    "[Common]\r\nVideoStyle=1\r\nflnm_back=back.png\r\nBgLeft=4\r\nBgRight=4\r\n"
    "[Pixel positions]\r\nBarSize=600,40\r\nBtnSize=32,32\r\nDigitSize=8,16\r\nTrackHeight=6\r\n"
    "VolumeControlLength=80\r\nLeftSpace=4\r\nButtonsTrackSpace=6\r\nTrackDigitsSpace=3\r\n"
    "DigitsSoundBtnSpace=5\r\nSoundBtnTrackSpace=7\r\nRightSpace=9\r\n"
    "[Trackbar]\r\nflnm_Line=line.png\r\nflnm_Polzun=thumb.png\r\n"
    "[Buttons]\r\nflnm_Normal=normal.png\r\nflnm_Hover=hover.png\r\nflnm_Click=click.png\r\n";

// Global because the log object is handed to SetLog and the tests keep no pointer to it; they read
// the lines from here.
std::vector<String> gLogged;

class TRecordLog : public TLog {
  KV_CLASS(TRecordLog)
  void WriteRaw(const String& Line) override { gLogged.push_back(Line); }
};

// Installs the recording log for one scope. The lines are cleared on entry and not on exit, so a
// count of gLogged covers what was logged since the latest capture began.
struct TLogCapture {
  TLogCapture() {
    gLogged.clear();
    SetLog(New<TRecordLog>().Detach());
  }
  ~TLogCapture() { SetLog(nullptr); }
};

// The members are initialised in the order they are declared: the accessor is created from the
// source, and the panel is given the accessor in the constructor. The panel's events are bound to
// this object's address, so a THost must stay where it was built and not be copied or moved.
struct THost {
  Ref<TMemorySource> Source = New<TMemorySource>();
  Ref<TFileAccessor> Accessor = TFileAccessor::Create(Source.Get());
  Ref<TNavPanel> Panel = TNavPanel::Create();
  int BarImages = 0;
  int ExitImages = 0;
  TRect LastBarRect, LastExitRect;
  // Not owned: this is the pointer from the latest BarImage call, and it is compared while the
  // panel still holds its bar.
  TImage* LastImage = nullptr;

  THost() {
    Source->Put(u"skins/nav/cell.png", showwriter::MakePng(Picture::Solid(20, 30, Rgba{0, 200, 0})));
    Source->Put(u"skins/nav/bg.png", showwriter::MakePng(Picture::Solid(40, 30, Rgba{100, 100, 0})));
    Source->Put(u"skins/nav/face.png", showwriter::MakePng(Picture::Solid(20, 20, Rgba{255, 0, 0})));
    Source->Put(u"video/back.png", showwriter::MakePng(Picture::Solid(16, 40, Rgba{50, 50, 50})));
    Source->Put(u"video/line.png", showwriter::MakePng(Picture::Solid(8, 6, Rgba{200, 200, 200})));
    Source->Put(u"video/thumb.png", showwriter::MakePng(Picture::Solid(10, 12, Rgba{0, 255, 255})));
    Source->Put(u"video/normal.png", Strip(0));
    Source->Put(u"video/hover.png", Strip(1));
    Source->Put(u"video/click.png", Strip(2));
    Source->Put(u"video/skin.ini", std::string(kVideoSkin));
    Panel->FileAccessor = Accessor.Get();
    Panel->OnBarImage = TNavPanelImageEvent::Of<&THost::BarImage>(this);
    Panel->OnExitImage = TNavPanelImageEvent::Of<&THost::ExitImage>(this);
    // A bar height of 10 percent of a 1080-pixel view, that is 108 pixels, unless a test sets
    // another placement before loading.
    Panel->SetPlacement(10, TPercentPair{0, 100}, TPercentPair{0, 100}, TRect{0, 0, 1920, 1080});
  }

  // Stands in for the host's image list. A negative Id asks for a new image and gets 7; a later
  // call with that id keeps it, so the panel should end with BarImageId 7 however often the
  // picture changes. ExitImage does the same with 8, which keeps the two apart.
  void BarImage(TImage* Image, const TRect& Rect, int32_t& Id) {
    ++BarImages;
    LastImage = Image;
    LastBarRect = Rect;
    if (Id < 0) Id = 7;
  }
  void ExitImage(TImage*, const TRect& Rect, int32_t& Id) {
    ++ExitImages;
    LastExitRect = Rect;
    if (Id < 0) Id = 8;
  }

  // Replaces the list of buttons the show asks for. It has to run before the skin is loaded, since
  // the bar picks its buttons during Load.
  void Wants(std::initializer_list<const char16_t*> Names) {
    Panel->ButtonList->Clear();
    for (const char16_t* N : Names) Panel->ButtonList->Add(N);
  }

  // The skin bar: skins\nav\skin.ini.
  void LoadSkin(const std::string& Text) {
    // Stores the text, loads it and waits, so on return the bar is the one made with its pictures.
    // Tests interested in the bar before that point call Load themselves.
    Source->Put(u"skins/nav/skin.ini", Text);
    Panel->Load(u"skins/nav/skin.ini", 60000, 1, false, false);
    Panel->WaitForPictures();
  }

  // A view point over a pixel of the bar's picture.
  TPoint ViewOf(int32_t BX, int32_t BY) const {
    // Adding 0.5 aims at the middle of the bar pixel before scaling to the view. In a 400-pixel
    // picture shown 864 wide, pixel 399 maps to 399.5 × 864 / 400 = 862.92, truncated to 862,
    // which is still inside the rectangle. The bar and its bitmap must exist.
    const TRect& R = Panel->BarRect;
    TSysBitmap* P = Panel->Bar->Bitmap;
    return TPoint{R.Left + int32_t((BX + 0.5) * (R.Right - R.Left) / P->Width),
                  R.Top + int32_t((BY + 0.5) * (R.Bottom - R.Top) / P->Height)};
  }

  // The record starts with kind 99 and a marker text, so a panel that leaves it alone can be told
  // from one that answers akNone. Move and Up do the same.
  TGlmActionInfo Down(TPoint P) {
    TGlmActionInfo R{99, 0, u"untouched"};
    Panel->MouseDown(nullptr, 1, 16, P.X, P.Y, R);
    return R;
  }
  TGlmActionInfo Move(TPoint P, uint8_t Shift = 16) {
    TGlmActionInfo R{99, 0, u"untouched"};
    Panel->MouseMove(nullptr, Shift, P.X, P.Y, R);
    return R;
  }
  TGlmActionInfo Up(TPoint P) {
    TGlmActionInfo R{99, 0, u"untouched"};
    Panel->MouseUp(nullptr, 1, 0, P.X, P.Y, R);
    return R;
  }
};

// A skin bar that records its scale.
std::vector<double> gScales;

std::vector<int32_t> gHeights;

class TScaleBar : public TNavBar {
  KV_CLASS(TScaleBar)
  void SetScale(double Scale) override { gScales.push_back(Scale); }
  void SetHeight(int32_t Height) override { gHeights.push_back(Height); }
};

Ref<TCustomNavBar> CreateScaleBar(const String&) { return New<TScaleBar>(); }

// Sets or, for null, removes VESPERINE_DPI for one scope and restores the earlier state at its
// end. A THost that should see the setting has to be built inside the scope.
class TDpiScope {
 public:
  explicit TDpiScope(const char* Dpi) {
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // setenv or unsetenv.
    if (const char* V = std::getenv("VESPERINE_DPI")) FSaved = V;
    if (Dpi)
      setenv("VESPERINE_DPI", Dpi, 1);
    else
      unsetenv("VESPERINE_DPI");
    // Runs after the variable has changed, here and in the destructor; in the other order the
    // screen could be set up again from the old value.
    DoneScreen();
  }
  ~TDpiScope() {
    if (FSaved)
      setenv("VESPERINE_DPI", FSaved->c_str(), 1);
    else
      unsetenv("VESPERINE_DPI");
    DoneScreen();
  }

 private:
  // Empty means the variable was not set, which is restored with unsetenv and is different from a
  // variable set to an empty text.
  std::optional<std::string> FSaved;
};

}  // namespace

// The path keeps its last separator, whichever of the two slashes it is, so a file name can be
// appended directly. A name without a separator gives an empty path.
TEST(NavPanel, ExtractSkinPath) {
  const struct {
    const char16_t* Name;
    const char16_t* Path;
  } Cases[] = {
      {u"", u""},
      {u"skin.ini", u""},
      {u"skins\\nav\\skin.ini", u"skins\\nav\\"},
      {u"a/b/skin.ini", u"a/b/"},
      {u"/abs/skin.ini", u"/abs/"},
      {u"a\\b/skin.ini", u"a\\b/"},
  };
  for (const auto& C : Cases) EXPECT_EQ(ExtractSkinPath(C.Name), C.Path);
}

TEST(NavPanel, ButtonsInTheShowsOrder) {
  THost Host;
  Host.Wants({u"exit", u"pause", u"home"});
  Host.LoadSkin(SkinText());
  ASSERT_TRUE(Host.Panel->Bar);
  TCustomNavBar* Bar = Host.Panel->Bar.Get();
  ASSERT_EQ(Bar->ButtonNames->GetCount(), 2);
  EXPECT_EQ(Bar->ButtonNames->GetString(0), u"home");
  // The skin defines home and exit, in that order, and has no pause, so pause drops out. The
  // indices run in the show's order and point into the skin's names: exit is 1 and home is 0.
  EXPECT_EQ(Bar->ButtonIndices, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(Host.Panel->BarImageId, 7);
  EXPECT_GE(Host.BarImages, 1);

  // Press and release on the second: home.
  const TPoint Second = Host.ViewOf(94, 20);
  EXPECT_TRUE(Host.Panel->HitTest(Second.X, Second.Y));
  TGlmActionInfo R = Host.Down(Second);
  // A press on a skin button merely claims the input; the action itself comes with the release
  // over the same button.
  EXPECT_EQ(R.Kind, akNavPanelInput);
  EXPECT_TRUE(Host.Panel->Pressed);
  R = Host.Up(Second);
  EXPECT_EQ(R.Kind, akGotoSlide);
  EXPECT_EQ(R.Param, 0);
  // The first: exit.
  const TPoint First = Host.ViewOf(50, 20);
  Host.Down(First);
  EXPECT_EQ(Host.Up(First).Kind, akExit);
  // Over the bar where no button is.
  EXPECT_EQ(Host.Down(Host.ViewOf(5, 5)).Kind, akNavPanelInput);
  EXPECT_EQ(Host.Up(Host.ViewOf(5, 5)).Kind, akNavPanelInput);
  // Leaving the bar is still the panel's event (it was over the bar).
  EXPECT_TRUE(Host.Panel->Hover);
  // The first move away is answered with akNone because Hover was still set. Once it is cleared,
  // the same point no longer belongs to the panel and the record keeps its 99.
  EXPECT_EQ(Host.Move(TPoint{5, 5}, 0).Kind, akNone);
  EXPECT_FALSE(Host.Panel->Hover);
  // Elsewhere: the caller's record stays.
  R = Host.Down(TPoint{5, 5});
  EXPECT_EQ(R.Kind, 99);
  EXPECT_EQ(R.Text, u"untouched");
  EXPECT_EQ(Host.Move(TPoint{5, 5}).Kind, 99);
  EXPECT_EQ(Host.Up(TPoint{5, 5}).Kind, 99);

  // A release outside after a press on the bar still reaches the bar.
  Host.Down(Second);
  // While Pressed is set the panel goes on taking events from outside its rectangle: akNone here,
  // where the same move without a press left 99. Otherwise the bar would never hear of the release
  // and would stay pressed.
  EXPECT_EQ(Host.Move(TPoint{5, 5}).Kind, akNone);
  auto* Skin = dynamic_cast<TNavBar*>(Bar);
  ASSERT_NE(Skin, nullptr);
  EXPECT_TRUE(Skin->Pressed);
  R = Host.Up(TPoint{5, 5});
  EXPECT_EQ(R.Kind, akNone);
  EXPECT_FALSE(Skin->Pressed);
  EXPECT_FALSE(Host.Panel->Pressed);
  EXPECT_FALSE(Host.Panel->Hover);

  // The video bar's indices change nothing for a skin bar.
  Host.Panel->Action = EmptyActionInfo;
  Host.Panel->ButtonClick(nullptr, -1);
  Host.Panel->ButtonClick(nullptr, -2);
  Host.Panel->ButtonClick(nullptr, 2);
  EXPECT_EQ(Host.Panel->Action.Kind, akNone);
}

TEST(NavPanel, PlacesTheSkinBarByPercent) {
  THost Host;
  Host.Panel->SetPlacement(10, TPercentPair{-50, 80}, TPercentPair{-100, 100}, TRect{0, 0, 1920, 1080});
  Host.LoadSkin(kPlainSkin);
  ASSERT_TRUE(Host.Panel->Bar);
  ASSERT_TRUE(Host.Panel->Bar->Bitmap);
  EXPECT_EQ(Host.Panel->Bar->Bitmap->Width, 400);
  EXPECT_EQ(Host.Panel->Bar->Bitmap->Height, 50);
  TRect Expected;
  // The height is 10 percent of 1080, 108, and the width keeps the picture's proportions: 400 ×
  // 108 / 50 = 864.
  PlaceRectByPercent(Expected, TPercentPair{-50, 80}, TPercentPair{-100, 100}, TRect{0, 0, 1920, 1080}, 864, 108);
  EXPECT_EQ(Host.Panel->BarRect, Expected);
  EXPECT_EQ(Host.LastBarRect, Expected);
  // The picture handed over is the bar's, not a copy.
  ASSERT_NE(Host.LastImage, nullptr);
  EXPECT_EQ(Host.LastImage->GetBitmap(), Host.Panel->Bar->Bitmap);
  // Its pixels map back into the bar's.
  Host.Panel->InExit = false;
  const TPoint P = Host.ViewOf(399, 49);
  EXPECT_TRUE(Host.Panel->HitTest(P.X, P.Y));
  // The right edge is exclusive: the last pixel of the picture is hit, the view column just after
  // it is not.
  EXPECT_FALSE(Host.Panel->HitTest(Expected.Right, P.Y));
}

// A skin past the show texts' ceilings is refused whole: no bar, one log
// line with the reason. The line ceiling is lowered to 20000 here (a million
// lines take long to build in the sanitised test build).
TEST(NavPanel, SkinTextsPastTheCeilingsAreRefusedWithTheirReason) {
  // The setter returns the ceiling it replaces, which is put back at the end so that other tests
  // read their texts under the usual one.
  const int32_t Lines = SetMaxShowTextLines(20000);
  struct TCase {
    const char* What;
    std::string Text;
    const char16_t* Reason;  // nil: the bar is made
  };
  std::string Many = kPlainSkin, Large = kPlainSkin;
  // The added lines alone reach 20000, and the lines of the plain skin take the total past it.
  for (int I = 0; I < 20000; ++I) Many += "a=1\r\n";
  // 33 × 1048576 characters on a single line: past 32 MB while staying far below the line ceiling,
  // so the reason logged has to be the size.
  Large += "[Padding]\r\nx=" + std::string(size_t(33) << 20, 'x') + "\r\n";
  const TCase Cases[] = {
      {"lines", Many, u"the navigation skin has more than 20000 lines"},
      {"size", Large, u"the navigation skin is past the 32 MB a show may hold"},
      {"within both", std::string(kPlainSkin) + "a=1\r\n", nullptr},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    THost Host;
    TLogCapture Log;
    Host.LoadSkin(C.Text);
    if (!C.Reason) {
      EXPECT_TRUE(Host.Panel->Bar);
      EXPECT_TRUE(gLogged.empty());
      continue;
    }
    EXPECT_FALSE(Host.Panel->Bar);
    ASSERT_EQ(gLogged.size(), 1u);
    // The path and the reason are searched for within the line, so a prefix added by the log does
    // not matter.
    EXPECT_NE(gLogged[0].find(u"Navigation skin refused: skins/nav/skin.ini: " + String(C.Reason)), String::npos)
        << os::Utf16ToUtf8(gLogged[0]);
  }
  SetMaxShowTextLines(Lines);
}

// The cells read 20 × 30 of a 1000 × 1000 picture: only that part is kept,
// and a picture the budget cannot read gives the load-error placeholder.
TEST(NavPanel, SkinPicturesPastTheBudgetShowTheLoadError) {
  const Bytes Big = showwriter::MakePng(Picture::Solid(1000, 1000, Rgba{0, 200, 0}));
  for (const bool Past : {false, true}) {
    SCOPED_TRACE(Past ? "past the budget" : "within it");
    THost Host;
    Host.Wants({u"home"});
    Host.Source->Put(u"skins/nav/cell.png", Big);
    const int64_t Before = PictureBudgetInUse();
    // Measured from what is already in use, so pictures held elsewhere do not shift the result. At
    // four bytes a pixel the whole picture needs 4000000 bytes: more than the 1 MB of room in one
    // case and well within the 64 MB of the other.
    const int64_t Limit = Before + (Past ? int64_t(1) << 20 : int64_t(64) << 20);
    const int64_t Saved = SetPictureBudgetLimit(Limit);
    // Reset after the new limit is set and right before the load, so the peak read below belongs
    // to this load.
    ResetPictureBudgetPeak();
    Host.LoadSkin(SkinText());
    const int64_t Peak = PictureBudgetPeak(), Held = PictureBudgetInUse() - Before;
    // Restored before the first assertion that can leave the test, so a failure here does not
    // starve the tests that follow.
    SetPictureBudgetLimit(Saved);
    EXPECT_LE(Peak, Limit);
    ASSERT_TRUE(Host.Panel->Bar);
    TSysBitmap* P = Host.Panel->Bar->Bitmap;
    ASSERT_NE(P, nullptr);
    // Row 5, column 5 lies in the left cell, which is 20 pixels wide and drawn from cell.png.
    const TFColorA C = P->Rows32[5][5];
    if (Past) {
      EXPECT_FALSE(C.R == 0 && C.G == 200 && C.B == 0) << "the picture past the budget was drawn";
      EXPECT_GT(C.A, 0) << "no placeholder";
    } else {
      EXPECT_TRUE(C.R == 0 && C.G == 200 && C.B == 0 && C.A == 255);
      // The part read, the composed bar and its cut-outs; not the picture.
      EXPECT_LT(Held, int64_t(1000) * 1000 * 3);
    }
  }
}

// A skin's pictures made by a queue of their own over the host's files.
struct TSkinJobs {
  Ref<TSkinPictures> Pictures = New<TSkinPictures>();
  Ref<TPictureJobs> Jobs = New<TPictureJobs>();

  explicit TSkinJobs(THost& Host) { Pictures->Accessor = Host.Accessor; }
  ~TSkinJobs() { Jobs->WaitIdle(); }
  // Asks for the square from the corner to Reach. The first request queues a job and returns null;
  // the picture is answered once Adopt has taken it over. The result is a plain pointer, so a
  // caller who needs it across a later Adopt holds a reference.
  TSysBitmap* Get(const String& Name, int32_t Reach) {
    return Pictures->Get(Name, TRect{0, 0, Reach, Reach}, Jobs.Get());
  }
  // Waits for the jobs and takes their pictures over.
  bool Adopt() {
    Jobs->WaitIdle();
    return Pictures->Adopt();
  }
};

TEST(NavPanel, SkinPictureMadeLargerStaysUntilTheNewOneIsTaken) {
  THost Host;
  Host.Source->Put(u"big.png", showwriter::MakePng(Picture::Solid(100, 100, Rgba{0, 200, 0})));
  TSkinJobs Skin(Host);
  const int64_t Base = PictureBudgetInUse();
  const auto Bytes = [](int32_t Side) { return PictureBytes(TPoint{Side, Side}, pfA8R8G8B8); };
  EXPECT_EQ(Skin.Get(u"big.png", 10), nullptr);
  ASSERT_TRUE(Skin.Adopt());
  Ref<TSysBitmap> Small(Skin.Get(u"big.png", 10));
  ASSERT_TRUE(Small);
  EXPECT_EQ(Small->Width, 10);
  // A bar asks for more: the part it has is answered, and stays charged,
  // while the larger one is made and until it is taken over.
  EXPECT_EQ(Skin.Get(u"big.png", 50), Small.Get());
  // Waits without adopting, so the larger picture is finished but not yet in use. That is the
  // moment when both sizes count against the budget.
  Skin.Jobs->WaitIdle();
  EXPECT_EQ(Skin.Get(u"big.png", 50), Small.Get());
  EXPECT_EQ(PictureBudgetInUse() - Base, Bytes(10) + Bytes(50));
  ASSERT_TRUE(Skin.Adopt());
  TSysBitmap* Large = Skin.Get(u"big.png", 50);
  ASSERT_NE(Large, nullptr);
  EXPECT_EQ(Large->Width, 50);
  // The test's own reference has to go first; while it lives, the small picture lives too and its
  // bytes would still be counted.
  Small = nullptr;
  EXPECT_EQ(PictureBudgetInUse() - Base, Bytes(50));
}

TEST(NavPanel, SkinPictureJobsThatThrowShowTheLoadError) {
  const String Name = u"skins/nav/cell.png";
  // Made up front for its size: a skin picture with the same dimensions is taken as proof that the
  // placeholder was used.
  Ref<TImage> LoadError = LoadErrorPicture(Name);
  ASSERT_TRUE(LoadError);
  for (const bool OutOfMemory : {true, false}) {
    SCOPED_TRACE(OutOfMemory ? "out of memory" : "an exception");
    THost Host;
    // Sits between the host and the jobs, so on leaving the scope the jobs finish first, then the
    // thrower goes, then the source it wraps.
    testpictures::ThrowingProvider Thrower(Host.Source.Get(), OutOfMemory);
    TSkinJobs Skin(Host);
    // The request itself returns null as usual: the exception is raised within the job and must
    // not reach the caller or stop the queue.
    EXPECT_EQ(Skin.Get(Name, 10), nullptr);
    ASSERT_TRUE(Skin.Adopt());
    TSysBitmap* P = Skin.Get(Name, 10);
    ASSERT_NE(P, nullptr);
    EXPECT_EQ((TPoint{P->Width, P->Height}), LoadError->Params.Size);
  }
}

TEST(NavPanel, ScaleFollowsTheScreensDpi) {
  // The hook is global and decides which bar class a panel creates, so the earlier one is kept and
  // set again before the results are compared.
  const TCreateNavBarFunc Saved = CreateNavBarHook;
  CreateNavBarHook = CreateScaleBar;
  gScales.clear();
  // The cast gives both list elements the type const char*, without which the loop's list type
  // could not be deduced. With the variable unset the scale is 1.0; 144 against the usual 96 dots
  // per inch gives 1.5.
  for (const char* Dpi : {static_cast<const char*>(nullptr), "144"}) {
    TDpiScope Scope(Dpi);
    THost Host;
    // One load each (the bar is loaded again once its pictures are made).
    Host.Source->Put(u"skins/nav/skin.ini", std::string(kPlainSkin));
    Host.Panel->Load(u"skins/nav/skin.ini", 60000, 1, false, false);
  }
  // With video scaling the bar gets its height instead: 10 % of 1080,
  // and 12.5 % of 100 rounded halves to even.
  gHeights.clear();
  {
    THost Host;
    Host.Source->Put(u"skins/nav/skin.ini", std::string(kPlainSkin));
    Host.Panel->Load(u"skins/nav/skin.ini", 0, 1, true, false);
    // The second load uses the new placement: 12.5 percent of 100 is 12.5, and the tie goes to the
    // even 12. The list compared below has two entries, one for each load.
    Host.Panel->SetPlacement(12.5f, TPercentPair{}, TPercentPair{}, TRect{0, 0, 100, 100});
    Host.Panel->Load(u"skins/nav/skin.ini", 0, 1, true, false);
  }
  CreateNavBarHook = Saved;
  EXPECT_EQ(gScales, (std::vector<double>{1.0, 1.5}));
  EXPECT_EQ(gHeights, (std::vector<int32_t>{108, 12}));
}

TEST(NavPanel, VideoSkinWithExit) {
  THost Host;
  Host.Wants({u"backward", u"forward"});
  Host.Panel->SetPlacement(10, TPercentPair{0, 0}, TPercentPair{0, 0}, TRect{0, 0, 800, 600});
  Host.Panel->Load(u"video/skin.ini", 60000, 0.5, false, true);
  Host.Panel->WaitForPictures();
  ASSERT_TRUE(Host.Panel->VideoStyle);
  auto* Bar = dynamic_cast<TVideoNavBar*>(Host.Panel->Bar.Get());
  ASSERT_NE(Bar, nullptr);
  ASSERT_TRUE(Bar->Bitmap && Bar->ExitBitmap);
  EXPECT_TRUE(Bar->OnInExitArea.Assigned());
  EXPECT_TRUE(Bar->OnExitChanged.Assigned());
  // The bar at its own size on the bottom edge; the exit at the top right.
  EXPECT_EQ(Host.Panel->BarRect, (TRect{0, 560, 800, 600}));
  EXPECT_EQ(Host.Panel->ExitRect, (TRect{760, 0, 800, 40}));
  EXPECT_EQ(Host.LastExitRect, Host.Panel->ExitRect);
  EXPECT_EQ(Host.Panel->ExitImageId, 8);

  // In the video bar the press itself returns the action, unlike the skin bar, where it comes with
  // the release.
  TGlmActionInfo R = Host.Down(TPoint{780, 20});
  EXPECT_EQ(R.Kind, akExit);
  Host.Up(TPoint{780, 20});
  // With LeftSpace=4 and buttons 32 pixels wide, x 20 falls in the first button and x 50 in the
  // next. The first is pause although the show asked for backward and forward alone.
  R = Host.Down(TPoint{20, 580});
  EXPECT_EQ(R.Kind, akPause);
  Host.Up(TPoint{20, 580});
  R = Host.Down(TPoint{50, 580});
  EXPECT_EQ(R.Kind, akPrevSlide);
  Host.Up(TPoint{50, 580});

  // Without VideoExit the exit callbacks stay unset.
  Host.Panel->Load(u"video/skin.ini", 60000, 0.5, false, false);
  Host.Panel->WaitForPictures();
  ASSERT_TRUE(Host.Panel->Bar);
  EXPECT_FALSE(Host.Panel->Bar->OnInExitArea.Assigned());
  EXPECT_FALSE(Host.Panel->Bar->OnExitChanged.Assigned());
}

TEST(NavPanel, BadSkinsLeaveNoBar) {
  // One text has three values where a rectangle needs four; the other asks for 100000 × 100000
  // cells, a product of 10000000000 that does not fit in 32 bits.
  const std::string Bad[] = {
      SkinText("ColsCount=3\r\nRowsCount=1\r\n", "0,0,20"),
      SkinText("ColsCount=100000\r\nRowsCount=100000\r\n"),
  };
  for (const std::string& Text : Bad) {
    TLogCapture Log;
    THost Host;
    Host.Wants({u"home"});
    EXPECT_NO_THROW(Host.LoadSkin(Text));
    EXPECT_FALSE(Host.Panel->Bar);
    ASSERT_EQ(gLogged.size(), 1u);
    EXPECT_NE(gLogged[0].find(u"skins/nav/skin.ini"), String::npos);
    // The panel stays usable without a bar: time updates do nothing harmful, no point is hit, and
    // mouse events leave the caller's record at 99.
    EXPECT_NO_THROW(Host.Panel->SetTime(40));
    EXPECT_FALSE(Host.Panel->HitTest(960, 1070));
    EXPECT_EQ(Host.Down(TPoint{960, 1070}).Kind, 99);
    EXPECT_EQ(Host.Up(TPoint{960, 1070}).Kind, 99);
  }
  {
    TLogCapture Log;
    THost Host;
    Host.Wants({u"home"});
    Host.LoadSkin(SkinText("ColsCount=3\r\nRowsCount=1\r\n", "0,0,20"));
    ASSERT_EQ(gLogged.size(), 1u);
    EXPECT_NE(gLogged[0].find(u"Bounds should contains 4 values."), String::npos);
  }
  // A skin that cannot be opened: no bar, nothing logged.
  TLogCapture Log;
  THost Host;
  // A missing file is treated differently from a malformed one: both leave the panel without a
  // bar, but this one writes no log line.
  Host.Panel->Load(u"skins/none.ini", 0, 1, false, false);
  EXPECT_FALSE(Host.Panel->Bar);
  EXPECT_TRUE(gLogged.empty());
}

// The bar is loaded again when its pictures come: the new one goes on with
// the time, the volume and the press of the one before.
TEST(NavPanel, ABarLoadedAgainForItsPicturesKeepsItsTimeVolumeAndPress) {
  {
    SCOPED_TRACE("video bar: time, volume and a volume drag");
    THost Host;
    Host.Panel->SetPlacement(10, TPercentPair{0, 0}, TPercentPair{0, 0}, TRect{0, 0, 800, 600});
    Host.Panel->Load(u"video/skin.ini", 60000, 0.5, false, false);
    // Holding the first bar keeps its memory in use, so the new bar cannot land at the same
    // address and the pointer comparison below is meaningful.
    const Ref<TCustomNavBar> First = Host.Panel->Bar;
    auto* Bar = dynamic_cast<TVideoNavBar*>(First.Get());
    ASSERT_NE(Bar, nullptr);
    const TVideoNavBarGeometry G = Bar->Geometry();
    ASSERT_TRUE(G.Valid);
    // The view rectangle starts at x 0 and shows the bar at its own size, so the bar's x values
    // serve as view x values and just the top has to be added to y.
    const int32_t Y = Host.Panel->BarRect.Top + G.H / 2;
    Bar->SetTime(30000);
    Host.Down(TPoint{Bar->VolumeThumbX(), Y});
    // One fifth along the volume track, away from the starting volume of 0.5, so a reloaded bar
    // that fell back to the start value would be noticed.
    Host.Move(TPoint{G.VolumeLeft + (G.VolumeRight - G.VolumeLeft) / 5, Y});
    const double Dragged = Bar->Volume;
    ASSERT_TRUE(Bar->DraggingVolume);
    ASSERT_NE(Dragged, 0.5);
    // Replaces the bar in the middle of the drag. What follows reaches the new object through the
    // panel, without a second press.
    Host.Panel->WaitForPictures();
    auto* Again = dynamic_cast<TVideoNavBar*>(Host.Panel->Bar.Get());
    ASSERT_NE(Again, nullptr);
    ASSERT_NE(Again, Bar) << "the bar was not loaded again";
    EXPECT_EQ(Again->Position, 30000);
    EXPECT_EQ(Again->Volume, Dragged);
    EXPECT_TRUE(Again->DraggingVolume);
    Host.Move(TPoint{G.VolumeRight, Y});
    EXPECT_GT(Again->Volume, Dragged) << "the drag goes on";
    Host.Up(TPoint{G.VolumeRight, Y});
    EXPECT_FALSE(Again->DraggingVolume);
  }
  {
    SCOPED_TRACE("skin bar: a press released after the pictures came clicks");
    THost Host;
    Host.Wants({u"home"});
    // Stored and loaded by hand because LoadSkin would also wait for the pictures, and the press
    // has to come before them.
    Host.Source->Put(u"skins/nav/skin.ini", SkinText());
    Host.Panel->Load(u"skins/nav/skin.ini", 60000, 1, false, false);
    const Ref<TCustomNavBar> First = Host.Panel->Bar;
    ASSERT_TRUE(First && First->Bitmap);
    const TPoint Home = Host.ViewOf(50, 20);
    Host.Down(Home);
    Host.Panel->WaitForPictures();
    ASSERT_NE(Host.Panel->Bar.Get(), First.Get()) << "the bar was not loaded again";
    EXPECT_EQ(Host.Up(Home).Kind, akGotoSlide);
  }
}
