// Start-up of the player's base library (worker threads, action record and
// shared helpers), called by the program's start-up list after the graphics
// modules.
#pragma once

void InitPlayerBase();
