// Decoded FFmpeg frames into the program's pictures: into the planes of a
// TYUVImage for the 3D compositor, or into 24-bit BGR or 32-bit BGRA
// bitmaps. The common formats are copied row by row; every other one goes
// through the cached libswscale conversion (`TFFVideoFormatConvertor`). A
// frame whose size differs from its target's (a stream that changes size)
// is always scaled from its own size to the target's. Also the display
// aspect classes and which FFmpeg pixel formats carry alpha.
#pragma once

#include <array>
#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "media/FFMpegImports.h"
#include "render3d/videosource/kvVideoSource.h"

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
  int32_t Width = 0;  // the target's size
  int32_t Height = 0;
  int32_t DstFormat = AV_PIX_FMT_NONE;

  static Ref<TFFVideoFormatConvertor> Create(AVPixelFormat DstFormat, int32_t SwsFlags);
  // A buffer of the target format for Width × Height with room for the
  // scaler's widest writes (FFmpeg's rule for its own pictures: rows of
  // whole pixel groups, aligned line sizes, padding after each plane);
  // False for a side below 1 or a size the target format cannot have.
  bool PrepareBuffer(int32_t Width, int32_t Height);
  // Whether outside planes of Format, Width pixels wide, take the scaler's
  // rows: every plane of the format given, its line size at least the
  // scaler's widest row, line size and first row aligned as it wants.
  static bool TargetFits(int32_t Format, int32_t Width, uint8_t* const Data[], const int32_t Linesize[]);
  // The target is the caller's planes (SetPlane) of Width × Height: an own
  // buffer is freed.
  void SetExternalTarget(int32_t Width, int32_t Height);
  void SetPlane(int32_t Index, uint8_t* Data, int32_t Pitch);
  // The source planes into the target; the source has the target's size
  // unless SrcWidth and SrcHeight give its own. False for format -1,
  // without a scaler context, or for outside planes that do not fit
  // (TargetFits), which are then left alone.
  bool Convert(const uint8_t* const SrcData[], const int SrcLinesize[], int32_t SrcFormat, int32_t SrcWidth = -1,
               int32_t SrcHeight = -1);

 protected:
  void Dispose() override;
};

// Frame into a bitmap of 24 (B, G, R) or 32 (B, G, R, A) bits per pixel,
// through Convertor (made on first use): straight into a bitmap whose rows
// are one block, else through the convertor's buffer. False for another
// pixel size, no frame, format -1 or a bitmap without row access.
bool CopyFrameToBitmap24(TBitmap* Bitmap, const AVFrame* Frame, int32_t PixelFormat,
                         Ref<TFFVideoFormatConvertor>& Convertor);
bool CopyFrameToBitmap32(TBitmap* Bitmap, const AVFrame* Frame, int32_t PixelFormat,
                         Ref<TFFVideoFormatConvertor>& Convertor);

// The planes of a TYUVImage locked for one frame.
struct TYUVPlaneLocks {
  TBitmap* Planes[3] = {};
  int32_t PlaneCount = 0;  // 3: planes 0 to 2; 1: plane 3 or plane 4
  int32_t Width = 0;       // the image's
  int32_t Height = 0;
  bool Gray = false;  // the single plane is the 16-bit gray plane
};

// Luma 0..255 as the 5-6-5 gray of the video range 16..235.
const std::array<uint16_t, 256>& GrayTable();

// The frame into Image's planes: direct copies of YUV420P, YUVJ420P and NV12
// (three planes or the gray plane), RGBA and BGRA (the 32-bit plane only),
// the scaler to YUV420P for every other format and for a frame of another
// size. False for format -1, no frame, a plane that cannot be locked or
// unlocked, or a frame the image's layout cannot take.
bool CopyFrameToYUV(TYUVImage* Image, const AVFrame* Frame, int32_t PixelFormat,
                    Ref<TFFVideoFormatConvertor>& Convertor);

// The bytes of a decoded frame of Width × Height in Format (an FFmpeg pixel
// format; -1, unknown, counts as three bytes a pixel), rows unpadded; 0 for
// an empty size.
int64_t FrameBytes(int32_t Format, int32_t Width, int32_t Height);
// The bytes of the buffer of its own a convertor takes to bring frames of
// Format and Width × Height into three planes of that size (CopyFrameToYUV):
// 0 for the formats copied row by row and for the widths the scaler writes
// straight into the planes; else a YUV420P frame's (a format of -1 too).
int64_t FrameConversionBytes(int32_t Format, int32_t Width, int32_t Height);

// 1 for a display aspect of 16:9, 2 for 4:3, else 0 (within 0.001).
uint8_t ClassifyAspect(float Ratio);
// The frame sources' `AspectKind` (1 for 4:3, 2 for 16:9) of a class of
// ClassifyAspect: the two classes swap, anything else is 0.
uint8_t AspectKindOfClass(uint8_t AspectClass);

// True for the FFmpeg pixel formats the program treats as carrying alpha.
bool PixelFormatHasAlpha(int32_t Format);
