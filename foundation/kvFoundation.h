// Start-up of the foundation's modules, in order. Called once by the
// program's start-up list.
#pragma once

void InitFoundation();
