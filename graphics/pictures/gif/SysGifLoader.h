// The GIF picture loader. ".gif" and ".gif_first_frame" give the first image
// of a file as a still picture (at its own descriptor's size);
// ".gif|framesatlas" gives, for an animated GIF, every frame composed onto
// the logical screen and laid side by side in one wide bitmap, with a
// `TTilesTag` describing the cells, the frame times and the loop count.
//
// Limits (kMaxGifAtlasPixels, beside the reader's kMaxGifPixels): the atlas
// holds at most kGifAtlasMaxPixels pixels; a logical screen above that
// bound is refused in atlas mode (no store), and a later frame whose image
// is above it ends the atlas at the frames collected so far. Each frame is
// clipped to its own cell.
//
// What the decode makes (the index buffer, the first image, every atlas) is
// charged to the picture budget before it is allocated, and the store keeps
// the charge of its picture alone; a charge the budget refuses refuses the
// picture (an atlas that cannot grow ends at the frames read). GIF rows are
// not reduced to a mip level while decoding: interlaced images write theirs
// out of order.
//
// The atlas is made once, for the frames a skim of the file finds, and each
// frame is decoded straight into its cell (no bitmap of its own); the atlas
// is only remade when the frames read turn out more or fewer than found.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/gif/kvFPReadGIF.h"

// The bound of W × H × (frames + 1) before the next frame is taken.
inline constexpr int64_t kGifAtlasMaxPixels = kMaxGifAtlasPixels;

// The record of one frame of an atlas (its pixels go straight into its
// cell).
class TImgStore : public TRefObject {
  KV_CLASS(TImgStore)
  uint16_t Left = 0;
  uint16_t Top = 0;
  uint16_t Width = 0;
  uint16_t Height = 0;
  uint8_t DescriptorFlags = 0;
  uint8_t ControlBlockSize = 0;
  uint8_t ControlFlags = 0;
  uint16_t Delay = 0;  // hundredths of a second
  uint8_t ControlTransparentIndex = 0;
  uint8_t ControlTerminator = 0;
};

// The delay of the graphic control extension the reader holds × 10 (ms);
// 50 when that delay is 0.
int32_t FrameTimeMs(const TFPReaderGif* Reader);

// A store of the first image, or with FramesAtlas of the atlas of an
// animated file; nil when the stream is no GIF or no image could be read.
Ref<TBitmapStore> LoadGifStore(TStream* Stream, const String& FileName, bool OwnsStream,
                               const TLevelProcFactory& LevelProcFactory, bool FramesAtlas);
Ref<TBitmapStore> LoadGifFirstFrame(TStream* Stream, const String& FileName, bool OwnsStream,
                                    const TLevelProcFactory& LevelProcFactory);
Ref<TBitmapStore> LoadGifFirstFrameOnly(TStream* Stream, const String& FileName, bool OwnsStream,
                                        const TLevelProcFactory& LevelProcFactory);
Ref<TBitmapStore> LoadGifFramesAtlas(TStream* Stream, const String& FileName, bool OwnsStream,
                                     const TLevelProcFactory& LevelProcFactory);

// Module start-up: ".gif", ".gif_first_frame" and ".gif|framesatlas".
void SysGifLoaderInit();
