#include "startup/kvStartup.h"

#include "foundation/kvFoundation.h"

void InitAllModules() {
  static bool done = false;
  if (done) return;
  done = true;
  InitFoundation();
}
