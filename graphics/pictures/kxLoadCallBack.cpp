#include "graphics/pictures/kxLoadCallBack.h"

#include <string>

#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvTiming.h"
#include "platform/kernel/osPriority.h"
#include "platform/kernel/osProcess.h"
#include "platform/kernel/time/osTime.h"

const TDefLoadCallBack DefLoadCallBack;
std::atomic<uint8_t> LoadCallBackMode{0};
std::atomic<uint32_t> LastYieldTick{0};

namespace {

// The mode whose call-back DefLoadCallBack answers.
std::atomic<uint8_t> gCallBackIndex{0};

// Picture work yields when this much time passed since the last yield.
constexpr uint32_t YieldIntervalMs = 6;

// When the interval has passed: sleeps SleepMs (0 gives up the time slice)
// and restarts the interval.
bool YieldEvery(uint32_t SleepMs) {
  const uint32_t now = LoadCallBackTick();
  if (now - LastYieldTick.load(std::memory_order_relaxed) >= YieldIntervalMs) {
    os::Sleep(SleepMs);
    LastYieldTick.store(now, std::memory_order_relaxed);
  }
  return true;
}

// One line to the process log, for things worth saying once.
void LogLoadCallBack(const std::u16string& Text) { WriteLogLine(Text); }

// Says once how the first raise went.
void SetProcessPriority(os::DWORD PriorityClass) {
  static std::atomic<bool> logged{false};
  const bool ok = os::SetPriorityClass(os::GetCurrentProcess(), PriorityClass);
  if (PriorityClass != os::HIGH_PRIORITY_CLASS || logged.exchange(true)) return;
  if (!ok)
    LogLoadCallBack(u"High process priority is not available; playing at normal priority");
  else if (os::LastPriorityRaise() == os::PriorityRaise::RealtimeKit)
    LogLoadCallBack(u"High process priority granted by RealtimeKit");
  else
    LogLoadCallBack(u"High process priority set directly");
}

}  // namespace

bool TDefCallBack::LoadCallBackAlwaysGo(float) { return true; }
bool TDefCallBack::LoadCallBackYield0(float) { return YieldEvery(0); }
bool TDefCallBack::LoadCallBackYield1(float) { return YieldEvery(1); }
bool TDefCallBack::LoadCallBackStop(float) { return false; }

TLoadCallBack TDefCallBack::Of(uint8_t Mode) {
  switch (Mode) {
    case 0: return TLoadCallBack::Of<&TDefCallBack::LoadCallBackAlwaysGo>();
    case 1: return TLoadCallBack::Of<&TDefCallBack::LoadCallBackYield0>();
    case 2: return TLoadCallBack::Of<&TDefCallBack::LoadCallBackYield1>();
    case 3: return TLoadCallBack::Of<&TDefCallBack::LoadCallBackStop>();
    default: KvAssertFail(std::string_view());
  }
}

TLoadCallBack TDefLoadCallBack::Get() const {
  return TDefCallBack::Of(gCallBackIndex.load(std::memory_order_acquire));
}

uint32_t LoadCallBackTick() { return uint32_t(GetTickMs()); }

void SetLoadCallBackMode(uint8_t Mode) {
  // 1. No change, nothing to do.
  const uint8_t old = LoadCallBackMode.load();
  if (Mode == old) return;
  // 2. The new mode restarts the yield clock.
  LoadCallBackMode.store(Mode);
  LastYieldTick.store(LoadCallBackTick(), std::memory_order_relaxed);
  // 3. Its call-back.
  if (Mode > 3) KvAssertFail(std::string_view());
  gCallBackIndex.store(Mode, std::memory_order_release);
  // 4. High priority exactly while in mode 2.
  if (Mode == 2)
    SetProcessPriority(os::HIGH_PRIORITY_CLASS);
  else if (old == 2)
    SetProcessPriority(os::NORMAL_PRIORITY_CLASS);
}

void InitLoadCallBack() {
  LoadCallBackMode.store(0);
  gCallBackIndex.store(0);
}
