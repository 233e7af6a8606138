// Shadow names and their parameters, the reduction of boxes, the gradient
// fill, the unblurred canvas, shadows made through the accessor, the drawing
// of a shadow and a shadow drawn by the compositor.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/SysBitmapUtils.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "graphics/pictures/kxLoadCallBack.h"
#include "show/images/ShadowGenerator2.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "tests/common/PictureBudgetScope.h"
#include "tests/render3d/CompositorTestDoubles.h"
#include "tests/show/RecordingDrawer.h"
#include "tests/show/ShadowTestParams.h"
#include "tests/show/ShowObjectsTestUtils.h"
#include "tests/showdata/ShowTestUtils.h"
#include "tools/showwriter/swMedia.h"

namespace {

using showtest::U;
using showtest::W;
constexpr auto BoxParams = showtest::BoxShadowParams;

using TMemorySource = showtest::TMemoryFileSource;

// An accessor whose source answers shadow names the way the slide host
// does, counting the shadows it makes.
class ShadowAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    Source = New<TMemorySource>();
    Accessor = TFileAccessor::Create(Source.Get());
    // The callback is bound to this fixture and uses Accessor, so the handle is kept in a member
    // and released first in TearDown.
    Provider = RegisterImageProvider(Source.Get(), TImageProviderProc::Of<&ShadowAccess::Resolve>(this));
  }
  void TearDown() override {
    // Released in the reverse order of SetUp: first the callback that reaches into the accessor,
    // then the accessor, then the source it was created on.
    Provider = nullptr;
    Accessor = nullptr;
    Source = nullptr;
  }
  Ref<TBitmapStore> Resolve(TFileSource*, const String& Name) {
    // A null answer means that the name is no shadow or cannot be built. It is passed on and not
    // counted, so Made holds just the shadows that were really made.
    Ref<TImage> image = ResolveShadowResource(Name, Accessor.Get(), TProgressEvent());
    if (!image) return nullptr;
    ++Made;
    // The store alone is handed back. Its own reference keeps it alive when the temporary image
    // goes away at the end of this method.
    return Ref<TBitmapStore>(image->Store);
  }
  // An RGBA PNG whose alpha is F(x, y).
  void AddPng(const std::string& Name, int Wd, int Ht, const std::function<uint8_t(int, int)>& F) {
    showwriter::Picture p = showwriter::Picture::Solid(Wd, Ht, showwriter::Rgba{0, 0, 0, 255}, 4);
    // The colour is the same for each pixel and F decides the alpha alone, so a test can work out
    // the expected shadow from coordinates.
    for (int y = 0; y < Ht; ++y)
      for (int x = 0; x < Wd; ++x) p.SetPixel(x, y, showwriter::Rgba{10, 20, 30, F(x, y)});
    Source->Files[Name] = showwriter::MakePng(p);
  }
  Ref<TImage> Picture(const std::string& Name) { return GetAccessorImage(Accessor.Get(), W(Name)); }

  Ref<TMemorySource> Source;
  Ref<TFileAccessor> Accessor;
  Ref<TCallbackHandle> Provider;
  int Made = 0;
};

uint8_t AlphaAt(TSysBitmap* B, int X, int Y) { return B->Rows32[size_t(Y)][X].A; }

TSysBitmap* Level32(TImage* Image, int32_t Level) {
  // The cast gives null when the level comes back as another bitmap class. The store keeps the
  // bitmap, so the image must outlive the returned pointer.
  return dynamic_cast<TSysBitmap*>(Image->Store->GetLevelBitmap(Level, pfA8R8G8B8, TSysBitmap::Class()));
}

// ---------------------------------------------------------------------------
// Names

TEST(ShadowNames, BuildAndResourceName) {
  TShadowParams p = BoxParams(200, 100);
  // The numbers are, in order, the four of the box, the two margins, border alpha, size, spread
  // index, gradient mode, the two gradient alphas and the level. Other tests search for parts of
  // this text, so the order matters to them as well.
  EXPECT_EQ(BuildShadowName(p), u"Shadow: 0:0:200:100:0:0:255:16:0:8:255:255:0");
  // The resource name is the plain name, a colon and the picture's name, with N\A standing for no
  // picture. The call also fills p.Name, but with the plain part alone.
  const String r = ShadowResourceName(p);
  EXPECT_EQ(r, u"Shadow: 0:0:200:100:0:0:255:16:0:8:255:255:0:N\\A");
  EXPECT_EQ(p.Name, u"Shadow: 0:0:200:100:0:0:255:16:0:8:255:255:0") << "the name is cached";
  // Sizes are written with at most two decimals and without trailing zeros: 7.999 rounds to 8.00
  // and is written as 8.
  for (auto [size, text] : {std::pair{7.5f, u"7.5"}, std::pair{7.999f, u"8"}}) {
    // The field is set directly, so the name cached above is now out of date. BuildShadowName has
    // to work from the fields and not return p.Name.
    p.Size = size;
    const String n = BuildShadowName(p);
    // The neighbouring border alpha, spread and mode are part of the search text, so a match
    // elsewhere in the name cannot pass for the size.
    EXPECT_NE(n.find(String(u":255:") + text + u":0:8:"), String::npos) << U(n);
  }
}

TEST(ShadowNames, ParseDefaultsForTextThatIsNoNumber) {
  // Text that is no number falls back by field: border alpha to 255, gradient mode to 8, the
  // others tested here to 0. In the second row "ab" gives 255 and "xy" gives 8; in the third "x",
  // "q", "s" and "z" each give 0.
  const struct {
    const char* Name;
    float Left;
    float MarginY;
    uint8_t BorderAlpha;
    float Size;
    uint8_t Mode;
    uint8_t Alpha1;
  } cases[] = {
      {"Shadow: 1.5:0:10:10:0:2:77:4:0:3:9:9:0:N\\A", 1.5f, 2, 77, 4, 3, 9},
      {"Shadow: 0:0:10:10:0:0:ab:16:0:xy:9:9:0:N\\A", 0, 0, 255, 16, 8, 9},
      {"Shadow: x:0:10:10:0:q:255:s:0:8:z:9:0:N\\A", 0, 0, 255, 0, 8, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    TShadowParams p;
    // Parsing must empty the cached name, since it describes the parameters that were there
    // before.
    p.Name = u"stale";
    ParseShadowName(p, W(k.Name));
    EXPECT_EQ(p.Rect.Left, k.Left);
    EXPECT_EQ(p.Margin.Y, k.MarginY);
    EXPECT_EQ(p.BorderAlpha, k.BorderAlpha);
    EXPECT_EQ(p.Size, k.Size);
    EXPECT_EQ(p.GradientMode, k.Mode);
    EXPECT_EQ(p.GradientAlpha1, k.Alpha1);
    EXPECT_EQ(p.ImageName, u"N\\A");
    EXPECT_EQ(p.Name, u"");
  }
  // Absent fields stay as they were.
  TShadowParams p;
  p.Size = 5;
  p.ImageName = u"kept";
  // The text ends after two numbers, so the box's left and top are replaced while size and picture
  // name keep what was set above.
  ParseShadowName(p, u"Shadow: 1:2");
  EXPECT_EQ(p.Rect.Top, 2);
  EXPECT_EQ(p.Size, 5);
  EXPECT_EQ(p.ImageName, u"kept");
}

TEST(ShadowNames, ImageNameWithColonsRoundTrips) {
  TShadowParams p = BoxParams(40, 30);
  // 2.25 is exact both in binary and in two decimals, so it comes back from the text unchanged.
  p.Margin = TFloatPoint{2.25f, 3};
  p.Level = 2;
  p.SpreadIndex = 5;
  // The picture's name comes last, so whatever follows the thirteenth number belongs to it, colons
  // included. Splitting the whole text at colons would cut this path after the drive letter.
  p.ImageName = u"C:\\Shows\\a.png";
  TShadowParams q;
  ParseShadowName(q, ShadowResourceName(p));
  EXPECT_EQ(q.ImageName, u"C:\\Shows\\a.png");
  EXPECT_EQ(BuildShadowName(q), BuildShadowName(p));
  EXPECT_EQ(q.Level, 2);
  EXPECT_EQ(q.Margin.X, 2.25f);
}

TEST(ShadowNames, IdentityAndSetters) {
  TShadowParams a = BoxParams(50, 40), b = BoxParams(50, 40);
  a.ImageName = u"one.png";
  b.ImageName = u"two.png";
  // The picture's name is left out of the comparison, so two shadows of different pictures count
  // as the same here; RectOnly does take part.
  EXPECT_TRUE(SameShadowParams(a, b));
  b.RectOnly = 1;
  EXPECT_FALSE(SameShadowParams(a, b));

  // With false, each setter stores the value that BoxParams already gave; with true, a different
  // one.
  const struct {
    const char* What;
    std::function<void(TShadowParams&, bool)> Set;  // the same value or another
  } setters[] = {
      {"rect", [](TShadowParams& p, bool o) { SetShadowRect(p, TFloatRect{0, 0, o ? 51.f : 50.f, 40}); }},
      {"margin", [](TShadowParams& p, bool o) { SetShadowMargin(p, TFloatPoint{o ? 1.f : 0.f, 0}); }},
      {"size", [](TShadowParams& p, bool o) { SetShadowSize(p, o ? 17.f : 16.f); }},
      {"border", [](TShadowParams& p, bool o) { SetShadowBorderAlpha(p, o ? 254 : 255); }},
      {"spread", [](TShadowParams& p, bool o) { SetShadowSpreadIndex(p, o ? 3 : 0); }},
      {"alpha1", [](TShadowParams& p, bool o) { SetShadowGradientAlpha1(p, o ? 1 : 255); }},
      {"alpha2", [](TShadowParams& p, bool o) { SetShadowGradientAlpha2(p, o ? 1 : 255); }},
      {"mode", [](TShadowParams& p, bool o) { SetShadowGradientMode(p, o ? 2 : 8); }},
      {"level", [](TShadowParams& p, bool o) { SetShadowLevel(p, o ? 1 : 0); }},
  };
  for (const auto& s : setters) {
    SCOPED_TRACE(s.What);
    TShadowParams p = BoxParams(50, 40);
    // Called for its side effect: it fills the cached name, which the setters are then expected to
    // keep or drop.
    ShadowResourceName(p);
    s.Set(p, false);
    EXPECT_FALSE(p.Name.empty()) << "the same value keeps the name";
    // A changed value must drop the cached name, or the parameters would go on asking for the
    // resource of their former state.
    s.Set(p, true);
    EXPECT_TRUE(p.Name.empty());
  }
}

// ---------------------------------------------------------------------------
// Reduction

TEST(ShadowReduction, BoxesAndCanvasLimits) {
  TShadowParams p = BoxParams(300, 200);
  // The box is scaled to an area of about 200 × 200 with its proportions kept. √(300 · 200) is
  // 244.95, so the factor is 0.8165: 300 becomes 244.95, rounded to 245, and 200 becomes 163.3,
  // rounded to 163.
  ReduceShadowParams(p);
  EXPECT_EQ(p.Rect.Right, 245);
  EXPECT_EQ(p.Rect.Bottom, 163);
  // This works out the size that ReducedShadowOfABox expects in its name, without reading p: √(245
  // · 163) is 199.84, times 16 / 400 gives 7.99.
  EXPECT_NEAR(16 * std::sqrt(245.0 * 163.0) / 400, 7.99, 0.005);

  // K is 2 to the power N, the number of halvings. Area and side length both count: 1000 × 1000 is
  // halved although 800 × 800 is not, and 40000 × 10 is halved twice although its area is smaller
  // than that of 800 × 800. The height may end as a fraction, here 2.5.
  const struct {
    float W, H;
    uint32_t K;
    int32_t N;
    float W2, H2;
  } cases[] = {{20000, 100, 2, 1, 10000, 50}, {1000, 1000, 2, 1, 500, 500}, {800, 800, 1, 0, 800, 800},
               {40000, 10, 4, 2, 10000, 2.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.W);
    // Width and height are changed in place by the call, so it gets copies and the table stays
    // intact.
    float w = c.W, h = c.H;
    // Starting at −1 shows that the count is written even when nothing is halved.
    int32_t n = -1;
    EXPECT_EQ(ReduceShadowSize(w, h, n), c.K);
    EXPECT_EQ(n, c.N);
    EXPECT_EQ(w, c.W2);
    EXPECT_EQ(h, c.H2);
  }
  TShadowParams off = BoxParams(30, 20);
  // Reduction requires a box that starts at the origin; a left edge of 1 is enough to raise the
  // assertion.
  off.Rect.Left = 1;
  EXPECT_THROW(ReduceShadowParams(off), EAssertionFailed);
}

// ---------------------------------------------------------------------------
// Gradient fill

TEST(ShadowGradient, CornersFollowTheMode) {
  // The step is the distance from the starting corner or edge divided by the full size, so the far
  // end does not reach A2. Mode 0 on 4 × 3 divides by 7: the top right is 10 + 240 · 3 / 7 = 112,
  // the bottom right 10 + 240 · 5 / 7 = 181. Mode 6 divides by the width: 10 + 240 · 3 / 4 = 190.
  // Mode 8 is A1 throughout.
  const struct {
    uint8_t Mode, A1, A2;
    uint8_t TL, TR, BL, BR;
  } cases[] = {
      {0, 10, 250, 10, 112, 78, 181},   {1, 10, 250, 112, 10, 181, 78},  {2, 10, 250, 181, 78, 112, 10},
      {3, 10, 250, 78, 181, 10, 112},   {4, 10, 250, 170, 170, 10, 10},  {5, 10, 250, 10, 10, 170, 170},
      {6, 10, 250, 10, 190, 10, 190},   {7, 10, 250, 190, 10, 190, 10},  {8, 10, 250, 10, 10, 10, 10},
      {0, 250, 10, 250, 148, 182, 79},  // truncation toward zero: 250 − 720 div 7 = 148
      {9, 10, 250, 33, 33, 33, 33},     // no such mode: the fill stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.Mode));
    Ref<TSysBitmap> b = CreateSysBitmap(4, 3, pfA8R8G8B8);
    // 33 is none of the values that the gradients produce at the corners, so finding it afterwards
    // means that the pixel was not written.
    b->FillRect(TRect{0, 0, 4, 3}, TFColorA{0, 0, 0, 33});
    FillAlphaGradient(b.Get(), nullptr, c.A1, c.A2, c.Mode);
    EXPECT_EQ(AlphaAt(b.Get(), 0, 0), c.TL);
    EXPECT_EQ(AlphaAt(b.Get(), 3, 0), c.TR);
    EXPECT_EQ(AlphaAt(b.Get(), 0, 2), c.BL);
    EXPECT_EQ(AlphaAt(b.Get(), 3, 2), c.BR);
  }
}

TEST(ShadowGradient, RefusingLoadCallBackStopsAfterTheLastRow) {
  // The mode is global, so it is saved here and put back before the checks; otherwise later tests
  // would load under the refusing mode.
  const uint8_t saved = LoadCallBackMode;
  SetLoadCallBackMode(3);
  Ref<TSysBitmap> b = CreateSysBitmap(4, 3, pfA8R8G8B8);
  b->FillRect(TRect{0, 0, 4, 3}, TFColorA{0, 0, 0, 33});
  // Rows are filled from the bottom up and the callback is asked after a row is done. The refusal
  // therefore leaves row 2 at 10 + 240 · 2 / 3 = 170 and rows 1 and 0 at their old 33.
  FillAlphaGradient(b.Get(), nullptr, 10, 250, 5);
  SetLoadCallBackMode(saved);
  EXPECT_EQ(AlphaAt(b.Get(), 0, 2), 170) << "the last row is written first";
  EXPECT_EQ(AlphaAt(b.Get(), 0, 1), 33);
  EXPECT_EQ(AlphaAt(b.Get(), 0, 0), 33);
}

// ---------------------------------------------------------------------------
// Canvas and generator

TEST_F(ShadowAccess, PlainRectangleInsideTheBorderBand) {
  TShadowParams p = BoxParams(20, 10);
  // The margin lies on both sides: 20 + 2 · 3 gives a width of 26, 10 + 2 · 2 a height of 14.
  p.Margin = TFloatPoint{3, 2};
  p.BorderAlpha = 100;
  Ref<TSysBitmap> c = BuildShadowCanvas(p, Accessor.Get(), nullptr);
  ASSERT_EQ(c->Size(), (TPoint{26, 14}));
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 26; ++x) {
      // The far edges are exclusive: the box covers columns 3 to 22 and rows 2 to 11. Without a
      // picture it takes the gradient alphas, both 255 here, while the band around it takes
      // BorderAlpha.
      const bool inner = x >= 3 && x < 23 && y >= 2 && y < 12;
      ASSERT_EQ(AlphaAt(c.Get(), x, y), inner ? 255 : 100) << x << "," << y;
    }
}

TEST_F(ShadowAccess, PictureAlphaCroppedAtItsLevel) {
  // The alpha changes along both axes, so a crop shifted by a pixel either way would show.
  AddPng("shape.png", 40, 40, [](int x, int y) { return uint8_t((x * 6 + y * 3) & 255); });
  Ref<TImage> pic = Picture("shape.png");
  TSysBitmap* level1 = Level32(pic.Get(), 1);
  ASSERT_NE(level1, nullptr);
  ASSERT_EQ(level1->Size(), (TPoint{20, 20}));
  const struct {
    const char* What;
    TFloatPoint Margin;
    TPoint Size, Offset;
  } cases[] = {{"no margin", {0, 0}, {10, 6}, {0, 0}}, {"margin", {2, 3}, {14, 12}, {2, 3}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.What);
    TShadowParams p = BoxParams(0, 0);
    // The box is measured in pixels of the chosen level, not of the full picture: 10 × 6 pixels
    // taken from (2, 3) of the 20 × 20 level. A margin of (2, 3) then widens the canvas to 14 ×
    // 12.
    p.Rect = TFloatRect{2, 3, 12, 9};
    p.Level = 1;
    p.Margin = k.Margin;
    p.BorderAlpha = 7;
    p.ImageName = u"shape.png";
    Ref<TSysBitmap> c = BuildShadowCanvas(p, Accessor.Get(), nullptr);
    ASSERT_EQ(c->Size(), k.Size);
    for (int y = 0; y < c->Height; ++y)
      for (int x = 0; x < c->Width; ++x) {
        const int sx = x - k.Offset.X, sy = y - k.Offset.Y;
        const bool inner = sx >= 0 && sx < 10 && sy >= 0 && sy < 6;
        // Inside, the picture's alpha is read from the crop's origin; outside, the band must hold
        // BorderAlpha. Without a margin there is no band and the 7 does not occur.
        ASSERT_EQ(AlphaAt(c.Get(), x, y), inner ? AlphaAt(level1, 2 + sx, 3 + sy) : 7) << x << "," << y;
      }
  }
}

TEST_F(ShadowAccess, CanvasOverTheLimitsIsHalvedThroughTemporaries) {
  // An uneven alpha pattern makes the halving visible, as averaging a plain area would change
  // nothing.
  AddPng("big.png", 64, 48, [](int x, int y) { return uint8_t((x * 4) ^ (y * 5)); });
  TShadowParams p = BoxParams(64, 48);
  p.Margin = TFloatPoint{1000, 800};  // 2064 × 1648: two halvings
  p.BorderAlpha = 0;
  p.ImageName = u"big.png";
  Ref<TSysBitmap> c = BuildShadowCanvas(p, Accessor.Get(), nullptr);
  // 2064 / 4 = 516 and 1648 / 4 = 412: the margin is reduced along with the picture.
  ASSERT_EQ(c->Size(), (TPoint{516, 412}));
  // The oracle: the crop halved twice.
  Ref<TImage> pic = Picture("big.png");
  TSysBitmap* whole = Level32(pic.Get(), 0);
  Ref<TSysBitmap> half = CreateSysBitmap(32, 24, pfA8R8G8B8);
  Ref<TSysBitmap> quarter = CreateSysBitmap(16, 12, pfA8R8G8B8);
  // Two separate halvings, as one step to a quarter could round differently and the comparison
  // below is exact.
  HalveBitmap32(whole, half.Get());
  HalveBitmap32(half.Get(), quarter.Get());
  for (int y = 0; y < 412; y += 1)
    for (int x = 0; x < 516; ++x) {
      // The margins of 1000 and 800 shrink to 250 and 200 and the 64 × 48 crop to 16 × 12, hence
      // columns 250 to 265 and rows 200 to 211.
      const bool inner = x >= 250 && x < 266 && y >= 200 && y < 212;
      ASSERT_EQ(AlphaAt(c.Get(), x, y), inner ? AlphaAt(quarter.Get(), x - 250, y - 200) : 0) << x << "," << y;
    }
}

TEST_F(ShadowAccess, CreateShadowIsTheBlurredCanvas) {
  TShadowParams p = BoxParams(100, 50);
  p.Size = 8;  // R 9, border 23
  Ref<TShadowGenerator> g = TShadowGenerator::Create(TProgressEvent());
  Ref<TImage> s = g->CreateShadow(p, Accessor.Get());
  ASSERT_NE(s, nullptr);
  // The border of 23 lies on each side: 100 + 46 and 50 + 46.
  EXPECT_EQ(s->Params.Size, (TPoint{146, 96}));
  // The name carries the size as asked for, 8, and not the working radius of 9.
  EXPECT_EQ(s->Params.Name, u"Shadow: 0:0:100:50:0:0:255:8:0:8:255:255:0:N\\A");
  TSysBitmap* b = Level32(s.Get(), 0);
  // Row 48 and column 73 are the middle of the 146 × 96 image, far enough from the edges to keep
  // full alpha.
  EXPECT_EQ(b->Rows32[48][73].A, 255);
  EXPECT_EQ(b->Rows32[48][73].R, 255) << "painted white; the tint comes when drawing";
  EXPECT_EQ(b->Rows32[0][0].A, 0);
}

TEST_F(ShadowAccess, ShadowKindFollowsThePicture) {
  AddPng("alpha.png", 16, 16, [](int x, int) { return uint8_t(x * 16); });
  Source->Files["opaque.jpg"] = showwriter::MakeJpeg(showwriter::Picture::Solid(16, 16, {200, 100, 50, 255}));
  Ref<TImage> withAlpha = Picture("alpha.png");
  Ref<TImage> without = Picture("opaque.jpg");
  // The kind of shadow hangs on the picture's pixel format, so the test first makes sure that the
  // two pictures really differ in it.
  ASSERT_EQ(withAlpha->Params.PixelFormat, pfA8R8G8B8);
  ASSERT_NE(without->Params.PixelFormat, pfA8R8G8B8);
  TShadowParams p = BoxParams(16, 16);
  const struct {
    const char* What;
    TImage* Pic;
    const char16_t* Key;
    uint8_t RectOnly;
    const char16_t* Want;
  } cases[] = {{"alpha", withAlpha.Get(), u"alpha.png", 0, u"alpha.png"},
               {"no alpha", without.Get(), u"opaque.jpg", 0, u"N\\A"},
               {"empty key", withAlpha.Get(), u"", 0, u"N\\A"},
               {"rect only", withAlpha.Get(), u"alpha.png", 1, u"N\\A"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.What);
    p.RectOnly = k.RectOnly;
    // The picture's shape is used when it has an alpha channel, its key is not empty and RectOnly
    // is 0. Each of the last three rows breaks one of these conditions and falls back to the plain
    // box, N\A.
    Ref<TShadow> s = TShadow::Create(k.Pic, k.Key, p, 0.5f, Accessor.Get());
    EXPECT_EQ(s->Params.ImageName, k.Want);
    EXPECT_EQ(s->Params.Size, 16) << "the scaled size only names the resource";
    EXPECT_TRUE(s->Params.Name.empty());
    ASSERT_NE(s->Image, nullptr);
    // The scale of 0.5 turns size 16 into 8 in the resource name; the spread of 0 and mode 8 next
    // to it fix the place of the match.
    EXPECT_NE(s->Image->Params.Name.find(u":8:0:8:"), String::npos) << U(s->Image->Params.Name);
  }
}

TEST_F(ShadowAccess, EqualNamesShareOneImage) {
  TShadowParams p = BoxParams(30, 20);
  Ref<TShadow> a = TShadow::Create(nullptr, u"", p, 1, Accessor.Get());
  Ref<TShadow> b = TShadow::Create(nullptr, u"", p, 1, Accessor.Get());
  ASSERT_NE(a->Image, nullptr);
  // The second shadow asks the accessor for the same name and gets the store already made, so the
  // provider runs once for both.
  EXPECT_EQ(a->Image->Store, b->Image->Store);
  EXPECT_EQ(Made, 1);
  // Lower case is not the prefix.
  EXPECT_EQ(ResolveShadowResource(u"shadow: 0:0:30:20:0:0:255:16:0:8:255:255:0:N\\A", Accessor.Get(), {}),
            nullptr);
  EXPECT_EQ(Made, 1);
}

TEST_F(ShadowAccess, ReducedShadowOfABox) {
  TShadowParams p = BoxParams(300, 200);
  Ref<TShadow> s = TShadow::CreateReduced(p, Accessor.Get());
  EXPECT_TRUE(s->Reduced);
  EXPECT_EQ(s->Params.Rect.Right, 245);
  // The box in Params is replaced by the reduced one but the size is not; the reduced 7.99 appears
  // in the resource name alone.
  EXPECT_EQ(s->Params.Size, 16);
  ASSERT_NE(s->Image, nullptr);
  EXPECT_EQ(s->Image->Params.Name, u"Shadow: 0:0:245:163:0:0:255:7.99:0:8:255:255:0:N\\A");
  // Matching compares the reduced name: 301 × 200 reduces to the same box.
  TShadowParams same = BoxParams(301, 200), other = BoxParams(300, 200);
  // Size 12 would be reduced to about 6 instead of 7.99, so the reduced names differ although the
  // boxes agree.
  SetShadowSize(other, 12);
  EXPECT_TRUE(s->Matches(p));
  // √(301 · 200) is 245.36, which gives a factor of 0.8151: 301 becomes 245.4 and 200 becomes
  // 163.0, so the box is again 245 × 163.
  EXPECT_TRUE(s->Matches(same));
  // Matching needs the reduced name for a moment, but the caller's parameters must come back with
  // the name of their full box.
  EXPECT_EQ(same.Name, BuildShadowName(BoxParams(301, 200))) << "the own name comes back";
  EXPECT_FALSE(s->Matches(other));
  // A shadow that is not reduced compares the parameters themselves.
  Ref<TShadow> plain = TShadow::Create(nullptr, u"", p, 1, Accessor.Get());
  TShadowParams p2 = BoxParams(301, 200);
  EXPECT_TRUE(plain->Matches(p));
  EXPECT_FALSE(plain->Matches(p2));
}

TEST_F(ShadowAccess, NamesThatCannotBeBuiltGiveNoPicture) {
  // Each name changes one thing that must be refused before a canvas is made. 40001 × 2 looks
  // harmless, but its width calls for at least two halvings, after which the height of 2 is down
  // to 0.5.
  const char* refused[] = {
      "Shadow: 0:0:inf:100:0:0:255:16:0:8:255:255:0:N\\A",   // infinite width
      "Shadow: 0:0:nan:100:0:0:255:16:0:8:255:255:0:N\\A",   // not a number
      "Shadow: 0:0:-50:100:0:0:255:16:0:8:255:255:0:N\\A",   // negative width
      "Shadow: 0:0:0.2:100:0:0:255:16:0:8:255:255:0:N\\A",   // below one pixel
      "Shadow: 0:0:40001:2:0:0:255:16:0:8:255:255:0:N\\A",   // halved below one pixel
      "Shadow: 0:0:100000:100000:0:0:255:16:0:8:255:255:0:N\\A",  // beyond the picture limit
      "Shadow: 0:0:100:100:1e30:0:255:16:0:8:255:255:0:N\\A",     // margin
      "Shadow: 0:0:100:100:0:0:255:1e30:0:8:255:255:0:N\\A",      // blur border
      "Shadow: 0:0:100:100:0:0:255:16:0:8:255:255:32:N\\A",       // level
      "Shadow: 0:0:100:100:0:0:255:16:0:8:255:255:-1:N\\A",
  };
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ResolveShadowResource(W(name), Accessor.Get(), {}), nullptr);
  }
  // 31 is the highest level accepted, the neighbour of the refused 32.
  EXPECT_NE(ResolveShadowResource(u"Shadow: 0:0:100:100:0:0:255:16:0:8:255:255:31:N\\A", Accessor.Get(), {}),
            nullptr);
  // The shortest name that still gives a picture: a box of one pixel, with the remaining fields at
  // the zeros of a fresh TShadowParams.
  EXPECT_NE(ResolveShadowResource(u"Shadow: 0:0:1:1", Accessor.Get(), {}), nullptr)
      << "absent fields stay zero";
}

// A shadow the budget cannot hold is refused: its resource is the load
// error (made in the little room left), never drawn as the shadow; once
// memory came back it is made as itself.
TEST_F(ShadowAccess, AShadowTheBudgetRefusedDrawsNothing) {
  TShadowParams p = BoxParams(300, 200);
  Ref<showtest::TRecordingDrawer> drawer = New<showtest::TRecordingDrawer>();
  {
    // Leaves 256 KiB above what is in use. At four bytes a pixel the 300 × 200 box alone takes
    // 240000 bytes, so the blur border and the working copies no longer fit. The block ends the
    // limit before the shadow is asked for again.
    TPictureBudgetScope scope(PictureBudgetInUse() + (int64_t(256) << 10), TPoint{});
    Ref<TShadow> s = TShadow::Create(nullptr, u"", p, 1, Accessor.Get());
    // A refusal still yields an image, the load error, so testing Image for null does not reveal
    // it.
    ASSERT_NE(s->Image, nullptr);
    EXPECT_TRUE(ShowsLoadError(s->Image.Get())) << U(s->Image->Params.Name);
    EXPECT_TRUE(s->Refusal.Noted());
    s->DistanceScale = 10;
    // Full opacity and an image are both present, so nothing but the refusal can keep this call
    // from drawing.
    s->Draw(drawer.Get(), {}, {}, {1, 0, 0}, {0, 1, 0}, 5, 45, 100, TFColor{});
    EXPECT_TRUE(drawer->Calls.empty()) << "the load error drawn as a shadow";
  }
  // The same parameters and the same name as before: the refused result must not be what the
  // accessor keeps answering with.
  Ref<TShadow> s = TShadow::Create(nullptr, u"", p, 1, Accessor.Get());
  ASSERT_NE(s->Image, nullptr);
  EXPECT_FALSE(s->Refusal.Noted());
  EXPECT_TRUE(U(s->Image->Params.Name).starts_with("Shadow: ")) << U(s->Image->Params.Name);
}

// ---------------------------------------------------------------------------
// Drawing

class ShadowDraw : public ::testing::Test {
 protected:
  // A shadow of Rect whose image is (W″ + 2b) × (H″ + 2b).
  Ref<TShadow> Make(float W, float H, int32_t Border, int32_t ImageW = 0, int32_t ImageH = 0) {
    // Filled in by hand, not through Create, so that drawing can be tested without an accessor or
    // a blur and with an image of any size.
    Ref<TShadow> s = New<TShadow>();
    s->Params = BoxParams(W, H);
    s->DistanceScale = 10;
    // An image size of 0 stands for the box plus the border on both sides: 100 × 50 with a border
    // of 10 gives 120 × 70.
    Ref<TSysBitmap> b = CreateSysBitmap(ImageW ? ImageW : int32_t(W) + 2 * Border,
                                        ImageH ? ImageH : int32_t(H) + 2 * Border, pfA8R8G8B8);
    s->Image = ImageFromBitmapHook(b.Detach(), true, u"shadow");
    return s;
  }
  const showtest::TDrawCall& Only() {
    auto calls = Drawer->Of("DrawImage");
    EXPECT_EQ(calls.size(), 1u);
    // Counts the calls of all kinds, so a drawing that does anything besides its one DrawImage
    // fails too.
    EXPECT_EQ(Drawer->Calls.size(), 1u);
    // at() throws when nothing was drawn, where an index would read past the end. The reference
    // leads into the recorder, so it must not be used after Calls is cleared.
    return *calls.at(0);
  }
  static void ExpectPoint(const T3DPoint& A, const T3DPoint& B) {
    EXPECT_NEAR(A.X, B.X, 1e-3);
    EXPECT_NEAR(A.Y, B.Y, 1e-3);
    EXPECT_NEAR(A.Z, B.Z, 1e-3);
  }
  Ref<showtest::TRecordingDrawer> Drawer = New<showtest::TRecordingDrawer>();
};

TEST_F(ShadowDraw, OpacityZeroDrawsNothing) {
  Ref<TShadow> s = Make(100, 50, 10);
  s->Draw(Drawer.Get(), {}, {}, {1, 0, 0}, {0, 1, 0}, 5, 45, 0, TFColor{});
  // A negative opacity is treated like zero and does not reach the drawer.
  s->Draw(Drawer.Get(), {}, {}, {1, 0, 0}, {0, 1, 0}, 5, 45, -3, TFColor{});
  EXPECT_TRUE(Drawer->Calls.empty());
}

TEST_F(ShadowDraw, OffsetInScreenOrObjectAxes) {
  // Axes of length 2 (x) and 3 (y, tilted into depth): d = √(2 · 3) · 5 · 10 / 100.
  const T3DPoint ax{2, 0, 0}, ay{0, 3, 4};
  // Just the part of an axis that shows on the screen counts: ay is 5 long in space but 3 without
  // its depth. With distance 5 and DistanceScale 10 the factor is 0.5, so d is about 1.22.
  const float d = std::sqrt(6.0f) * 0.5f;
  // With Shadow3D at 0 the offset stays in the screen plane, so 90 degrees moves it along y with
  // no depth. With 1 it follows the object's own axis: ay / 5 is (0, 0.6, 0.8), which splits d
  // between y and z.
  const struct {
    uint8_t Shadow3D;
    float Angle;
    T3DPoint Moved;
  } cases[] = {{0, 0, {d, 0, 0}},
               {0, 90, {0, d, 0}},
               {1, 0, {d, 0, 0}},
               {1, 90, {0, d * 3 / 5, d * 4 / 5}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Angle + 1000 * k.Shadow3D);
    // The recorder is shared by the cases, and Only() expects a single call.
    Drawer->Calls.clear();
    Ref<TShadow> s = Make(100, 50, 10);
    s->Params.Shadow3D = k.Shadow3D;
    s->Draw(Drawer.Get(), T3DPoint{10, 20, 0}, TFloatPoint{6, 4}, ax, ay, 5, k.Angle, 80, TFColor{1, 2, 3});
    // The border of 10 pixels is taken back along each axis: 10 · (2, 0, 0) is 20 in x, 10 · (0,
    // 3, 4) is 30 in y and 40 in depth. That places the box, not the blurred edge, at the origin
    // given.
    const showtest::TDrawCall& c = Only();
    // Moved back by the blur border (10, 10) along the axes.
    ExpectPoint(c.Origin, T3DPoint{10 + k.Moved.X - 20, 20 + k.Moved.Y - 30, k.Moved.Z - 40});
    ExpectPoint(c.AxisX, ax);
    ExpectPoint(c.AxisY, ay);
    EXPECT_EQ(c.Anchor.X, 6);
    EXPECT_EQ(c.Anchor.Y, 4);
    EXPECT_EQ(c.Image, s->Image.Get());
    // The compositor's record, tinted.
    TImageDrawParams want = DefaultDrawImageParams;
    EXPECT_EQ(c.ImageParams.Opacity, 80);
    EXPECT_TRUE(c.ImageParams.Tinted);
    // TFColor lists blue first, so the 1 is blue and the 3 red.
    EXPECT_EQ(c.ImageParams.TintColour.B, 1);
    EXPECT_EQ(c.ImageParams.TintColour.R, 3);
    // Apart from opacity and tint the record must stay at the compositor's defaults.
    EXPECT_EQ(c.ImageParams.Filter, want.Filter);
    EXPECT_EQ(c.ImageParams.Rows, want.Rows);
    EXPECT_EQ(c.ImageParams.Extra, want.Extra);
  }
}

TEST_F(ShadowDraw, ReducedLevelAndHalvedShadows) {
  const struct {
    const char* What;
    float W, H;
    bool Reduced;
    int32_t Level;
    int32_t ImageW, ImageH;
    T3DPoint AxisX, AxisY;  // given
    float Scale;            // of the axes drawn, per given axis
    float AnchorDiv;
  } cases[] = {
      // 1/W″ and 1/H″; the image 40 × 30 over a 200 × 100 canvas.
      {"reduced", 200, 100, true, 0, 220, 120, {400, 0, 0}, {0, 300, 0}, 0, 1},
      // 2^Level.
      {"level 2", 100, 50, false, 2, 120, 70, {1, 0, 0}, {0, 1, 0}, 4, 4},
      // k = 2 for 1000 × 1000.
      {"halved", 1000, 1000, false, 0, 520, 520, {1, 0, 0}, {0, 1, 0}, 2, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.What);
    Drawer->Calls.clear();
    // The border argument is not used here, as both image sizes are given.
    Ref<TShadow> s = Make(k.W, k.H, 0, k.ImageW, k.ImageH);
    s->Reduced = k.Reduced;
    s->Params.Level = k.Level;
    // A distance of 0 leaves the blur border as the sole reason for the origin to move.
    s->Draw(Drawer.Get(), T3DPoint{0, 0, 0}, TFloatPoint{8, 8}, k.AxisX, k.AxisY, 0, 0, 100, TFColor{});
    const showtest::TDrawCall& c = Only();
    T3DPoint ax = k.AxisX, ay = k.AxisY;
    float w = k.W, h = k.H, kk = 1;
    // A reduced shadow is given axes that span the whole object, so they are divided by the box to
    // get one pixel: 400 / 200 = 2 and 300 / 100 = 3.
    if (k.Reduced) {
      ax = T3DPoint{ax.X / k.W, ax.Y / k.W, ax.Z / k.W};
      ay = T3DPoint{ay.X / k.H, ay.Y / k.H, ay.Z / k.H};
    }
    int32_t n = 0;
    // This call also lowers w and h, and the border below needs the lowered values: for 1000 ×
    // 1000 it returns 2 and leaves 500 × 500.
    kk = float(ReduceShadowSize(w, h, n));
    const float l = float(1 << k.Level);
    // Half of what the image has beyond the box is the border, then scaled back up. Halved: (520 −
    // 500) / 2 · 2 = 20. Level 2: (120 − 100) / 2 · 4 = 40. Reduced: (220 − 200) / 2 = 10.
    const float ex = kk * (float(k.ImageW) - w) * 0.5f * l, ey = kk * (float(k.ImageH) - h) * 0.5f * l;
    ExpectPoint(c.Origin, T3DPoint{-ex * ax.X, -ey * ay.Y, 0});
    ExpectPoint(c.AxisX, T3DPoint{ax.X * kk * l, 0, 0});
    ExpectPoint(c.AxisY, T3DPoint{0, ay.Y * kk * l, 0});
    // A Scale of 0 marks the reduced case, whose axes are divided by the box and have no plain
    // factor to compare with.
    if (k.Scale > 0) {
      EXPECT_FLOAT_EQ(c.AxisX.X, k.AxisX.X * k.Scale);
    }
    // The anchor is counted in image pixels, so it shrinks as the axes grow: 8 becomes 2 at level
    // 2 and 4 for the halved shadow.
    EXPECT_FLOAT_EQ(c.Anchor.X, 8 / k.AnchorDiv);
  }
}

TEST_F(ShadowDraw, UpdateTextureUsesTheDefaultRecord) {
  Ref<TShadow> s = Make(10, 10, 3);
  s->UpdateTexture(Drawer.Get());
  auto calls = Drawer->Of("UpdateCachedTexture");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]->Image, s->Image.Get());
  EXPECT_FALSE(calls[0]->ImageParams.Tinted);
  // A shadow without an image must skip the call, so the count below stays at one.
  s->Image = nullptr;
  s->UpdateTexture(Drawer.Get());
  EXPECT_EQ(Drawer->Of("UpdateCachedTexture").size(), 1u);
}

// ---------------------------------------------------------------------------
// On the compositor

class ShadowGL : public compositor_test::CompositorGL {
 protected:
  void TearDown() override {
    // The item's drawing function refers to things of the finished test, so it is dropped before
    // the base class takes the compositor down.
    Item = nullptr;
    CompositorGL::TearDown();
  }
  Ref<compositor_test::TFuncItem> Item;
};

TEST_F(ShadowGL, BlackShadowOverAWhiteSlide) {
  Ref<TMemorySource> source = New<TMemorySource>();
  Ref<TFileAccessor> accessor = TFileAccessor::Create(source.Get());
  // Does the work of ShadowAccess::Resolve for this fixture, which derives from the compositor's
  // instead. It holds a plain pointer, so the accessor has to outlive it.
  struct TResolver : TObject {
    TFileAccessor* Accessor = nullptr;
    Ref<TBitmapStore> Resolve(TFileSource*, const String& Name) {
      Ref<TImage> image = ResolveShadowResource(Name, Accessor, TProgressEvent());
      return image ? Ref<TBitmapStore>(image->Store) : nullptr;
    }
  } resolver;
  resolver.Accessor = accessor.Get();
  Ref<TCallbackHandle> handle =
      RegisterImageProvider(source.Get(), TImageProviderProc::Of<&TResolver::Resolve>(&resolver));
  TShadowParams p = BoxParams(100, 100);
  p.Size = 4;
  Ref<TShadow> shadow = TShadow::Create(nullptr, u"", p, 1, accessor.Get());
  // With a scale of 100 and axes of length 1 the distance passed to Draw is the offset in pixels.
  shadow->DistanceScale = 100;
  ASSERT_NE(shadow->Image, nullptr);

  T3DDrawer* d = MakeDrawer(240, 240);
  d->NoPresent = true;
  Item = New<compositor_test::TFuncItem>();
  // The function captures the locals by reference, which holds because RenderItem runs it before
  // this test returns.
  Item->OnDraw = [&](T3DDrawer* dr) {
    dr->SetViewOffset(TFloatPoint{0, 0});
    // White everywhere first, so any darkening in the pixels read back comes from the shadow.
    dr->Screen->Clear(0xFFFFFFFFu, false);
    // The object at (50, 50), 100 × 100; the shadow 20 pixels right and down.
    shadow->Draw(dr, T3DPoint{50, 50, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                 20.0f * std::sqrt(2.0f), 45, 100, TFColor{0, 0, 0});
  };
  ASSERT_TRUE(d->RenderItem(Item.Get()));
  std::vector<uint32_t> px = ReadBack(d->Screen);
  // Green sits in the second byte whether red or blue comes first, so the check does not depend on
  // the channel order.
  auto green = [&](int x, int y) { return (px[size_t(y) * 240 + size_t(x)] >> 8) & 255; };
  // 20 · √2 at 45 degrees is 20 pixels each way, so the shadow's box runs from 70 to 170 and its
  // centre is (120, 120). Both corners checked below lie well outside it.
  EXPECT_LT(green(120, 120), 128u) << "the shadow's centre";
  EXPECT_EQ(green(235, 5), 255u) << "a far corner";
  EXPECT_EQ(green(5, 235), 255u);
  // The provider is released while the resolver and the accessor it calls still exist.
  handle = nullptr;
}

}  // namespace
