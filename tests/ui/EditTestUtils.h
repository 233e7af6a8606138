// Fixtures of the clipboard and editor tests: a fake clock, a shared timer
// service over a timer that never fires on its own (ticks are called
// directly), and the layer's in-process clipboard put back after each test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "foundation/threads/kvTimer2.h"
#include "foundation/threads/kvTiming.h"
#include "platform/kernel/time/osTime.h"
#include "platform/window/osClipboard.h"
#include "ui/platform/kvClipbrd.h"

namespace edittest {

inline std::atomic<uint64_t> gTicks{0};
inline uint64_t FakeTicks() { return gTicks.load(); }

class TIdleTimer : public TCustomTimer {
  KV_CLASS(TIdleTimer)
  TIdleTimer() : TCustomTimer(1000) {}
};
inline Ref<TCustomTimer> MakeIdleTimer() { return New<TIdleTimer>(); }

// The fake clock at Start (GetTickMs 0 there), the idle timer service and
// an empty clipboard; all put back afterwards.
class TClockScope {
 public:
  explicit TClockScope(uint64_t Start = 0x1000) {
    gTicks = Start;
    os::test::SetTickSource(&FakeTicks);
    InitTiming();
    DoneTimer2();
    FSavedFactory = TimerFactory;
    TimerFactory = &MakeIdleTimer;
    os::test::ResetClipboard();
  }
  ~TClockScope() {
    // The shared clipboard may have a check scheduled by a copy.
    if (Clipboard) {
      Clipboard->Timer.Stop();
      Clipboard->CheckPending = false;
      Clipboard->NotifyPending = false;
    }
    DoneTimer2();
    TimerFactory = FSavedFactory;
    os::test::SetTickSource(nullptr);
    InitTiming();
    os::test::ResetClipboard();
  }
  TClockScope(const TClockScope&) = delete;
  TClockScope& operator=(const TClockScope&) = delete;
  static void Advance(uint64_t Ms) { gTicks += Ms; }

 private:
  TTimerFactory FSavedFactory = nullptr;
};

// Counts the clipboard's change events.
class TChangeCounter : public TEventHandler {
  KV_CLASS(TChangeCounter)
  int32_t Count = 0;
  void HandleEvent(TObject*, int32_t, void*) override { ++Count; }
};

}  // namespace edittest
