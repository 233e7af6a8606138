#include "show/kvShow.h"

#include "show/objects/kvGlmObjectFilters.h"
#include "show/objects/kvGlmObjectMods.h"

void InitShow() {
  InitGlmObjectFilters();
  InitGlmObjectMods();
}
