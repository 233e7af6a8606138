// Tags of picture stores: `TTilesTag`, the frame layout of a frames atlas
// (every frame of an animated picture side by side in one bitmap).
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "graphics/pictures/kvImage.h"

class TTilesTag : public TRefObject {
  KV_CLASS(TTilesTag)
  int32_t Columns = 0;     // the number of frames: the atlas is one row
  int32_t FrameCount = 0;  // the same
  int32_t Rows = 1;
  int32_t CellWidth = 0;
  int32_t CellHeight = 0;
  int32_t Duration = 0;      // the sum of the frame delays, ms
  int32_t AverageDelay = 0;  // Duration div FrameCount
  TByteString Timings;       // the delays in ms as decimal numbers, comma-separated
  int32_t LoopCount = 0;

  // A new tag; when Store is given it is added to Store's tags too.
  static Ref<TTilesTag> Create(TBitmapStore* Store);
};
