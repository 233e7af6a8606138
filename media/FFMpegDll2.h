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
extern String FFMpegLocatedFolder;  // where the search found the libraries
extern bool FFMpegTimingTrace;      // the search reports where it loaded from

// Makes sure the libraries are loaded and bound: True when they are. A
// failed attempt is not repeated while FFMpegLibraryFolder stays the same;
// a missing entry point raises (once) from the first call. Calls from
// several threads are serialised: the libraries are bound once.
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
  // Seeks backward to TimeUs (µs; bytes with AVSEEK_FLAG_BYTE in Flags) of
  // StreamIndex, flushing ACodecCtx when given; audio adapters (seek mode
  // 2) retry to any frame.
  bool Seek(AVCodecContext* ACodecCtx, int32_t StreamIndex, int64_t TimeUs, int32_t Flags);
  // The container's duration in µs, -1 when unknown or closed.
  int64_t GetDuration() const;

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

// The chosen audio stream.
struct TAudioStreamInfo {
  String CodecName;  // upper case
  int64_t DurationUs = -1;
  int32_t Channels = 0;
  int32_t SampleRate = 0;
  int32_t SampleFormat = -1;
};

// The input of the frames last converted.
struct TFFAudioResampleState {
  int32_t InSampleRate = -1;
  int32_t InChannels = -1;
  int64_t InChannelLayout = 0;  // the native-order mask
  int32_t InSampleFormat = -1;
  SwrContext* SwrCtx = nullptr;
};

// Audio decoding to interleaved PCM (16-bit signed stereo at 44.1 kHz
// unless the source's own rate and mono are kept).
class TFFMpegAudio : public TRefObject {
  KV_CLASS(TFFMpegAudio)
  TFFAVStream* Stream = nullptr;  // owned
  int32_t StreamCount = -1;
  int64_t Duration = -1;  // container µs, -1 when none
  AVCodecContext* CodecCtx = nullptr;  // the slot's decoder
  int32_t AudioStreamCount = -1;
  int32_t FirstAudioStream = -1;
  int32_t AudioStreamIndex = -1;
  // The current output.
  int32_t Channels = 0;
  int32_t SampleRate = 0;
  int32_t SampleFormat = AV_SAMPLE_FMT_NONE;
  int32_t BytesPerSample = 0;
  int32_t BytesPerSecond = 0;
  int64_t FramePts = AV_NOPTS_VALUE;
  int64_t PacketDts = AV_NOPTS_VALUE;
  int64_t PacketPts = AV_NOPTS_VALUE;
  int32_t PacketStreamIndex = -1;
  bool FrameReady = false;
  uint8_t* Data = nullptr;
  int32_t DataSize = 0;
  int64_t DataDurationUs = AV_NOPTS_VALUE;
  // The wanted output.
  int32_t OutChannels = 2;
  int32_t OutSampleRate = 44100;
  int32_t OutSampleFormat = AV_SAMPLE_FMT_S16;
  int64_t OutChannelLayout = 0;  // 0 until first use
  TFFAudioResampleState Resample;
  AVFrame* Frame = nullptr;
  uint8_t* Buffer = nullptr;  // av_realloc
  int32_t BufferSize = 0;
  int32_t LastSize = 0;
  uint8_t* ConvBuffer = nullptr;  // av_fast_malloc
  unsigned int ConvBufferSize = 0;
  int32_t AudioStreamIndexForSeek = -1;
  TAudioStreamInfo Info;
  int64_t FramesDecoded = 0;

  static Ref<TFFMpegAudio> Create();
  // Closes and opens Source; KeepSourceFormat keeps the source's rate and
  // mono.
  bool Open(TStream* Source, const String& FileName, bool KeepSourceFormat);
  void Close();
  // The PCM of the next packet's frames in Data / DataSize.
  bool DecodeFrame();
  // Positions so that the next DecodeFrame gives the frame after the one
  // reaching TimeUs.
  bool SeekTo(int64_t TimeUs);
  int32_t SelectAudioStream(int32_t Index);
  AVCodecContext* OpenAudioDecoder(int32_t Index);
  void ResetOutput();
  // Appends Frame's samples converted at Offset of Buffer: the byte count,
  // or a negative error.
  int32_t ConvertFrame(int32_t Offset, AVFrame* AFrame);

 protected:
  void Dispose() override;

 private:
  void PrepareStreams();
  bool PrepareDecoder();
  void FreeResampler();
};

// The upper-case name shown for a decoder's short name ("H.264", "MPEG2").
String CodecDisplayName(const char* Name);

// Media module start-up.
void InitFFMpegDll2();
