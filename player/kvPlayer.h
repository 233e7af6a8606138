// Start-up of the player library: its modules' start-ups in order, the
// last entry of the program's start-up list.
#pragma once

void InitPlayer();
