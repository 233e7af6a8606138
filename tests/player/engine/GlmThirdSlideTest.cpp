/*
 * Checks the overlay a show draws over its slides: the logo, the navigation panel and the stack of
 * dialogs. A fixture first collects files and options, then parses the project, creates the
 * overlay and waits for its pictures, so options have to be set before that step. The tests then
 * feed in view sizes, pointer events and clock ticks, and read back the overlay's fields or the
 * calls kept by a recording drawer. Fades follow the process tick source, which a fake clock
 * replaces, and move on when SetTime is called. The picture budget and the colour management
 * switch are process-wide state as well.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvTiming.h"
#include "graphics/colour/kvColorProfile.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "platform/kernel/time/osTime.h"
#include "player/engine/GlmRootItem.h"
#include "player/engine/GlmThirdSlide3.h"
#include "player/engine/kvGlmDialogs.h"
#include "player/navigation/GlmNavigationPanel3.h"
#include "playerbase/kvMouseMoveDetector.h"
#include "show/objects/ColorGradeGenerator.h"
#include "show/objects/kvGlmColorGrade.h"
#include "show/slides/kvGlmSlideUtils3.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmSource2.h"
#include "tests/common/PictureBudgetScope.h"
#include "tests/common/ThrowingProvider.h"
#include "tests/player/engine/OverlayTestSkin.h"
#include "tests/render3d/TilingTestSupport.h"
#include "tests/show/ShowObjectsTestUtils.h"
#include "tools/showwriter/swMedia.h"
#include "tools/showwriter/swShow.h"

namespace {

using showtest::TRecordingDrawer;
using showwriter::Picture;
using showwriter::Rgba;
using showwriter::ShowBuilder;

// The tick source the fades read; the clock restarts at 0 with every fixture.
std::atomic<uint64_t> gTick{0};
os::ULONGLONG FakeTick() { return gTick.load(); }

// Puts the fake tick under the timing code for the lifetime of the object. InitTiming runs after
// each change of source, so that the timing code starts afresh on the source now in force. Copying
// is deleted because the destructor of a copy would take the source away while the first object
// still needs it.
struct TFakeClock {
  TFakeClock() {
    gTick = 0;
    os::test::SetTickSource(&FakeTick);
    InitTiming();
  }
  ~TFakeClock() {
    os::test::SetTickSource(nullptr);
    InitTiming();
  }
  TFakeClock(const TFakeClock&) = delete;
  TFakeClock& operator=(const TFakeClock&) = delete;
  // Sets the absolute tick and does nothing else. The overlay notices it at its next SetTime,
  // which is why the tests pair the two calls.
  void At(uint64_t Ms) { gTick = Ms; }
};

// A show's files and options, and the overlay built from them.
struct TOverlayHost {
  ShowBuilder B;
  Ref<showtest::TMemoryFileSource> Source = New<showtest::TMemoryFileSource>();
  // Built from Source, so it must stay declared after it. Files may still be added to Source
  // afterwards, as the tests do before they call Make.
  Ref<TFileAccessor> Accessor = TFileAccessor::Create(Source.Get());
  Ref<TRootItem> Root = TRootItem::Create(true);
  Ref<TIniFile> Project;

  TOverlayHost() {
    B.Main().Set("opt_scr_width", 1920).Set("opt_scr_height", 1080);
    overlaytest::AddPlainSkin(Source.Get());
  }
  // Size is a percentage: with the default 10 a logo of shape 2:1 comes out 108 high, a tenth of
  // the 1080 design height, and 216 wide.
  void Logo(const std::string& File, int Position, int Size = 10) {
    B.Main().Set("opt_logo", 1).Set("opt_logo_fn", File).Set("opt_logo_pos", Position).Set("opt_logo_size", Size);
  }
  void Panel() { overlaytest::UsePanel(B.Main()); }
  // Takes a snapshot of the options by parsing B here; what is set on B later does not reach the
  // overlay. Project is kept in the host so that it lives as long as the host does.
  Ref<TThirdSlide> Make(bool LogoOnly = false, TPoint View = TPoint{1920, 1080}) {
    Project = showtest::ParseProject(B);
    Ref<TThirdSlide> s = CreateThirdSlide(Accessor.Get(), Project.Get(), 9000, 1, View, TOverlayCallbacks{},
                                          LogoOnly, Root.Get(), sRGBProfile);
    // The logo and the skin's pictures are made off the UI thread.
    s->WaitForPictures();
    return s;
  }
};

// The fixed 800 × 600 size is what the expected dialog positions are worked out from. The dialog
// is returned with a single reference, which lets a test see from RefCount whether the overlay
// kept it.
Ref<TGlmDialog> MakeDialog(TGlmSlideHost* Host, const char16_t* Name, bool Pause) {
  Ref<TGlmDialog> d = TGlmDialog::Create(Host, nullptr, Name, Pause);
  d->Size = TFloatPoint{800, 600};
  return d;
}

// A recording drawer on a ready screen without a device: each call also
// keeps the view the screen had when it was made.
class TScreenDrawer : public TRecordingDrawer {
  KV_CLASS(TScreenDrawer)
  Ref<T3DScreen> OwnScreen = tiling_test::RecordingScreen();
  std::vector<TViewParams> Views;  // by call
  TViewParams Start;

  // The view starts at (10, 20) and not at zero, so that code which forgets to add the current
  // origin gives a wrong number. Start is kept to check that a draw puts the view back.
  TScreenDrawer() {
    Screen = OwnScreen.Get();
    Start.Viewport = TRect{0, 0, 2000, 1000};
    Start.ViewRect = TFloatRect{10, 20, 2010, 1020};
    Start.ViewSize = TFloatPoint{1920, 1080};
    Screen->SetViewParams(Start);
    View = Start;
  }
  // Must run after the base class has recorded the call, because the view goes to the index of the
  // newest entry in Calls. The resize fills the places of calls that do not come through here with
  // empty views. With a PushViewParams at 0 and a DrawImage at 1, Views[0] is a default and
  // Views[1] the real view. With no call recorded, back() would have no element to write.
  void Keep() {
    TViewParams v;
    Screen->GetViewParams(v);
    Views.resize(Calls.size(), TViewParams{});
    Views.back() = v;
  }
  void DrawImage(TImage* Image, const T3DPoint& Origin, const TFloatPoint& Anchor, const T3DPoint& AxisX,
                 const T3DPoint& AxisY, const TImageDrawParams& P) override {
    TRecordingDrawer::DrawImage(Image, Origin, Anchor, AxisX, AxisY, P);
    Keep();
  }
  void FillOutsideSlide(TFColor Colour) override {
    TRecordingDrawer::FillOutsideSlide(Colour);
    Keep();
  }

 protected:
  // Screen is cleared before the reference that owns the screen is dropped, so it does not point
  // at a released screen while the base class disposes of the rest.
  void Dispose() override {
    Screen = nullptr;
    OwnScreen = nullptr;
    TRecordingDrawer::Dispose();
  }
};

// A pair of floats can be compared and printed by EXPECT_EQ. The comparison is exact, so it suits
// expected values that floats hold without rounding.
std::pair<float, float> P(const TFloatPoint& A) { return {A.X, A.Y}; }

// Gives the order of the drawing calls. DrawItem entries are left out, so the expected lists hold
// just the calls that set a view or put something on the screen.
std::vector<std::string> OpNames(const TRecordingDrawer& D) {
  std::vector<std::string> r;
  for (const showtest::TDrawCall& c : D.Calls)
    if (c.Op != "DrawItem") r.emplace_back(c.Op);
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Logo

TEST(OverlayLogo, ReducedByHalvingAndDrawnAtTheTargetSize) {
  TOverlayHost h;
  h.Source->Files["logo.png"] = showwriter::MakePng(Picture::Solid(4000, 2000, Rgba{200, 0, 0}));
  h.Logo("logo.png", 5);
  h.B.Main().Set("opt_logo_opacity", 40);
  Ref<TThirdSlide> s = h.Make();
  ASSERT_EQ(s->LogoSprite, 0);
  ASSERT_TRUE(s->LogoImage);
  // 4000 × 2000 is halved four times: 2000, 1000, 500, 250 wide. A fifth halving would give 125,
  // less than the 216 needed, so the stored picture stays somewhat larger than it is drawn.
  EXPECT_EQ(s->LogoImage->Params.Size, (TPoint{250, 125}));
  const TSpriteRec& sp = s->Sprites[0];
  EXPECT_EQ(sp.Image.Get(), s->LogoImage.Get());
  EXPECT_FLOAT_EQ(sp.X, 0);
  EXPECT_FLOAT_EQ(sp.Y, 0);
  // The matrix makes up the rest of the reduction: 216 / 250 = 0.864 across, and the same 108 /
  // 125 down, so the shape is kept.
  EXPECT_FLOAT_EQ(sp.Matrix[0][0] * 250, 216);
  EXPECT_FLOAT_EQ(sp.Matrix[1][1] * 125, 108);
  EXPECT_EQ(sp.Matrix[0][1], 0);
  EXPECT_EQ(sp.Matrix[1][0], 0);
  EXPECT_FLOAT_EQ(sp.Params.Opacity, 40);
  EXPECT_EQ(s->LogoLut, nullptr) << "a picture without a profile on an sRGB output";
}

TEST(OverlayLogo, ALogoPastTheBudgetShowsTheLoadError) {
  for (const bool past : {false, true}) {
    SCOPED_TRACE(past ? "past the budget" : "within it");
    TOverlayHost h;
    h.Source->Files["logo.png"] = showwriter::MakePng(Picture::Solid(800, 400, Rgba{200, 0, 0}));
    h.Logo("logo.png", 5, 1);
    const int64_t before = PictureBudgetInUse();
    // The limit is counted from what is in use already, so pictures held by earlier tests do not
    // change the outcome. 512 KiB is 524,288 bytes, while 800 × 400 pixels take 960,000 at three
    // bytes each; 64 MiB leaves ample room.
    const int64_t limit = before + (past ? int64_t(512) << 10 : int64_t(64) << 20);
    const int64_t saved = SetPictureBudgetLimit(limit);
    ResetPictureBudgetPeak();
    Ref<TThirdSlide> s = h.Make();
    const int64_t peak = PictureBudgetPeak();
    // Put back before the first assertion, since a failing ASSERT returns at once and would leave
    // the small limit to the tests that follow. The peak is read before that, while it still
    // belongs to this run.
    SetPictureBudgetLimit(saved);
    // Holds in both cases: a picture that does not fit has to be refused before it is counted, not
    // counted and then given back.
    EXPECT_LE(peak, limit);
    ASSERT_EQ(s->Sprites.size(), 1u);
    ASSERT_TRUE(s->LogoImage);
    EXPECT_EQ(s->Sprites[0].Image.Get(), s->LogoImage.Get());
    EXPECT_EQ(IsLoadErrorPicture(s->LogoImage.Get(), u"logo.png"), past);
    // One percent of 1080 is 10.8 high and 21.6 wide. Five halvings of 800 × 400 give 25 × 12.5,
    // with the half rounded up to 13; a sixth would be too narrow.
    if (!past) { EXPECT_EQ(s->LogoImage->Params.Size, (TPoint{25, 13})); }
  }
}

TEST(OverlayLogo, ALogoRefusedOnceIsMadeAgainOnceMemoryComesBack) {
  TOverlayHost h;
  h.Source->Files["logo.png"] = showwriter::MakePng(Picture::Solid(800, 400, Rgba{200, 0, 0}));
  h.Logo("logo.png", 5, 1);
  // Declared before the overlay, so the scope outlives it and the overlay releases its pictures
  // while the scope is still in force.
  TPictureBudgetScope scope(PictureBudgetInUse() + (int64_t(512) << 10), TPoint{});
  Ref<TThirdSlide> s = h.Make();
  ASSERT_TRUE(s->LogoImage);
  ASSERT_TRUE(IsLoadErrorPicture(s->LogoImage.Get(), u"logo.png"));
  // A further wait under the same limit must not start another job. Otherwise a logo that cannot
  // fit would be tried again on each call.
  s->WaitForPictures();
  EXPECT_EQ(s->LogoPending, nullptr) << "made again with no memory given back";
  SetPictureBudgetLimit(PictureBudgetInUse() + (int64_t(64) << 20));
  // With the limit raised, two calls are allowed for the retry: time for a new job to be started
  // and for its picture to be taken over.
  s->WaitForPictures();
  s->WaitForPictures();
  ASSERT_TRUE(s->LogoImage);
  EXPECT_FALSE(IsLoadErrorPicture(s->LogoImage.Get(), u"logo.png"));
  EXPECT_EQ(s->LogoImage->Params.Size, (TPoint{25, 13}));
  // The new picture has to reach the sprite too; if only LogoImage changed, the error picture
  // would go on being drawn.
  EXPECT_EQ(s->Sprites[0].Image.Get(), s->LogoImage.Get());
}

// A logo job that throws, an exception of ours or anything else, still
// ends: the logo shows the load-error picture.
TEST(OverlayLogo, ALogoJobThatThrowsShowsTheLoadError) {
  for (const bool outOfMemory : {true, false}) {
    SCOPED_TRACE(outOfMemory ? "out of memory" : "an exception");
    TOverlayHost h;
    h.Source->Files["logo.png"] = showwriter::MakePng(Picture::Solid(80, 40, Rgba{200, 0, 0}));
    h.Logo("logo.png", 5);
    // Has to be in place before Make, which starts the logo job and waits for it. Were the
    // exception to end the job without a result, that wait would be the place to hang or fail.
    testpictures::ThrowingProvider thrower(h.Source.Get(), outOfMemory);
    Ref<TThirdSlide> s = h.Make();
    ASSERT_TRUE(s->LogoImage);
    EXPECT_TRUE(IsLoadErrorPicture(s->LogoImage.Get(), u"logo.png"));
  }
}

TEST(OverlayLogo, PositionCodes) {
  const struct {
    int32_t Code;
    int32_t Anchor;
  } table[] = {{-1, anCenter}, {0, anLeft},       {1, anTop},         {2, anRight},  {3, anBottom}, {4, anCenter},
               {5, anLeftTop}, {6, anRightTop},   {7, anRightBottom}, {8, anLeftBottom}, {9, anCenter}};
  // Codes 0 to 3 are the sides, 5 to 8 the corners, and 4 is the centre. Values outside the range,
  // here -1 and 9, fall back to the centre.
  for (const auto& c : table) EXPECT_EQ(LogoAnchor(c.Code), c.Anchor) << c.Code;

  // Placed in the design rectangle: a 216 × 108 logo.
  const struct {
    int Code;
    int Offset;
    float X, Y;
  } places[] = {{5, 0, 0, 0}, {5, 10, 96, 54}, {4, 0, 852, 486}, {0, 0, 0, 486}, {7, 10, 1920 - 96 - 216, 1080 - 54 - 108}};
  // Offset 10 moves the logo inwards by 96 and 54, which is 5% of 1920 and of 1080. At the
  // right-bottom corner that gives 1920 - 96 - 216 = 1608 and 1080 - 54 - 108 = 918. Centred, the
  // logo stands at (1920 - 216) / 2 = 852 and (1080 - 108) / 2 = 486.
  for (const auto& p : places) {
    SCOPED_TRACE(testing::Message() << p.Code << " offset " << p.Offset);
    TOverlayHost h;
    h.Source->Files["logo.png"] = showwriter::MakePng(Picture::Solid(400, 200, Rgba{200, 0, 0}));
    h.Logo("logo.png", p.Code);
    h.B.Main().Set("opt_logo_offset", p.Offset);
    Ref<TThirdSlide> s = h.Make();
    ASSERT_EQ(s->LogoSprite, 0);
    EXPECT_FLOAT_EQ(s->Sprites[0].X, p.X);
    EXPECT_FLOAT_EQ(s->Sprites[0].Y, p.Y);
  }
}

TEST(OverlayLogo, LookupOnlyForAForeignProfile) {
  const bool saved = ColorManagementOff;
  showwriter::JpegOptions o;
  // Gamma 1.0 means linear light, far enough from sRGB for a lookup to be needed and for its
  // effect to show clearly.
  o.icc = showwriter::MakeGammaRgbProfile(1.0);
  const showwriter::Bytes linear = showwriter::MakeJpeg(Picture::Solid(40, 20, Rgba{90, 90, 90}), o);
  const struct {
    const char* Name;
    bool Off;
    bool Lut;
  } cases[] = {{"lin.jpg", false, true}, {"lin.jpg", true, false}, {"plain.png", false, false}};
  // Two conditions must meet for a lookup: the file carries a profile other than the output's, and
  // colour management is on. The second and third cases each take one of them away.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + (c.Off ? " management off" : ""));
    ColorManagementOff = c.Off;
    TOverlayHost h;
    h.Source->Files["lin.jpg"] = linear;
    h.Source->Files["plain.png"] = showwriter::MakePng(Picture::Solid(40, 20, Rgba{90, 90, 90}));
    h.Logo(c.Name, 5);
    Ref<TThirdSlide> s = h.Make();
    if (!c.Lut) {
      EXPECT_EQ(s->LogoLut, nullptr);
      continue;
    }
    ASSERT_NE(s->LogoLut, nullptr);
    // A cube of 32 steps a side stored flat: 32 slices of 32 rows, one under the other, make the
    // 1024 rows.
    EXPECT_EQ(s->LogoLut->Width, 32);
    EXPECT_EQ(s->LogoLut->Height, 1024);
    // The identity cube went through the transform: a linear grey is
    // lighter in sRGB.
    Ref<TSysBitmap> identity = CreateSysBitmap(32, 1024, pfR8G8B8);
    FillIdentityColorCube(identity.Get());
    auto* lut = static_cast<TSysBitmap*>(s->LogoLut.Get());
    // Slice 16, row 16 is bitmap row 16 * 32 + 16 = 528; with column 16 that is the grey near the
    // middle of the cube. About 0.52 in linear light becomes about 0.75 in sRGB, so the entry must
    // have grown.
    const TFColor mid = lut->Rows24[16 * 32 + 16][16], plain = identity->Rows24[16 * 32 + 16][16];
    EXPECT_GT(mid.G, plain.G);
  }
  ColorManagementOff = saved;
}

TEST(OverlayLogo, NoLogoAndUnreadableLogos) {
  {
    SCOPED_TRACE("opt_logo off");
    TOverlayHost h;
    h.Source->Files["logo.png"] = showwriter::MakePng(Picture::Solid(40, 20, Rgba{1, 2, 3}));
    h.Logo("logo.png", 5);
    h.B.Main().Set("opt_logo", 0);
    EXPECT_TRUE(h.Make()->Sprites.empty());
  }
  {
    SCOPED_TRACE("empty file name");
    TOverlayHost h;
    h.Logo("", 5);
    Ref<TThirdSlide> s = h.Make();
    EXPECT_TRUE(s->Sprites.empty());
    EXPECT_EQ(s->LogoSprite, -1);
  }
  // A file that is named but cannot be read keeps its sprite, with no picture in it. This differs
  // from a refused or throwing job, which ends with the load-error picture, and from the cases
  // above, which add no sprite at all.
  for (const char* name : {"missing.png", "broken.png"}) {
    SCOPED_TRACE(name);
    TOverlayHost h;
    h.Source->Files["broken.png"] = showwriter::Bytes{0x89, 'P', 'N', 'G', 1, 2, 3};
    h.Logo(name, 5);
    Ref<TThirdSlide> s = h.Make();
    ASSERT_EQ(s->Sprites.size(), 1u);
    EXPECT_EQ(s->Sprites[0].Image, nullptr);
    EXPECT_EQ(s->LogoImage, nullptr);
    EXPECT_EQ(s->LogoLut, nullptr);
    // Drawing has to pass over a sprite without a picture and still fill the bands around the
    // slide.
    TRecordingDrawer d;
    s->Draw(&d);
    EXPECT_TRUE(d.Of("DrawImage").empty());
    EXPECT_EQ(d.Of("FillOutsideSlide").size(), 1u);
  }
}

// No halved size ever falls below a target of zero or less, so the loop needs a stop of its own at
// one pixel. 64 × 32 goes down to 2 × 1 and then to 1 × 1, the height being held at 1.
TEST(OverlayLogo, SizeZeroOrBelowEndsTheHalving) {
  for (int size : {0, -5}) {
    SCOPED_TRACE(size);
    TOverlayHost h;
    h.Source->Files["logo.png"] = showwriter::MakePng(Picture::Solid(64, 32, Rgba{1, 2, 3}));
    h.Logo("logo.png", 5, size);
    Ref<TThirdSlide> s = h.Make();
    ASSERT_TRUE(s->LogoImage);
    EXPECT_EQ(s->LogoImage->Params.Size, (TPoint{1, 1}));
  }
}

// ---------------------------------------------------------------------------
// Building the panel

TEST(OverlayBuild, PanelConditions) {
  const struct {
    const char* Name;
    int HideCursor;
    int Fcp;
    bool LogoOnly;
    bool Panel;
  } cases[] = {{"shown", 0, 1, false, true},      {"hidecursor 2", 2, 1, false, true},
               {"hidecursor 1", 1, 1, false, false}, {"fcp off", 0, 0, false, false},
               {"logo only", 0, 1, true, false}};
  // The panel needs opt_fcp on, a logo-only flag that is off and a cursor option other than 1. The
  // value 2 still allows it, so the option cannot be treated as a plain yes or no.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOverlayHost h;
    h.Panel();
    h.B.Main().Set("opt_hidecursor", c.HideCursor).Set("opt_fcp", c.Fcp);
    Ref<TThirdSlide> s = h.Make(c.LogoOnly);
    EXPECT_EQ(bool(s->NavPanel), c.Panel);
    if (c.Panel) {
      ASSERT_NE(s->BarSprite, kNoSprite);
      EXPECT_TRUE(s->Sprites[size_t(s->BarSprite)].Image);
      EXPECT_EQ(s->NavBarRect.Bottom, 1080) << "placed at the bottom of the window";
      continue;
    }
    EXPECT_EQ(s->BarSprite, kNoSprite);
    EXPECT_EQ(s->ExitSprite, kNoSprite);
    TRecordingDrawer d;
    s->Draw(&d);
    ASSERT_FALSE(d.Calls.empty());
    EXPECT_EQ(d.Calls.back().Op, "FillOutsideSlide");
  }
}

// The panel object exists even when its skin cannot be found; what is absent is the bar's sprite.
// Code that uses the bar must therefore test BarSprite and not just NavPanel.
TEST(OverlayBuild, PanelWithoutPicturesStillFillsTheBands) {
  TOverlayHost h;
  h.Panel();
  h.B.Main().Set("opt_nav_inifile", "nav/missing.ini");
  Ref<TThirdSlide> s = h.Make();
  ASSERT_TRUE(s->NavPanel);
  EXPECT_EQ(s->BarSprite, kNoSprite);
  TRecordingDrawer d;
  s->Draw(&d);
  EXPECT_EQ(OpNames(d), (std::vector<std::string>{"FillOutsideSlide"}));
}

TEST(OverlayBuild, PanelOptions) {
  const struct {
    const char16_t* Text;
    int32_t Anchor;
  } anchors[] = {{u"Left-Top", 0}, {u"Top", 1},    {u"Right-Top", 2}, {u"Right", 3}, {u"Right-Bottom", 4},
                 {u"Bottom", 5},   {u"Left-Bottom", 6}, {u"Left", 7}, {u"Center", 8}, {u"bottom", 8}, {u"", 8}};
  // The numbers run clockwise from the left-top corner, 0 to 7, with 8 for the centre. Names are
  // matched with their case, so "bottom" is unknown and, like the empty text, gives the centre.
  // This numbering differs from the logo's position codes.
  for (const auto& a : anchors) EXPECT_EQ(PanelAnchor(a.Text), a.Anchor) << showtest::U(a.Text);

  TOverlayHost h;
  h.Panel();
  h.B.Main()
      .Set("opt_newnavbuttons_count", 2)
      .Set("opt_newnavbutton1", "home")
      .Set("opt_newnavbutton2", "help")
      .Set("opt_newnavbutton3", "exit")
      .Set("opt_hidenavbar", 1)
      .Set("opt_nav_hideinterval", 3)
      .Set("opt_nav_fadein", 70)
      .Set("opt_nav_hidefadeout", 80);
  Ref<TThirdSlide> s = h.Make();
  ASSERT_TRUE(s->NavPanel);
  TStringList* b = s->NavPanel->ButtonList.Get();
  // The count decides how many buttons are read: the third is set in the project but lies past the
  // count of 2.
  ASSERT_EQ(b->GetCount(), 2);
  EXPECT_EQ(b->GetString(0), u"home");
  EXPECT_EQ(b->GetString(1), u"help");
  EXPECT_TRUE(s->HideNavBar);
  // A bar that may hide starts hidden, with alpha 0, and first has to be called up by the pointer.
  // The interval is given in seconds and kept in milliseconds, 3 becoming 3000.
  EXPECT_TRUE(s->NavHidden);
  EXPECT_EQ(s->NavAlpha, 0);
  EXPECT_EQ(s->MouseDetector->Timeout, 3000u);
  EXPECT_EQ(s->NavFadeIn, 70);
  EXPECT_EQ(s->NavFadeOut, 80);
}

TEST(OverlayBuild, SetViewSize) {
  {
    SCOPED_TRACE("no panel");
    TOverlayHost h;
    Ref<TThirdSlide> s = h.Make();
    // Without a panel the call leaves the size, the logical size and the cover mode as they were.
    s->SetViewSize(TPoint{800, 600}, true, false);
    EXPECT_EQ(s->ViewSize, (TPoint{1920, 1080}));
    EXPECT_EQ(s->LogicalSize, (TPoint{0, 0}));
    EXPECT_FALSE(s->CoverMode);
  }
  TOverlayHost h;
  h.Panel();
  Ref<TThirdSlide> s = h.Make();
  const int32_t bar = s->BarSprite;
  // The last argument says full screen. Such a size does not become the logical size, which waits
  // for the first windowed one.
  s->SetViewSize(TPoint{1600, 900}, true, true);
  EXPECT_EQ(s->LogicalSize, (TPoint{0, 0})) << "full screen";
  // Held, so that the new picture cannot take the old one's memory.
  const Ref<TImage> before = s->Sprites[size_t(bar)].Image;
  s->SetViewSize(TPoint{1280, 720}, true, false);
  EXPECT_EQ(s->LogicalSize, (TPoint{1280, 720}));
  EXPECT_EQ(s->ViewSize, (TPoint{1280, 720}));
  EXPECT_TRUE(s->CoverMode);
  EXPECT_EQ(s->BarSprite, bar);
  ASSERT_TRUE(s->Sprites[size_t(bar)].Image);
  EXPECT_NE(s->Sprites[size_t(bar)].Image.Get(), before.Get()) << "the panel's picture handed over again";
  EXPECT_EQ(s->NavBarRect.Bottom, 720);
  // The logical size is set once: a later window size leaves it at 1280 × 720, and the panel is
  // scaled from it. The sprite count shows that new pictures went into the old slot.
  s->SetViewSize(TPoint{640, 360}, false, false);
  EXPECT_EQ(s->LogicalSize, (TPoint{1280, 720}));
  EXPECT_EQ(s->Sprites.size(), size_t(bar) + 1);
}

TEST(OverlayBuild, OnBarImageAddsOnceThenReplaces) {
  TOverlayHost h;
  Ref<TThirdSlide> s = h.Make();
  Ref<TImage> a = tiling_test::FakePicture(10, 5, pfA8R8G8B8), b = tiling_test::FakePicture(20, 5, pfA8R8G8B8);
  int32_t id = -1;
  s->Modified1 = false;
  // The id goes in and out. A value of -1 asks for a new sprite and comes back as its index;
  // passing that index again replaces the picture in place, so the drawing order does not change.
  s->OnBarImage(a.Get(), TRect{0, 0, 100, 50}, id);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(s->BarSprite, 0);
  EXPECT_TRUE(s->Modified1);
  EXPECT_EQ(s->NavBarRect, (TRect{0, 0, 100, 50}));
  s->OnBarImage(b.Get(), TRect{5, 5, 45, 15}, id);
  EXPECT_EQ(id, 0);
  ASSERT_EQ(s->Sprites.size(), 1u);
  EXPECT_EQ(s->Sprites[0].Image.Get(), b.Get());
  EXPECT_FLOAT_EQ(s->Sprites[0].X, 5);
  // The target is 45 - 5 = 40 wide and the picture 20, hence a scale of 2.
  EXPECT_FLOAT_EQ(s->Sprites[0].Matrix[0][0], 2);
  EXPECT_EQ(s->NavBarRect, (TRect{5, 5, 45, 15}));
  int32_t exitId = -1;
  s->OnExitImage(a.Get(), TRect{1, 1, 2, 2}, exitId);
  EXPECT_EQ(exitId, 1);
  EXPECT_EQ(s->ExitSprite, 1);
  // The exit picture has its own place and must not move the bar's rectangle.
  EXPECT_EQ(s->NavBarRect, (TRect{5, 5, 45, 15}));
  // Slots outside the array are left alone.
  s->SetSprite(7, a.Get(), DefaultDrawImageParams, TRect{});
  s->ClearSprite(-1);
  s->ClearSprite(kNoSprite);
  EXPECT_EQ(s->Sprites.size(), 2u);
}

// ---------------------------------------------------------------------------
// Drawing

TEST(OverlayDraw, DialogsThenSpritesUnderTheirViews) {
  for (bool cover : {true, false}) {
    SCOPED_TRACE(cover ? "cover" : "fit");
    TOverlayHost h;
    h.Source->Files["logo.png"] = showwriter::MakePng(Picture::Solid(400, 200, Rgba{200, 0, 0}));
    h.Logo("logo.png", 5);
    h.Panel();
    Ref<TThirdSlide> s = h.Make();
    // The first size fixes the logical size at 1280 × 720; the second changes the view alone. The
    // two shapes then differ, 16:9 against 2:1, and without that cover and fit would give the same
    // result.
    s->SetViewSize(TPoint{1280, 720}, cover, false);
    s->SetViewSize(TPoint{2000, 1000}, cover, false);
    Ref<TGlmSlideHost> host = showtest::MakeTestHost();
    Ref<TGlmDialog> dialog = MakeDialog(host.Get(), u"help", true);
    s->ShowDialog(dialog);
    s->Modified2 = true;
    Ref<TScreenDrawer> d = New<TScreenDrawer>();
    s->Draw(d.Get());
    // The dialog comes first, then the logo, the bands and last the panel. The bands are filled
    // after the logo and before the panel, so the panel can lie over them.
    ASSERT_EQ(OpNames(*d), (std::vector<std::string>{"PushViewParams", "DrawImage", "FillOutsideSlide", "DrawImage"}));
    const showtest::TDrawCall& push = d->Calls[0];
    EXPECT_EQ(push.Item, dialog.Get());
    EXPECT_EQ(P(push.View.ViewSize), P(TFloatPoint{800, 600}));
    // The dialog is centred and the screen's own origin added: 600 + 10 = 610 and 200 + 20 = 220.
    EXPECT_EQ(P(push.View.ViewOrigin), P(TFloatPoint{(2000 - 800) / 2 + 10, (1000 - 600) / 2 + 20}));
    EXPECT_TRUE(dialog->Shown);
    // The logo in the logical size centred in the view.
    const auto images = d->Of("DrawImage");
    // Of gives pointers into Calls, so the distance from its start is the index of the call, and
    // with it the index of the view kept for that call.
    const size_t logoCall = size_t(images[0] - d->Calls.data()), barCall = size_t(images[1] - d->Calls.data());
    EXPECT_EQ(P(d->Views[logoCall].ViewSize), P(TFloatPoint{1280, 720}));
    EXPECT_EQ(P(d->Views[logoCall].ViewOrigin), P(TFloatPoint{(2000 - 1280) / 2 + 10, (1000 - 720) / 2 + 20}));
    EXPECT_EQ(images[0]->Image, s->LogoImage.Get());
    // The panel: the logical size over the whole width (cover on a wider
    // view) or the whole height.
    const TViewParams& bar = d->Views[barCall];
    if (cover) {
      // Cover takes the larger scale, 2000 / 1280 = 1.5625, so the height becomes 720 * 1.5625 =
      // 1125 and runs past the 1000 of the view.
      EXPECT_EQ(P(bar.ViewSize), P(TFloatPoint{2000, 1125}));
      EXPECT_EQ(P(bar.ViewOrigin), P(TFloatPoint{10, 20}));
    } else {
      // Fit takes the smaller scale, 1000 / 720, which leaves the width at about 1778 of 2000.
      EXPECT_FLOAT_EQ(bar.ViewSize.X, 1000.0f * 1280 / 720);
      EXPECT_FLOAT_EQ(bar.ViewSize.Y, 1000);
      EXPECT_EQ(P(bar.ViewOrigin), P(TFloatPoint{10, 20}));
    }
    EXPECT_EQ(images[1]->Image, s->Sprites[size_t(s->BarSprite)].Image.Get());
    // The views set for the dialog, the logo and the panel must not remain on the screen or in the
    // drawer, or what is drawn next would be misplaced.
    TViewParams after;
    d->Screen->GetViewParams(after);
    EXPECT_EQ(P(after.ViewSize), P(d->Start.ViewSize));
    EXPECT_EQ(P(after.ViewOrigin), P(d->Start.ViewOrigin));
    EXPECT_EQ(P(d->View.ViewSize), P(d->Start.ViewSize));
    EXPECT_FALSE(s->Modified1);
    EXPECT_FALSE(s->Modified2);
  }
}

TEST(OverlayDraw, HiddenLeavesThePanelOutAndLogoUsesItsLookup) {
  const bool saved = ColorManagementOff;
  ColorManagementOff = false;
  showwriter::JpegOptions o;
  o.icc = showwriter::MakeGammaRgbProfile(1.0);
  TOverlayHost h;
  h.Source->Files["lin.jpg"] = showwriter::MakeJpeg(Picture::Solid(40, 20, Rgba{90, 90, 90}), o);
  h.Logo("lin.jpg", 5);
  h.Panel();
  Ref<TThirdSlide> s = h.Make();
  ASSERT_TRUE(s->LogoLut);
  // Hidden takes away the panel alone; the logo and the bands are still drawn.
  s->Hidden = true;
  Ref<TScreenDrawer> d = New<TScreenDrawer>();
  s->Draw(d.Get());
  EXPECT_EQ(OpNames(*d), (std::vector<std::string>{"DrawImage", "FillOutsideSlide"}));
  // The lookup bitmap is ready once the overlay is made, and after the draw a volume texture
  // stands for it. The same texture has to be the one handed over in the draw parameters.
  ASSERT_TRUE(s->LogoGrade);
  auto* texture = static_cast<TCustomColorGradeTexture*>(s->LogoGrade->Texture);
  ASSERT_NE(texture, nullptr);
  EXPECT_TRUE(texture->Volume);
  const TImageDrawParams& p = d->Of("DrawImage")[0]->ImageParams;
  EXPECT_EQ(p.GradeMode, 1);
  EXPECT_EQ(p.GradeLut1, texture);
  ColorManagementOff = saved;
}

// ---------------------------------------------------------------------------
// Dialogs

class OverlayDialogs : public ::testing::Test {
 protected:
  // Declared first, so that the overlay below is built on the fake tick, and the real source comes
  // back after the overlay has gone.
  TFakeClock Clock;
  TOverlayHost H;
  Ref<TThirdSlide> S = H.Make();
  Ref<TGlmSlideHost> Host = showtest::MakeTestHost();

  // The returned pointer holds no reference. It stays valid while the overlay keeps the dialog, so
  // this helper is for dialogs the overlay accepts.
  TGlmDialog* Show(const char16_t* Name, bool Pause = true) {
    Ref<TGlmDialog> d = MakeDialog(Host.Get(), Name, Pause);
    TGlmDialog* raw = d.Get();
    S->ShowDialog(d);
    return raw;
  }
  // The drawing itself is thrown away. What matters is that it marks the dialogs as shown, without
  // which their fade in does not start.
  void Draw() {
    TRecordingDrawer d;
    S->Draw(&d);
  }
  float OpacityAt(TGlmDialog* D, uint64_t Ms) {
    Clock.At(Ms);
    // The 0 passed here plays no part in the fades; their progress comes from the tick set just
    // before.
    S->SetTime(0);
    return D->Opacity;
  }
};

TEST_F(OverlayDialogs, FadeInAndOut) {
  TGlmDialog* d = Show(u"help");
  EXPECT_FLOAT_EQ(OpacityAt(d, 0), 0) << "not drawn yet";
  Draw();
  EXPECT_FLOAT_EQ(d->Opacity, 0);
  EXPECT_FLOAT_EQ(d->GetBaseOpacity(), 0);
  S->Modified2 = false;
  // The fade starts at the first SetTime after the draw, not at the draw itself. Tick 10 is
  // therefore its zero, 110 its half and 210 its end: 200 ms. Nothing has changed at tick 10 yet,
  // so no redraw is asked for.
  EXPECT_FLOAT_EQ(OpacityAt(d, 10), 0);
  EXPECT_FALSE(S->Modified2);
  EXPECT_FLOAT_EQ(OpacityAt(d, 110), 50);
  EXPECT_TRUE(S->Modified2);
  EXPECT_FLOAT_EQ(OpacityAt(d, 210), 100);
  EXPECT_FLOAT_EQ(d->GetBaseOpacity(), 100);
  S->CloseDialog(-1);
  EXPECT_TRUE(S->Closing);
  // Closing works the same way: the first SetTime after it, at 300, is the zero of the fade out,
  // which ends at 500.
  EXPECT_FLOAT_EQ(OpacityAt(d, 300), 100);
  EXPECT_FLOAT_EQ(OpacityAt(d, 400), 50);
  EXPECT_FLOAT_EQ(OpacityAt(d, 500), 0);
  // At opacity 0 the dialog is still in the stack. The next SetTime removes it, so the last, fully
  // transparent state can be drawn before the stack changes.
  ASSERT_EQ(S->Dialogs.size(), 1u);
  S->Modified1 = false;
  Clock.At(501);
  S->SetTime(0);
  EXPECT_TRUE(S->Dialogs.empty());
  EXPECT_FALSE(S->Closing);
  EXPECT_TRUE(S->Modified1);
}

TEST_F(OverlayDialogs, ShowingAgainClosesAndClosingRefusesNewOnes) {
  TGlmDialog* help = Show(u"help");
  Ref<TGlmDialog> second = MakeDialog(Host.Get(), u"help", true);
  // Showing a dialog whose name is already open acts as a switch: the open one begins to close and
  // the new object is dropped.
  S->ShowDialog(second);
  ASSERT_EQ(S->Dialogs.size(), 1u);
  EXPECT_EQ(S->TopDialog(), help);
  EXPECT_EQ(second->RefCount(), 1) << "the overlay kept no reference";
  EXPECT_TRUE(S->Closing);
  EXPECT_EQ(S->FadeIndex, 0);

  Ref<TGlmDialog> other = MakeDialog(Host.Get(), u"about", true);
  // While a close is running a dialog of another name is refused as well, which keeps FadeIndex
  // pointing at the dialog that fades.
  S->ShowDialog(other);
  EXPECT_EQ(S->Dialogs.size(), 1u);
  EXPECT_EQ(other->RefCount(), 1);
  S->ShowDialog(nullptr);
  EXPECT_EQ(S->Dialogs.size(), 1u);
}

TEST_F(OverlayDialogs, StackOperations) {
  EXPECT_EQ(S->TopDialog(), nullptr);
  EXPECT_FALSE(S->IsBlocking());
  // A close without a dialog changes nothing: the next dialog still opens.
  S->CloseDialog(-1);
  EXPECT_FALSE(S->Closing);
  TGlmDialog* info = Show(u"info", false);
  // Blocking depends on the Pause flag of the dialogs in the stack, not on whether the stack has
  // entries.
  EXPECT_FALSE(S->IsBlocking());
  TGlmDialog* lower = Show(u"a");
  EXPECT_TRUE(S->IsBlocking());
  TGlmDialog* top = Show(u"b");
  int32_t index = -1;
  EXPECT_EQ(S->FindDialog(u"a", index), lower);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(S->FindDialog(u"none", index), nullptr);
  // A failed search sets the index to 0, which is a valid position too. Callers have to test the
  // returned pointer.
  EXPECT_EQ(index, 0);
  EXPECT_THROW(S->RemoveDialog(3), EAssertionFailed);

  // Of the pause dialogs, the lower one is removed at once and the top one fades; the dialog that
  // does not pause stays. The top moves from index 2 to 1, and FadeIndex has to follow. The show
  // remains blocked until the fade is over.
  S->ClosePauseDialogs();
  ASSERT_EQ(S->Dialogs.size(), 2u);
  EXPECT_EQ(S->Dialogs[0].Get(), info);
  EXPECT_EQ(S->Dialogs[1].Get(), top);
  EXPECT_TRUE(S->Closing);
  EXPECT_EQ(S->FadeIndex, 1);
  EXPECT_TRUE(S->IsBlocking());
  Draw();
  // Three steps are needed: tick 0 starts the fade, 200 ends it and 201 removes the dialog.
  Clock.At(0);
  S->SetTime(0);
  Clock.At(200);
  S->SetTime(0);
  Clock.At(201);
  S->SetTime(0);
  ASSERT_EQ(S->Dialogs.size(), 1u);
  EXPECT_FALSE(S->IsBlocking());
  // Here -1 means the top dialog, taken out at once without a fade. On an empty stack there is no
  // top, so the same call throws.
  S->RemoveDialog(-1);
  EXPECT_TRUE(S->Dialogs.empty());
  EXPECT_THROW(S->RemoveDialog(-1), EAssertionFailed);
}

// ---------------------------------------------------------------------------
// Dialog slides

namespace {

// A show whose help dialog holds two boxes of the tests' own kind, one over
// the other, the upper with an action; its dialogs made by the producer.
struct TDialogShow {
  // Declared first: the boxes' kind is in place before the project is parsed and outlives the
  // producer and the source that use it.
  showtest::TestKinds Kinds;
  Ref<TIniFile> Project;
  Ref<TFileAccessor> Accessor = TFileAccessor::Create(New<showtest::TMemoryFileSource>().Get());
  Ref<TGlmSource> Source;
  Ref<TSlideProducer> Producer;

  TDialogShow() {
    ShowBuilder b;
    b.AddSlide(3000);
    showwriter::IniNode& section = b.Section("dialog_1_");
    section.Set("help", 1).Set("DialogPause", 0);
    showwriter::IniNode& root = section.Object("Container", "Root");
    b.AddBox(root, "one", 100, 50, "#FF0000");
    // Added after "one", so it is the upper box and the one a click in the middle has to find.
    b.AddBox(root, "two", 100, 50, "#00FF00").Add("Action", "closedialog");
    b.Section("dialog_2_").Set("help", 0);
    Project = showtest::ParseProject(b);
    Source = TGlmSource::Create(Accessor.Get(), Project.Get(), false);
    Producer = TSlideProducer::Create(Source.Get(), false, TEffectResourceProvider(), nullptr);
    Producer->SetScreenSize(TPoint{640, 360}, 100, 100, false);
  }
  ~TDialogShow() { Producer = nullptr; }
  // The cast gives null if the producer made some other kind of slide, so callers check the
  // result. The new reference is taken before the producer's own one goes.
  Ref<TGlmDialog> Help() {
    Ref<TGlmSlide> s = Producer->CreateDialog(u"help");
    return Ref<TGlmDialog>(dynamic_cast<TGlmDialog*>(s.Get()));
  }
};

}  // namespace

TEST(GlmDialog, MadeByTheProducerAndDrawnWithoutBackground) {
  TDialogShow show;
  Ref<TGlmDialog> dialog = show.Help();
  TGlmDialog* d = dialog.Get();
  ASSERT_NE(d, nullptr) << "the player's dialog maker is installed at start-up";
  EXPECT_EQ(d->Name, u"help");
  EXPECT_FALSE(d->Pause);
  // A dialog is made transparent and gets its opacity from the overlay's fade; the draw below
  // needs a value set by hand.
  EXPECT_EQ(d->Opacity, 0);
  ASSERT_EQ(d->GetChildCount(), 2);
  d->Opacity = 40;
  TRecordingDrawer drawer;
  drawer.View.ViewOrigin = TFloatPoint{3, 4};
  d->Draw(&drawer);
  const auto pushes = drawer.Of("PushViewParams");
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0]->Item, d->GetChild(0));
  EXPECT_EQ(pushes[1]->Item, d->GetChild(1));
  // The drawer's origin must reach the children unchanged, since a dialog is placed by moving the
  // view.
  EXPECT_EQ(P(pushes[0]->View.ViewOrigin), P(TFloatPoint{3, 4}));
  EXPECT_TRUE(drawer.Of("FillParallelogram").empty());
  EXPECT_TRUE(drawer.Of("DrawQuadAntialiased").empty());
  // The dialog's opacity is a percentage that multiplies its own parameter: 40 gives the factor
  // 0.4.
  EXPECT_FLOAT_EQ(d->CachedOpacity, d->GetParam(ap_Opacity) * 0.4f);
}

// ---------------------------------------------------------------------------
// The panel's fade

class OverlayPanelFade : public ::testing::Test {
 protected:
  TFakeClock Clock;
  TOverlayHost H;
  Ref<TThirdSlide> S;

  // The overlay is made here and not with the fixture, because the interval has to be in the
  // options first. The fades differ on purpose, 1000 ms out and 500 ms in, so that a mix-up of the
  // two shows in the numbers.
  void Make(int Interval) {
    H.Panel();
    H.B.Main()
        .Set("opt_hidenavbar", 1)
        .Set("opt_nav_hideinterval", Interval)
        .Set("opt_nav_hidefadeout", 1000)
        .Set("opt_nav_fadein", 500);
    S = H.Make();
    ASSERT_NE(S->BarSprite, kNoSprite);
  }
  // The event type 0 is a plain move with no button. It feeds the movement detector; the panel's
  // state changes at the next SetTime.
  void Move(int32_t X, int32_t Y) {
    TGlmActionInfo a;
    TGlmObject* obj = nullptr;
    bool handled = false;
    S->HandleMouse(0, X, Y, 0, 0, a, obj, handled);
  }
  float AlphaAt(uint64_t Ms) {
    Clock.At(Ms);
    S->SetTime(0);
    return S->NavAlpha;
  }
  float BarOpacity() const { return S->Sprites[size_t(S->BarSprite)].Params.Opacity; }
};

TEST_F(OverlayPanelFade, ReversedHalfWay) {
  Make(1);
  EXPECT_EQ(AlphaAt(0), 0);
  EXPECT_TRUE(S->NavHidden);
  // The first move merely gives a point to measure from. The second, 20 pixels further, counts as
  // movement.
  Move(10, 10);
  Move(30, 10);
  AlphaAt(0);  // shows: the fade in starts
  EXPECT_FALSE(S->NavHidden);
  EXPECT_EQ(AlphaAt(250), 50);
  EXPECT_EQ(AlphaAt(500), 100);
  EXPECT_EQ(BarOpacity(), 100);
  // The interval is 1 second, so at 1001 the pointer has rested too long. The fade out starts from
  // this tick and is half done 500 ms later.
  AlphaAt(1001);  // idle: the fade out starts
  EXPECT_TRUE(S->NavHidden);
  EXPECT_EQ(AlphaAt(1501), 50);
  EXPECT_EQ(BarOpacity(), 50);
  // The fade in takes over at the alpha reached, without a jump. The remaining 50 takes half of
  // the 500 ms: 1501 + 125 gives 75 and 1501 + 250 gives 100.
  Move(60, 10);
  EXPECT_EQ(AlphaAt(1501), 50);
  EXPECT_FALSE(S->NavHidden);
  EXPECT_EQ(AlphaAt(1626), 75);
  EXPECT_EQ(AlphaAt(1751), 100);
  EXPECT_EQ(BarOpacity(), 100);
}

TEST_F(OverlayPanelFade, NoIntervalHidesAtRestAndShowsOnSixPixels) {
  Make(0);
  Move(100, 100);
  AlphaAt(10);
  EXPECT_TRUE(S->NavHidden);
  Move(103, 102);  // 5 pixels
  AlphaAt(10);
  EXPECT_TRUE(S->NavHidden);
  // Still measured from (100, 100). Had the small move become the new starting point, this one
  // would be just 4 pixels on and the panel would stay hidden.
  Move(103, 106);  // 6 pixels from the last counted point
  AlphaAt(10);
  EXPECT_FALSE(S->NavHidden);
  EXPECT_EQ(S->NavPanelState(), 1);
  // With no interval one tick without movement is enough to hide the panel again.
  AlphaAt(11);
  EXPECT_TRUE(S->NavHidden);
  EXPECT_EQ(S->NavPanelState(), 0);
}

TEST_F(OverlayPanelFade, HoverKeepsItShown) {
  Make(1);
  Move(10, 10);
  Move(30, 10);
  AlphaAt(0);
  S->NavPanel->Hover = true;
  // The states are 0 for hidden, 1 for shown and 2 for shown with the pointer on the panel.
  EXPECT_EQ(S->NavPanelState(), 2);
  for (uint64_t t : {600, 1500, 5000, 9000}) {
    AlphaAt(t);
    EXPECT_FALSE(S->NavHidden) << t;
  }
  EXPECT_EQ(S->NavAlpha, 100);
  S->NavPanel->Hover = false;
  // 10001 lies more than the 1000 ms interval after the last step at 9000, so the panel hides
  // whether rest is counted from the last move or from the end of the hover.
  AlphaAt(10001);
  EXPECT_TRUE(S->NavHidden);
}

TEST(OverlayPanelState, WithoutAPanel) {
  TOverlayHost h;
  Ref<TThirdSlide> s = h.Make();
  EXPECT_EQ(s->NavPanelState(), 0);
}

// ---------------------------------------------------------------------------
// Pointer input

TEST(OverlayMouse, DialogPoint) {
  const struct {
    int32_t X, Y, DX, DY;
  } cases[] = {{240, 0, 0, 0}, {1680, 1080, 800, 600}, {960, 540, 400, 300}, {1000, 100, 422, 56}, {0, 0, -133, 0}};
  // The dialog is fitted into the window: 1080 / 600 = 1.8, so it is 1440 wide with a margin of
  // 240. The point (1000, 100) becomes 760 / 1.8 = 422 and 100 / 1.8 = 56, rounded. Points in the
  // margin are not clamped: 0 gives -133, which lies outside the dialog.
  for (const auto& c : cases)
    EXPECT_EQ(DialogPoint(TPoint{1920, 1080}, TFloatPoint{800, 600}, c.X, c.Y), (TPoint{c.DX, c.DY}))
        << c.X << "," << c.Y;
  // A dialog without a size gives no scale to divide by, and the answer is the origin.
  EXPECT_EQ(DialogPoint(TPoint{1920, 1080}, TFloatPoint{0, 0}, 5, 5), (TPoint{0, 0}));
}

TEST(OverlayMouse, PanelActionsAndEventTypes) {
  TOverlayHost h;
  h.Panel();
  Ref<TThirdSlide> s = h.Make();
  ASSERT_TRUE(s->NavPanel);
  const TRect& r = s->NavBarRect;
  const int32_t x = (r.Left + r.Right) / 2, y = (r.Top + r.Bottom) / 2;
  TGlmActionInfo a;
  // Any address that is not null will do. It is never read, and the checks below show that
  // HandleMouse clears the output itself.
  TGlmObject* obj = reinterpret_cast<TGlmObject*>(&a);
  bool handled = false;
  // A double click reaches no panel operation.
  s->HandleMouse(0, x, y, 1, 3, a, obj, handled);
  EXPECT_FALSE(s->NavPanel->Hover);
  EXPECT_EQ(obj, nullptr);
  EXPECT_FALSE(handled);
  // Type 1 is a press and 2 a release. The press on the bar is taken by the panel; the release at
  // y = 5 is away from the bar and gives nothing.
  s->HandleMouse(0, x, y, 1, 1, a, obj, handled);
  EXPECT_EQ(a.Kind, akNavPanelInput);
  EXPECT_EQ(obj, nullptr);
  EXPECT_TRUE(handled);
  s->HandleMouse(0, x, 5, 1, 2, a, obj, handled);
  EXPECT_EQ(a.Kind, akNone);
  EXPECT_FALSE(handled);
  // Types run from 0 to 3. Another value throws, with a panel and, as checked further down,
  // without one.
  EXPECT_THROW(s->HandleMouse(0, x, y, 1, 4, a, obj, handled), EAssertionFailed);

  TOverlayHost plain;
  Ref<TThirdSlide> p = plain.Make();
  EXPECT_THROW(p->HandleMouse(0, 1, 1, 1, 4, a, obj, handled), EAssertionFailed);
  p->HandleMouse(0, 1, 1, 1, 1, a, obj, handled);
  EXPECT_FALSE(handled);
}

// The show writer's navigation bar as the player reads it: the buttons the
// show asks for are in the bar's picture, and a click on each, press and
// release over its face in the window, gives its action.
TEST(OverlayMouse, WriterSkinForwardAndExit) {
  ShowBuilder b = showwriter::RgbShow();
  showwriter::AddForwardExitSkin(b);
  Ref<showtest::TMemoryFileSource> source = New<showtest::TMemoryFileSource>();
  for (const showwriter::ShowFile& f : b.files()) source->Files[f.name] = f.data;
  Ref<TFileAccessor> accessor = TFileAccessor::Create(source.Get());
  Ref<TRootItem> root = TRootItem::Create(true);
  Ref<TIniFile> project = showtest::ParseProject(b);
  Ref<TThirdSlide> s = CreateThirdSlide(accessor.Get(), project.Get(), 9000, 1, TPoint{640, 360},
                                        TOverlayCallbacks{}, false, root.Get(), sRGBProfile);
  s->WaitForPictures();
  ASSERT_TRUE(s->NavPanel && s->NavPanel->Bar && s->NavPanel->Bar->Bitmap);
  TSysBitmap* bar = s->NavPanel->Bar->Bitmap;
  const TRect r = s->NavBarRect;
  ASSERT_GT(r.Right - r.Left, 0);
  EXPECT_EQ(r.Bottom, 360) << "at the bottom of the window";
  const struct {
    const char* Name;
    Rgba Face;
    int32_t Kind;
  } buttons[] = {{"forward", Rgba{0, 255, 255}, akNextSlide}, {"exit", Rgba{255, 0, 255}, akExit}};
  for (const auto& c : buttons) {
    SCOPED_TRACE(c.Name);
    int64_t sumX = 0, sumY = 0, count = 0;
    // The faces are found by their exact opaque colour, so the click points follow the bar's real
    // layout. Blended edge pixels do not match and are left out of the average.
    for (int32_t y = 0; y < bar->Height; ++y)
      for (int32_t x = 0; x < bar->Width; ++x) {
        const TFColorA p = bar->Rows32[size_t(y)][x];
        if (p.A == 255 && p.R == c.Face.r && p.G == c.Face.g && p.B == c.Face.b) {
          sumX += x;
          sumY += y;
          ++count;
        }
      }
    // Also guards the divisions by count below.
    ASSERT_GT(count, 0) << "the face is in the bar's picture";
    // The face's centre, from bar pixels to window pixels.
    const int32_t x = r.Left + int32_t((double(sumX) / count + 0.5) * (r.Right - r.Left) / bar->Width);
    const int32_t y = r.Top + int32_t((double(sumY) / count + 0.5) * (r.Bottom - r.Top) / bar->Height);
    TGlmActionInfo a;
    TGlmObject* obj = nullptr;
    bool handled = false;
    s->HandleMouse(0, x, y, 1, 1, a, obj, handled);
    EXPECT_EQ(a.Kind, akNavPanelInput);
    EXPECT_TRUE(handled);
    // The action belongs to the release; the press before it just tells that the panel took the
    // input.
    s->HandleMouse(0, x, y, 1, 2, a, obj, handled);
    EXPECT_EQ(a.Kind, c.Kind);
  }
}

TEST(OverlayMouse, DialogObjectAndAction) {
  TDialogShow show;
  TOverlayHost h;
  Ref<TThirdSlide> s = h.Make();
  Ref<TGlmDialog> d = show.Help();
  ASSERT_TRUE(d);
  TGlmObject* box = d->GetChild(1);
  s->ShowDialog(d);
  s->Modified2 = false;
  TGlmActionInfo a;
  TGlmObject* obj = nullptr;
  bool handled = false;
  // The middle of the window is the middle of the dialog at whatever scale. The overlay has not
  // been drawn yet, so input already reaches a dialog that is still transparent.
  s->HandleMouse(0, 960, 540, 1, 1, a, obj, handled);
  EXPECT_EQ(obj, box);
  EXPECT_TRUE(handled);
  EXPECT_EQ(a.Kind, akNone);
  s->HandleMouse(0, 960, 540, 1, 2, a, obj, handled);
  EXPECT_EQ(obj, box);
  EXPECT_EQ(a.Kind, akCloseDialog);
  // A move outside the boxes has to clear the object left from the release before it.
  s->HandleMouse(0, 2, 2, 1, 0, a, obj, handled);
  EXPECT_EQ(obj, nullptr);
  EXPECT_FALSE(handled);
}
