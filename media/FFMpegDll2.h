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
// The search for the libraries tries the archive the program may carry as a
// resource ("LIBAVLITE", none in this build), then the system's libraries by
// their sonames. Native libraries stored inside a show are never loaded.
//
// Hardware video decoding goes through one process-wide VA-API device,
// made when the libraries are loaded; where none can be made every video
// decodes in software.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/runtime/SysObj.h"
#include "media/FFMpegImports.h"
#include "media/FFMpegUtils2.h"
#include "media/kxFFLoad.h"

#include "platform/osTypes.h"

class TStream;
class TGlmShowLocator;

// Process-wide state of the media layer.
extern String FFMpegLibraryFolder;  // empty: the system's libraries by soname
extern TFFLibrarySet FFMpegLibrarySet;
extern bool FFMpegUseHWDecoding;  // make the hardware device once loaded (True)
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

// One candidate of the search: False when Folder is empty or no folder;
// otherwise Folder becomes FFMpegLibraryFolder and InitFFMpeg answers. On
// success FFMpegLocatedFolder := Folder and, with FFMpegTimingTrace, the
// debugger output has "FFMpeg Inited from : " + Origin.
bool TryInitFFMpegFrom(const String& Folder, const String& Origin);
// Finds the libraries once: the built-in archive, then the system's
// libraries ("System"). Nothing happens once FFMpegLocatedFolder is set. A
// missing entry point is logged and counts as not loaded. Show is the opened
// show or nil; the libraries it may store are not used.
void LocateFFMpegLibraries(TGlmShowLocator* Show);
// The same search, run by the first InitFFMpeg instead of now: a show that
// never opens a media file never loads the libraries.
void LocateFFMpegLibrariesOnFirstUse();
extern bool FFMpegSearchPending;  // the search waits for the first use
// The built-in archive unpacked into a new temporary folder (with a trailing
// separator); Folder is empty when the program carries no archive.
void UnpackBuiltInLibraries(String& Folder);
// Extracts every item of the ZIP file ArchiveFile into Folder.
using TFFUnzipProc = void (*)(const String& ArchiveFile, const String& Folder);
// The unpacking of UnpackBuiltInLibraries: TFileUnzipper unless replaced.
extern TFFUnzipProc FFUnzipArchive;
// The search (on first use), then AllowExclusiveFullScreen: True when desktop composition
// is off and the show (when given) does not set "opt_scr_noexclusive".
void ChooseExclusiveMode(TGlmShowLocator* Show);
// The bytes of the program's resource Name of ResType and their count; nil
// (Size 0) when it is absent or empty.
const void* LoadResourceData(const String& Name, uint32_t& Size, os::LPCWSTR ResType);
// Equality under the file-name comparison.
bool SameTextNoCase(const String& A, const String& B);
// Path with every '\' turned into the native '/'.
void NormalizePathDelimiters(String& Result, const String& Path);

// The process-wide hardware decoding device.
extern AVBufferRef* HWDeviceCtx;       // nil until made
extern int32_t HWPixelFormat;          // the device type's surface format, -1 none
extern bool HWDeviceReady;             // made: hardware decoding is possible
extern bool HWDeviceCreated;           // creation was tried
extern std::atomic<int32_t> HWUsers;   // the creation and every live TFFMpegVideo
// The device type asked for.
inline constexpr const char* HWDeviceTypeName = "vaapi";
// Makes the device: av_hwdevice_ctx_create unless replaced (tests make it
// fail, so that nothing depends on the machine's GPU).
using THWDeviceCreateProc = int (*)(AVBufferRef** Device, AVHWDeviceType Type);
extern THWDeviceCreateProc HWDeviceCreate;
// The surface format of a device type, -1 when it has none.
int32_t HWPixelFormatOf(AVHWDeviceType Type);
// Once, when the libraries are loaded: the device of HWDeviceTypeName.
void CreateHWDevice();
// Lets go of the creation's hold; the device goes with the last holder.
void ReleaseHWDevice();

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
  int32_t SeekCount = 0;  // calls of Seek since creation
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

// What a video stream tells of itself.
struct TVideoStreamInfo {
  int32_t CodecId = 0;
  int64_t DurationUs = -1;  // -1 when the stream gives none
  int32_t Width = -1;
  int32_t Height = -1;
  AVRational SampleAspect{0, 1};  // the stream's, else the codec's
  float SampleAspectRatio = -1.0f;
  AVRational DisplayAspect{0, 1};
  float DisplayAspectRatio = -1.0f;  // Width / Height without a pixel aspect
  int32_t PixelFormat = -1;
  bool HasAlpha = false;            // RGBA or BGRA
  AVRational FrameRate{0, 1};       // average, else the real base rate
  int32_t Rotation = 0;             // clockwise degrees 0..359 to show it upright
};

// Sees every record GetVideoStreamInfo fills, and may change it; nil unless
// set (tests describe streams no muxer writes).
using TVideoStreamInfoHook = void (*)(TVideoStreamInfo& Info);
extern TVideoStreamInfoHook VideoStreamInfoHook;

// A stream's display-matrix angle (counter-clockwise, as FFmpeg reads it)
// as the clockwise rotation 0..359 that shows the picture upright; 0 for
// NaN.
int32_t RotationOfAngle(double Angle);
// A time base with denominator 0 repaired in place: the denominator becomes
// the numerator, or 1 when that is 0 too.
void RepairTimeBase(AVRational& TimeBase);
// The time, in the stream's time base, of a decoded frame without a pts:
// its reordered time (Reordered: the best-effort timestamp, which for such
// a frame is the time of the packet it was decoded from, carried through
// the decoder's reordering) when the last packet read has no dts and that
// time is set; else that packet's dts, or its pts without one.
// AV_NOPTS_VALUE when none is set (no packet: pass AV_NOPTS_VALUE for both).
int64_t UntimedFrameTime(int64_t Reordered, int64_t PacketDts, int64_t PacketPts);

// Video decoding: the stream's frames in order with their times in
// microseconds from the stream's start, seeking, and the current frame as a
// bitmap. Hardware decoding (WantHW) applies when the device is ready.
class TFFMpegVideo : public TRefObject {
  KV_CLASS(TFFMpegVideo)
  TFFAVStream* Stream = nullptr;  // owned
  int32_t StreamCount = -1;
  int64_t Duration = -1;  // the container's, µs
  bool UseHW = false;     // latched from WantHW at the first decode or seek
  bool HWLatched = false;
  int32_t ThreadCount = 1;
  int32_t VideoStreamIndex = -1;
  AVCodecContext* CodecCtx = nullptr;  // the slot's decoder
  // The current frame.
  int32_t PixelFormat = -1;
  int32_t Width = -1;
  int32_t Height = -1;
  bool KeyFrame = false;
  bool Interlaced = false;
  bool TopFieldFirst = false;
  int32_t PictType = 0;
  int64_t FramePts = AV_NOPTS_VALUE;  // µs from the stream's start
  int64_t PacketDts = AV_NOPTS_VALUE;
  int64_t PacketPts = AV_NOPTS_VALUE;
  int32_t PacketStreamIndex = -1;
  int64_t PacketPos = -1;
  bool FrameReady = false;
  AVFrame* SWFrame = nullptr;  // a hardware surface's copy
  AVFrame* Frame = nullptr;
  AVFrame* OutFrame = nullptr;  // the frame to present, nil when none
  int32_t StreamIndexForSeek = -1;
  int32_t FirstVideoStream = -1;  // attached pictures do not count
  int32_t VideoStreamCount = -1;
  int64_t FrameCount = 0;
  TVideoStreamInfo Info;  // of the default video stream
  Ref<TFFVideoFormatConvertor> BitmapConvertor;
  bool EOFReached = false;
  bool WantHW = false;  // set before the first decode
  int32_t RequestedThreads = 1;

  // Callers pass these as DecodeFrame's target: present the next frame, or
  // skip it cheaply.
  static constexpr int64_t kPresentNext = -2147483647;
  static constexpr int64_t kSkipFrame = 2147483647;

  static Ref<TFFMpegVideo> Create();
  // Closes, opens Source and describes its streams.
  bool Open(TStream* Source, const String& FileName);
  void Close();
  // Decodes the next frame; True with a frame to present in OutFrame, or
  // without one (OutFrame nil) when its time lies before TargetPts.
  bool DecodeFrame(int64_t TargetPts);
  // Seeks back to a key frame and decodes forward to the frame within half
  // a frame of TimeUs (µs).
  bool SeekTo(int64_t TimeUs);
  // The current frame into Bitmap of the frame's size: 32-bit BGRA, or
  // 24-bit BGR for a 24-bit bitmap.
  bool CopyFrameToBitmap(TBitmap* Bitmap);
  bool IsAtEnd() const;
  // H.264, VP9 or HEVC above 30,000,000 pixels per second.
  bool PreferHardwareDecoding() const;
  // Codecs that decode with several threads.
  bool CodecSupportsThreads() const;
  // Index < 0: the default stream. An invalid index logs and gives the
  // empty record.
  TVideoStreamInfo GetVideoStreamInfo(int32_t Index);
  // The stream to decode (Index < 0: the current or first one); -1 when
  // none or invalid.
  int32_t SelectVideoStream(int32_t Index);
  void ResetFrame();

 protected:
  void Dispose() override;

 private:
  void PrepareStreams();
  AVCodecContext* OpenVideoDecoder(int32_t Index);
  void LatchHW();
  bool HardwareApplies() const;
  void ComputeFramePts();
  void SetFrameInfo();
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
  int64_t BytesPerSecond = 0;  // in 64 bits: a file's own rate may be far above any real one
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
