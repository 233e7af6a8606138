// vesperine: the slide-show player.
#include <malloc.h>

#include "foundation/runtime/kvRuntime.h"
#include "platform/shell/osShell.h"
#include "player/MainUnit.h"
#include "startup/kvStartup.h"

int main(int argc, char** argv) {
  // What a library starts by name for the player is looked up in absolute
  // folders alone, never in the working folder (often the show's). First,
  // while this is the only thread.
  os::KeepOnlyAbsoluteSearchFolders();
  // Blocks of 256 KB and more (pictures, their texture tiles and uploads)
  // are mapped on their own, so their memory goes back to the system when
  // they are freed. Left to itself, the allocator raises that bound to the
  // largest block freed so far and keeps such blocks in the heap of the
  // thread that made them, where the next slide's pictures, made on other
  // threads, cannot reuse them.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  return RunMain([&] {
    InitAllModules();
    return ProgramMain(argc, argv);
  });
}
