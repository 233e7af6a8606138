#include "platform/kernel/osPower.h"

#include <SDL.h>

#include <atomic>

namespace os {

namespace {

std::atomic<test::ExecutionStateHandler> gHandler{nullptr};
// The state last set with ES_CONTINUOUS; starts as "nothing required".
std::atomic<EXECUTION_STATE> gState{ES_CONTINUOUS};

}  // namespace

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
  if (test::ExecutionStateHandler handler = gHandler.load()) return handler(flags);
  // SDL's screen-saver switch needs the video subsystem.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return 0;
  const EXECUTION_STATE previous = gState.load();
  // Without ES_CONTINUOUS the request is a one-off reset of the idle timer,
  // which the inhibition below does not need.
  if ((flags & ES_CONTINUOUS) == 0) return previous;
  if (flags & (ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED))
    SDL_DisableScreenSaver();
  else
    SDL_EnableScreenSaver();
  gState.store(flags);
  return previous;
}

namespace test {
void SetExecutionStateHandler(ExecutionStateHandler handler) { gHandler.store(handler); }
}  // namespace test

}  // namespace os
