/*
 * Keeps a process-wide flag behind the screen-saver service: ClearRunning reads it before
 * resetting it, and IsRunning asks the single-instance check only while the flag is unset.
 */
#include "foundation/system/winScreenSaverUtils.h"

#include "foundation/system/winSingleInstance.h"

bool ScreenSaverFlagSet = false;

bool TWinScreenSaverUtils::SetRunning() {
  ScreenSaverFlagSet = true;
  return ScreenSaverFlagSet;
}

bool TWinScreenSaverUtils::ClearRunning() {
  bool wasSet = ScreenSaverFlagSet;
  ClearScreenSaverRunning();
  return wasSet;
}

bool TWinScreenSaverUtils::IsRunning() { return ScreenSaverFlagSet || IsAnotherInstanceRunning(); }

void ClearScreenSaverRunning() { ScreenSaverFlagSet = false; }

void InitWinScreenSaverUtils() { SetScreenSaverUtils(New<TWinScreenSaverUtils>()); }
