#include "foundation/kvFoundation.h"

void InitFoundation() {
  // SysObj: the live-object list needs no start-up of its own (its lock is
  // constant-initialised); making the process DPI-aware has nothing to do here.
}
