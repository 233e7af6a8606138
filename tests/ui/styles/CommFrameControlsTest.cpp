// Panel and image controls: fill, text placement and colours, mouse modes;
// picture placement, drawing, the dimmed copy and alpha hit tests.
#include <gtest/gtest.h>

#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "tests/ui/DrawTestUtils.h"
#include "tests/ui/FakeFontService.h"
#include "tests/ui/StyledTestUtils.h"
#include "ui/styles/kvCommFrameControls.h"

using namespace styledtest;

namespace {

// Drives the panel and image controls as children of the fixture's Root and judges them by the
// draw calls that Painted records, by the answers of HitTest and by their public fields. Picture
// makes images whose alpha is known pixel by pixel, and AlphaOf reads one alpha back from an
// image. A test changes one control step by step, so its later expectations rest on the calls
// before them.
class CommFrameControlsTest : public TStyledFixture<8> {
 protected:
  // Detach hands the reference over, so the control outlives the temporary Ref and the tests use a
  // raw pointer that they never release themselves.
  TFramePanel* Panel() { return NewFramePanel(Root->CreateChildFrame(), u"").Detach(); }
  TFrameImage* ImageCtl() { return NewFrameImage(Root->CreateChildFrame()).Detach(); }
  void Press(TFrameControl* C) {
    Ref<TFrameMouseData> M = New<TFrameMouseData>();
    M->Kind = 1;
    M->Button = 1;
    C->MouseEvent(M.Get());
  }
  static TRect Bounds(TFrameHandler* C) {
    TRect R = kEmptyClipRect;
    C->GetPaintBounds(R);
    return R;
  }
};

// A 10 × 10 picture, transparent but for alpha 200 at (5, 5), or a ramp
// of alpha 20 × x + y when Ramp.
Ref<TImage> Picture(bool Ramp) {
  // The ramp tops out at 20 × 9 + 9 = 189, so it fits a byte, and since Y stays below 20 no two
  // pixels share an alpha.
  return drawtest::MakeImage(TPoint{10, 10}, pfA8R8G8B8, [Ramp](TSysBitmap* B) {
    for (int32_t Y = 0; Y < 10; ++Y)
      for (int32_t X = 0; X < 10; ++X) {
        uint8_t* P = &B->Rows[size_t(Y)][X * 4];
        P[0] = P[1] = P[2] = 90;
        P[3] = Ramp ? uint8_t(20 * X + Y) : (X == 5 && Y == 5 ? 200 : 0);
      }
  });
}

uint8_t AlphaOf(TImage* I, int32_t X, int32_t Y) {
  TFColorA C;
  // Asks for the level as pfA8R8G8B8, so the alpha can be read whatever format the image is stored
  // in.
  I->Store->GetLevelBitmap(0, pfA8R8G8B8, nullptr)->GetPixels32(std::span<TFColorA>(&C, 1), 0, X, Y, 1);
  return C.A;
}

}  // namespace

TEST_F(CommFrameControlsTest, TransparentPanelDrawsNothingButTakesTheMouse) {
  TFramePanel* P = Panel();
  P->SetSize(50, 40);
  EXPECT_TRUE(Painted(P).empty());
  EXPECT_TRUE(IsRectEmpty(Bounds(P)));
  // The right and bottom edges are exclusive: a 50 × 40 panel takes the mouse at (49, 39) but not
  // at (50, 39).
  EXPECT_TRUE(P->HitTest(49, 39));
  EXPECT_FALSE(P->HitTest(50, 39));
  P->MouseMode = 0;
  EXPECT_FALSE(P->HitTest(1, 1));
  // Hits and painting are separate matters: MouseMode is still 0 here, yet a colour with a nonzero
  // alpha gives a fill and real paint bounds.
  P->SetColor(TFColorA{1, 2, 3, 128});
  auto Calls = Painted(P);
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Kind, "fill");
  EXPECT_EQ(Calls[0].R.Right, 50);
  EXPECT_EQ(Bounds(P).Bottom, 40);
}

TEST_F(CommFrameControlsTest, BackImageTilesAndFreezesTheColour) {
  TFramePanel* P = Panel();
  P->SetSize(30, 20);
  P->SetColor(TFColorA{1, 2, 3, 255});
  Ref<TImage> I = Picture(false);
  P->SetBackImage(I.Get(), false);
  // While a back image is set, SetColor is ignored. TFColorA lists blue first, so Color.B keeps
  // the 1 given before the image came; removing the image lets colours in again.
  P->SetColor(TFColorA{9, 9, 9, 255});
  EXPECT_EQ(P->Color.B, 1);
  auto Calls = Painted(P);
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Kind, "tile");
  EXPECT_EQ(Calls[0].Object, I.Get());
  P->SetBackImage(nullptr, false);
  P->SetColor(TFColorA{9, 9, 9, 255});
  EXPECT_EQ(P->Color.B, 9);
}

TEST_F(CommFrameControlsTest, PanelMouseModes) {
  TFramePanel* P = Panel();
  P->SetSize(10, 10);
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(P, {fcClick, fcMouse});
  Press(P);
  // In the mode a new panel starts with, a press reports fcMouse alone. Mode 2 puts fcClick in
  // front of it, and the log checks that order too.
  EXPECT_EQ(Log->Ids, (std::vector<int32_t>{fcMouse}));
  Log->Ids.clear();
  P->MouseMode = 2;
  Press(P);
  EXPECT_EQ(Log->Ids, (std::vector<int32_t>{fcClick, fcMouse}));
}

TEST_F(CommFrameControlsTest, PanelTextAlignmentAndBaseline) {
  TFramePanel* P = Panel();
  P->Text = u"abcde";  // 40 wide
  EXPECT_EQ(P->TextElem, nullptr);  // made at the next size change
  const struct {
    uint8_t Align;
    int32_t X;
  } Cases[] = {{0, 30}, {1, 0}, {2, 60}};
  // TextAlign is a bare field, so only a size change lays the text out again. Adding Align to the
  // height makes the sizes 31, 32 and 33, and thus each SetSize a real change.
  for (const auto& C : Cases) {
    P->TextAlign = C.Align;
    P->SetSize(100, 31 + C.Align);
    ASSERT_NE(P->TextElem, nullptr);
    // The 40-wide text in 100 leaves 60 free: centred it starts at (100 - 40) / 2 = 30, at the
    // left at 0, at the right at 60.
    EXPECT_EQ(P->TextPos.X, C.X) << int(C.Align);
    EXPECT_EQ(P->TextPos.Y, (31 + C.Align - 16) / 2);
    EXPECT_EQ(P->Baseline, P->TextPos.Y + 12);
  }
  EXPECT_EQ(P->GetWidth(), 40);
  EXPECT_EQ(P->GetHeight(), 16);
  // Narrower than the text: never left of 0.
  P->TextAlign = 0;
  // Only X is clamped: (20 - 40) / 2 = -10 becomes 0, while Y keeps (10 - 16) / 2 = -3.
  P->SetSize(20, 10);
  EXPECT_EQ(P->TextPos.X, 0);
  EXPECT_EQ(P->TextPos.Y, -3);
  auto Calls = Painted(P);
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Kind, "text");
  EXPECT_EQ(Calls[0].Text, u"abcde");
}

TEST_F(CommFrameControlsTest, DisabledPanelTextTakesShadow3D) {
  TFramePanel* P = Panel();
  P->Text = u"ab";
  P->SetSize(40, 20);
  TFontParams F;
  P->GetFont(F);
  EXPECT_EQ(F.Color.R, Root->Styles->DefFont.Color.R);
  P->SetEnabled(false);
  const TFColorA Shadow = Root->Styles->Shadow3D;
  EXPECT_EQ(Shadow.R, 0x10);
  EXPECT_EQ(Shadow.B, 0x30);
  P->GetFont(F);
  EXPECT_EQ(F.Color.R, 0x10);
  EXPECT_EQ(F.Color.B, 0x30);
  // SetEnabled recolours the text element that already exists; no size change is needed for it.
  EXPECT_EQ(P->TextElem->Params.Color.B, 0x30);
  P->SetEnabled(true);
  EXPECT_EQ(P->TextElem->Params.Color.B, Root->Styles->DefFont.Color.B);
}

TEST_F(CommFrameControlsTest, ColourFromTransparentTellsTheChildren) {
  TFramePanel* P = Panel();
  P->SetSize(40, 20);
  Ref<TFontProbe> Child = New<TFontProbe>();
  Child->Init(P->CreateChildFrame());
  TFontProbe* C = Child.Detach();
  P->SetColor(TFColorA{5, 6, 7, 255});
  // Going from transparent to a visible colour changes what lies behind the children, so they hear
  // of it once.
  EXPECT_EQ(C->FontCalls, 1);
  TFontParams F;
  C->GetFont(F);
  if (F.BkTransparent) {
    EXPECT_EQ(F.BkColor.R, 7);
  }
  // From one visible colour to another, even a translucent one, the children are not told, so the
  // count stays at 1.
  P->SetColor(TFColorA{5, 6, 8, 200});
  EXPECT_EQ(C->FontCalls, 1);
  // With UseOwnFont set, even the step from transparent to opaque leaves the children alone.
  P->UseOwnFont = 1;
  P->SetColor(TFColorA{});
  P->SetColor(TFColorA{1, 1, 1, 255});
  EXPECT_EQ(C->FontCalls, 1);
}

TEST_F(CommFrameControlsTest, ImageHitByAlphaTimesOpacity) {
  TFrameImage* I = ImageCtl();
  Ref<TImage> P = Picture(false);
  I->SetImage(P.Get(), false, 0);
  // An alpha is at most 255, so a threshold of 256 can't be reached.
  EXPECT_FALSE(I->HitTest(5, 5));  // threshold 256: never
  I->HitAlphaThreshold = 128;
  const struct {
    float Opacity;
    int32_t X, Y;
    bool Hit;
  } Cases[] = {{1.0f, 5, 5, true}, {0.5f, 5, 5, false}, {0.64f, 5, 5, true}, {1.0f, 4, 5, false},
               {1.0f, -1, 5, false}, {1.0f, 10, 5, false}, {NAN, 5, 5, false}};
  // The pixel's alpha times the opacity must reach 128: 200 × 0.5 = 100 misses and 200 × 0.64 =
  // 128 just hits. A NaN opacity must count as a miss.
  for (const auto& C : Cases) {
    I->Params.Opacity = C.Opacity;
    EXPECT_EQ(I->HitTest(C.X, C.Y), C.Hit) << C.Opacity << " " << C.X << "," << C.Y;
  }
  I->Params.Opacity = 1;
  // With threshold 0 even a fully transparent pixel is hit.
  I->HitAlphaThreshold = 0;
  EXPECT_TRUE(I->HitTest(0, 0));
  // A background colour reaching the threshold takes the whole rectangle.
  I->HitAlphaThreshold = 128;
  I->SetBackColor(TFColorA{0, 0, 0, 100});
  EXPECT_FALSE(I->HitTest(0, 0));
  I->SetBackColor(TFColorA{0, 0, 0, 128});
  EXPECT_TRUE(I->HitTest(0, 0));
  EXPECT_FALSE(I->HitTest(10, 0));
  auto Calls = Painted(I);
  // The order matters: the background is filled first and the picture goes over it.
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].Kind, "fill");
  EXPECT_EQ(Calls[1].Kind, "image");
}

TEST_F(CommFrameControlsTest, ImagePlacementDrawingAndMapping) {
  TFrameImage* I = ImageCtl();
  Ref<TImage> P = Picture(false);
  I->SetImage(P.Get(), false, 0);
  EXPECT_EQ(I->Width, 10);
  EXPECT_EQ(I->Height, 10);
  auto Calls = Painted(I);
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Kind, "image");
  EXPECT_EQ(Calls[0].Object, P.Get());
  EXPECT_EQ(Calls[0].At.X, 0);
  EXPECT_EQ(Calls[0].R.Right, 10);
  I->HitAlphaThreshold = 128;

  // Twice as large.
  I->SetPlacement(TFloatPoint{0, 0}, TFloatPoint{0, 0}, TFloatPoint{2, 0}, TFloatPoint{0, 2});
  // The longer axes switch the drawing from "image" to "imageex", which carries the transform in
  // its Params.
  Calls = Painted(I);
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Kind, "imageex");
  EXPECT_EQ(Calls[0].R.Right, 20);
  EXPECT_EQ(Calls[0].Params.XAxis.X, 2);
  // The point is mapped back through the axes before the alpha is read, 10 / 2 = 5. Halves go to
  // the even neighbour, so both 11 and 9 miss the one visible pixel.
  EXPECT_TRUE(I->HitTest(10, 10));   // reads (5, 5)
  EXPECT_FALSE(I->HitTest(11, 11));  // 5.5 rounds to 6
  EXPECT_FALSE(I->HitTest(9, 9));    // 4.5 rounds to 4
  EXPECT_EQ(I->ImageBounds().Bottom, 20);

  // A plain move with a pivot: the pivot lands on the position.
  I->SetPlacement(TFloatPoint{8, 9}, TFloatPoint{5, 5}, TFloatPoint{1, 0}, TFloatPoint{0, 1});
  EXPECT_EQ(I->Params.Kind, 0);
  EXPECT_TRUE(I->Placed);
  // The offset is position minus pivot, 8 - 5 = 3 across and 9 - 5 = 4 down, so (8, 9) reads the
  // picture at (5, 5).
  EXPECT_EQ(I->Params.Offset.X, 3);
  EXPECT_TRUE(I->HitTest(8, 9));
  // The axes are plain again, but a placed picture still goes through "imageex"; only
  // ResetPlacement brings "image" back.
  EXPECT_EQ(Painted(I)[0].Kind, "imageex");

  // Degenerate axes: neither drawn nor hit, no bounds.
  I->SetPlacement(TFloatPoint{0, 0}, TFloatPoint{0, 0}, TFloatPoint{1, 1}, TFloatPoint{2, 2});
  // The axes (1, 1) and (2, 2) are parallel: 1 × 2 - 1 × 2 = 0, so there is no way back from the
  // control to the picture.
  EXPECT_FALSE(I->TransformValid);
  EXPECT_TRUE(Painted(I).empty());
  EXPECT_FALSE(I->HitTest(5, 5));
  EXPECT_TRUE(IsRectEmpty(I->ImageBounds()));
  EXPECT_TRUE(IsRectEmpty(Bounds(I)));

  // Back to the plain picture.
  I->ResetPlacement();
  EXPECT_EQ(Painted(I)[0].Kind, "image");
  EXPECT_TRUE(I->HitTest(5, 5));
  I->Params.Opacity = 0;
  EXPECT_TRUE(Painted(I).empty());
}

TEST_F(CommFrameControlsTest, DisabledImageDrawsTheHalvedCopy) {
  TFrameImage* I = ImageCtl();
  Ref<TImage> P = Picture(true);
  I->SetImage(P.Get(), false, 0);
  I->SetEnabled(false);
  auto Calls = Painted(I);
  ASSERT_EQ(Calls.size(), 1u);
  ASSERT_NE(Calls[0].Object, P.Get());
  TImage* D = I->DisabledImage.Get();
  ASSERT_NE(D, nullptr);
  EXPECT_EQ(Calls[0].Object, D);
  // The copy's alpha is halved rounding down: at (3, 7) the ramp has 67 and the copy 33.
  for (int32_t X : {0, 3, 9})
    for (int32_t Y : {0, 7}) EXPECT_EQ(AlphaOf(D, X, Y), uint8_t((20 * X + Y) >> 1)) << X << "," << Y;
  // Made once per picture.
  Painted(I);
  EXPECT_EQ(I->DisabledImage.Get(), D);
  I->SetEnabled(true);
  EXPECT_EQ(Painted(I)[0].Object, P.Get());
  // In this mode a disabled control draws the original picture, although the dimmed copy was made
  // earlier.
  I->DisabledMode = 1;
  I->SetEnabled(false);
  EXPECT_EQ(Painted(I)[0].Object, P.Get());
  // A new picture drops the copy; while disabled the new copy comes at once.
  Ref<TImage> Q = Picture(false);
  I->DisabledMode = 0;
  // The control is still disabled here, so the copy must exist right after SetImage, before
  // anything is painted.
  I->SetImage(Q.Get(), false, 2);
  ASSERT_NE(I->DisabledImage, nullptr);
  EXPECT_NE(I->DisabledImage.Get(), D);
  EXPECT_EQ(AlphaOf(I->DisabledImage.Get(), 5, 5), 100);
  I->SetImage(nullptr, false, 0);
  EXPECT_EQ(I->Width, 0);
  EXPECT_TRUE(Painted(I).empty());
}
