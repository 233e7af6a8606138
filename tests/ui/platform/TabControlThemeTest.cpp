// The simple tab-control theme: its measures for a control's size and tab
// position, its state names, and the pixels of the page, tab and arrow
// images in colours set apart for the test.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "graphics/bitmaps/kvBitmap.h"
#include "tests/ui/StyledTestUtils.h"
#include "ui/platform/kvSimpleTabControlTheme.h"

using namespace styledtest;

namespace {

// Packs a colour into one number with red highest and alpha lowest, so a failed check prints a
// readable value: kHiLight is 0x040404FF.
uint32_t Rgba(TFColorA C) { return (uint32_t(C.R) << 24) | (uint32_t(C.G) << 16) | (uint32_t(C.B) << 8) | C.A; }

// Reads a single pixel by passing a one-element span as the destination.
TFColorA PixelAt(TImage* I, int32_t X, int32_t Y) {
  TFColorA C;
  I->GetBitmap()->GetPixels32(std::span<TFColorA>(&C, 1), 0, X, Y, 1);
  return C;
}

TPoint SizeOf(TImage* I) { return TPoint{I->GetBitmap()->Width, I->GetBitmap()->Height}; }

// Each style colour has its own value, so a pixel tells which colour painted it. kBlack and kNone
// differ in alpha alone, which separates a painted black from an untouched pixel.
constexpr TFColorA kFone{1, 1, 1, 255}, kFrame{2, 2, 2, 255}, kLight{3, 3, 3, 255}, kHiLight{4, 4, 4, 255},
    kShadow{5, 5, 5, 255}, kDkShadow{6, 6, 6, 255}, kBlack{0, 0, 0, 255}, kNone{0, 0, 0, 0};

class TabControlTheme : public TStyledFixture<7> {
 protected:
  // The base SetUp comes first because it provides Root. The colours are set before the theme is
  // fetched and before any image is made.
  void SetUp() override {
    TStyledFixture<7>::SetUp();
    TControlStyles* S = Root->Styles.Get();
    S->DefFone = kFone;
    S->DefFrame = kFrame;
    S->Light3D = kLight;
    S->HiLight3D = kHiLight;
    S->Shadow3D = kShadow;
    S->DkShadow3D = kDkShadow;
    Theme = static_cast<TSimpleTabControlTheme*>(
        GetFrameControlTheme(S, u"tabctrl", FrameControlThemeClass<TSimpleTabControlTheme>()));
  }
  // Not owned here; the pointer is good for as long as the styles it was fetched from keep the
  // theme.
  TSimpleTabControlTheme* Theme = nullptr;
};

}  // namespace

TEST_F(TabControlTheme, MeasuresFollowTheSizeAndTheTabPosition) {
  // A tab height of 20 ("Wg" 16 high plus 4): strip 22.
  EXPECT_EQ(Theme->GetTabHeight(nullptr), 22);
  EXPECT_EQ(Theme->GetTabHeight(Root->Frame), 20);
  const TPoint Size{100, 60};
  TRect R;
  // Fills R and returns the strip's height.
  EXPECT_EQ(Theme->GetTabsRect(R, Root->Frame, Size, false, 0), 22);
  EXPECT_EQ(R, (TRect{0, 0, 100, 22}));
  // With arrows, the strip gives up room for two squares of the tab height: 100 - 2 * 20 = 60.
  Theme->GetTabsRect(R, Root->Frame, Size, true, 0);
  EXPECT_EQ(R, (TRect{0, 0, 60, 22}));
  // Arrow 1 stands to the left of arrow 0, directly after the tabs.
  Theme->GetArrowRect(R, Root->Frame, Size, 1, 0);
  EXPECT_EQ(R, (TRect{60, 0, 80, 20}));
  Theme->GetArrowRect(R, Root->Frame, Size, 0, 0);
  EXPECT_EQ(R, (TRect{80, 0, 100, 20}));
  // The page starts 4 below the strip, 22 + 4 = 26, and keeps 6 free at the sides and below: 100 -
  // 6 = 94 and 60 - 6 = 54.
  Theme->GetPageRect(R, Size, 0);
  EXPECT_EQ(R, (TRect{6, 26, 94, 54}));
  // Tabs at the bottom: strip, arrows and page move.
  Theme->GetTabsRect(R, Root->Frame, Size, false, 1);
  // The strip begins at 60 - 22 = 38. The page keeps its margins of 4 above and 6 below, so it
  // ends at 38 - 6 = 32.
  EXPECT_EQ(R, (TRect{0, 38, 100, 60}));
  Theme->GetArrowRect(R, Root->Frame, Size, 0, 1);
  EXPECT_EQ(R, (TRect{80, 38, 100, 58}));
  Theme->GetPageRect(R, Size, 1);
  EXPECT_EQ(R, (TRect{6, 4, 94, 32}));

  // The text gets 7 on each side, 40 + 14 = 54; the text rectangle undoes this, running from 7 to
  // 47.
  EXPECT_EQ(Theme->GetTabWidth(40), 54);
  Theme->GetTabTextRect(R, TPoint{54, 20});
  EXPECT_EQ(R, (TRect{7, 2, 47, 20}));
  // Values that no call should leave behind, so an output that isn't written shows up.
  int32_t DX = 9, DY = 9;
  Theme->GetTextOffset(ttfSelected, DX, DY);
  EXPECT_EQ((TPoint{DX, DY}), (TPoint{0, -2}));
  Theme->GetTextOffset(ttfHot, DX, DY);
  EXPECT_EQ((TPoint{DX, DY}), (TPoint{0, 0}));
  EXPECT_EQ(Theme->GetRepeatInterval(), 120);
  EXPECT_EQ(Theme->GetSingleTabEdgeKind(0), 3);
  EXPECT_EQ(Theme->GetDefaultAlignment(), 0);

  struct Case {
    int32_t Flags, Position;
    String Name;
  };
  // The letters come in a fixed order: b for the bottom position, then s for selected, then h for
  // hot. Name starts as "x" to show that it is replaced and not appended to.
  for (const Case& C : {Case{0, 0, u""}, Case{ttfHot | ttfSelected, 1, u"bsh"}, Case{ttfSelected, 0, u"s"},
                        Case{ttfHot, 1, u"bh"}}) {
    String Name = u"x";
    Theme->GetStateName(Name, C.Flags, C.Position);
    EXPECT_EQ(Name, C.Name);
  }
}

TEST_F(TabControlTheme, PageImageHasRaisedEdgesBelowTheStrip) {
  TPoint Offset{5, 5};
  Ref<TImage> I = Theme->GetPageImage(u"", 22, TPoint{40, 50}, Offset);
  ASSERT_TRUE(I);
  EXPECT_EQ(SizeOf(I.Get()), (TPoint{40, 50}));
  EXPECT_EQ(Offset, (TPoint{5, 5}));
  // Row 21 is the last of the 22 strip rows, so the page's top edge lies on row 22 and its inner
  // line on row 23.
  EXPECT_EQ(Rgba(PixelAt(I.Get(), 10, 21)), Rgba(kNone));  // the strip stays clear
  EXPECT_EQ(Rgba(PixelAt(I.Get(), 0, 30)), Rgba(kHiLight));
  EXPECT_EQ(Rgba(PixelAt(I.Get(), 10, 22)), Rgba(kHiLight));
  // The last column is 40 - 1 = 39 and the last row 49; the inner shadow lies one pixel further
  // in.
  EXPECT_EQ(Rgba(PixelAt(I.Get(), 39, 30)), Rgba(kFrame));
  EXPECT_EQ(Rgba(PixelAt(I.Get(), 10, 49)), Rgba(kFrame));
  EXPECT_EQ(Rgba(PixelAt(I.Get(), 1, 30)), Rgba(kLight));
  EXPECT_EQ(Rgba(PixelAt(I.Get(), 10, 23)), Rgba(kLight));
  EXPECT_EQ(Rgba(PixelAt(I.Get(), 38, 30)), Rgba(kShadow));
  EXPECT_EQ(Rgba(PixelAt(I.Get(), 10, 48)), Rgba(kShadow));
  EXPECT_EQ(Rgba(PixelAt(I.Get(), 10, 30)), Rgba(kFone));
}

TEST_F(TabControlTheme, TabImagesGrowWhenSelectedAndLoseCutEdges) {
  struct Case {
    const char* What;
    String Name;
    uint8_t EdgeKind, Cut;
    TPoint Size, Offset;
  };
  // Selection adds 2 above and 2 below, 20 to 24. It also adds 2 on each side for edge kind 1,
  // giving a width of 34 and an offset of -2, while kind 4 keeps the width at 30 and the X offset
  // at 0.
  const Case Cases[] = {
      {"unselected", u"", 0, 0, {30, 20}, {0, 0}},
      {"hot at the bottom", u"bh", 1, 0, {30, 20}, {0, 0}},
      {"selected first flush", u"s", 4, 0, {30, 24}, {0, -2}},
      {"selected", u"sh", 1, 0, {34, 24}, {-2, -2}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TPoint Offset{9, 9};
    Ref<TImage> I = Theme->GetTabImage(C.Name, C.EdgeKind, C.Cut, TPoint{30, 20}, Offset);
    ASSERT_TRUE(I);
    EXPECT_EQ(SizeOf(I.Get()), C.Size);
    EXPECT_EQ(Offset, C.Offset);
    // The right-edge checks count from the image's own width, because a selected tab can be wider
    // than the 30 asked for.
    const int32_t W = C.Size.X;
    EXPECT_EQ(Rgba(PixelAt(I.Get(), 0, 5)), Rgba(kHiLight));
    EXPECT_EQ(Rgba(PixelAt(I.Get(), 1, 1)), Rgba(kHiLight));
    EXPECT_EQ(Rgba(PixelAt(I.Get(), 0, 0)), Rgba(kNone));  // rounded corner
    // The left edge is one pixel wide and the right edge two, frame outside and dark shadow
    // inside.
    EXPECT_EQ(Rgba(PixelAt(I.Get(), 1, 5)), Rgba(kFone));
    EXPECT_EQ(Rgba(PixelAt(I.Get(), W - 1, 5)), Rgba(kFrame));
    EXPECT_EQ(Rgba(PixelAt(I.Get(), W - 2, 1)), Rgba(kFrame));
    EXPECT_EQ(Rgba(PixelAt(I.Get(), W - 2, 5)), Rgba(kDkShadow));
    EXPECT_EQ(Rgba(PixelAt(I.Get(), 5, 0)), Rgba(kHiLight));
    EXPECT_EQ(Rgba(PixelAt(I.Get(), 5, 5)), Rgba(kFone));
  }
  // Cut bit 0 drops the left edge, bit 1 the right: the body reaches there.
  TPoint Offset;
  Ref<TImage> Left = Theme->GetTabImage(u"", 1, 1, TPoint{30, 20}, Offset);
  // Without a left edge there is no rounded corner either: the top line runs out to column 0.
  EXPECT_EQ(Rgba(PixelAt(Left.Get(), 0, 0)), Rgba(kHiLight));
  EXPECT_EQ(Rgba(PixelAt(Left.Get(), 0, 5)), Rgba(kFone));
  EXPECT_EQ(Rgba(PixelAt(Left.Get(), 29, 5)), Rgba(kFrame));
  Ref<TImage> Right = Theme->GetTabImage(u"", 1, 2, TPoint{30, 20}, Offset);
  EXPECT_EQ(Rgba(PixelAt(Right.Get(), 0, 5)), Rgba(kHiLight));
  EXPECT_EQ(Rgba(PixelAt(Right.Get(), 29, 0)), Rgba(kHiLight));
  // Column 29 is the last one; with the right edge cut it shows the body where the frame colour
  // was.
  EXPECT_EQ(Rgba(PixelAt(Right.Get(), 29, 5)), Rgba(kFone));
}

TEST_F(TabControlTheme, ArrowImagesBevelAndPointTheirWay) {
  // 16 × 16: A = 8 - 2 = 6, B = 4, a glyph 8 high (K = 4).
  Ref<TImage> Forward = Theme->GetArrowImage(u"", 0, TPoint{16, 16});
  ASSERT_TRUE(Forward);
  EXPECT_EQ(SizeOf(Forward.Get()), (TPoint{16, 16}));
  EXPECT_EQ(Rgba(PixelAt(Forward.Get(), 0, 0)), Rgba(kFone));
  // The bevel's highlight lies one pixel in from the top left, while the outermost pixel there
  // keeps the face colour.
  EXPECT_EQ(Rgba(PixelAt(Forward.Get(), 1, 1)), Rgba(kHiLight));
  EXPECT_EQ(Rgba(PixelAt(Forward.Get(), 15, 15)), Rgba(kDkShadow));
  EXPECT_EQ(Rgba(PixelAt(Forward.Get(), 6, 4)), Rgba(kBlack));  // first row: one pixel at A
  EXPECT_EQ(Rgba(PixelAt(Forward.Get(), 7, 4)), Rgba(kFone));
  // The fourth glyph row, y = 4 + 3, starts at 6 and is four pixels long, so it ends at 9.
  EXPECT_EQ(Rgba(PixelAt(Forward.Get(), 9, 7)), Rgba(kBlack));  // the tip, to the right
  // Back: the runs end at A - 1 + K, the tip to the left.
  Ref<TImage> Back = Theme->GetArrowImage(u"", 1, TPoint{16, 16});
  // The end is exclusive: 6 - 1 + 4 = 9, so the first row's single pixel is 8 and the four-pixel
  // row covers 5 to 8.
  EXPECT_EQ(Rgba(PixelAt(Back.Get(), 8, 4)), Rgba(kBlack));
  EXPECT_EQ(Rgba(PixelAt(Back.Get(), 7, 4)), Rgba(kFone));
  EXPECT_EQ(Rgba(PixelAt(Back.Get(), 5, 7)), Rgba(kBlack));
  // Pressed: the inverted bevel, the glyph one pixel further right and down.
  Ref<TImage> Pressed = Theme->GetArrowImage(u"s", 0, TPoint{16, 16});
  EXPECT_EQ(Rgba(PixelAt(Pressed.Get(), 0, 0)), Rgba(kShadow));
  EXPECT_EQ(Rgba(PixelAt(Pressed.Get(), 1, 1)), Rgba(kDkShadow));
  EXPECT_EQ(Rgba(PixelAt(Pressed.Get(), 15, 15)), Rgba(kHiLight));
  EXPECT_EQ(Rgba(PixelAt(Pressed.Get(), 6, 4)), Rgba(kFone));
  // The first glyph pixel moves from (6, 4) to (7, 5), and the old place shows the face colour.
  EXPECT_EQ(Rgba(PixelAt(Pressed.Get(), 7, 5)), Rgba(kBlack));
  // A size with no width gives no image, so callers must expect null.
  EXPECT_EQ(Theme->GetArrowImage(u"", 0, TPoint{0, 16}), nullptr);
}
