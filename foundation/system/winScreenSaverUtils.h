// The screen-saver service of this system. Linux has no system flag that
// says a screen saver is running, so SetRunning and ClearRunning keep the
// process's own bookkeeping only; whether another instance of the same
// program file runs comes from the single-instance mutex.
#pragma once

#include "foundation/system/kvScreenSaverUtils.h"

class TWinScreenSaverUtils : public TScreenSaverUtils {
  KV_CLASS(TWinScreenSaverUtils)
  // The first call sets the flag; answers it (True from then on).
  bool SetRunning() override;
  // Whether the flag was set, clearing it.
  bool ClearRunning() override;
  // True when this process set the flag, else IsAnotherInstanceRunning.
  bool IsRunning() override;
};

// This process has set the screen-saver-running flag.
extern bool ScreenSaverFlagSet;

// Clears the flag when this process set it (the program's exit).
void ClearScreenSaverRunning();

// Module start-up: installs a TWinScreenSaverUtils.
void InitWinScreenSaverUtils();
