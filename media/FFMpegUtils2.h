// Decoded FFmpeg frames into the program's bitmaps: the cached libswscale
// conversion (`TFFVideoFormatConvertor`) into 24-bit BGR or 32-bit BGRA,
// and which FFmpeg pixel formats carry alpha.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "graphics/kvBitmap.h"
#include "media/FFMpegImports.h"

class TFFVideoFormatConvertor : public TRefObject {
  KV_CLASS(TFFVideoFormatConvertor)
  uint8_t* Buffer = nullptr;  // av_malloc'd conversion target, nil when external
  int32_t BufferSize = 0;
  int32_t SwsFlags = SWS_BICUBIC;
  SwsContext* Context = nullptr;
  int32_t LastSrcFormat = -1;  // -1: the context must be rebuilt
  int32_t LastSrcWidth = 0;
  int32_t LastSrcHeight = 0;
  uint8_t* DstData[8] = {};
  int32_t DstLinesize[8] = {};
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t DstFormat = AV_PIX_FMT_NONE;

  static Ref<TFFVideoFormatConvertor> Create(AVPixelFormat DstFormat, int32_t SwsFlags);
  // A buffer of the target format for Width × Height; False for a side
  // below 1 or a size the target format cannot have.
  bool PrepareBuffer(int32_t Width, int32_t Height);
  // The source planes of the picture's size into the target; False for
  // format -1 or without a scaler context.
  bool Convert(const uint8_t* const SrcData[], const int SrcLinesize[], int32_t SrcFormat);

 protected:
  void Dispose() override;
};

// Frame into a bitmap of 24 (B, G, R) or 32 (B, G, R, A) bits per pixel of
// the frame's size, through Convertor (made on first use). False for
// another pixel size, no frame, format -1 or a bitmap without row access.
bool CopyFrameToBitmap24(TBitmap* Bitmap, const AVFrame* Frame, int32_t PixelFormat,
                         Ref<TFFVideoFormatConvertor>& Convertor);
bool CopyFrameToBitmap32(TBitmap* Bitmap, const AVFrame* Frame, int32_t PixelFormat,
                         Ref<TFFVideoFormatConvertor>& Convertor);

// True for the FFmpeg pixel formats the program treats as carrying alpha.
bool PixelFormatHasAlpha(int32_t Format);
