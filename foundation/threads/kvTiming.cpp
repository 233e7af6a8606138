#include "foundation/threads/kvTiming.h"

#include <mutex>

#include "platform/kernel/time/osLocalTime.h"
#include "platform/kernel/time/osTime.h"

namespace {

// One extension of the 32-bit timer: the last value read and what is added
// to it. A step back by more than 0x7FFFFFFF is the timer wrapping; a
// smaller one is taken as it is.
class TExtendedTimer {
 public:
  void Reset(uint32_t Last, int64_t Offset) {
    std::lock_guard<std::mutex> lock(FLock);
    FLast = Last;
    FOffset = Offset;
  }

  int64_t Read() {
    std::lock_guard<std::mutex> lock(FLock);
    // The value is read under the lock, so the values stored are in the
    // order they were read and a late reader never undoes a wrap.
    const uint32_t t = os::timeGetTime();
    if (t < FLast && FLast - t > kMaxBackStep) FOffset += kWrap;
    FLast = t;
    return int64_t(t) + FOffset;
  }

 private:
  static constexpr uint32_t kMaxBackStep = 0x7FFFFFFF;
  static constexpr int64_t kWrap = int64_t(1) << 32;

  std::mutex FLock;
  uint32_t FLast = 0;
  int64_t FOffset = 0;
};

TExtendedTimer gTickMs;
TExtendedTimer gTimerMs;

}  // namespace

int64_t GetTickMs() { return gTickMs.Read(); }

int64_t ReadTimerMs() { return gTimerMs.Read(); }

void SleepMs(uint32_t Ms) { os::Sleep(Ms); }

void BeginTimerPeriod(uint32_t Ms) { os::timeBeginPeriod(Ms); }

void EndTimerPeriod(uint32_t Ms) { os::timeEndPeriod(Ms); }

void GetLocalSystemTime(os::SYSTEMTIME& Time) { os::GetLocalTime(&Time); }

void InitTiming() {
  const uint32_t now = os::timeGetTime();
  gTickMs.Reset(now, -int64_t(now));
  gTimerMs.Reset(now, 0);
}
