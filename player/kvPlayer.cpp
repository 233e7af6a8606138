#include "player/kvPlayer.h"

#include "player/engine/kvGlmDialogs.h"
#include "player/navigation/NavBar2.h"
#include "player/navigation/VideoNavBar.h"

void InitPlayer() {
  // The navigation-bar chain: the link installed last is asked first, so the
  // skin bar (every kind) goes in before the "video" link.
  InitSkinNavBar();
  InitVideoNavBar();
  InitGlmDialogs();
}
