// The process-wide default load call-back and the switch that changes what
// it does for every long pixel loop at once. The playback engine sets mode 2
// while a show plays (picture work yields the processor at least every 6 ms
// and the process runs at high priority) and mode 0 when it stops.
//
// Modes: 0 always go on; 1 go on, giving up the time slice when 6 ms passed
// since the last yield; 2 the same with a 1 ms sleep; 3 stop every loop at
// its next row.
#pragma once

#include <atomic>
#include <cstdint>

#include "graphics/bitmaps/kvBitmap.h"

// The four call-backs; each takes the progress value and ignores it.
class TDefCallBack {
 public:
  static bool LoadCallBackAlwaysGo(float Progress);
  static bool LoadCallBackYield0(float Progress);
  static bool LoadCallBackYield1(float Progress);
  static bool LoadCallBackStop(float Progress);

  // The call-back of a mode as a method callback.
  static TLoadCallBack Of(uint8_t Mode);
};

// The call-back of the current mode. Worker threads read it while the UI
// thread switches the mode, so it is kept as the mode's index in an atomic:
// `DefLoadCallBack(p)` calls the current call-back, and converting it to a
// TLoadCallBack takes the current one.
struct TDefLoadCallBack {
  TLoadCallBack Get() const;
  operator TLoadCallBack() const { return Get(); }
  bool operator()(float Progress) const { return Get()(Progress); }
};
extern const TDefLoadCallBack DefLoadCallBack;

// 0 to 3; 0 at start-up. Changed only by SetLoadCallBackMode.
extern std::atomic<uint8_t> LoadCallBackMode;
// The millisecond tick of the last yield or mode change. Races on it cost at
// most an extra or a skipped yield.
extern std::atomic<uint32_t> LastYieldTick;

// Nothing when Mode is the current mode. Otherwise switches the call-back,
// restarts the yield clock, and raises the process priority when entering
// mode 2 (back to normal when leaving it). A mode above 3 is an assertion
// failure.
void SetLoadCallBackMode(uint8_t Mode);

// The 32-bit millisecond tick the yields are measured with (wrapping:
// compared by unsigned difference).
uint32_t LoadCallBackTick();

// Module start-up: mode 0, LoadCallBackAlwaysGo.
void InitLoadCallBack();
