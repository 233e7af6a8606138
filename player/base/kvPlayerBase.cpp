#include "player/base/kvPlayerBase.h"

#include "player/base/kvEngineLogs.h"

void InitPlayerBase() {
  // kvEngineLogs: the engine trace log and the engine's dump log.
  InitEngineLogs();
}
