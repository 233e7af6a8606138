#include "playerbase/kvPlayerBase.h"

#include "playerbase/kvEngineLogs.h"

void InitPlayerBase() {
  // kvEngineLogs: the engine trace log and the engine's dump log.
  InitEngineLogs();
}
