// Ends a test's application. The shared timer service runs on a timer owned
// by the application's event list, so it goes first: left behind, it would
// outlive its owner and the next test's shut-down would stop a timer whose
// owner was freed.
#pragma once

#include "foundation/app/kvApplication.h"
#include "foundation/app/winApplication.h"
#include "foundation/threads/kvTimer2.h"

namespace apptest {

// Frees the shared timer service, then finalizes and frees the application
// (when there is one). Forms and their timers must be gone.
inline void FreeApplication() {
  DoneTimer2();
  if (!Application) return;
  if (auto* App = dynamic_cast<TCustomWinApplication*>(Application); App && !App->Finalized()) App->Finalize();
  Free(Application);
}

}  // namespace apptest
