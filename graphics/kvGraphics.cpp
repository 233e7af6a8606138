#include "graphics/kvGraphics.h"

void InitGraphics() {
}
