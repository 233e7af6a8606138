// vesperine: the slide-show player.
#include "foundation/kvRuntime.h"
#include "player/kvPlayerEntry.h"
#include "startup/kvStartup.h"

int main(int argc, char** argv) {
  return RunMain([&] {
    // The modules are set up inside RunMain too, before PlayerEntry uses any of them.
    InitAllModules();
    return PlayerEntry(argc, argv);
  });
}
