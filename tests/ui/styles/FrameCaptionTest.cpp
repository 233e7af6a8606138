// The caption: fitting with the ellipsis, direction and alignment, text
// filtering and change events, font following, children beside the text,
// and the mouse. Fixed metrics come from the fake font service: 7 pixels a
// character (the ellipsis too), line height 16, ascent 12.
#include <gtest/gtest.h>

#include <utility>

#include "tests/ui/AssertionText.h"
#include "tests/ui/FakeFontService.h"
#include "tests/ui/StyledTestUtils.h"
#include "ui/styles/kvFrameCaption.h"

using namespace styledtest;

namespace {

// Builds captions under a styled root, changes their text, size, font or children, and compares
// the resulting layout fields and recorded paint calls with pixel positions worked out by hand.
// The fixture tests share one root, surface and fake font, so each expected number follows from 7
// pixels a character. Its helpers return detached raw pointers, and the caption under test is
// placed, resized or painted through them. The last two tests leave the fixture, set up their own
// device, store and root between the frame dispatch calls, and measure with named font faces, so
// they check relations between widths instead of fixed numbers.
void StripAmps(String& Dest, const String& Source) {
  Dest.clear();
  for (char16_t c : Source)
    if (c != u'&') Dest.push_back(c);
}

// A parent with a font of its own.
class TFontParent : public TFrameControl {
  KV_CLASS(TFontParent)
  TFontParams Font;
  void GetFont(TFontParams& F) override { F = Font; }
};

// 21 characters: 147 pixels.
const String kLong = u"abcdefghijklmnopqrstu";

class FrameCaptionTest : public TStyledFixture<7> {
 protected:
  // The width is set before the text, so the text is fitted to the final size as it arrives.
  // Passing an empty S gives a caption ready for a later SetText.
  TFrameCaption* Caption(TFrameControl* Parent, const String& S, int32_t W, int32_t H) {
    TFrameCaption* C = TFrameCaption::Create(Parent->CreateChildFrame(), u"").Detach();
    C->SetSize(W, H);
    C->SetText(S);
    return C;
  }
  // A Baseline of -1 means the child has none and is centred vertically; 0 or more lines it up
  // with the text. It is stored before SetSize so that the layout a size change causes already
  // sees it.
  template <class T = TFrameControl>
  T* Child(TFrameControl* Parent, int32_t W, int32_t H, int32_t Baseline = -1) {
    T* C = New<T>().Detach();
    C->Init(Parent->CreateChildFrame());
    C->Baseline = Baseline;
    C->SetSize(W, H);
    return C;
  }
  // (text, x) of every piece painted.
  std::vector<std::pair<String, int32_t>> Pieces(TFrameCaption* C) {
    std::vector<std::pair<String, int32_t>> R;
    for (const TCall& K : Painted(C)) R.emplace_back(K.Text, K.At.X);
    return R;
  }
};

using TPieces = std::vector<std::pair<String, int32_t>>;

}  // namespace

TEST_F(FrameCaptionTest, FitsWithTheEllipsis) {
  // Kind is the expected PaintKind: 0 paints nothing, 1 the whole text, 2 a cut text with the
  // ellipsis. At width 100, 93 pixels remain beside the ellipsis, which hold 13 characters (91).
  // At 8 only one pixel remains, so no character is kept, and at 5 the ellipsis is painted
  // although it is wider than the caption.
  const struct {
    const char* Name;
    int32_t Width;
    bool AutoEllipsis;
    int32_t ChildWidth;
    int32_t Kind;
    TPieces Painted;
  } Cases[] = {
      {"longest prefix within 100 - 7", 100, true, 0, 2, {{u"abcdefghijklm", 0}, {u"\u2026", 91}}},
      {"no ellipsis: whole text, cut by the clip", 100, false, 0, 1, {{kLong, 0}}},
      {"exact fit", 147, true, 0, 1, {{kLong, 0}}},
      {"narrower than the ellipsis", 5, true, 0, 2, {{u"\u2026", 0}}},
      {"room for the ellipsis only", 8, true, 0, 2, {{u"\u2026", 0}}},
      {"one character and the ellipsis", 14, true, 0, 2, {{u"a", 0}, {u"\u2026", 7}}},
      {"width 0", 0, true, 0, 0, {}},
      {"children take the whole width", 60, true, 60, 0, {}},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    TFrameCaption* C = TFrameCaption::Create(Root->CreateChildFrame(), u"").Detach();
    C->AutoEllipsis = K.AutoEllipsis;
    // The child comes before the size and the text, so the text is fitted only to what the child
    // leaves: 60 - 60 = 0 gives kind 0.
    if (K.ChildWidth) Child(C, K.ChildWidth, 10);
    C->SetSize(K.Width, 20);
    C->SetText(kLong);
    EXPECT_EQ(C->PaintKind, K.Kind);
    EXPECT_EQ(Pieces(C), K.Painted);
    if (K.Kind == 2) {
      // A cut caption still paints and reports its bounds up to its full width, not just to the
      // end of the ellipsis.
      for (const TCall& Call : Surface->Calls) EXPECT_EQ(Call.R.Right, K.Width);
      TRect R = kEmptyClipRect;
      C->GetPaintBounds(R);
      EXPECT_EQ(R.Right, K.Width);
    }
    // The frame clips to the caption.
    EXPECT_TRUE(C->Frame->HasClip());
    EXPECT_EQ(C->Frame->ClipRect.Right, K.Width);
    ::Free(C);
  }
}

// A caption of 2,000 characters is fitted with a few measurements, not one a
// character: 16 characters of 7 pixels and the ellipsis in 120.
TEST_F(FrameCaptionTest, LongTextFittedWithFewMeasurements) {
  TFrameCaption* C = Caption(Root.Get(), u"", 120, 20);
  String S;
  for (int32_t I = 0; I < 2000; ++I) S.push_back(char16_t(u'a' + I % 26));
  // Cleared after the caption exists, so that only the measurements made by SetText are counted.
  // Stepping back one character at a time would need almost 2,000.
  Font->WidthCalls = 0;
  C->SetText(S);
  ASSERT_EQ(C->PaintKind, 2);
  ASSERT_NE(C->TruncElem, nullptr);
  EXPECT_EQ(C->TruncElem->Length, 16);
  EXPECT_LE(Font->WidthCalls, 14);
}

// The ellipsis element is compared by address: a new text or width must keep the same object, and
// a font change must replace it, since its width depends on the font.
TEST_F(FrameCaptionTest, EllipsisMeasuredOncePerFont) {
  TFrameCaption* C = Caption(Root.Get(), kLong, 100, 20);
  TTextElement* E = C->EllipsisElem.Get();
  ASSERT_NE(E, nullptr);
  C->SetText(kLong + u"x");
  C->SetSize(90, 20);
  EXPECT_EQ(C->EllipsisElem.Get(), E);
  TFontParams F = C->Font;
  F.Size += 1;
  C->SetFont(F, 0);
  EXPECT_NE(C->EllipsisElem.Get(), E);
}

// The first letter decides the direction. Digits, spaces and brackets are passed over, so "123 "
// before Hebrew is still right-to-left, while a Latin letter in front, accented or not, makes it
// left-to-right. Text without letters counts as left-to-right.
TEST_F(FrameCaptionTest, RightToLeftText) {
  EXPECT_TRUE(IsRightToLeftText(u"123 \u05E9\u05DC\u05D5\u05DD"));
  EXPECT_TRUE(IsRightToLeftText(u"\u0645\u0631\u062D\u0628\u0627"));
  EXPECT_FALSE(IsRightToLeftText(u"123"));
  EXPECT_FALSE(IsRightToLeftText(u""));
  EXPECT_FALSE(IsRightToLeftText(u"(x) \u05E9"));
  EXPECT_FALSE(IsRightToLeftText(u"\u00E9\u05E9"));

  const String Hebrew = u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD";  // 9 characters, 63 wide
  TFrameCaption* C = Caption(Root.Get(), Hebrew, 100, 20);
  EXPECT_TRUE(C->RightToLeft);
  // With no alignment set, right-to-left text goes to the right edge.
  EXPECT_EQ(C->TextPos.X, 100 - 63);
  // Cut: the ellipsis first, then the leading characters after it.
  C->SetSize(50, 20);
  const TPieces Cut = Pieces(C);
  ASSERT_EQ(Cut.size(), 2u);
  EXPECT_EQ(Cut[0].first, u"\u2026");
  // 50 - 7 leaves 43 pixels, room for 6 characters (42). Ellipsis and text together are 49 wide,
  // so they start at 1 and the text at 8. The prefix is taken in string order, not in display
  // order.
  EXPECT_EQ(Cut[1].first, Hebrew.substr(0, 6));
  EXPECT_EQ(Cut[1].second, Cut[0].second + 7);
  EXPECT_EQ(Cut[0].second, 50 - 49);
  // Children follow the text (to its right) as one group at the right edge.
  C->SetSize(120, 20);
  TFrameControl* K = Child(C, 10, 10);
  // The group is 63 + 10 = 73 wide, so the text starts at 47 and ends at 110, where the child
  // begins.
  EXPECT_EQ(C->TextPos.X, 120 - 73);
  EXPECT_EQ(K->GetPosition().X, 120 - 10);
  // Left-to-right text puts them before it.
  C->SetText(u"abc");
  EXPECT_EQ(K->GetPosition().X, 0);
  EXPECT_EQ(C->TextPos.X, 10);
}

TEST_F(FrameCaptionTest, AlignOffsetRounding) {
  // The arguments are alignment, right-to-left, the left and right edges, and the size to place.
  // Centring gives 10 + (21 - 10 - 4) / 2 = 13, with the half pixel dropped. Alignment 2 is left
  // and 3 is right whatever the direction; 0 follows the direction.
  EXPECT_EQ(AlignOffset(1, false, 10, 21, 4), 13);
  EXPECT_EQ(AlignOffset(1, false, 0, 3, 10), -3);  // toward zero, not -4
  EXPECT_EQ(AlignOffset(2, true, 5, 50, 10), 5);
  EXPECT_EQ(AlignOffset(3, false, 5, 50, 10), 40);
  EXPECT_EQ(AlignOffset(0, false, 5, 50, 10), 5);
  EXPECT_EQ(AlignOffset(0, true, 5, 50, 10), 40);
  EXPECT_NE(AssertionMessage([] { AlignOffset(4, false, 0, 10, 1); }), u"(no assertion)");
  // Painting with a broken kind is an assertion too.
  TFrameCaption* C = Caption(Root.Get(), u"ab", 40, 20);
  C->PaintKind = 3;
  EXPECT_NE(AssertionMessage([&] { Pieces(C); }), u"(no assertion)");
  // A valid kind is put back so that a later paint of this caption would not assert.
  C->PaintKind = 1;
}

TEST_F(FrameCaptionTest, FilteredTextAndChangeEvents) {
  TFrameCaption* C = TFrameCaption::Create(Root->CreateChildFrame(), u"").Detach();
  C->SetSize(100, 20);
  C->TextFilter = StripAmps;
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(C, {fcChanged});
  C->SetText(u"&Open");
  EXPECT_EQ(C->Text, u"Open");
  EXPECT_EQ(Pieces(C), (TPieces{{u"Open", 0}}));
  EXPECT_EQ(Log->Ids.size(), 1u);
  // The filter runs before the comparison: "Op&en" also becomes "Open", so nothing changed and no
  // event is sent.
  C->SetText(u"Op&en");
  EXPECT_EQ(Log->Ids.size(), 1u);
  // Its own size change lays out without telling the owner.
  C->SetSize(80, 20);
  EXPECT_EQ(Log->Ids.size(), 1u);
  C->SetAlignment(3);
  EXPECT_EQ(C->TextPos.X, 80 - 28);
  EXPECT_EQ(Log->Ids.size(), 1u);
  // A child's size change does.
  TFrameControl* K = Child(C, 10, 10);
  // How many events adding a child sends is left open, so the count is taken here and the next
  // check is relative to it.
  const size_t AfterAdd = Log->Ids.size();
  EXPECT_GT(AfterAdd, 1u);
  K->SetSize(12, 10);
  EXPECT_EQ(Log->Ids.size(), AfterAdd + 1);
  // The right-aligned text stays at 52; the wider child grows to the left and now starts at 40.
  EXPECT_EQ(C->TextPos.X, 80 - 28);
  EXPECT_EQ(K->GetPosition().X, 80 - 28 - 12);
}

// The second argument of SetFont is a mask of the fields that keep following the parent. A caption
// whose font was never set follows in every field checked here; mask 0 cuts it off completely.
TEST_F(FrameCaptionTest, FontFollowsTheParentByMask) {
  TFontParent* P = Child<TFontParent>(Root.Get(), 100, 30);
  P->Font.Face = u"Sans";
  P->Font.Size = 9;
  TFrameCaption* Follow = Caption(P, u"ab", 100, 20);
  TFrameCaption* Own = Caption(P, u"ab", 100, 20);
  TFontParams Mine = Own->Font;
  Mine.Size = 20;
  Own->SetFont(Mine, 0);
  TFontProbe* FollowChild = Child<TFontProbe>(Follow, 5, 5);
  TFontProbe* OwnChild = Child<TFontProbe>(Own, 5, 5);
  EXPECT_EQ(Follow->Font.Size, 9);
  P->Font.Size = 11;
  P->Font.Style = fsBold;
  // The parent's font was written directly to its field, so the captions learn of it only through
  // this call.
  P->NotifyFontChanged();
  EXPECT_EQ(Follow->Font.Size, 11);
  EXPECT_EQ(Follow->Font.Style, fsBold);
  EXPECT_EQ(Follow->TextElem->Params.Size, 11);
  // The change is passed on to the children of a caption that follows. A caption with its own font
  // stops it, as nothing changed for its children.
  EXPECT_GT(FollowChild->FontCalls, 0);
  TFontParams Got;
  FollowChild->GetFont(Got);
  EXPECT_EQ(Got.Size, 11);
  EXPECT_EQ(Own->Font.Size, 20);
  EXPECT_EQ(Own->Font.Style, 0);
  EXPECT_EQ(OwnChild->FontCalls, 0);
  // A mask keeps the masked fields: size follows, style is the caller's.
  TFontParams F = Follow->Font;
  F.Size = 30;
  F.Style = fsItalic;
  // Mask 2 covers the size: the 30 in F is ignored in favour of the parent's 11, while italic is
  // taken from F and later survives the parent's bold.
  Follow->SetFont(F, 2);
  EXPECT_EQ(Follow->Font.Size, 11);
  EXPECT_EQ(Follow->Font.Style, fsItalic);
  P->Font.Size = 13;
  P->NotifyFontChanged();
  EXPECT_EQ(Follow->Font.Size, 13);
  EXPECT_EQ(Follow->Font.Style, fsItalic);
}

TEST_F(FrameCaptionTest, EmptyCaptionAndChildrenPlacement) {
  TFrameCaption* C = Caption(Root.Get(), u"", 100, 30);
  EXPECT_EQ(C->PaintKind, 0);
  // Without text or children the wanted width is 0, but the height is still one line. The line is
  // centred in 30 pixels, (30 - 16) / 2 = 7, and the ascent of 12 puts the baseline at 19.
  EXPECT_EQ(C->GetWidth(), 0);
  EXPECT_EQ(C->Baseline, 7 + 12);
  EXPECT_EQ(C->GetHeight(), 16);
  TFrameControl* A = Child(C, 10, 10);
  TFrameControl* B = Child(C, 10, 12, 8);
  EXPECT_EQ(C->GetWidth(), 20);
  EXPECT_EQ(C->PaintKind, 0);
  C->SetText(u"ab");
  EXPECT_EQ(C->GetWidth(), 34);
  // Children: CH 12 (ascent 8 + descent 4), line 16: V1 7, V2 9.
  EXPECT_EQ(A->GetPosition().Y, 9 + (12 - 10) / 2);
  EXPECT_EQ(B->GetPosition().Y, C->Baseline + 7 - 8);
  EXPECT_EQ(A->GetPosition().X, 0);
  EXPECT_EQ(B->GetPosition().X, 10);
  EXPECT_EQ(C->TextPos.X, 20);
  // Placement 2 sends the children to the right edge, 100 - 20 = 80, and leaves the text at the
  // left. ChildPlacement is a plain field, so Layout has to be called to apply it.
  C->ChildPlacement = 2;
  C->Layout();
  EXPECT_EQ(A->GetPosition().X, 80);
  EXPECT_EQ(C->TextPos.X, 0);
  C->ChildPlacement = 1;
  C->Gap = 4;
  // Placement 1 keeps the children at the left even when the text is aligned right. This call also
  // lays out, which applies the two fields set just before.
  C->SetAlignment(3);
  EXPECT_EQ(A->GetPosition().X, 0);
  EXPECT_EQ(C->TextPos.X, 100 - 14);
  // A hidden child does not count.
  B->SetFrameVisible(false);
  // What remains is one child of 10 and the text of 14; the gap of 4 does not enter this width.
  EXPECT_EQ(C->GetWidth(), 24);
  EXPECT_EQ(C->GetHeight(), 16);
}

TEST_F(FrameCaptionTest, MouseTransparentAndClicks) {
  TFrameControl* Owner = Child(Root.Get(), 100, 20);
  TFrameCaption* C = Caption(Owner, u"abc", 100, 20);
  Ref<TIdLog> OwnerLog = New<TIdLog>();
  OwnerLog->Watch(Owner, {fcMouse});
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(C, {fcClick, fcMouse});
  Owner->SetPosition(0, 0);
  // A caption lets the mouse through unless told otherwise, so the press and release dispatched
  // below reach the owner's log and not the caption's.
  EXPECT_FALSE(C->HitTest(1, 5));
  Device->Dispatch(Root->Frame, TPoint{1, 5}, TPoint{1, 5}, 16, 1, 1, true);
  Device->Dispatch(Root->Frame, TPoint{1, 5}, TPoint{1, 5}, 0, 2, 1, true);
  EXPECT_FALSE(OwnerLog->Ids.empty());
  EXPECT_TRUE(Log->Ids.empty());
  C->MouseTransparent = 0;
  EXPECT_TRUE(C->HitTest(1, 5));
  EXPECT_FALSE(C->HitTest(21, 5));  // past the text
  Ref<TFrameMouseData> M = New<TFrameMouseData>();
  M->Kind = 1;
  M->Button = 1;
  C->MouseEvent(M.Get());
  // The click is raised by the press itself, before the general mouse event; the order in the list
  // matters.
  EXPECT_EQ(Log->Ids, (std::vector<int32_t>{fcClick, fcMouse}));
  // Cut text: the pieces answer, the space after them does not.
  C->SetText(kLong);
  C->SetSize(50, 20);
  // Six characters take 0 to 41 and the ellipsis 42 to 48, so 49 is the first pixel that belongs
  // to no piece.
  EXPECT_TRUE(C->HitTest(44, 5));  // the ellipsis at 42
  EXPECT_FALSE(C->HitTest(49, 5));
}

// At every width the caption keeps the count the one-by-one step back from
// the whole text keeps, for texts whose prefixes shape unlike their parts.
// Where joining letters make a prefix narrower than a shorter one, the count
// kept fits and one more character does not.
TEST(FrameCaptionFonts, KeepsTheOneByOneCountAtEveryWidth) {
  const struct {
    const char* Name;
    const char16_t* Face;
    String Text;
    bool Grows;  // every prefix at least as wide as a shorter one
  } Cases[] = {
      {"kerning", u"Liberation Sans", u"AVAWAT Ta.V. LT Yo WAVE", true},
      {"combining marks", u"DejaVu Sans", u"e\u0301a\u0308\u0327o\u0302\u0323x\u20DDy", true},
      {"surrogate pairs", u"DejaVu Sans", u"a\U0001D400\U0001D401b\U0001D7D8\U0001F600c", true},
      {"wide characters", u"WenQuanYi Micro Hei", u"\u6587\u5B57a\u3001\u5E45b\u4E2D", true},
      {"joining letters", u"DejaVu Sans", u"\u0633\u0644\u0627\u0645 \u0633\u200D\u0628\u200C\u0646", false},
  };
  // Backs off by a single character each time, which makes FitCount the slow reference the
  // caption's own count is compared with.
  const auto OneBack = [](TTextElement*, int32_t Count, int32_t) { return Count - 1; };
  // The device, store and root live in an inner block so that they are released before
  // EndFrameDispatch.
  BeginFrameDispatch();
  {
    Ref<TTextDevice> Device = New<TTextDevice>();
    Ref<TStylesStore> Store = TestStore();
    Ref<TStyledRoot> Root = MakeRoot(Device.Get(), Store.Get());
    for (const auto& K : Cases) {
      SCOPED_TRACE(K.Name);
      TFrameCaption* C = TFrameCaption::Create(Root->CreateChildFrame(), u"").Detach();
      TFontParams F;
      F.Face = K.Face;
      F.Size = 12;
      C->SetFont(F, 0);
      C->SetText(K.Text);
      TTextElement* T = C->TextElem.Get();
      ASSERT_NE(T, nullptr);
      bool Grows = true;
      for (int32_t N = 2; N <= T->Length; ++N) Grows &= T->CachedWidth(1, N) >= T->CachedWidth(1, N - 1);
      // Checks that the face in use really shapes the text as the table says; otherwise the
      // stricter comparison below would be applied to the wrong cases.
      ASSERT_EQ(Grows, K.Grows);
      const int32_t Whole = C->GetWidth();
      // Runs from widths too small for the ellipsis up to one pixel more than the whole text
      // needs, so every possible cut and the exact fit are met.
      for (int32_t W = 1; W <= Whole + 1; ++W) {
        C->SetSize(W, 20);
        // Resizing must not rebuild the text element, and T is used on that condition for the
        // whole loop.
        ASSERT_EQ(C->TextElem.Get(), T);
        if (C->PaintKind != 2) {
          EXPECT_LE(T->GetTextWidth(), W);
          continue;
        }
        const int32_t Room = W - C->EllipsisElem->GetTextWidth();
        // There is no cut element when only the ellipsis is painted, which counts as 0 characters.
        const int32_t N = C->TruncElem ? C->TruncElem->Length : 0;
        // Only growing prefixes have a single right answer. When a longer prefix can be narrower,
        // several counts may fit, so the two checks below ask only that N fits and N + 1 does not.
        if (K.Grows) { ASSERT_EQ(N, Room > 0 ? T->FitCount(1, Room, OneBack) : 0) << "width " << W; }
        if (N > 0) { ASSERT_LE(T->CachedWidth(1, N), Room) << "width " << W; }
        if (Room > 0) { ASSERT_GT(T->CachedWidth(1, N + 1), Room) << "width " << W; }
      }
      ::Free(C);
    }
    Root = nullptr;
  }
  EndFrameDispatch();
}

TEST(FrameCaptionFonts, FitsWithTheProjectFonts) {
  BeginFrameDispatch();
  {
    Ref<TTextDevice> Device = New<TTextDevice>();
    Ref<TStylesStore> Store = TestStore();
    Ref<TStyledRoot> Root = MakeRoot(Device.Get(), Store.Get());
    TFrameCaption* C = TFrameCaption::Create(Root->CreateChildFrame(), u"").Detach();
    TFontParams F;
    F.Face = u"Sans";
    F.Size = 10;
    C->SetFont(F, 0);
    const String S = u"A caption far too long for its narrow place";
    C->SetText(S);
    const int32_t Whole = C->GetWidth();
    // The text must be wider than 100, or the resize below would not cut it.
    ASSERT_GT(Whole, 100);
    EXPECT_GT(C->GetHeight(), 8);
    C->SetSize(100, C->GetHeight());
    ASSERT_EQ(C->PaintKind, 2);
    ASSERT_NE(C->TruncElem, nullptr);
    const int32_t E = C->EllipsisElem->GetTextWidth();
    const int32_t N = C->TruncElem->Length;
    EXPECT_LE(C->TruncElem->GetTextWidth() + E, 100);
    // Together with the line above this shows the cut is the longest possible: N characters and
    // the ellipsis fit in 100, one more does not.
    EXPECT_GT(C->TextElem->CachedWidth(1, N + 1) + E, 100);
    // Widening to exactly the measured width must bring the whole text back, without an ellipsis.
    C->SetSize(Whole, C->GetHeight());
    EXPECT_EQ(C->PaintKind, 1);
    Root = nullptr;
  }
  EndFrameDispatch();
}
