#include "player/kvPlayer.h"

#include "player/navigation/VideoNavBar.h"

void InitPlayer() {
  // VideoNavBar: the "video" link of the navigation-bar chain.
  InitVideoNavBar();
}
