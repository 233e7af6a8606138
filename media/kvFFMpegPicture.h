// Pictures the program has no decoder of its own for (TIFF, WebP), decoded
// through the video decoder: the first frame of the file becomes the
// picture. The program's entry registers the extensions; nothing happens
// when the media libraries cannot be loaded.
#pragma once

#include <vector>

#include "graphics/pictures/SysImage.h"
#include "media/FFMpegDll2.h"

// Registers LoadVideoPicture for a copy of the extensions (each with its
// dot).
void RegisterFFMpegPictureExts(const std::vector<String>& Exts);
// The loader: a store of the first frame, or nil (the stream back where it
// was and still the caller's).
Ref<TBitmapStore> LoadVideoPicture(TStream* Stream, const String& FileName, bool OwnsStream,
                                   const TLevelProcFactory& LevelProcFactory);
// For a frame of at least 1 × 1: keeps Bitmap when it has the frame's size,
// else a new working bitmap in "A8R8G8B8" (a format with alpha) or
// "R8G8B8"; True. For a smaller frame Bitmap is freed and nil; False.
bool PrepareFrameBitmap(Ref<TBitmap>& Bitmap, const TFFMpegVideo& Frame);
