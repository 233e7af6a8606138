// Start-up of the 3D rendering and transition modules, in order. Called once
// by the program's start-up list, after the graphics modules.
#pragma once

void InitRender3D();
