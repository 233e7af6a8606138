// vesperine: the slide-show player.
#include "foundation/runtime/kvRuntime.h"
#include "player/MainUnit.h"
#include "startup/kvStartup.h"

int main(int argc, char** argv) {
  return RunMain([&] {
    InitAllModules();
    return ProgramMain(argc, argv);
  });
}
