// Frame sources and YUV images. A frame source delivers the frames of a
// timed picture sequence (a video file, an animated GIF) by index, as planar
// YUV data for the 3D compositor or as a bitmap; a TYUVImage is the
// destination of such a frame, made of up to five planes that the 3D layer
// holds as textures. Every frame source is made through CreateFrameSource.
//
// A frame source is driven by one thread at a time. A TYUVImage is written
// by that thread and drawn by the UI thread: its plane operations take its
// monitor lock while they run; the pixels of a locked plane are written
// between LockPlane and UnlockPlane without holding it.
#pragma once

#include <cstdint>

#include "foundation/streams/kvStream.h"
#include "foundation/threads/kvMonitors.h"
#include "graphics/bitmaps/kvBitmap.h"

// What a source tells of its frames once open; read-only for its users.
struct TVideoParams {
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t AspectKind = 0;  // 0 any other, 1 display aspect 4:3, 2 16:9
  bool Interlaced = false;     // the first decoded frame was interlaced
  bool TopFieldFirst = false;  // ... with its top field first
  double FrameRate = 0.0;      // 0.0 when the file gives none
  int32_t FrameRateNum = 0;
  int32_t FrameRateDen = 0;
  bool HasAlpha = false;
  int32_t DurationMs = 0;  // one pass where the source knows it (GIF); 0 for video files
  int32_t FrameCount = 0;  // the end of the sequence
  String CodecName;        // "H264", "HEVC", "MPEG2", "MPEG4", "VP9", "OTHER", "GIF"
  int32_t Rotation = 0;    // clockwise display rotation, 0 to 359 degrees
};

class TYUVImage;

class TFrameSource : public TRefObject {
  KV_CLASS(TFrameSource)
  TVideoParams Params;  // filled while opening

  // Makes frame Index (0-based) the current one, decoding as needed; True
  // when a frame is ready.
  virtual bool GotoFrame(int32_t Index) = 0;
  // The name of the format the source decodes into: "PF_BGRA8" here.
  virtual void GetPixelFormatName(String& Name);
  // The current frame into Image; True on success.
  virtual bool GetFrameYUV(TYUVImage* Image) = 0;
  // The current frame into Bitmap, which has the frame's size.
  virtual bool GetFrameBitmap(TBitmap* Bitmap) = 0;
  virtual bool IsHardwareDecoding();
};

// Planes of a TYUVImage.
enum : int32_t {
  yuvPlaneY = 0,       // luma, full size, 8 bits
  yuvPlaneU = 1,       // chroma, half width and half height, 8 bits
  yuvPlaneV = 2,
  yuvPlaneGray16 = 3,  // 16-bit gray, full size (IsGray16 alone)
  yuvPlaneBGRA = 4     // 32-bit BGRA, full size (IsRGBA alone)
};

class TYUVImage;
// The image's refill request: its owner extracts the image's frame again.
using TYUVImageNotify = TMethod<void(TYUVImage*)>;

class TYUVImage : public TMonitor {
  KV_CLASS(TYUVImage)
  // An image offers planes 0 to 2, or plane 4 alone (IsRGBA), or plane 3
  // alone (IsGray16).
  bool IsRGBA = false;
  bool IsGray16 = false;
  int32_t Width = 0;  // the luma size
  int32_t Height = 0;
  // Set when the device copy of a plane was lost; cleared once a new frame
  // was written into the image.
  bool ContentLost = false;
  TYUVImageNotify OnRefill;

  // Stores the size; the subclass makes its planes.
  TYUVImage(int32_t AWidth, int32_t AHeight) : Width(AWidth), Height(AHeight) {}

  // Locks Plane (0..4) for writing: a bitmap view of it (row pointers and
  // pitch), nil when the image has no such plane.
  virtual TBitmap* LockPlane(int32_t Plane) = 0;
  // Ends the write of a plane locked by LockPlane.
  virtual bool UnlockPlane(int32_t Plane, TBitmap* Bitmap) = 0;
  // Once after all planes of a frame are written: the device copies follow.
  virtual void EndUpdate() = 0;
};

// min(smallest power of two ≥ Side, Side + 8): the side of a full-size
// plane of a frame image, as its writer locks it.
int32_t YUVPlaneSide(int32_t Side);
// The bytes of the planes of one frame image for frames of Width × Height:
// the 32-bit plane (RGBA), else the luma plane and two chroma planes of a
// quarter of it each, at their locked sizes.
int64_t YUVImageBytes(int32_t Width, int32_t Height, bool RGBA);

// The factory chain of frame sources: each link keeps the previous value and
// calls it for what it does not take. With OwnsStream the caller's reference
// of Stream passes to the source; a failing link leaves it to its source
// class's rule.
using TCreateFrameSourceHook = Ref<TFrameSource> (*)(TStream* Stream, bool OwnsStream, const String& FileName,
                                                     bool UseHW, bool MultiThreaded);
// A chain of predicates on the file name: False refuses the name.
using TFrameSourceFilterHook = bool (*)(const String& FileName);

extern TCreateFrameSourceHook CreateFrameSourceHook;
extern TFrameSourceFilterHook FrameSourceFilterHook;  // nil: every name

// Nil without a factory. A name the filter refuses gives nil, its stream
// released when owned. Otherwise the factory chain's answer. UseHW asks for
// hardware decoding where a source has it; MultiThreaded allows several
// decoder threads.
Ref<TFrameSource> CreateFrameSource(TStream* Stream, bool OwnsStream, const String& FileName, bool UseHW,
                                    bool MultiThreaded);
