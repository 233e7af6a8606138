// The media layer over FFmpeg: the one-shot loading of the libraries
// (`InitFFMpeg`), the demuxer over the program's own streams
// (`TFFAVStream`) and video decoding (`TFFMpegVideo`).
//
// Pictures read through the video decoder (TIFF, WebP) are opened with a
// forced demuxer chosen by their extension and whitelists that allow only
// that demuxer and its decoder: their content is never probed, no protocol
// and no file other than the stream is ever opened. Decoders refuse frames
// above the picture stores' size limit.
//
// This build decodes in software only; seeking, YUV frames and the search
// for a library folder belong to the video and audio sources.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/SysObj.h"
#include "media/FFMpegImports.h"
#include "media/FFMpegUtils2.h"
#include "media/kxFFLoad.h"

class TStream;

// Process-wide state of the media layer.
extern String FFMpegLibraryFolder;  // empty: the system's libraries by soname
extern TFFLibrarySet FFMpegLibrarySet;
extern bool FFMpegUseHWDecoding;  // no hardware decoding in this build
extern bool FFMpegInitialised;
extern bool FFMpegLoaded;
extern String FFMpegCurrentFolder;

// Makes sure the libraries are loaded and bound: True when they are. A
// failed attempt is not repeated while FFMpegLibraryFolder stays the same;
// a missing entry point raises (once) from the first call.
bool InitFFMpeg();

// The decoder's part of a stream adapter.
struct TFFPacketSlot {
  bool Tried = false;
  int32_t StreamIndex = -1;
  AVCodecContext* CodecCtx = nullptr;
  AVPacket* Packet = nullptr;  // from av_packet_alloc
  bool HasPacket = false;      // Packet was sent and not released yet
};

class TFFAVStream : public TRefObject {
  KV_CLASS(TFFAVStream)
  // The I/O buffer: 32,768 bytes and the 64 spare bytes FFmpeg needs.
  static constexpr int32_t kIOBufferSize = 32768 + 64;

  TStream* Stream = nullptr;  // not owned
  AVFormatContext* FormatCtx = nullptr;
  AVIOContext* IOContext = nullptr;  // own reference: freed by Close whatever happened
  uint8_t* IOBuffer = nullptr;
  bool OwnsIOBuffer = false;
  bool HasPacket = false;
  AVPacket* Packet = nullptr;
  bool AtEOF = false;
  bool ReadFailedOnce = false;
  uint8_t SeekMode = 0;
  TFFPacketSlot Slot;
  int64_t LastFramePts = AV_NOPTS_VALUE;
  // Pictures: the extension chooses a forced demuxer, other extensions
  // are refused.
  bool PicturesOnly = false;

  // Inherited construction, then InitFFMpeg.
  static Ref<TFFAVStream> Create(uint8_t SeekMode);
  bool IsOpen() const { return FormatCtx != nullptr; }
  // FileName is a hint (and, for pictures, the extension); False when the
  // data cannot be opened.
  bool Open(TStream* AStream, const String& FileName);
  void Close();
  // The next packet of Slot.StreamIndex sent to Slot.CodecCtx; at the first
  // end of the data the decoder is asked to drain.
  bool ReadPacket(TFFPacketSlot& ASlot);
  void ReleasePacket(TFFPacketSlot& ASlot);

 protected:
  void Dispose() override;
};

// The demuxer and decoder of a picture extension (".tif", ".tiff", ".webp",
// any letter case); nil names for any other extension.
struct TFFPictureFormat {
  const char* Demuxer = nullptr;
  const char* Decoder = nullptr;
};
TFFPictureFormat PictureFormatOf(const String& Extension);

class TFFMpegVideo : public TRefObject {
  KV_CLASS(TFFMpegVideo)
  TFFAVStream* Stream = nullptr;  // owned
  int32_t StreamCount = -1;
  bool UseHW = false;
  bool HWLatched = false;
  int32_t ThreadCount = 1;
  int32_t VideoStreamIndex = -1;
  AVCodecContext* CodecCtx = nullptr;  // the slot's decoder
  // The current frame.
  int32_t PixelFormat = -1;
  int32_t Width = -1;
  int32_t Height = -1;
  int64_t FramePts = AV_NOPTS_VALUE;
  bool FrameReady = false;
  AVFrame* Frame = nullptr;
  AVFrame* OutFrame = nullptr;  // the frame to present, nil when none
  int32_t FirstVideoStream = -1;
  int32_t VideoStreamCount = -1;
  Ref<TFFVideoFormatConvertor> BitmapConvertor;
  bool EOFReached = false;
  bool WantHW = false;  // kept off: no hardware decoding here
  int32_t RequestedThreads = 1;

  static Ref<TFFMpegVideo> Create();
  // Closes, opens Source and describes its streams.
  bool Open(TStream* Source, const String& FileName);
  void Close();
  // Decodes until a frame at or after TargetPts (µs) is ready; True with a
  // frame, or without one when the frame lies before TargetPts.
  bool DecodeFrame(int64_t TargetPts);
  // The current frame into Bitmap of the frame's size: 32-bit BGRA, or
  // 24-bit BGR for a 24-bit bitmap.
  bool CopyFrameToBitmap(TBitmap* Bitmap);

 protected:
  void Dispose() override;

 private:
  void PrepareStreams();
  AVCodecContext* OpenVideoDecoder(int32_t Index);
  void ResetFrame();
};

// Media module start-up.
void InitFFMpegDll2();
