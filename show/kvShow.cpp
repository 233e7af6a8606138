#include "show/kvShow.h"

#include "show/container/kvPackMethod.h"
#include "show/container/kvUnpackMethod.h"
#include "show/container/kxInflate.h"
#include "show/loader/kvGlmFileAccessor2.h"
#include "show/loader/kvGlmLoader2.h"

void InitShow() {
  InitPackMethod();
  InitUnpackMethod();
  InitInflate();
  InitFileAccessor();
  InitGlmLoader();
}
