#include "startup/kvStartup.h"

#include "foundation/kvFoundation.h"
#include "graphics/kvGraphics.h"

void InitAllModules() {
  static bool done = false;
  if (done) return;
  done = true;
  InitFoundation();
  InitGraphics();  // pixel formats and converters, then the bitmap factory chain
}
