#include "foundation/kvFoundation.h"

#include "foundation/SysLock.h"
#include "foundation/kvBitUtils.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/kxThreads2.h"

void InitFoundation() {
  // SysObj: the live-object list needs no start-up of its own (its lock is
  // constant-initialised); making the process DPI-aware has nothing to do here.
  InitSysLock();  // SysLock: COM for the main thread, SysStartTime
  InitThreads2();  // kxThreads2: MainThreadId is the thread running start-up
  // kvCaseFolding: the folding pages, before anything compares names.
  InitCaseFolding();
  // kvBitUtils: the byte bit-count table behind BitCount.
  InitBitUtils();
  // kvMonitors: ActiveJobs starts at 0; nothing else to start.
}
