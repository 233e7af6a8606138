// The BMP picture loader (".bmp", ".dib"): decodes the whole file when it is
// opened and keeps it as level 0 of a single-bitmap store.
#pragma once

#include "foundation/streams/kvStream.h"
#include "graphics/pictures/SysImage.h"

// Nil (position restored) for data the BMP decoder refuses or a decode that
// raises.
Ref<TBitmapStore> LoadBmpStore(TStream* Stream, const String& FileName, bool OwnsStream,
                               const TLevelProcFactory& LevelProcFactory);

// Module start-up: the BMP loader.
void RegisterBmpLoader();
