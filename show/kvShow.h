// Start-up of the show library.
#pragma once

// The colour-filter kinds and the formula modifiers' start-up (the "pinfo"
// keys and the spline-graph function).
void InitShow();
