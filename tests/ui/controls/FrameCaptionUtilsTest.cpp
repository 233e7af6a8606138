// The link helper of captions: hot look under the mouse, the plain font
// restored exactly, greying while disabled, passing the mouse through, one
// helper per caption. The fake font service gives 7 pixels a character.
#include <gtest/gtest.h>

#include "tests/ui/StyledTestUtils.h"
#include "ui/controls/kvFrameCaptionUtils.h"

using namespace styledtest;

namespace {

bool SameColor(TFColor A, TFColor B) { return A.R == B.R && A.G == B.G && A.B == B.B; }

// Each test starts with a 100 by 20 caption whose text covers only the first 21 pixels, so a point
// can be inside the caption yet off the text.
class FrameCaptionUtilsTest : public TStyledFixture<7> {
 protected:
  void SetUp() override {
    TStyledFixture<7>::SetUp();
    UseBuiltInStyles();
    Caption = TFrameCaption::Create(Root->CreateChildFrame(), u"").Detach();
    Caption->SetSize(100, 20);
    Caption->SetText(u"abc");  // text 21 pixels wide
    Plain.Face = u"Sans";
    Plain.Size = 9;
    Plain.Style = fsBold | fsItalic;
    Plain.Color = TFColor{1, 2, 3};
    // The mask of 0 given here is the value ExpectPlain later expects back in FontMask.
    Caption->SetFont(Plain, 0);
  }
  void Move(int32_t X, int32_t Y) { Device->Dispatch(Root->Frame, TPoint{X, Y}, TPoint{X, Y}, 0, 0, 0, true); }
  // Checks style, colour, face and mask together, so a hot or grey look that is only partly undone
  // fails. The size is not compared.
  void ExpectPlain() {
    EXPECT_EQ(Caption->Font.Style, Plain.Style);
    EXPECT_TRUE(SameColor(Caption->Font.Color, Plain.Color));
    EXPECT_EQ(Caption->Font.Face, Plain.Face);
    EXPECT_EQ(Caption->FontMask, 0);
  }
  TFrameCaption* Caption = nullptr;
  TFontParams Plain;
};

}  // namespace

TEST_F(FrameCaptionUtilsTest, HotLookFollowsTheText) {
  THyperlinkHelper* H = GetHyperlinkHelper(Caption);
  ASSERT_NE(H, nullptr);
  // A second call must return the helper already attached, not a new one.
  EXPECT_EQ(GetHyperlinkHelper(Caption), H);
  EXPECT_EQ(GetHyperlinkHelper(nullptr), nullptr);
  const TFColor Accent = Root->Styles->AccentFont.Color;
  EXPECT_TRUE(SameColor(H->LinkColor, Accent));
  EXPECT_EQ(Caption->MouseTransparent, 0);
  ExpectPlain();

  Move(5, 5);
  EXPECT_EQ(H->Hot, 1);
  // The hot style replaces the plain one: bold and italic go, and only the underline is left.
  EXPECT_EQ(Caption->Font.Style, fsUnderline);
  EXPECT_TRUE(SameColor(Caption->Font.Color, Accent));
  // Past the text, still inside the caption.
  Move(50, 5);
  // x = 50 is beyond the 21 pixels of text but within the width of 100, so the text decides, not
  // the caption's bounds.
  EXPECT_EQ(H->Hot, 0);
  ExpectPlain();
  Move(5, 5);
  EXPECT_EQ(Caption->Font.Style, fsUnderline);
  // Leaving the caption.
  Move(150, 150);
  EXPECT_EQ(H->Hot, 0);
  ExpectPlain();
}

TEST_F(FrameCaptionUtilsTest, DisabledGreysEvenWhileHot) {
  THyperlinkHelper* H = GetHyperlinkHelper(Caption);
  const TFColorA Sh = Root->Styles->Shadow3D;
  const TFColor Shadow{Sh.B, Sh.G, Sh.R};
  // SetHot stands in for the mouse. Grey wins over hot while disabled and brings back the plain
  // style; enabling again shows whichever look the hot state calls for.
  for (bool HotFirst : {false, true}) {
    SCOPED_TRACE(HotFirst ? "hot" : "plain");
    H->SetHot(HotFirst);
    Caption->SetEnabled(false);
    EXPECT_TRUE(SameColor(Caption->Font.Color, Shadow));
    EXPECT_EQ(Caption->Font.Style, Plain.Style);
    Caption->SetEnabled(true);
    if (HotFirst) {
      EXPECT_EQ(Caption->Font.Style, fsUnderline);
      EXPECT_TRUE(SameColor(Caption->Font.Color, H->LinkColor));
    } else {
      ExpectPlain();
    }
  }
}

TEST_F(FrameCaptionUtilsTest, PassMouseLetsClicksThrough) {
  // A control under the caption: the caption's parent.
  Ref<TIdLog> UnderLog = New<TIdLog>();
  TFrameControl* Under = New<TFrameControl>().Detach();
  Under->Init(Root->CreateChildFrame());
  Under->SetSize(100, 20);
  // Replaces the fixture's caption with one whose parent can receive the mouse.
  Caption = TFrameCaption::Create(Under->CreateChildFrame(), u"").Detach();
  Caption->SetSize(100, 20);
  Caption->SetText(u"abc");
  UnderLog->Watch(Under, {fcMouse});
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(Caption, {fcClick});
  THyperlinkHelper* H = GetHyperlinkHelper(Caption);

  // A press and a release at the same point, which together make one fcClick.
  Device->Dispatch(Root->Frame, TPoint{5, 5}, TPoint{5, 5}, 16, 1, 1, true);
  Device->Dispatch(Root->Frame, TPoint{5, 5}, TPoint{5, 5}, 0, 2, 1, true);
  EXPECT_EQ(Log->Ids, std::vector<int32_t>{fcClick});
  EXPECT_TRUE(UnderLog->Ids.empty());

  H->SetLinkDisabled(true);
  H->SetPassMouse(true);
  EXPECT_EQ(Caption->MouseTransparent, 1);
  // UnderLog needs no clearing, as it was just found empty.
  Log->Ids.clear();
  Device->Dispatch(Root->Frame, TPoint{5, 5}, TPoint{5, 5}, 16, 1, 1, true);
  Device->Dispatch(Root->Frame, TPoint{5, 5}, TPoint{5, 5}, 0, 2, 1, true);
  EXPECT_TRUE(Log->Ids.empty());
  EXPECT_FALSE(UnderLog->Ids.empty());
  // Enabling the link again makes the text answer once more.
  H->SetLinkDisabled(false);
  // PassMouse is still set here, so it lets the mouse through only while the link is disabled.
  EXPECT_EQ(Caption->MouseTransparent, 0);
}
