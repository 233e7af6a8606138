// The styled-control base: style objects shared per item, class and scale;
// the thumb's states, clicks and drags; theme objects per item and class;
// the theme bitmap helpers; the abstract tab-control classes.
#include <gtest/gtest.h>

#include <vector>

#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "tests/ui/AssertionText.h"
#include "tests/ui/StyledTestUtils.h"
#include "ui/styles/kvStdTabControl.h"
#include "ui/styles/kvThemedControlUtils.h"
#include "ui/styles/kvThemedControlsTheme.h"
#include "ui/styles/styled/kvStyledControls.h"

using namespace styledtest;

namespace {

class TCountingStyle : public TCustomStyle {
  KV_CLASS(TCountingStyle)
  int32_t Inits = 0;
  void Init() override { ++Inits; }
};

class TTestTheme : public TFrameControlTheme {
  KV_CLASS(TTestTheme)
};
class TOtherTheme : public TFrameControlTheme {
  KV_CLASS(TOtherTheme)
};

class StyledControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BeginFrameDispatch();
    Device = New<TTextDevice>();
    Store = TestStore();
    Root = MakeRoot(Device.Get(), Store.Get());
  }
  void TearDown() override {
    Root = nullptr;
    Root2 = nullptr;
    EndFrameDispatch();
    Device = nullptr;
    Store = nullptr;
  }
  TStyledThumb* NewThumb(int32_t ClickMode) {
    TCustomStyle* S = GetControlStyle<TCustomStyle>(Root.Get(), u"thumb");
    TStyledThumb* T = TStyledThumb::Create(Root->CreateChildFrame(), S).Detach();
    T->SetPosition(20, 30);
    T->SetSize(10, 10);
    T->ClickMode = ClickMode;
    Log = New<TIdLog>();
    Log->Watch(T, {fcClick});
    return T;
  }
  // A record at the local point (X, Y) of T; the device's origin is (0, 0).
  void Send(TStyledThumb* T, uint8_t Kind, int32_t X, int32_t Y, bool Held, bool Captured = true) {
    Ref<TFrameMouseData> M = New<TFrameMouseData>();
    M->Kind = Kind;
    M->Button = Kind == 1 || Kind == 2 ? 1 : 0;
    M->Pos = TPoint{X, Y};
    const TPoint P = T->GetPosition();
    M->ScreenPos = TPoint{P.X + X, P.Y + Y};
    M->ShiftButtons = Held ? 16 : 0;
    M->Captured = Kind == 1 ? 0 : (Captured ? 1 : 0);
    M->Cursor = 77;
    T->MouseEvent(M.Get());
    LastCursor = M->Cursor;
  }
  TStyleState* StateOf(const char16_t* Name) { return Store->GetState(u"thumb", Name, 1.0f); }
  int32_t Clicks() const { return int32_t(Log->Ids.size()); }

  Ref<TTextDevice> Device;
  Ref<TStylesStore> Store;
  Ref<TStyledRoot> Root;
  Ref<TStyledRoot> Root2;
  Ref<TIdLog> Log;
  int32_t LastCursor = 0;
};

}  // namespace

TEST_F(StyledControlsTest, OneStyleObjectPerItemClassAndScale) {
  TFrameControl* A = TFrameControl::Create(Root->CreateChildFrame()).Detach();
  TFrameControl* B = TFrameControl::Create(Root->CreateChildFrame()).Detach();
  TCountingStyle* SA = GetControlStyle<TCountingStyle>(A, u"thumb");
  EXPECT_EQ(SA, GetControlStyle<TCountingStyle>(B, u"thumb"));
  EXPECT_EQ(SA->Inits, 1);
  EXPECT_EQ(SA->Scale, 1.0f);
  EXPECT_EQ(SA->Store, Store.Get());
  // The base class is a class of its own: it does not answer for the
  // derived one, and the derived one answers for the base lookup.
  EXPECT_EQ(TCustomStyle::Find<TCountingStyle>(SA->Item, 1.0f), SA);
  EXPECT_EQ(TCustomStyle::Find<TCustomStyle>(SA->Item, 1.0f), SA);
  // Another scale on the same store makes a second object on the item.
  Root2 = MakeRoot(Device.Get(), Store.Get(), 2);
  TCountingStyle* S2 = GetControlStyle<TCountingStyle>(Root2.Get(), u"thumb");
  EXPECT_NE(S2, SA);
  EXPECT_EQ(S2->Scale, 2.0f);
  EXPECT_EQ(S2->Item, SA->Item);
  EXPECT_EQ(SA->Item->GetList()->Count(), 2);
  // An unregistered style is not found.
  Ref<TCountingStyle> Loose = TCustomStyle::Create<TCountingStyle>(SA->Item, 3.0f, false);
  EXPECT_EQ(TCustomStyle::Find<TCountingStyle>(SA->Item, 3.0f), nullptr);
  EXPECT_EQ(SA->GetState(u"hot"), StateOf(u"hot"));
}

TEST_F(StyledControlsTest, ThumbPressLeaveReturnAndRelease) {
  TStyledThumb* T = NewThumb(1);
  EXPECT_EQ(T->State, StateOf(u"def"));
  Send(T, 0, 5, 5, false);
  EXPECT_EQ(T->State, StateOf(u"hot"));
  Send(T, 1, 5, 5, true);
  EXPECT_EQ(T->State, StateOf(u"down"));
  Send(T, 0, 50, 5, true);
  EXPECT_EQ(T->State, StateOf(u"press"));
  Send(T, 0, 5, 5, true);
  EXPECT_EQ(T->State, StateOf(u"down"));
  Send(T, 0, 50, 5, true);
  Send(T, 2, 50, 5, false);
  EXPECT_EQ(T->State, StateOf(u"def"));
  EXPECT_EQ(Clicks(), 0);
  // Released over the thumb: one click, after the press, not before.
  Send(T, 1, 5, 5, true);
  EXPECT_EQ(Clicks(), 0);
  Send(T, 2, 5, 5, false);
  EXPECT_EQ(Clicks(), 1);
  EXPECT_EQ(T->State, StateOf(u"hot"));
  // A press while the device holds a capture does not press.
  Ref<TFrameMouseData> M = New<TFrameMouseData>();
  M->Kind = 1;
  M->Button = 1;
  M->Pos = TPoint{5, 5};
  M->Captured = 1;
  T->MouseEvent(M.Get());
  EXPECT_EQ(T->Flags & TStyledThumb::tfPressed, 0u);
  T->MouseLeave();
  EXPECT_EQ(T->State, StateOf(u"def"));
}

TEST_F(StyledControlsTest, ThumbClickModes) {
  TStyledThumb* Two = NewThumb(2);
  Send(Two, 1, 5, 5, true);
  EXPECT_EQ(Clicks(), 1);
  Send(Two, 2, 5, 5, false);
  EXPECT_EQ(Clicks(), 1);
  TStyledThumb* Never = NewThumb(0);
  Send(Never, 1, 5, 5, true);
  Send(Never, 2, 5, 5, false);
  EXPECT_EQ(Clicks(), 0);
}

TEST_F(StyledControlsTest, ThumbDragFollowsThePressOffsetAndTheClamp) {
  TStyledThumb* T = NewThumb(1);
  struct TDragSink {
    std::vector<TPoint> Seen;
    void OnDrag(int32_t& X, int32_t& Y) {
      Seen.push_back(TPoint{X, Y});
      if (X > 40) X = 40;
    }
  } Sink;
  T->OnDrag = TMethod<void(int32_t&, int32_t&)>::Of<&TDragSink::OnDrag>(&Sink);
  // Pressed 3 right and 4 down of the thumb's corner, then the mouse moves
  // 10 right: the thumb moves 10 right, not to the mouse.
  Send(T, 1, 3, 4, true);
  EXPECT_EQ(T->DragOffset.X, 3);
  EXPECT_EQ(T->DragOffset.Y, 4);
  Send(T, 0, 13, 4, true);
  ASSERT_EQ(Sink.Seen.size(), 1u);
  EXPECT_EQ(Sink.Seen[0].X, 30);
  EXPECT_EQ(Sink.Seen[0].Y, 30);
  EXPECT_EQ(T->GetPosition().X, 30);
  // Screen x 30 + 3 + 25: the drag asks for 55, the clamp holds at 40.
  Send(T, 0, 28, 4, true);
  EXPECT_EQ(Sink.Seen.back().X, 55);
  EXPECT_EQ(T->GetPosition().X, 40);
  EXPECT_EQ(T->GetPosition().Y, 30);
  // Releasing ends the drag: no further move.
  Send(T, 2, 3, 4, false);
  EXPECT_EQ(Sink.Seen.size(), 2u);
  EXPECT_EQ(Clicks(), 1);
}

TEST_F(StyledControlsTest, DisabledThumbDrawsDisabledAndStillHitTests) {
  TStyledThumb* T = NewThumb(1);
  T->Cursor = 5;
  Send(T, 0, 5, 5, false);
  EXPECT_EQ(LastCursor, 5);
  T->SetEnabled(false);
  EXPECT_EQ(T->State, StateOf(u"disabled"));
  Send(T, 0, 5, 5, false);
  EXPECT_EQ(LastCursor, 0);
  EXPECT_TRUE(T->HitTest(9, 9));
  EXPECT_FALSE(T->HitTest(10, 9));
  Ref<TRecordSurface> S = New<TRecordSurface>();
  T->Paint(S.Get());
  ASSERT_EQ(S->Calls.size(), 1u);
  Ref<TStageView> Want = StateOf(u"disabled")->GetView(10, 10);
  EXPECT_EQ(S->Calls[0].Object, Want->GetImage());
  TRect R = kEmptyClipRect;
  T->GetPaintBounds(R);
  EXPECT_EQ(R.Right, 10);
  EXPECT_EQ(R.Bottom, 10);
  // An image is drawn over the box at the thumb's size and is released.
  Ref<TImage> Pic = Want->GetImage()->Clone();
  T->SetImage(Pic.Get());
  S->Calls.clear();
  T->Paint(S.Get());
  ASSERT_EQ(S->Calls.size(), 2u);
  EXPECT_EQ(S->Calls[1].Object, Pic.Get());
  EXPECT_EQ(S->Calls[1].R.Right, 10);
  T->SetImage(nullptr);
  EXPECT_EQ(T->Image, nullptr);
}

TEST_F(StyledControlsTest, ThemesOnePerItemAndClass) {
  TControlStyles* St = Root->Styles.Get();
  TFrameControlTheme* A = GetFrameControlTheme(St, u"thumb", FrameControlThemeClass<TTestTheme>());
  ASSERT_NE(dynamic_cast<TTestTheme*>(A), nullptr);
  EXPECT_EQ(A->Styles, St);
  EXPECT_EQ(A->StyleItem, St->GetStyleItem(u"thumb"));
  EXPECT_EQ(GetFrameControlTheme(St, u"thumb", FrameControlThemeClass<TTestTheme>()), A);
  TFrameControlTheme* B = GetFrameControlTheme(St, u"other", FrameControlThemeClass<TTestTheme>());
  EXPECT_NE(B, A);
  EXPECT_EQ(B->StyleItem, St->GetStyleItem(u"other"));
  TFrameControlTheme* C = GetFrameControlTheme(St, u"thumb", FrameControlThemeClass<TOtherTheme>());
  EXPECT_NE(C, A);
  EXPECT_NE(dynamic_cast<TOtherTheme*>(C), nullptr);
  // A class value kept in a variable serves like the class itself.
  TFrameControlThemeClass Kept = FrameControlThemeClass<TOtherTheme>();
  EXPECT_EQ(GetFrameControlTheme(St, u"thumb", Kept), C);
}

namespace {

Ref<TDirectBitmap> Canvas(int32_t W, int32_t H) { return TDirectBitmap::Create(W, H, pfA8R8G8B8); }
TFColorA Grey(uint8_t V) { return TFColorA{V, V, V, 255}; }
uint8_t At(TDirectBitmap* B, int32_t X, int32_t Y) { return B->Pixels32[size_t(Y)][size_t(X)].B; }

}  // namespace

TEST(ThemedControlUtils, ArrowGlyphRows) {
  for (bool Right : {true, false}) {
    SCOPED_TRACE(Right ? "right" : "left");
    Ref<TDirectBitmap> B = Canvas(12, 9);
    DrawArrowGlyph(B.Get(), 2, 1, 7, Grey(200), Right);
    const int32_t Runs[7] = {1, 2, 3, 3, 3, 2, 1};
    for (int32_t Row = 0; Row < 7; ++Row) {
      int32_t First = -1, Last = -1, Count = 0;
      for (int32_t X = 0; X < 12; ++X)
        if (At(B.Get(), X, 1 + Row) == 200) {
          if (First < 0) First = X;
          Last = X;
          ++Count;
        }
      EXPECT_EQ(Count, Runs[Row]) << "row " << Row;
      EXPECT_EQ(Last - First + 1, Count) << "row " << Row;
      if (Right)
        EXPECT_EQ(First, 2) << "row " << Row;
      else
        EXPECT_EQ(Last + 1, 2 + 3) << "row " << Row;
    }
    for (int32_t X = 0; X < 12; ++X) {
      EXPECT_EQ(At(B.Get(), X, 0), 0);
      EXPECT_EQ(At(B.Get(), X, 8), 0);
    }
  }
}

TEST(ThemedControlUtils, BevelBoxBands) {
  Ref<TDirectBitmap> B = Canvas(6, 6);
  DrawBevelBox(B.Get(), Grey(10), Grey(20), Grey(30), Grey(40), Grey(50));
  // Row by row: OL outer light, IL inner light, OD outer dark, ID inner dark,
  // F face.
  const uint8_t Want[6][6] = {
      {10, 10, 10, 10, 10, 30}, {10, 20, 20, 20, 40, 30}, {10, 20, 50, 50, 40, 30},
      {10, 20, 50, 50, 40, 30}, {10, 40, 40, 40, 40, 30}, {30, 30, 30, 30, 30, 30},
  };
  for (int32_t Y = 0; Y < 6; ++Y)
    for (int32_t X = 0; X < 6; ++X) EXPECT_EQ(At(B.Get(), X, Y), Want[Y][X]) << X << "," << Y;
}

TEST(ThemedControlUtils, BorderRectLightTopLeftDarkBottomRightClipped) {
  Ref<TDirectBitmap> B = Canvas(8, 8);
  DrawBorderRect(B.Get(), TRect{1, 1, 7, 7}, Grey(100), Grey(200), TRect{0, 0, 8, 5});
  EXPECT_EQ(At(B.Get(), 1, 1), 100);  // left and top
  EXPECT_EQ(At(B.Get(), 5, 1), 100);  // top stops before the right band
  EXPECT_EQ(At(B.Get(), 1, 4), 100);
  EXPECT_EQ(At(B.Get(), 6, 1), 200);  // right, from the top
  EXPECT_EQ(At(B.Get(), 6, 4), 200);
  EXPECT_EQ(At(B.Get(), 6, 5), 0);    // cut by the clip
  EXPECT_EQ(At(B.Get(), 3, 6), 0);    // the bottom band lies outside it
  EXPECT_EQ(At(B.Get(), 3, 3), 0);    // inside untouched
  Ref<TDirectBitmap> C = Canvas(8, 8);
  DrawBorderRect(C.Get(), TRect{1, 1, 7, 7}, Grey(100), Grey(200), TRect{0, 0, 8, 8});
  EXPECT_EQ(At(C.Get(), 1, 6), 200);  // the bottom band wins the corner
  EXPECT_EQ(At(C.Get(), 6, 6), 200);
  FillRectClipped(C.Get(), 0, 0, 3, 3, Grey(9), TRect{5, 5, 8, 8});
  EXPECT_EQ(At(C.Get(), 0, 0), 0);
}

TEST_F(StyledControlsTest, AbstractTabClassesAssert) {
  TFramePage* Page = New<TFramePage>().Detach();
  Page->Init(Root->CreateChildFrame());
  Page->SetSize(10, 10);
  EXPECT_FALSE(Page->HitTest(1, 1));
  EXPECT_EQ(AssertionMessage([&] { Page->GetTabVisible(); }), u"Abstract method");
  TFrameTabControl* Tabs = New<TFrameTabControl>().Detach();
  Tabs->Init(Root->CreateChildFrame());
  EXPECT_EQ(AssertionMessage([&] { Tabs->AddPage(); }), u"Abstract method");
  EXPECT_EQ(AssertionMessage([&] { Tabs->SetActivePage(Page); }), u"Abstract method");
}
