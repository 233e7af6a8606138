// The platform-neutral screen-saver service, a replaceable singleton. Show
// opening asks IsRunning and, when it is False, SetRunning; the program's
// exit clears the flag. The base class answers False to everything.
#pragma once

#include "foundation/runtime/SysObj.h"

class TScreenSaverUtils : public TRefObject {
  KV_CLASS(TScreenSaverUtils)
  // Marks this process as the running screen saver; answers the flag.
  virtual bool SetRunning();
  // Answers whether the flag was set, clearing it.
  virtual bool ClearRunning();
  // True when this process set the flag or another instance runs.
  virtual bool IsRunning();
};

// The installed service; a plain TScreenSaverUtils is made and kept when
// none is installed.
TScreenSaverUtils* GetScreenSaverUtils();
// Frees the current service and installs Instance (nil allowed).
void SetScreenSaverUtils(Ref<TScreenSaverUtils> Instance);
