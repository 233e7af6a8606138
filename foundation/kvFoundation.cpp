#include "foundation/kvFoundation.h"

#include "foundation/kvBitUtils.h"

void InitFoundation() {
  // SysObj: the live-object list needs no start-up of its own (its lock is
  // constant-initialised); making the process DPI-aware has nothing to do here.
  // kvBitUtils: the byte bit-count table behind BitCount.
  InitBitUtils();
}
