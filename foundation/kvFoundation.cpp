#include "foundation/kvFoundation.h"

#include "foundation/kvBitUtils.h"
#include "foundation/kvCaseFolding.h"

void InitFoundation() {
  // SysObj: the live-object list needs no start-up of its own (its lock is
  // constant-initialised); making the process DPI-aware has nothing to do here.
  // kvCaseFolding: the folding pages, before anything compares names.
  InitCaseFolding();
  // kvBitUtils: the byte bit-count table behind BitCount.
  InitBitUtils();
}
