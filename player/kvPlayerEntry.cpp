#include "player/kvPlayerEntry.h"

#include <cstdio>

#include "foundation/SysObj.h"
#include "foundation/kvRuntime.h"

int PlayerEntry(int /*argc*/, char** /*argv*/) {
  // An exception that escapes everything ends the process with 217 and no
  // report; the leak report is never written.
  ExceptProc = IgnoreUnhandledException;
  SkipLeakReport = true;

  std::fprintf(stderr, "Vesperine cannot play shows yet.\n");
  return 1;
}
