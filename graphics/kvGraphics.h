// Start-up of the graphics modules, in order. Called once by the program's
// start-up list, after the foundation.
#pragma once

void InitGraphics();
