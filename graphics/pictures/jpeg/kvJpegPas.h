// The JPEG decoder: `TJpegLoader` holds a JPEG file in memory
// (`TJPEGData` with its `TJStream`) and decodes it with libjpeg (API version
// 62) at 1/1, 1/2, 1/4 or 1/8 of its size into a DIB-section bitmap: 24-bit
// blue, green, red rows, or 8-bit indices into at most 236 grey levels with
// ordered dithering for greyscale files. CMYK and YCCK files (Adobe's
// inverted samples) are turned into blue, green, red row by row.
//
// libjpeg is driven through the program's own error manager, progress
// monitor and a 4096-byte in-memory data source. Errors never unwind through
// libjpeg's C frames: every call sequence runs under setjmp, the error
// handler jumps back, and the error is raised as the assertion failure
// "JPEG error #<code>" (libjpeg-turbo's message codes) once outside.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/runtime/SysObj.h"
#include "foundation/streams/kvStream.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvRectUtils.h"
#include "graphics/pictures/jpeg/kvjstream.h"

class TJPEGData : public TRefObject {
  KV_CLASS(TJPEGData)
  std::unique_ptr<TJStream> Stream = std::make_unique<TJStream>();  // the file's bytes
  int32_t Height = 0;
  int32_t Width = 0;
  // The coefficients libjpeg holds for the whole picture while it decodes a
  // file of several scans (progressive ones), at any scale; 0 for a file of
  // one scan, whose rows are decoded as they come.
  int64_t CoefficientBytes = 0;
};

// Stage: 0 starting, 1 running, 2 ending; PercentDone 0 to 100.
using TJpegProgressEvent = TMethod<void(int32_t Stage, uint8_t PercentDone)>;

inline constexpr int32_t kJpegStageStarting = 0;
inline constexpr int32_t kJpegStageRunning = 1;
inline constexpr int32_t kJpegStageEnding = 2;

class TJpegLoader : public TRefObject {
  KV_CLASS(TJpegLoader)
  Ref<TJPEGData> Data;  // replaced by every LoadFromStream
  TFColor Palette[256] = {};  // the colour map of the last decode that made one
  int32_t PaletteCount = 0;
  TJpegProgressEvent OnProgress;
  uint8_t Scale = 0;  // 0..3 during a decode, 0 between decodes

  // Empty data, Scale 0.
  static Ref<TJpegLoader> Create();
  // Reads up to MaxCount bytes from the stream's position, no further than
  // the end-of-image marker, and the header's size; a header libjpeg
  // rejects raises "JPEG error #<code>", bytes the picture budget refuses
  // (TJStream) the bitmap's out-of-memory error.
  void LoadFromStream(TStream* Stream, int32_t MaxCount);
  // (Width, Height); (0, 0) without data.
  TPoint GetSize() const;
  // TJPEGData::CoefficientBytes of the file loaded.
  int64_t CoefficientBytes() const;
  // A full decode at 1 / 2^Scale: a TDibBitmap in "R8G8B8", or "Y8" indices
  // into Palette for greyscale files.
  Ref<TBitmap> DecodeBitmap(uint8_t Scale);
};

// The text of a libjpeg error: "JPEG error #%d" with the code in place of
// the first "%d" (or a blank and the code appended when there is none).
String JpegErrorText(const String& Format, int32_t Code);
