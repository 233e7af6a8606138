// The styled scroll bar: thumb geometry and hit codes, values and drags,
// stepping and repetition on a fake clock (driven by the device's update
// passes), the disabled look, the wheel passing through, and the arrow
// glyphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "foundation/threads/kvTiming.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "platform/kernel/time/osTime.h"
#include "tests/ui/StyledTestUtils.h"
#include "ui/styles/styled/kvStyledScrollBar.h"

using namespace styledtest;

namespace {

// Drives scroll bars through a text device and a clock that stands still until a test moves it.
// Press, Drag, Move and Release send mouse records to the root's frame, and Pass sets the clock
// and runs one update pass, in which a due repeat step happens. Part codes are 1 and 2 for the
// arrows, 3 and 4 for the track before and after the thumb. At length 200 the arrows take 16 each
// and leave a track of 168; a page of 0.25 gives a thumb of 42 and 126 pixels of travel.
uint64_t FakeNow = 0;
os::ULONGLONG FakeTicks() { return FakeNow; }

class StyledScrollBarTest : public TStyledFixture<10> {
 protected:
  void SetUp() override {
    TStyledFixture<10>::SetUp();
    UseBuiltInStyles();
    // The clock is set before it is installed, and InitTiming runs after that, so timing starts
    // from the fake value.
    FakeNow = 1000000;
    os::test::SetTickSource(&FakeTicks);
    InitTiming();
  }
  void TearDown() override {
    // The tick source is global to the process, so it is taken out and timing started anew;
    // otherwise later tests would run on the stopped clock.
    os::test::SetTickSource(nullptr);
    InitTiming();
    TStyledFixture<10>::TearDown();
  }
  // Kinds 0 and 2 are vertical, 1 and 3 horizontal. The size across is passed as 0 because the bar
  // fixes it itself. The values are set without notifying.
  TStyledScrollBar* Bar(uint8_t Kind, int32_t Length, float Position = 0, float Page = 0.25f) {
    auto* B = static_cast<TStyledScrollBar*>(NewStyledScrollBar(Root->CreateChildFrame(), Kind, u"s"));
    if (Kind == 0 || Kind == 2)
      B->SetSize(0, Length);
    else
      B->SetSize(Length, 0);
    B->SetValues(Position, Page, false);
    return B;
  }
  static TRect ThumbBox(TStyledScrollBar* B) {
    TRect R;
    B->Thumb->GetBounds(R);
    return R;
  }
  // Button 1 down, moved while held, released; at root coordinates.
  void Press(int32_t X, int32_t Y) { Device->Dispatch(Root->Frame, {X, Y}, {X, Y}, 16, 1, 1, true); }
  // The 16 marks the button as held during the move, which is all that sets this apart from Move.
  void Drag(int32_t X, int32_t Y) { Device->Dispatch(Root->Frame, {X, Y}, {X, Y}, 16, 0, 0, true); }
  void Move(int32_t X, int32_t Y) { Device->Dispatch(Root->Frame, {X, Y}, {X, Y}, 0, 0, 0, true); }
  static int32_t CountOf(const std::vector<TCall>& Calls, TObject* Object) {
    return int32_t(std::count_if(Calls.begin(), Calls.end(), [&](const TCall& C) { return C.Object == Object; }));
  }
  void Release(int32_t X, int32_t Y) { Device->Dispatch(Root->Frame, {X, Y}, {X, Y}, 0, 2, 1, true); }
  // AtMs counts from the start of the test, not from the previous pass, so successive calls need
  // rising values.
  void Pass(uint64_t AtMs) {
    FakeNow = 1000000 + AtMs;
    Device->ProcessUpdates();
  }
};

}  // namespace

TEST_F(StyledScrollBarTest, ThumbGeometryFollowsValues) {
  TStyledScrollBar* V = Bar(0, 200);
  EXPECT_EQ(16, V->Width);
  EXPECT_EQ(200, V->Height);
  EXPECT_EQ((TRect{0, 16, 16, 58}), ThumbBox(V));
  V->SetValues(1, 0.25f, false);
  // The thumb's far end touches the second arrow: 16 + 126 = 142, and 142 + 42 = 184.
  EXPECT_EQ((TRect{0, 142, 16, 184}), ThumbBox(V));
  V->SetValues(0, 0, false);
  // A page of 0 would give a thumb of no length; it is held at a minimum of 16.
  EXPECT_EQ((TRect{0, 16, 16, 32}), ThumbBox(V));
  V->SetValues(0.5f, 1, false);
  EXPECT_EQ((TRect{0, 16, 16, 184}), ThumbBox(V));
  // A full page leaves no track: every drag gives 0.
  for (int32_t Y : {0, 16, 100, 300}) {
    int32_t X = 5, Y2 = Y;
    // ThumbDrag takes both coordinates by reference and writes back where the thumb may go, so the
    // loop hands it copies.
    V->ThumbDrag(X, Y2);
    EXPECT_EQ(0, V->Position) << Y;
    EXPECT_EQ(16, Y2);
    EXPECT_EQ(0, X);
  }
  // The width is fixed for a vertical bar, the height for a horizontal one.
  V->SetSize(40, 150);
  EXPECT_EQ(16, V->Width);
  TStyledScrollBar* H = Bar(3, 200, 1);
  EXPECT_EQ(16, H->Height);
  EXPECT_EQ((TRect{142, 0, 184, 16}), ThumbBox(H));
  EXPECT_FALSE(H->IsVertical());
  EXPECT_TRUE(Bar(2, 50)->IsVertical());
}

TEST_F(StyledScrollBarTest, HitCodesAndPartRectangles) {
  TStyledScrollBar* V = Bar(0, 200, 0.5f);  // thumb 16 + 63 = 79 .. 121
  // Track parts reach 8 pixels, half the bar's width, under their neighbours: from 8, beneath the
  // first arrow, to 79 + 8 = 87, beneath the thumb.
  EXPECT_EQ((TRect{0, 8, 16, 87}), V->GetPartRect(3));
  EXPECT_EQ((TRect{0, 113, 16, 192}), V->GetPartRect(4));
  EXPECT_EQ((TRect{}), V->GetPartRect(6));
  // Where rectangles overlap, the arrows and the thumb win over the track: y 15 is still the
  // arrow, and y 84 lies in part 3's rectangle but gives 0 because the thumb starts at 79.
  const struct {
    int32_t X, Y, Code;
  } Cases[] = {{8, 0, 1}, {8, 15, 1}, {8, 199, 2}, {8, 184, 2}, {8, 30, 3}, {8, 150, 4}, {8, 100, 0}, {8, 84, 0}, {16, 30, 0}, {8, 200, 0}};
  for (const auto& K : Cases) EXPECT_EQ(K.Code, V->HitCode(K.X, K.Y)) << K.X << "," << K.Y;
  TStyledScrollBar* H = Bar(1, 200, 0.5f);
  EXPECT_EQ((TRect{184, 0, 200, 16}), H->GetPartRect(2));
  EXPECT_EQ((TRect{8, 0, 87, 16}), H->GetPartRect(3));
  EXPECT_EQ((TRect{113, 0, 192, 16}), H->GetPartRect(4));
  EXPECT_EQ(4, H->HitCode(150, 8));
  EXPECT_EQ(0, H->HitCode(8, 150));
  // Geometry of a kind outside 0 .. 3 is an assertion; layout takes it as
  // horizontal.
  H->Kind = 7;
  EXPECT_THROW(H->GetPartRect(1), EAssertionFailed);
  H->SetValues(0, 0.25f, false);
  EXPECT_EQ((TRect{16, 0, 58, 16}), ThumbBox(H));
}

TEST_F(StyledScrollBarTest, ValuesNotifyClampAndDrag) {
  TStyledScrollBar* V = Bar(0, 200, 0.2f);
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(V, {fcChanged});
  // Notifying is allowed here but the values are the same, so nothing is raised.
  V->SetValues(0.2f, 0.25f, true);
  EXPECT_TRUE(Log->Ids.empty());
  // The position does change, and the thumb moves, but the last argument keeps it silent.
  V->SetValues(1, 0.25f, false);
  EXPECT_TRUE(Log->Ids.empty());
  EXPECT_EQ(142, ThumbBox(V).Top);
  V->SetValues(-3, 7, true);
  EXPECT_EQ(0, V->Position);
  EXPECT_EQ(1, V->PageSize);
  // Position and page were both clamped and both changed, yet one call notifies once.
  EXPECT_EQ(1u, Log->Ids.size());
  // A drag is clamped to the track and keeps the thumb where it put it.
  V->SetValues(0, 0.25f, false);
  Log->Ids.clear();
  // The position is the distance from 16 over the travel of 126: 79 gives 63 / 126 = 0.5 and 80
  // gives 64 / 126. Inputs of 5 and 500 are first held to 16 and 142.
  const struct {
    int32_t In, Out;
    float Pos;
  } Drags[] = {{5, 16, 0}, {79, 79, 0.5f}, {80, 80, 64.0f / 126}, {500, 142, 1}};
  for (const auto& D : Drags) {
    int32_t X = 9, Y = D.In;
    V->ThumbDrag(X, Y);
    EXPECT_EQ(D.Out, Y) << D.In;
    EXPECT_EQ(0, X);
    EXPECT_FLOAT_EQ(D.Pos, V->Position) << D.In;
  }
  EXPECT_EQ(3u, Log->Ids.size());  // the first drag changes nothing
  // Across, X is clamped the same way.
  TStyledScrollBar* H = Bar(1, 200, 0);
  const struct {
    int32_t In, Out;
  } HDrags[] = {{3, 16}, {100, 100}, {500, 142}};
  for (const auto& D : HDrags) {
    int32_t X = D.In, Y = 7;
    H->ThumbDrag(X, Y);
    EXPECT_EQ(D.Out, X) << D.In;
    EXPECT_EQ(0, Y);
  }
  EXPECT_FLOAT_EQ(1, H->Position);
  // Dragging the thumb itself through the device moves it by the mouse.
  V->SetValues(0, 0.25f, false);
  Press(8, 20);
  Drag(8, 83);
  // The press was 4 pixels below the thumb's top at 16, and that offset is kept: 83 - 4 = 79.
  EXPECT_EQ(79, ThumbBox(V).Top);
  EXPECT_FLOAT_EQ(0.5f, V->Position);
  Release(8, 83);
  // Steps notify through the same path.
  V->SetSmallStep(0.05f);
  V->SetSmallStep(0.05f);
  V->SetLargeStep(0.3f);
  // Three from the drag table, one from the mouse drag, one for the small step and one for the
  // large step. Setting the small step to the same value again adds none.
  EXPECT_EQ(6u, Log->Ids.size());
}

TEST_F(StyledScrollBarTest, ArrowRepeatsOnTheClock) {
  TStyledScrollBar* V = Bar(0, 200, 0.05f);
  Press(8, 8);
  EXPECT_EQ(1, V->ActivePart);
  // The press itself makes the first step, of 0.01, without waiting for a pass.
  EXPECT_NEAR(0.04f, V->Position, 1e-6);
  EXPECT_GT(V->PendingIndex, 0);
  Pass(450);
  EXPECT_NEAR(0.04f, V->Position, 1e-6);
  EXPECT_GT(V->PendingIndex, 0);  // renewed
  // The first repeat needs more than 450 milliseconds since the press; later ones need more than
  // 50 since the last step, so 501 is too early after 451 and 502 is not.
  Pass(451);
  EXPECT_NEAR(0.03f, V->Position, 1e-6);
  Pass(501);
  EXPECT_NEAR(0.03f, V->Position, 1e-6);
  Pass(502);
  EXPECT_NEAR(0.02f, V->Position, 1e-6);
  // Off the arrow the stepping pauses; back on it, it steps at once.
  Drag(8, 100);
  EXPECT_EQ(0, V->ActivePart);
  Pass(700);
  EXPECT_NEAR(0.02f, V->Position, 1e-6);
  Drag(8, 5);
  EXPECT_EQ(1, V->ActivePart);
  EXPECT_NEAR(0.01f, V->Position, 1e-6);
  // Passes 60 apart are each far enough from the last for a repeat. The position stops at 0
  // instead of going negative, and the arrow remains the active part there.
  for (uint64_t T = 760; T < 1200; T += 60) Pass(T);
  EXPECT_EQ(0, V->Position);
  EXPECT_EQ(1, V->ActivePart);
  Release(8, 5);
  EXPECT_EQ(0, V->ActivePart);
  EXPECT_EQ(0, V->RepeatRequests);
  // Releasing drops the repeat requests, and after one more pass neither the bar nor the device
  // has an update pending.
  Pass(1300);
  EXPECT_EQ(0, V->PendingIndex);
  EXPECT_EQ(0, Device->UpdatePending);
}

TEST_F(StyledScrollBarTest, TrackPagesUntilTheThumbReachesTheMouse) {
  TStyledScrollBar* V = Bar(0, 200, 0);
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(V, {fcChanged});
  Press(8, 120);
  EXPECT_EQ(4, V->ActivePart);
  EXPECT_NEAR(0.1f, V->Position, 1e-6);
  // Each page moves the thumb 0.1 of 126, or 12.6 pixels. At 0.4 it ends at 108, short of the
  // mouse at 120; at 0.5 it spans 79 to 121 and covers it.
  for (uint64_t T = 451; T < 2000; T += 51) Pass(T);
  EXPECT_NEAR(0.5f, V->Position, 1e-5);
  // One step from the press and four from repeats. The many passes left in the loop must add
  // nothing.
  EXPECT_EQ(5u, Log->Ids.size());
  const TRect Box = ThumbBox(V);
  EXPECT_TRUE(Box.Top <= 120 && 120 < Box.Bottom);
  EXPECT_EQ(0, V->ActivePart);
  EXPECT_EQ(0, V->RepeatRequests);
  Pass(2100);
  EXPECT_EQ(0, V->PendingIndex);
  Release(8, 120);
  // Above the thumb the first track part pages back.
  Press(8, 30);
  EXPECT_EQ(3, V->ActivePart);
  EXPECT_NEAR(0.4f, V->Position, 1e-5);
  Release(8, 30);
}

TEST_F(StyledScrollBarTest, DisabledBarIgnoresTheMouseAndLooksDim) {
  TStyledScrollBar* V = Bar(0, 200, 0.5f);
  // Enabled: over an arrow both glyphs are full, else dim; each is centred
  // and moved one pixel its own way.
  Move(8, 8);
  EXPECT_EQ(1, V->HotArrow);
  TScrollStyle* S = V->Style;
  std::vector<TCall> Calls = Painted(V);
  // GetArrow takes a direction, 1 up and 3 down, and a variant, 0 full and 2 dim.
  EXPECT_EQ(1, CountOf(Calls, S->GetArrow(1, 0)));
  EXPECT_EQ(1, CountOf(Calls, S->GetArrow(3, 0)));
  const TPoint G = S->GetArrow(1, 0)->Params.Size;
  for (const TCall& C : Calls) {
    if (C.Object == S->GetArrow(1, 0)) {
      EXPECT_EQ((TPoint{(16 - G.X) / 2, (16 - G.Y) / 2 - 1}), C.At);
    }
    if (C.Object == S->GetArrow(3, 0)) {
      // The second arrow's square starts at 184; its glyph is centred there and moved one pixel
      // down, while the first one is moved up.
      EXPECT_EQ((TPoint{(16 - G.X) / 2, 184 + (16 - G.Y) / 2 + 1}), C.At);
    }
  }
  Move(150, 150);
  EXPECT_EQ(0, V->HotArrow);
  Calls = Painted(V);
  EXPECT_EQ(1, CountOf(Calls, S->GetArrow(1, 2)));
  // Disabled: the thumb's "disabled" state, no stepping, dim arrows.
  V->SetEnabled(false);
  EXPECT_EQ(S->GetState(u"disabled"), V->Thumb->State);
  Move(8, 8);
  Press(8, 8);
  EXPECT_EQ(0, V->ActivePart);
  EXPECT_FLOAT_EQ(0.5f, V->Position);
  Release(8, 8);
  Calls = Painted(V);
  EXPECT_EQ(1, CountOf(Calls, S->GetArrow(1, 2)));
  EXPECT_EQ(1, CountOf(Calls, S->GetArrow(3, 2)));
  // The track parts are filled with the styles' background.
  int32_t Fills = 0;
  for (const TCall& C : Calls)
    if (C.Kind == "fill") {
      ++Fills;
      EXPECT_TRUE(SameFColorA(Root->Styles->DefFone, C.Color, false));
    }
  // One fill for each of the two track parts.
  EXPECT_EQ(2, Fills);
}

TEST_F(StyledScrollBarTest, WheelGoesToTheEnclosingControl) {
  TStyledScrollBar* V = Bar(0, 200, 0.5f);
  EXPECT_EQ(0, V->AcceptsWheel);
  EXPECT_EQ(0, V->Thumb->AcceptsWheel);
  EXPECT_EQ(1, FrameWheelCounter);
  Ref<TIdLog> RootLog = New<TIdLog>();
  RootLog->Watch(Root.Get(), {fcMouse});
  Ref<TIdLog> BarLog = New<TIdLog>();
  BarLog->Watch(V, {fcMouse});
  BarLog->Watch(V->Thumb, {fcMouse});
  // With the thumb at 79 to 121, y 100 puts the mouse over the thumb and y 150 over the track, so
  // both controls get their turn at passing the wheel on.
  for (int32_t Y : {100, 150}) {
    Move(8, Y);
    // The move may log mouse events too, so the logs are cleared between it and the wheel.
    RootLog->Ids.clear();
    BarLog->Ids.clear();
    TWheelDelta W = MakeWheelDelta(1, 0, nullptr);
    Device->Wheel(Root->Frame, 0, W);
    EXPECT_EQ(1u, RootLog->Ids.size()) << Y;
    EXPECT_TRUE(BarLog->Ids.empty()) << Y;
  }
}

TEST_F(StyledScrollBarTest, ArrowGlyphsBySizeColourAndDirection) {
  TStyledScrollBar* V = Bar(0, 200);
  TScrollStyle* S = V->Style;
  ASSERT_EQ(16, S->BarSize);
  // In the order of GetArrow's variants, so that Variant indexes both.
  const TFColorA Colors[] = {Store->ColorByFactor(1.0f), Store->ReadColor(u"selcolor", TFColorA{}),
                             Store->ColorByFactor(0.5f)};
  // The fallback passed above is an empty colour; this shows that "selcolor" was really read from
  // the store.
  EXPECT_EQ(0xF0, Colors[1].R);
  for (int32_t Dir = 0; Dir < 4; ++Dir)
    for (int32_t Variant = 0; Variant < 3; ++Variant) {
      TImage* A = S->GetArrow(Dir, Variant);
      ASSERT_NE(nullptr, A);
      // Directions repeat after four and share the same image object.
      EXPECT_EQ(A, S->GetArrow(Dir + 4, Variant));
      // The glyph box is half the bar, 8 of 16, and the angle runs from -180 for direction 0
      // through -90 and 0 to 90 for direction 3.
      Ref<TImage> Want = Store->DrawIcon(u"Arrow", 8, 8, Colors[Variant], Dir * 90 - 180);
      ASSERT_EQ(Want->Params.Size, A->Params.Size);
      const TPoint Sz = A->Params.Size;
      std::vector<TFColorA> Got(size_t(Sz.X * Sz.Y)), Exp(size_t(Sz.X * Sz.Y));
      for (int32_t Y = 0; Y < Sz.Y; ++Y) {
        A->GetBitmap()->GetPixels32(std::span<TFColorA>(&Got[size_t(Y * Sz.X)], size_t(Sz.X)), 0, 0, Y, Sz.X);
        Want->GetBitmap()->GetPixels32(std::span<TFColorA>(&Exp[size_t(Y * Sz.X)], size_t(Sz.X)), 0, 0, Y, Sz.X);
      }
      EXPECT_TRUE(std::memcmp(Got.data(), Exp.data(), Got.size() * sizeof(TFColorA)) == 0) << Dir << Variant;
    }
  // Left and right point opposite ways: the wide base is on the far side.
  auto LeftMass = [](TImage* I) {
    const TPoint Sz = I->Params.Size;
    int64_t L = 0, R = 0;
    std::vector<TFColorA> Row(size_t(Sz.X));
    for (int32_t Y = 0; Y < Sz.Y; ++Y) {
      I->GetBitmap()->GetPixels32(std::span<TFColorA>(Row), 0, 0, Y, Sz.X);
      for (int32_t X = 0; X < Sz.X; ++X) (X < Sz.X / 2 ? L : R) += Row[size_t(X)].A;
    }
    return L - R;
  };
  EXPECT_LT(LeftMass(S->GetArrow(0, 0)), 0);
  EXPECT_GT(LeftMass(S->GetArrow(2, 0)), 0);
  // An odd bar gets an odd glyph box.
  Ref<TStyledRoot> Odd = MakeRoot(Device.Get(), Store.Get(), 17.0 / 16);
  auto* OB = static_cast<TStyledScrollBar*>(NewStyledScrollBar(Odd->CreateChildFrame(), 1, u""));
  ASSERT_EQ(17, OB->Style->BarSize);
  // For a bar of 17 the box is 9, not the 8 that halving would give, which leaves an equal margin
  // of 4 on both sides.
  Ref<TImage> Want = Store->DrawIcon(u"Arrow", 9, 9, Colors[0], -180);
  EXPECT_EQ(Want->Params.Size, OB->Style->GetArrow(0, 0)->Params.Size);
  Odd = nullptr;
}
