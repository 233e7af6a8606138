#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvTiming.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/pictures/kxLoadCallBack.h"
#include "platform/kernel/osPriority.h"
#include "platform/kernel/time/osTime.h"

namespace {

// The fakes: a clock the test moves, and records of priority changes and
// sleeps.
std::atomic<uint64_t> gNow{0};
std::vector<std::string> gPriority;
std::vector<os::DWORD> gSleeps;

class LoadCallBackTest : public testing::Test {
 protected:
  void SetUp() override {
    gPriority.clear();
    gSleeps.clear();
    // The process clock starts with the fake timer at 0, so it reads what
    // the fake reads.
    gNow = 0;
    os::test::SetTickSource([] { return os::ULONGLONG(gNow.load()); });
    InitTiming();
    gNow = 1000;
    os::test::SetPriorityClassHook([](os::DWORD c) -> os::BOOL {
      gPriority.push_back(c == os::HIGH_PRIORITY_CLASS ? "high" : "normal");
      return os::TRUE;
    });
    os::test::SetSleepHook([](os::DWORD ms) { gSleeps.push_back(ms); });
  }
  void TearDown() override {
    SetLoadCallBackMode(0);
    os::test::SetSleepHook(nullptr);
    os::test::SetPriorityClassHook(nullptr);
    os::test::SetTickSource(nullptr);
    InitTiming();
  }
};

}  // namespace

TEST_F(LoadCallBackTest, PriorityFollowsModeTwo) {
  SetLoadCallBackMode(2);
  SetLoadCallBackMode(2);
  EXPECT_EQ(std::vector<std::string>{"high"}, gPriority);
  SetLoadCallBackMode(0);
  EXPECT_EQ((std::vector<std::string>{"high", "normal"}), gPriority);
  SetLoadCallBackMode(1);
  SetLoadCallBackMode(3);
  SetLoadCallBackMode(0);
  EXPECT_EQ(2u, gPriority.size());
}

TEST_F(LoadCallBackTest, YieldsEverySixMilliseconds) {
  SetLoadCallBackMode(2);  // the yield clock starts at 1000
  EXPECT_TRUE(DefLoadCallBack.Get() == TLoadCallBack::Of<&TDefCallBack::LoadCallBackYield1>());
  gNow = 1003;
  EXPECT_TRUE(DefLoadCallBack(0.1f));
  gNow = 1005;
  EXPECT_TRUE(DefLoadCallBack(0.2f));
  EXPECT_TRUE(gSleeps.empty());
  gNow = 1006;
  EXPECT_TRUE(DefLoadCallBack(0.3f));
  EXPECT_EQ(std::vector<os::DWORD>{1}, gSleeps);
  // The interval starts again from that yield.
  gNow = 1011;
  EXPECT_TRUE(DefLoadCallBack(0.4f));
  EXPECT_EQ(1u, gSleeps.size());
  EXPECT_EQ(1006u, LastYieldTick.load());

  // Mode 1 gives up the time slice; the clock wraps in between.
  SetLoadCallBackMode(0);
  gNow = 0xFFFFFFF0u;
  SetLoadCallBackMode(1);
  gNow = 0x1'0000'0010u;  // 32 ms later, past the wrap
  EXPECT_TRUE(DefLoadCallBack(0.5f));
  EXPECT_EQ((std::vector<os::DWORD>{1, 0}), gSleeps);
  EXPECT_EQ(0x10u, LastYieldTick.load());
}

TEST_F(LoadCallBackTest, ModeThreeStopsLoopsAndModeFourIsRefused) {
  SetLoadCallBackMode(3);
  // A copy whose call-back records and forwards to the default one.
  struct TForward {
    std::vector<float> Calls;
    bool On(float P) {
      Calls.push_back(P);
      return DefLoadCallBack(P);
    }
  } forward;
  Ref<TSysBitmap> src = CreateSysBitmap(2, 3, pfA8R8G8B8);
  src->FillRect(Rect(0, 0, 2, 3), TFColorA{1, 2, 3, 4});
  Ref<TSysBitmap> dst = CreateSysBitmap(2, 3, pfA8R8G8B8);
  dst->Callback = TLoadCallBack::Of<&TForward::On>(&forward);
  dst->CopyFrom(src.Get());
  EXPECT_EQ((std::vector<float>{0.0f, 1.0f}), forward.Calls);
  EXPECT_EQ(0, dst->Rows32[0][0].A);

  EXPECT_THROW(SetLoadCallBackMode(4), EAssertionFailed);
  SetLoadCallBackMode(0);
  EXPECT_TRUE(DefLoadCallBack(0.0f));
}
