// The order of the program's nested locks, and its check in debug builds.
//
// A lock with a rank is taken only while every other ranked lock the thread
// holds has a lower rank; taking again a lock the thread already holds is
// always allowed (the locks are recursive). Two threads that keep to this
// order never wait for each other in a circle.
//
// Debug builds keep a per-thread record of the ranked locks held and end
// the process with a "lock order" message on stderr at the first lock taken
// out of order, whether or not another thread happens to wait at that
// moment. Release builds (NDEBUG) compile the record and the check out.
#pragma once

#include <cstdint>

enum class TLockRank : uint8_t {
  None = 0,  // not checked
  // TGlmEngine::ShowEngineLock: held around a whole frame of the show on the
  // UI thread, which draws through the 3D screen below.
  ShowEngine = 10,
  // EngineLock3D: the first creation of the 3D engine.
  EngineCreation = 20,
  // DeviceLock: every use of a 3D device, and a screen's renderer going in
  // or out (TRendererGuard).
  Device = 30,
  // T3DScreen::ResourcesLock: a screen's list of resources. Releasing or
  // making a resource's device object takes the device lock, so a walk of
  // the list that does either takes the device lock first.
  ScreenResources = 40,
};

// The rank's name for the message ("device").
const char* LockRankName(TLockRank Rank);

#ifdef NDEBUG
inline constexpr bool kLockOrderChecked = false;
inline void LockOrderEnter(const void*, TLockRank, bool = true) {}
inline void LockOrderLeave(const void*, TLockRank) {}
#else
inline constexpr bool kLockOrderChecked = true;
// Before Lock is taken (Check) or after a try that took it without waiting
// (not Check: recorded only): ends the process when a ranked lock of the
// same or a higher rank, other than Lock itself, is held by the thread.
// Nothing for TLockRank::None.
void LockOrderEnter(const void* Lock, TLockRank Rank, bool Check = true);
// After Lock is left once.
void LockOrderLeave(const void* Lock, TLockRank Rank);
#endif
