/*
 * Tests how the engine base notifies the application and how the draw controller reports its
 * state. In the first part, notifications posted with PostToApp pass through the application's
 * message queue to the engine's callbacks; TReceived records them, and Drain runs the queue until
 * they have arrived. In the second part a fake screen is made ready, pending or lost by hand, and
 * the tests follow the bits that GetState returns and the lines it logs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/app/winApplication.h"
#include "player/engine/kvGlmEngine2.h"
#include "render3d/compositor/DrawManager3D3.h"
#include "tests/common/LogCapture.h"
#include "tests/common/WaitHelpers.h"
#include "tests/foundation/CountedObjects.h"
#include "tests/render3d/TilingTestSupport.h"
#include "tests/common/AppTestUtils.h"

namespace {

// ---------------------------------------------------------------------------
// Notifications

// What reached the engine's three callbacks, in order.
struct TReceived {
  // Holds the order across all three callbacks; the lists below keep the details of the position
  // reports and the general events.
  std::vector<std::string> Calls;
  struct TPos {
    int32_t Position, Length;
    bool Ended;
  };
  std::vector<TPos> Positions;
  std::vector<int32_t> EventIds;
  std::vector<std::vector<int32_t>> EventInts;

  void FirstFrame(TObject*) { Calls.push_back("first"); }
  void Position(TObject*, int32_t P, int32_t L, bool E) {
    Calls.push_back("position");
    Positions.push_back({P, L, E});
  }
  void Event(TObject*, TGlmEventData* Data) {
    Calls.push_back("event " + std::to_string(Data->Id));
    EventIds.push_back(Data->Id);
    // Copied out, because the data object can be freed with its notification once the callback has
    // returned.
    EventInts.push_back(Data->Ints);
  }
};

class GlmEngineNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creates the global Application, which the engine requires and posts to.
    ApplicationFactory();
    ASSERT_NE(Application, nullptr);
    Engine = TCustomGlmEngine::Create(Application);
    Engine->OnFirstFrame = TEngineNotify::Of<&TReceived::FirstFrame>(&Rec);
    Engine->OnPosition = TEnginePositionEvent::Of<&TReceived::Position>(&Rec);
    Engine->OnEngineEvent = TEngineDataEvent::Of<&TReceived::Event>(&Rec);
  }
  void TearDown() override {
    // The engine is released first, because it is subscribed to the application that is freed
    // next.
    Engine = nullptr;
    apptest::FreeApplication();
  }
  // Posts a closing notification 17 and runs the queue until it arrived, so
  // that everything posted before it was delivered.
  void Drain() {
    Engine->PostToApp(kEngineScreenMode, {}, nullptr, false);
    // Entries before n are left out of the search, so a screen mode event delivered earlier is not
    // taken for the closing one.
    size_t n = Rec.EventIds.size();
    ASSERT_TRUE(testwait::Eventually([&] {
      Application->ProcessMessages();
      for (size_t i = n; i < Rec.EventIds.size(); ++i)
        if (Rec.EventIds[i] == kEngineScreenMode) return true;
      return false;
    }));
    // Removes the closing notification's own traces. It reached the general callback alone, so it
    // left one entry in these three lists and none in Positions.
    Rec.Calls.pop_back();
    Rec.EventIds.pop_back();
    Rec.EventInts.pop_back();
  }

  Ref<TCustomGlmEngine> Engine;
  TReceived Rec;
};

TEST_F(GlmEngineNotifications, ApplicationIsRequired) {
  EXPECT_THROW(TCustomGlmEngine::Create(nullptr), EAssertionFailed);
}

// The first integer of a report is the serial of the request it belongs to, followed by position,
// length and the ended flag. Two calls of NextSerial make 2 the current serial, so the report
// carrying 1 is dropped. Position 500 with length 400 arrives as it is, without being limited.
TEST_F(GlmEngineNotifications, PositionReportsOfAnOlderRequestAreDropped) {
  EXPECT_EQ(Engine->NextSerial(), 1);
  EXPECT_EQ(Engine->NextSerial(), 2);
  const int32_t stale[] = {1, 100, 200, 0};
  const int32_t current[] = {2, 300, 400, 1};
  const int32_t notEnded[] = {2, 500, 400, 0};
  Engine->PostToApp(kEnginePosition, stale, nullptr, false);
  Engine->PostToApp(kEnginePosition, current, nullptr, false);
  Engine->PostToApp(kEnginePosition, notEnded, nullptr, false);
  Drain();
  ASSERT_EQ(Rec.Positions.size(), 2u);
  EXPECT_EQ(Rec.Positions[0].Position, 300);
  EXPECT_EQ(Rec.Positions[0].Length, 400);
  EXPECT_TRUE(Rec.Positions[0].Ended);
  EXPECT_EQ(Rec.Positions[1].Position, 500);
  EXPECT_FALSE(Rec.Positions[1].Ended);
  // Position reports never reach the general callback.
  EXPECT_EQ(Rec.Calls, (std::vector<std::string>{"position", "position"}));
}

TEST_F(GlmEngineNotifications, EachIdReachesItsCallbacks) {
  const int32_t action[] = {3, 7};
  const int32_t mode[] = {800, 600, 1};
  Engine->PostToApp(kEngineFirstFrame, {}, nullptr, false);
  Engine->PostToApp(kEngineAction, action, new TStrValue(u"next"), true);
  Engine->PostToApp(kEnginePicture, {}, nullptr, false);
  Engine->PostToApp(kEngineScreenMode, mode, nullptr, false);
  Drain();
  // A first frame reaches two callbacks, its own and then the general one, hence "first" followed
  // by "event 1". The other ids go to the general callback alone.
  EXPECT_EQ(Rec.Calls, (std::vector<std::string>{"first", "event 1", "event 12", "event 14", "event 17"}));
  // The integers arrive as given, exactly their count.
  ASSERT_EQ(Rec.EventInts.size(), 4u);
  EXPECT_TRUE(Rec.EventInts[0].empty());
  EXPECT_EQ(Rec.EventInts[1], (std::vector<int32_t>{3, 7}));
  EXPECT_EQ(Rec.EventInts[3], (std::vector<int32_t>{800, 600, 1}));
}

TEST_F(GlmEngineNotifications, ForeignIdsAndMissingDataAreIgnored) {
  Ref<TGlmEventData> data = New<TGlmEventData>(kEngineFirstFrame, std::span<const int32_t>{}, nullptr, false);
  // AppEvent is called directly, without the queue. Another event id or missing data must be
  // ignored without an exception.
  Engine->AppEvent(Application, Engine->AppEventId + 1, data.Get());
  Engine->AppEvent(Application, Engine->AppEventId, nullptr);
  Ref<TGlmEventData> other = New<TGlmEventData>(kEngineAction, std::span<const int32_t>{}, nullptr, false);
  Engine->AppEvent(Application, Engine->AppEventId, other.Get());  // reaches: the control case
  EXPECT_EQ(Rec.Calls, (std::vector<std::string>{"event 12"}));
  // A position report short of its four values is dropped, not read past.
  const int32_t shortReport[] = {0};
  // NextSerial has not been called in this test, so serial 0 does not belong to an older request
  // and the report is dropped for its length.
  Ref<TGlmEventData> broken = New<TGlmEventData>(kEnginePosition, shortReport, nullptr, false);
  Engine->AppEvent(Application, Engine->AppEventId, broken.Get());
  EXPECT_TRUE(Rec.Positions.empty());
}

TEST_F(GlmEngineNotifications, IntsAreACopy) {
  std::vector<int32_t> ints{1, 2, 3};
  // The span covers two of the three values, and the source changes afterwards. The data must
  // still hold 1, 2.
  Ref<TGlmEventData> data = New<TGlmEventData>(kEngineScreenMode, std::span<const int32_t>(ints.data(), 2), nullptr, false);
  ints[0] = 99;
  EXPECT_EQ(data->Ints, (std::vector<int32_t>{1, 2}));
}

// The last argument of PostToApp decides who owns the object. With true it is freed once, together
// with its notification, because no callback took it. With false it is left alone, and the test
// has to free it.
TEST_F(GlmEngineNotifications, AnUntakenPictureIsFreedWithItsNotification) {
  int owned = 0, notOwned = 0;
  auto* kept = new TDeleteCounter(&notOwned);
  Engine->PostToApp(kEnginePicture, {}, new TDeleteCounter(&owned), true);
  Engine->PostToApp(kEnginePicture, {}, kept, false);
  Drain();
  EXPECT_EQ(Rec.EventIds, (std::vector<int32_t>{kEnginePicture, kEnginePicture}));
  EXPECT_EQ(owned, 1);
  EXPECT_EQ(notOwned, 0);
  Free(kept);
  EXPECT_EQ(notOwned, 1);
}

TEST_F(GlmEngineNotifications, DisposeUnsubscribes) {
  // The id is saved because it is needed after the engine is gone.
  const int32_t id = Engine->AppEventId;
  Engine = nullptr;
  int freed = 0;
  // Nobody is subscribed to the id any more, but the message must still free the object it owns.
  // The counter reaching 1 also tells the test that the queue has dealt with the message.
  Application->Post(id, New<TGlmEventData>(kEngineFirstFrame, std::span<const int32_t>{}, new TDeleteCounter(&freed), true).Detach());
  ASSERT_TRUE(testwait::Eventually([&] {
    Application->ProcessMessages();
    return freed == 1;
  }));
  EXPECT_TRUE(Rec.Calls.empty());
}

// ---------------------------------------------------------------------------
// Draw controller

// A screen whose readiness the test drives: a recording renderer makes it
// ready, a pending one not ready; loss removes the renderer and fires screen
// event 1 as the 3D layer does.
struct TFakeScreen {
  Ref<T3DScreen> Screen = tiling_test::RecordingScreen();
  void SetReady(bool Ready) {
    // After Lose there is no renderer, so making the screen ready again starts with a new one.
    if (!Screen->Renderer) Screen->Renderer = New<tiling_test::TRecordingRenderer>();
    Screen->Renderer->State = Ready ? rsReady : rsPending;
  }
  void Lose() {
    // The renderer goes before the event is sent, so a listener that looks at the screen finds it
    // already without one.
    Screen->Renderer = Ref<T3DRenderer>();
    DispatchScreenEvent(Screen->Events, 1, nullptr);
  }
  void Fire(int32_t Code) { DispatchScreenEvent(Screen->Events, Code, nullptr); }
};

enum class TStep { None, Invalidate, Init, Lose, Restore, Pending, OtherEvent };

struct TStateCase {
  TStep Step;
  uint8_t State;
  const char16_t* Logged;  // the line the step and GetState wrote, or nil
};

// The rows run in order on one controller, so a row depends on those before it. Without a drawer,
// Invalidate shows in one GetState call and is then cleared. After a loss the lost bit stays while
// the screen is away; the first call after the return still reports it, logs a line and clears it.
// A pending renderer drops the ready and inited bits but sets no lost bit.
TEST(GlmDrawController, StateWord) {
  TFakeScreen fake;
  Ref<TGlmDrawController> c = New<TGlmDrawController>(fake.Screen.Get());
  const TStateCase cases[] = {
      {TStep::None, kDrawReady, nullptr},
      {TStep::Invalidate, kDrawReady | kDrawInvalidated, nullptr},
      {TStep::None, kDrawReady, nullptr},  // bit 2 once
      {TStep::Init, kDrawReady | kDrawInvalidated | kDrawInited, nullptr},
      {TStep::None, kDrawReady | kDrawInvalidated | kDrawInited, nullptr},  // screen and drawer: every call
      {TStep::Lose, kDrawInvalidated | kDrawLost, u"TGlmDrawController.RndLost"},
      {TStep::None, kDrawInvalidated | kDrawLost, nullptr},
      {TStep::OtherEvent, kDrawInvalidated | kDrawLost, nullptr},
      {TStep::Restore, kDrawReady | kDrawInvalidated | kDrawLost | kDrawInited,
       u"TGlmDrawController.GetState: Inited, not Reinited"},
      {TStep::None, kDrawReady | kDrawInvalidated | kDrawInited, nullptr},
      {TStep::Pending, kDrawInvalidated, nullptr},
      {TStep::Restore, kDrawReady | kDrawInvalidated | kDrawInited, nullptr},
      {TStep::OtherEvent, kDrawReady | kDrawInvalidated | kDrawInited, nullptr},
  };
  int row = 0;
  for (const TStateCase& k : cases) {
    SCOPED_TRACE(row++);
    // A new capture for a row, so that gLogged holds just what this step and its GetState call
    // wrote.
    testlog::LogCapture capture;
    switch (k.Step) {
      case TStep::None: break;
      case TStep::Invalidate: c->Invalidate(); break;
      case TStep::Init: c->InitDrawer(); break;
      case TStep::Lose: fake.Lose(); break;
      case TStep::Restore: fake.SetReady(true); break;
      case TStep::Pending: fake.SetReady(false); break;
      case TStep::OtherEvent: fake.Fire(2); break;
    }
    // Compared as int, so that a failure prints numbers and not characters.
    EXPECT_EQ(int(c->GetState()), int(k.State));
    if (k.Logged) {
      ASSERT_EQ(testlog::gLogged.size(), 1u);
      EXPECT_NE(testlog::gLogged[0].find(k.Logged), String::npos);
    } else {
      EXPECT_TRUE(testlog::gLogged.empty());
    }
  }
}

// Until InitDrawer has run there is no drawer, and Draw reports this by returning false.
TEST(GlmDrawController, DrawNeedsTheDrawer) {
  TFakeScreen fake;
  Ref<TGlmDrawController> c = New<TGlmDrawController>(fake.Screen.Get());
  TViewParams view;
  EXPECT_FALSE(c->Draw(nullptr, view));
}

// A second InitDrawer must keep the drawer and the listener, since callers may hold the drawer's
// pointer, and yet make any shader program that is missing.
TEST(GlmDrawController, InitDrawerMakesOneDrawerAndAsksForShadersEachTime) {
  TFakeScreen fake;
  Ref<TGlmDrawController> c = New<TGlmDrawController>(fake.Screen.Get());
  c->InitDrawer();
  T3DDrawer* drawer = c->Drawer;
  TScreenEvent* listener = c->ScreenListener;
  ASSERT_NE(drawer, nullptr);
  ASSERT_NE(listener, nullptr);
  ASSERT_NE(drawer->Shaders[0], nullptr);
  // Take one program away: the second call must make it again.
  FreeAndNil(drawer->Shaders[0]);
  c->InitDrawer();
  EXPECT_EQ(c->Drawer, drawer);
  EXPECT_EQ(c->ScreenListener, listener);
  EXPECT_NE(drawer->Shaders[0], nullptr);
  // The kept listener still hears the screen.
  testlog::LogCapture capture;
  fake.Lose();
  EXPECT_TRUE(c->Lost);
}

// The second half has no expectation of its own: it passes if both releases finish without a
// failure.
TEST(GlmDrawController, ViewRectAndDisposal) {
  TFakeScreen fake;
  Ref<TGlmDrawController> c = New<TGlmDrawController>(fake.Screen.Get());
  c->SetViewRect(TRect{1, 2, 3, 4});
  EXPECT_EQ(c->GetViewRect(), (TRect{1, 2, 3, 4}));
  c->InitDrawer();
  // The controller may hold the screen's last reference; its drawer goes
  // after it.
  fake.Screen = nullptr;
  c = nullptr;
}

}  // namespace
