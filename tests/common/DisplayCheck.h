// Whether an X display is set: tests that need a window or an OpenGL
// context skip without one (and fail with a reason when one is set but
// does not work).
#pragma once

#include <cstdlib>

inline bool HasDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}
