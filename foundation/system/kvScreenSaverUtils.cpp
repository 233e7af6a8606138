/*
 * Keeps one process-wide service in an owning raw pointer, created on first request and
 * replaceable later.
 */
#include "foundation/system/kvScreenSaverUtils.h"

#include <utility>

namespace {

TScreenSaverUtils* gScreenSaverUtils = nullptr;

}  // namespace

bool TScreenSaverUtils::SetRunning() { return false; }
bool TScreenSaverUtils::ClearRunning() { return false; }
bool TScreenSaverUtils::IsRunning() { return false; }

TScreenSaverUtils* GetScreenSaverUtils() {
  if (!gScreenSaverUtils) gScreenSaverUtils = New<TScreenSaverUtils>().Detach();
  return gScreenSaverUtils;
}

void SetScreenSaverUtils(Ref<TScreenSaverUtils> Instance) {
  // The new instance is in place before the old one is freed, so the global never points to a
  // freed object.
  TScreenSaverUtils* old = std::exchange(gScreenSaverUtils, Instance.Detach());
  Free(old);
}
